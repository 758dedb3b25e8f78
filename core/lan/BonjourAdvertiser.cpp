/*
 * Registers one DNS-SD service through the dns_sd API and keeps its handle in serviceRef until the
 * handle is deallocated. registerService first withdraws any earlier registration, encodes the TXT
 * entries with buildTxtRecord, and stores the new handle only when DNSServiceRegister reports no
 * error. deregisterService and the destructor release the handle.
 */
#include "lan/BonjourAdvertiser.h"

#include <arpa/inet.h>

#include <cstdio>

namespace tonwick
{

namespace
{
constexpr char serviceType[] = "_tonwick._tcp";

// Replies are never read, so this never runs; Avahi's dns_sd refuses a null reply
// function, however.
void ignoreRegisterReply (DNSServiceRef, DNSServiceFlags, DNSServiceErrorType,
                          const char*, const char*, const char*, void*)
{
}
} // namespace

BonjourAdvertiser::~BonjourAdvertiser()
{
    deregisterService();
}

bool BonjourAdvertiser::registerService (const std::string& instanceName, std::uint16_t port,
                                         const std::map<std::string, std::string>& txtEntries)
{
    // Withdrawing first means a failed registration leaves nothing registered, not the old
    // service.
    deregisterService();

    const auto txtRecord = buildTxtRecord (txtEntries);

    DNSServiceRef newRef = nullptr;
    // Interface index 0 and null domain and host let the daemon use all interfaces and its
    // defaults. The port goes out in network byte order. An empty TXT record is passed as a null
    // pointer with length 0.
    const DNSServiceErrorType error = DNSServiceRegister (&newRef, 0, 0, instanceName.c_str(), serviceType,
                                                          nullptr, nullptr, htons (port),
                                                          static_cast<std::uint16_t> (txtRecord.size()),
                                                          txtRecord.empty() ? nullptr : txtRecord.data(),
                                                          ignoreRegisterReply, nullptr);
    if (error != kDNSServiceErr_NoError)
    {
        std::fprintf (stderr, "[Tonwick] Bonjour: register failed (%d)\n", static_cast<int> (error));
        return false;
    }

    // Only a successful registration is kept, so serviceRef is either null or a live handle.
    serviceRef = newRef;
    std::fprintf (stderr, "[Tonwick] Bonjour: registered '%s' on port %d\n", instanceName.c_str(), static_cast<int> (port));
    return true;
}

void BonjourAdvertiser::deregisterService()
{
    if (serviceRef == nullptr)
        return;

    DNSServiceRefDeallocate (serviceRef);
    serviceRef = nullptr;
    std::fprintf (stderr, "[Tonwick] Bonjour: deregistered\n");
}

std::vector<std::uint8_t> BonjourAdvertiser::buildTxtRecord (const std::map<std::string, std::string>& txtEntries)
{
    TXTRecordRef record;
    // A null buffer makes dns_sd allocate the record's storage itself, which TXTRecordDeallocate
    // frees below.
    TXTRecordCreate (&record, 0, nullptr);

    // std::map iterates in ascending key order, so the record lists entries sorted by key. Each
    // value length is cast to 8 bits.
    for (const auto& [key, value] : txtEntries)
        TXTRecordSetValue (&record, key.c_str(), static_cast<std::uint8_t> (value.size()), value.data());

    std::vector<std::uint8_t> bytes;
    // An empty map gives length 0 and an empty vector.
    if (const auto length = TXTRecordGetLength (&record); length > 0)
    {
        const auto* first = static_cast<const std::uint8_t*> (TXTRecordGetBytesPtr (&record));
        bytes.assign (first, first + length);
    }

    // The bytes are copied first because the pointer from TXTRecordGetBytesPtr points into storage
    // freed here.
    TXTRecordDeallocate (&record);
    return bytes;
}

} // namespace tonwick

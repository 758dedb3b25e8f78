#pragma once

#include <dns_sd.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tonwick
{

/** Advertises the LAN stream as one DNS-SD service of type "_tonwick._tcp".

    At most one registration exists at a time; it lasts until it is withdrawn or the
    advertiser is destroyed. Not thread-safe: call it from one thread at a time. */
class BonjourAdvertiser
{
public:
    BonjourAdvertiser() = default;
    ~BonjourAdvertiser();

    BonjourAdvertiser (const BonjourAdvertiser&) = delete;
    BonjourAdvertiser& operator= (const BonjourAdvertiser&) = delete;

    /** Withdraws any earlier registration, then registers `instanceName` on `port` (host
        byte order) with a TXT record of `txtEntries`. Returns false, with nothing
        registered, when DNS-SD refuses it (for instance when no DNS-SD service runs). */
    bool registerService (const std::string& instanceName, std::uint16_t port,
                          const std::map<std::string, std::string>& txtEntries);

    /** Withdraws the current registration; does nothing when there is none. */
    void deregisterService();

    /** The DNS-SD TXT record of the entries, in ascending key order; values must be
        shorter than 256 bytes. */
    static std::vector<std::uint8_t> buildTxtRecord (const std::map<std::string, std::string>& txtEntries);

private:
    DNSServiceRef serviceRef = nullptr;
};

} // namespace tonwick

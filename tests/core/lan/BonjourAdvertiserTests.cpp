// The DNS-SD advertisement, checked against a real avahi-daemon bound to loopback.
#include "lan/BonjourAdvertiser.h"

#include "LoopbackAvahi.h"
#include "StderrCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

using tonwick::BonjourAdvertiser;
using tonwick::test::BrowsedService;
using tonwick::test::browseUntil;
using tonwick::test::LoopbackAvahi;
using tonwick::test::StderrCapture;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

namespace
{
// The stream description that most tests advertise. Being a std::map, its keys come out sorted,
// which the byte-exact TXT test relies on.
const std::map<std::string, std::string> streamEntries {
    { "sessionId", "00000000-0000-4000-8000-00000000002a" },
    { "channels", "2" },
    { "sampleRate", "48000" },
    { "hasPin", "false" },
    { "codec", "opus_256" },
};

// Copies the characters of the string as raw bytes, so expected TXT records can be written as
// string literals with embedded length bytes.
std::vector<std::uint8_t> bytesOf (const std::string& text)
{
    return { text.begin(), text.end() };
}

// Returns a pointer into `services`, valid only while that vector lives. Entries that were browsed
// but not yet resolved are skipped, because only resolved ones carry port, address and TXT.
const BrowsedService* findResolved (const std::vector<BrowsedService>& services, const std::string& name)
{
    const auto it = std::find_if (services.begin(), services.end(),
                                  [&] (const auto& s) { return s.resolved && s.name == name; });
    return it == services.end() ? nullptr : &*it;
}

// Matches resolved and unresolved entries alike, so a withdrawn service counts as gone only when
// no entry of any kind remains.
bool isListed (const std::vector<BrowsedService>& services, const std::string& name)
{
    return std::any_of (services.begin(), services.end(), [&] (const auto& s) { return s.name == name; });
}

// Checks every browsed entry, not just the test's own service, so an announcement on any other
// interface or over IPv6 fails the test.
void expectLoopbackOnly (const std::vector<BrowsedService>& services)
{
    for (const auto& s : services)
    {
        EXPECT_EQ (s.interfaceName, "lo") << s.name;
        EXPECT_EQ (s.protocol, "IPv4") << s.name;
    }
}
} // namespace

// The map iterates keys in ascending order, so the expected bytes follow that order. Each entry is
// one length byte and then "key=value": "channels=2" is 10 bytes, hence 0x0a, and the sessionId
// entry is 10 + 36 = 46 bytes, hence 0x2e.
TEST (BonjourTxtRecord, HoldsOneLengthPrefixedEntryPerKeyInAscendingKeyOrder)
{
    const std::vector<std::uint8_t> expected = bytesOf (std::string ("\x0a") + "channels=2"
                                                        + "\x0e" + "codec=opus_256"
                                                        + "\x0c" + "hasPin=false"
                                                        + "\x10" + "sampleRate=48000"
                                                        + "\x2e" + "sessionId=00000000-0000-4000-8000-00000000002a");

    EXPECT_EQ (BonjourAdvertiser::buildTxtRecord (streamEntries), expected);
}

// The cases cover the size limit: "k=" plus 253 bytes is 255 bytes, the largest value one length
// byte can hold, so it is kept with prefix 0xff. With 254 bytes the entry is 256 bytes and is
// dropped, while the "a=1" entry before it (prefix 3) stays.
TEST (BonjourTxtRecord, EdgeCases)
{
    const struct
    {
        const char* what;
        std::map<std::string, std::string> entries;
        std::vector<std::uint8_t> expected;
    } cases[] = {
        { "no entries", {}, {} },
        { "empty value", { { "hasPin", "" } }, bytesOf ("\x07hasPin=") },
        { "UTF-8 value", { { "name", "St\xc3\xbc" "dio" } }, bytesOf ("\x0cname=St\xc3\xbc" "dio") },
        { "longest entry", { { "k", std::string (253, 'v') } }, bytesOf ("\xffk=" + std::string (253, 'v')) },
        // DNS-SD refuses an entry longer than 255 bytes; the record goes on without it.
        { "entry too long", { { "a", "1" }, { "k", std::string (254, 'v') } }, bytesOf ("\x03" "a=1") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (BonjourAdvertiser::buildTxtRecord (c.entries), c.expected);
    }
}

class BonjourWithoutDaemon : public testing::TestWithParam<LoopbackAvahi::Setup>
{
};

// Runs once per setup in which no usable daemon exists. Registration must fail, and the advertiser
// must still be safe to deregister and destroy.
TEST_P (BonjourWithoutDaemon, RegistrationFailsWithTheLibraryCodeAndLeavesNothingRegistered)
{
    LoopbackAvahi avahi (GetParam());
    // With no bus started by the test, the outcome would depend on the host, so such a run is
    // skipped rather than judged.
    if (GetParam() == LoopbackAvahi::Setup::nothing && LoopbackAvahi::systemBusRunning())
        GTEST_SKIP() << "a system D-Bus that the tests did not start is running";

    // The capture is created before the advertiser and read after its scope closes, so it also
    // records anything the destructor writes.
    StderrCapture log;
    {
        BonjourAdvertiser advertiser;
        EXPECT_FALSE (advertiser.registerService ("Studio:4000", 4000, streamEntries));
        advertiser.deregisterService();
    }

    const auto lines = log.lines();
    ASSERT_EQ (lines.size(), 1u) << "the destructor and deregisterService write nothing when nothing is registered";
    EXPECT_THAT (lines[0], testing::MatchesRegex (R"(\[Tonwick\] Bonjour: register failed \(-[0-9]+\))"));
    std::cout << "logged: " << lines[0] << '\n';
}

INSTANTIATE_TEST_SUITE_P (NoDaemon, BonjourWithoutDaemon,
                          testing::Values (LoopbackAvahi::Setup::busWithoutDaemon, LoopbackAvahi::Setup::nothing),
                          [] (const auto& info) {
                              // Readable suffixes for the two instantiations. Without them gtest
                              // would number the instantiations.
                              return info.param == LoopbackAvahi::Setup::nothing ? "NoSystemBus" : "SystemBusOnly";
                          });

class BonjourOnLoopback : public testing::Test
{
protected:
    // Constructed before each test of this fixture and destroyed after it, so every test starts
    // with a fresh daemon and no leftover services.
    LoopbackAvahi avahi { LoopbackAvahi::Setup::daemonOnLoopback };
};

TEST_F (BonjourOnLoopback, PublishesTheServiceWithItsTxtRecordAndWithdrawsIt)
{
    const std::string name = "St\xc3\xbc" "dio A:40123";   // any UTF-8 stream name, a colon and the port
    StderrCapture log;
    BonjourAdvertiser advertiser;

    ASSERT_TRUE (advertiser.registerService (name, 40123, streamEntries));

    // Browses until the predicate holds on a snapshot. The pointer is then looked up again in that
    // same snapshot so that it points into `found`.
    const auto found = browseUntil ([&] (const auto& s) { return findResolved (s, name) != nullptr; });
    const auto* service = findResolved (found, name);
    ASSERT_NE (service, nullptr) << "the service was not found within 15 s";
    EXPECT_EQ (service->type, "_tonwick._tcp");
    EXPECT_EQ (service->domain, "local");
    EXPECT_EQ (service->port, 40123);
    EXPECT_EQ (service->address, "127.0.0.1");
    EXPECT_THAT (service->txt, UnorderedElementsAre ("channels=2", "codec=opus_256", "hasPin=false", "sampleRate=48000",
                                                     "sessionId=00000000-0000-4000-8000-00000000002a"));
    expectLoopbackOnly (found);

    advertiser.deregisterService();
    // Waits until no entry with the name is left, then checks the final snapshot. A withdrawal
    // that never propagates therefore fails instead of hanging.
    EXPECT_FALSE (isListed (browseUntil ([&] (const auto& s) { return ! isListed (s, name); }), name));

    // Exactly one line per action. The "deregistered" line comes from the explicit call, and the
    // destructor adds nothing afterwards.
    EXPECT_THAT (log.lines(), ElementsAre ("[Tonwick] Bonjour: registered '" + name + "' on port 40123",
                                           "[Tonwick] Bonjour: deregistered"));
}

TEST_F (BonjourOnLoopback, ASecondRegistrationWithdrawsTheFirst)
{
    StderrCapture log;
    BonjourAdvertiser advertiser;

    ASSERT_TRUE (advertiser.registerService ("First:40001", 40001, streamEntries));
    // The second record carries only its own entry. Nothing from the first registration's TXT may
    // leak into it.
    ASSERT_TRUE (advertiser.registerService ("Second:40002", 40002, { { "codec", "pcm" } }));

    const auto services = browseUntil ([] (const auto& s) {
        return findResolved (s, "Second:40002") != nullptr && ! isListed (s, "First:40001");
    });
    ASSERT_NE (findResolved (services, "Second:40002"), nullptr);
    EXPECT_THAT (findResolved (services, "Second:40002")->txt, ElementsAre ("codec=pcm"));
    EXPECT_FALSE (isListed (services, "First:40001"));
    expectLoopbackOnly (services);

    // The "deregistered" line between the two registrations shows that the first service is
    // withdrawn before the second one is published.
    EXPECT_THAT (log.lines(), ElementsAre ("[Tonwick] Bonjour: registered 'First:40001' on port 40001",
                                           "[Tonwick] Bonjour: deregistered",
                                           "[Tonwick] Bonjour: registered 'Second:40002' on port 40002"));
}

TEST_F (BonjourOnLoopback, AFailedRegistrationAfterASuccessfulOneLeavesNothingRegistered)
{
    StderrCapture log;
    BonjourAdvertiser advertiser;

    ASSERT_TRUE (advertiser.registerService ("Kept:40003", 40003, streamEntries));
    ASSERT_FALSE (browseUntil ([] (const auto& s) { return findResolved (s, "Kept:40003") != nullptr; }).empty());

    // A DNS label holds at most 63 bytes, so DNS-SD refuses this name.
    const std::string tooLong (64, 'x');
    EXPECT_FALSE (advertiser.registerService (tooLong, 40004, streamEntries));
    // The earlier service is withdrawn even though the new registration fails. Browsing waits for
    // an empty list, not just for the new name.
    EXPECT_FALSE (isListed (browseUntil ([] (const auto& s) { return s.empty(); }), "Kept:40003"));

    advertiser.deregisterService();   // nothing left to withdraw: writes nothing

    const auto lines = log.lines();
    // Three lines, in this order: the withdrawal happens before the refused registration, and the
    // final deregisterService adds no line.
    ASSERT_EQ (lines.size(), 3u);
    EXPECT_EQ (lines[0], "[Tonwick] Bonjour: registered 'Kept:40003' on port 40003");
    EXPECT_EQ (lines[1], "[Tonwick] Bonjour: deregistered");
    EXPECT_THAT (lines[2], testing::MatchesRegex (R"(\[Tonwick\] Bonjour: register failed \(-[0-9]+\))"));
}

TEST_F (BonjourOnLoopback, DestroyingTheAdvertiserWithdrawsItsRegistration)
{
    StderrCapture log;
    {
        BonjourAdvertiser advertiser;
        // An empty map must give a service with no TXT strings at all.
        ASSERT_TRUE (advertiser.registerService ("Scoped:40005", 40005, {}));
        const auto services = browseUntil ([] (const auto& s) { return findResolved (s, "Scoped:40005") != nullptr; });
        ASSERT_NE (findResolved (services, "Scoped:40005"), nullptr);
        EXPECT_TRUE (findResolved (services, "Scoped:40005")->txt.empty());
    }

    // Only the destructor ran here, so the "deregistered" log line and the disappearance both come
    // from destruction.
    EXPECT_FALSE (isListed (browseUntil ([] (const auto& s) { return s.empty(); }), "Scoped:40005"));
    EXPECT_THAT (log.lines(), ElementsAre ("[Tonwick] Bonjour: registered 'Scoped:40005' on port 40005",
                                           "[Tonwick] Bonjour: deregistered"));
}

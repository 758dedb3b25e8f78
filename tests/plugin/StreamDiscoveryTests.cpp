// The stream advertised through a real avahi-daemon on loopback, and found by a listener.
#include "BeastTestClient.h"
#include "EngineTestSupport.h"
#include "LoopbackAvahi.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

using tonwick::test::BrowsedService;
using tonwick::test::LoopbackAvahi;

namespace
{
// Browses until some entry is both resolved and named exactly `instanceName`, then searches the
// list that browseUntil returned; if that list holds no such entry, the result is nullopt and the
// caller's ASSERT reports it.
std::optional<BrowsedService> findResolved (const std::string& instanceName)
{
    // The stop condition and the final search share this predicate, so an entry with the right
    // name that has not yet resolved neither ends the browse nor is returned.
    const auto isIt = [&] (const BrowsedService& s) { return s.resolved && s.name == instanceName; };
    const auto services = tonwick::test::browseUntil ([&] (const auto& found) {
        return std::any_of (found.begin(), found.end(), isIt);
    });
    const auto it = std::find_if (services.begin(), services.end(), isIt);
    return it != services.end() ? std::optional<BrowsedService> (*it) : std::nullopt;
}

// rfind with a start position of 0 can only match at the very beginning, so this is a prefix test:
// it matches "Studio B:51234" whatever port follows the name.
bool isStudioB (const BrowsedService& s)
{
    return s.name.rfind ("Studio B", 0) == 0;
}

// TXT entries are "key=value" strings, and matching the prefix "key=" stops a key from matching a
// longer one that begins with it. For "channels=8", asking for "channels" returns "8".
std::string txtValue (const BrowsedService& service, const std::string& key)
{
    for (const auto& entry : service.txt)
        if (entry.rfind (key + "=", 0) == 0)
            return entry.substr (key.size() + 1);
    // A sentinel instead of an empty string, so a failed EXPECT_EQ shows that the key was absent
    // rather than present with an empty value.
    return "<missing>";
}
} // namespace

TEST (StreamDiscovery, ListenerFindsTheStreamAndJoinsItsSession)
{
    LoopbackAvahi avahi (LoopbackAvahi::Setup::daemonOnLoopback);

    auto processor = tonwick::test::makePreparedProcessor (96000.0, 8);
    tonwick::test::setCodec (*processor, 0, 128);
    processor->streamController->start ("Studio B", false, {});
    ASSERT_EQ (processor->streamState.load(), (int) StreamState::streaming) << processor->getStatusText();
    EXPECT_FALSE (processor->lanDiscoveryUnavailable.load());

    const auto port = processor->streamController->serverPort.load();
    // The advertised instance name is the stream name, a colon and the server port, for example
    // "Studio B:51234", so the lookup needs the port the server actually bound.
    const auto service = findResolved ("Studio B:" + std::to_string (port));
    ASSERT_TRUE (service.has_value()) << "the stream was not found through DNS-SD";
    EXPECT_EQ (service->type, "_tonwick._tcp");
    EXPECT_EQ (service->port, port);
    EXPECT_EQ (txtValue (*service, "channels"), "8");
    EXPECT_EQ (txtValue (*service, "codec"), "pcm");
    EXPECT_EQ (txtValue (*service, "hasPin"), "false");
    EXPECT_EQ (txtValue (*service, "sampleRate"), "96000");

    // The session id comes from the advertisement, not from the controller, so the join proves
    // that what is advertised is accepted by the server.
    const auto sessionId = txtValue (*service, "sessionId");
    tonwick::test::BeastTestClient client;
    auto listener = client.connect ((std::uint16_t) service->port);
    listener->sendText (nlohmann::json { { "type", "join_session" }, { "sessionId", sessionId }, { "pin", "" } }.dump());
    const auto reply = listener->nextMessage (std::chrono::seconds (5));
    ASSERT_TRUE (reply.has_value() && ! reply->binary);
    const auto joined = nlohmann::json::parse (reply->data);
    EXPECT_EQ (joined["type"], "session_joined");
    EXPECT_EQ (joined["sessionId"], sessionId);
    EXPECT_EQ (joined["config"]["channels"], 8);
    EXPECT_EQ (joined["config"]["sampleRate"], 96000);

    // Withdrawal is not immediate, so the browse repeats until no "Studio B" entry remains, and
    // the check after it fails only if that never happens.
    processor->streamController->requestStop();
    const auto services = tonwick::test::browseUntil ([] (const auto& found) {
        return std::none_of (found.begin(), found.end(), isStudioB);
    });
    EXPECT_TRUE (std::none_of (services.begin(), services.end(), isStudioB)) << "the service was still advertised after the stream stopped";
}

TEST (StreamDiscovery, WithoutDnsSdTheStreamRunsAndSaysSo)
{
    // A bus with no avahi daemon: the stream must still reach streaming, set
    // lanDiscoveryUnavailable while it runs, and clear it again once stopped.
    LoopbackAvahi avahi (LoopbackAvahi::Setup::busWithoutDaemon);

    auto processor = tonwick::test::makePreparedProcessor (48000.0, 2);
    processor->streamController->start ("Undiscoverable", false, {});
    EXPECT_EQ (processor->streamState.load(), (int) StreamState::streaming);
    EXPECT_TRUE (processor->lanDiscoveryUnavailable.load());

    processor->streamController->requestStop();
    EXPECT_FALSE (processor->lanDiscoveryUnavailable.load());
    EXPECT_EQ (processor->streamState.load(), (int) StreamState::stopped);
}

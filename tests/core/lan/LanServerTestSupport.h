#pragma once

#include "BeastPeerConnection.h"
#include "BeastTestClient.h"

#include "lan/EmbeddedServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tonwick::test
{

/** The counts that the server's listener-count callback was called with. */
class CountLog
{
public:
    std::function<void (int)> callback()
    {
        return [this] (int count) {
            std::lock_guard<std::mutex> lock (mutex);
            counts.push_back (count);
            changed.notify_all();
        };
    }

    /** The counts once at least `size` have arrived, or after the peers' time limit. */
    std::vector<int> waitFor (size_t size)
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait_for (lock, defaultPeerTimeout, [&] { return counts.size() >= size; });
        return counts;
    }

    std::vector<int> all()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return counts;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> counts;
};

using Peer = std::shared_ptr<BeastPeerConnection>;

inline std::optional<PeerMessage> nextMessage (BeastPeerConnection& peer)
{
    return peer.nextMessage (defaultPeerTimeout);
}

/** The next message when it is a text; nothing when none comes in time or it is binary. */
inline std::optional<std::string> nextText (BeastPeerConnection& peer)
{
    auto message = nextMessage (peer);
    if (! message.has_value() || message->binary)
        return std::nullopt;
    return std::move (message->data);
}

inline std::optional<std::string> nextBinary (BeastPeerConnection& peer)
{
    auto message = nextMessage (peer);
    if (! message.has_value() || ! message->binary)
        return std::nullopt;
    return std::move (message->data);
}

inline bool receivesNothing (BeastPeerConnection& peer, std::chrono::milliseconds quiet = std::chrono::milliseconds (300))
{
    return ! peer.nextMessage (quiet).has_value();
}

/** A started server on a system-chosen port, Beast listeners for it, and the texts the
    server is expected to send. */
class LanServerTest : public testing::Test
{
protected:
    CountLog counts;   // outlives the server, whose callbacks reach it
    EmbeddedServer server;
    std::uint16_t port = server.start (0);
    const std::string sessionId = server.getSessionId();
    BeastTestClient peers;

    void configure (const std::string& pin = {}, int bitrateKbps = 256)
    {
        server.configureSession ("St\xc3\xbc" "dio", pin, "opus_256", 2, 48000, bitrateKbps);
    }

    /** A connection that the server has taken into its registry: the client's handshake
        can finish before that, so a reading connection waits for a reply first. */
    Peer connect (PeerOptions options = {})
    {
        auto peer = peers.connect (port, "/", options);
        if (options.readIncoming)
        {
            peer->sendText ("{}");
            EXPECT_EQ (nextText (*peer), errorText ("PARSE_ERROR", "Missing type"));
        }
        return peer;
    }

    static std::string joinRequest (const std::string& sessionIdSent, const std::string& pin = {})
    {
        return nlohmann::json { { "type", "join_session" }, { "sessionId", sessionIdSent }, { "pin", pin } }.dump();
    }

    /** Joins and takes the replies to the joining listener. */
    void join (BeastPeerConnection& listener, int expectedCount, const std::string& pin = {})
    {
        listener.sendText (joinRequest (sessionId, pin));
        ASSERT_EQ (nextText (listener), joinedText());
        ASSERT_EQ (nextText (listener), countText (expectedCount));
    }

    /** Polls the server's count until it is `expected` or the time is up. */
    bool waitForListenerCount (int expected, std::chrono::milliseconds timeout = defaultPeerTimeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (server.getListenerCount() != expected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        return server.getListenerCount() == expected;
    }

    std::string joinedText (int bitrateKbps = 256) const
    {
        return std::string (R"({"config":{)") + (bitrateKbps > 0 ? R"("bitrate":)" + std::to_string (bitrateKbps) + "," : "")
               + R"("channels":2,"codec":"opus_256","sampleRate":48000},"name":"St)" "\xc3\xbc" R"(dio","sessionId":")"
               + sessionId + R"(","transmitterPresent":true,"type":"session_joined"})";
    }

    std::string countText (int count) const
    {
        return R"({"count":)" + std::to_string (count) + R"(,"sessionId":")" + sessionId + R"(","type":"listener_count"})";
    }

    static std::string errorText (const std::string& code, const std::string& message)
    {
        return R"({"code":")" + code + R"(","message":")" + message + R"(","type":"error"})";
    }

    /** Broadcasts `bytes` once. */
    void broadcast (const std::string& bytes)
    {
        server.broadcastBinary (reinterpret_cast<const std::uint8_t*> (bytes.data()), bytes.size());
    }
};

} // namespace tonwick::test

/*
 * Plays the relay's side of pairing over a loopback server. Each connection's messages go to
 * receive, which records every register_code request under one mutex. It then either answers
 * code_registered at once or, after holdReplies, queues the connection until releaseReplies sends
 * the queued answers. Tests block in waitForRegistrations on the condition variable and read what
 * arrived through lastCode and lastLanUrl.
 */
#pragma once

#include "BeastTestServer.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace tonwick::test
{

/** The relay's side of a pairing registration, over loopback: answers every register_code
    with code_registered, at once or, while replies are held, when the test releases them. */
class PairingRelayPeer
{
public:
    PairingRelayPeer()
    {
        server.onConnection ([this] (const std::shared_ptr<BeastPeerConnection>& connection)
        {
            // The handler captures a weak_ptr, so it keeps no connection alive; a connection that
            // has gone by reply time is skipped.
            connection->setMessageHandler ([this, weak = std::weak_ptr<BeastPeerConnection> (connection)] (const PeerMessage& message)
            {
                receive (weak, message);
            });
        });
    }

    /** The relay endpoint to give the plug-in (TONWICK_RELAY_URL). */
    std::string url() const { return server.url ("/ws"); }

    void holdReplies()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        holding = true;
    }

    void releaseReplies()
    {
        std::vector<std::weak_ptr<BeastPeerConnection>> waiting;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            holding = false;
            // Taking the queue under the lock and sending after it keeps sendText outside the
            // mutex; held replies go out in arrival order.
            waiting.swap (held);
        }
        for (auto& weak : waiting)
            if (auto connection = weak.lock())
                connection->sendText (R"({"type":"code_registered"})");
    }

    /** Waits until `count` registrations have arrived. */
    bool waitForRegistrations (std::size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, timeout, [&] { return codes.size() >= count; });
    }

    std::string lastCode() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return codes.empty() ? std::string() : codes.back();
    }

    std::string lastLanUrl() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return lanUrl;
    }

private:
    void receive (const std::weak_ptr<BeastPeerConnection>& weak, const PeerMessage& message)
    {
        // With exceptions off, malformed text parses to a discarded value, which fails is_object
        // and is ignored.
        const auto json = nlohmann::json::parse (message.data, nullptr, false);
        if (message.binary || ! json.is_object() || json.value ("type", "") != "register_code")
            return;

        bool answer = false;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            codes.push_back (json.value ("code", ""));
            // Only the latest request's wsUrl is kept, empty when that request has none.
            lanUrl = json.value ("wsUrl", "");
            if (holding)
                held.push_back (weak);
            else
                answer = true;
            // Notified on each registration, so waitForRegistrations rechecks its count.
            changed.notify_all();
        }
        if (auto connection = weak.lock(); answer && connection != nullptr)
            connection->sendText (R"({"type":"code_registered"})");
    }

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    std::vector<std::weak_ptr<BeastPeerConnection>> held;
    std::vector<std::string> codes;
    std::string lanUrl;
    BeastTestServer server;   // last: its thread stops before the state above goes
};

} // namespace tonwick::test

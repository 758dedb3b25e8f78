#pragma once

#include "lan/EmbeddedServer.h"
#include "lan/UuidLikeId.h"
#include "net/WebSocket.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace tonwick
{

/** The server's state, shared with the socket callbacks, which hold it only weakly. */
struct EmbeddedServer::SharedCore : std::enable_shared_from_this<SharedCore>
{
    using SocketPtr = std::shared_ptr<net::WebSocket>;
    using SocketList = std::vector<SocketPtr>;

    struct ClientEntry
    {
        SocketPtr socket;
        bool joined = false;
    };

    const std::string sessionId = makeUuidLikeId();

    std::mutex mutex;   // guards what follows, up to and including busyThreads
    std::string name;
    std::string pin;
    std::string pinHash;
    std::string codec;
    int channels = 2;
    int sampleRate = 48000;
    int bitrateKbps = 0;
    bool configured = false;
    std::map<std::string, ClientEntry> clients;
    std::set<std::string> joinedClientIds;
    std::map<const void*, std::function<void (int)>> listenerCountCallbacks;
    std::multiset<std::thread::id> busyThreads;   // inside a socket or listener-count callback
    std::condition_variable becameIdle;

    std::mutex reportMutex;   // one listener-count report at a time, taken before `mutex`

    std::atomic<std::uint16_t> port { 0 };
    std::atomic<bool> running { false };

    // Joined listeners' sockets for the fan-out; replaced whole, with atomic load and store.
    std::shared_ptr<const SocketList> listenerSockets;

    std::unique_ptr<net::WebSocketServer> server;

    /** Counts the calling thread as busy in this core while it lives. */
    class BusyScope
    {
    public:
        explicit BusyScope (SharedCore& coreToMark);

        /** For a caller that holds the core's mutex. */
        BusyScope (SharedCore& coreToMark, const std::lock_guard<std::mutex>& heldLock);

        ~BusyScope();

        BusyScope (const BusyScope&) = delete;
        BusyScope& operator= (const BusyScope&) = delete;

    private:
        SharedCore& core;
    };

    /** With `mutex` held: waits until no thread is busy in this core, unless the caller is
        itself one of them (two callbacks would wait for each other). */
    void waitUntilIdle (std::unique_lock<std::mutex>& lock);

    // Server and connections
    std::uint16_t start (std::uint16_t requestedPort);
    void stop();
    void onClientConnected (SocketPtr socket);
    void onClientClosed (const std::string& clientId);
    void broadcastBinary (const std::uint8_t* data, std::size_t size);
    void endSession();

    // Called with `mutex` held
    void rebuildListenerList();
    std::string makeListenerCountMessage (int count) const;

    // Called without `mutex`
    void sendToClient (const std::string& clientId, const std::string& text);

    /** The count as it is now: to every open connection when `toEveryClient`, then to the
        listener-count callbacks. */
    void reportListenerCount (bool toEveryClient);
    void notifyListenerCount (int count);
    void setListenerCountCallback (const void* owner, std::function<void (int)> callback);

    // Signalling protocol, on the socket threads
    void handleMessage (const std::string& clientId, const std::string& text);
    void handleJoinSession (const std::string& clientId, const nlohmann::json& message);
    void handleLeaveSession (const std::string& clientId);
    void forwardSdpOffer (const std::string& clientId, const nlohmann::json& message);
    void forwardSdpAnswer (const std::string& clientId, const nlohmann::json& message);
    void forwardIceCandidate (const std::string& clientId, const nlohmann::json& message);
    void sendError (const std::string& clientId, const std::string& message, const std::string& code);

private:
    void forwardSignal (const std::string& clientId, const std::string& type, const nlohmann::json& message,
                        std::initializer_list<const char*> members, bool mayNameTarget);
    bool pinAccepted (const std::string& offeredPinHash) const;
};

} // namespace tonwick

/*
 * Runs the WebSocket server and tracks every connection in `clients` and the joined ones in
 * `joinedClientIds`, both under `mutex`. Each accepted socket gets callbacks that hold the core
 * weakly and mark their thread busy with BusyScope, so removing a listener-count callback can wait
 * for them. Joins and leaves rebuild the immutable `listenerSockets` list, which broadcastBinary
 * reads with an atomic load and no lock. Count changes go through reportListenerCount. It
 * serialises reports with reportMutex, sends the count outside `mutex`, then calls the registered
 * callbacks.
 */
#include "lan/EmbeddedServerSharedCore.h"

#include "lan/ListenerFanOut.h"
#include "lan/SignallingMessages.h"

#include <cstdio>

namespace tonwick
{

namespace
{
// Send failures are swallowed so that one closing connection cannot abort a loop over other
// recipients or the handler that is sending.
void sendTextDroppingFailure (net::WebSocket& socket, const std::string& text)
{
    try
    {
        socket.send (text);
    }
    catch (const std::exception&)
    {
    }
}
} // namespace

std::uint16_t EmbeddedServer::SharedCore::start (std::uint16_t requestedPort)
{
    std::fprintf (stderr, "[Tonwick] EmbeddedServer: creating rtc::WebSocketServer on port %d\n", static_cast<int> (requestedPort));

    net::WebSocketServerConfiguration configuration;
    configuration.port = requestedPort;
    auto newServer = std::make_unique<net::WebSocketServer> (configuration);

    // If the WebSocketServer constructor throws, server, port and running are left as they were.
    server = std::move (newServer);
    port = server->port();
    running = true;

    std::fprintf (stderr, "[Tonwick] EmbeddedServer: listening on port %d (sessionId=%s)\n",
                  static_cast<int> (port.load()), sessionId.c_str());

    // Because the core is held weakly, an accept arriving while the core is destroyed does
    // nothing.
    server->onClient ([weakCore = weak_from_this()] (SocketPtr socket) {
        if (auto core = weakCore.lock())
        {
            BusyScope busy (*core);
            core->onClientConnected (std::move (socket));
        }
    });

    return port;
}

void EmbeddedServer::SharedCore::stop()
{
    std::fprintf (stderr, "[Tonwick] EmbeddedServer: stopping server\n");
    running = false;

    // Accepting stops first, so no connection can arrive after the registry is emptied.
    if (server != nullptr)
        server->stop();

    // The copy keeps each socket alive while it is closed outside the lock.
    std::map<std::string, ClientEntry> closing;
    {
        std::lock_guard<std::mutex> lock (mutex);
        closing = clients;
    }

    // Disarmed before closing: once stop returns, no socket callback of these
    // connections runs any more.
    for (auto& [id, entry] : closing)
    {
        entry.socket->resetCallbacks();
        try
        {
            entry.socket->close();
        }
        catch (const std::exception&)
        {
        }
    }

    {
        std::lock_guard<std::mutex> lock (mutex);
        // No listener count is reported here, even though joined listeners are dropped.
        clients.clear();
        joinedClientIds.clear();
    }

    server.reset();
    port = 0;
    // The fan-out list is replaced by an empty one, so broadcastBinary sends nothing after stop.
    std::atomic_store (&listenerSockets, std::make_shared<const SocketList>());

    std::fprintf (stderr, "[Tonwick] EmbeddedServer: stopped\n");
}

void EmbeddedServer::SharedCore::onClientConnected (SocketPtr socket)
{
    // Each connection gets a fresh id. The closures below capture it by value, so later events
    // find the right entry.
    const std::string clientId = makeUuidLikeId();
    {
        std::lock_guard<std::mutex> lock (mutex);
        // A new connection starts unjoined and receives no audio until a join is accepted.
        clients[clientId] = ClientEntry { socket, false };
    }

    const std::weak_ptr<SharedCore> weakCore = weak_from_this();

    socket->onMessage ([weakCore, clientId] (net::Message message) {
        // Binary messages from clients are ignored. Only text is treated as signalling.
        const auto* text = std::get_if<std::string> (&message);
        if (text == nullptr)
            return;
        if (auto core = weakCore.lock())
        {
            BusyScope busy (*core);
            core->handleMessage (clientId, *text);
        }
    });

    socket->onClosed ([weakCore, clientId] {
        if (auto core = weakCore.lock())
        {
            BusyScope busy (*core);
            core->onClientClosed (clientId);
        }
    });

    // The closed callback cleans up after every error; only a listener that stopped reading
    // is worth a line.
    socket->onError ([clientId] (std::string text) {
        if (text == net::bufferOverflowError)
            std::fprintf (stderr, "[Tonwick] EmbeddedServer: closing client %s: more than %zu bytes waiting to be sent\n",
                          clientId.c_str(), net::defaultMaxBufferedAmount);
    });
}

void EmbeddedServer::SharedCore::onClientClosed (const std::string& clientId)
{
    bool wasJoined = false;
    {
        std::lock_guard<std::mutex> lock (mutex);
        // The count is reported only when the connection had joined, so a connection that never
        // joined closes without sending anything.
        wasJoined = joinedClientIds.erase (clientId) > 0;
        clients.erase (clientId);
        if (wasJoined)
            rebuildListenerList();
    }

    if (wasJoined)
        reportListenerCount (true);
}

void EmbeddedServer::SharedCore::rebuildListenerList()
{
    // A new vector is built rather than the published one edited, so a broadcast already holding
    // the old list iterates it unchanged. Ids without a clients entry are skipped.
    auto sockets = std::make_shared<SocketList>();
    sockets->reserve (joinedClientIds.size());

    for (const auto& id : joinedClientIds)
        if (const auto entry = clients.find (id); entry != clients.end())
            sockets->push_back (entry->second.socket);

    std::atomic_store (&listenerSockets, std::shared_ptr<const SocketList> (std::move (sockets)));
}

std::string EmbeddedServer::SharedCore::makeListenerCountMessage (int count) const
{
    return signalling::makeListenerCountMessage (sessionId, count);
}

void EmbeddedServer::SharedCore::broadcastBinary (const std::uint8_t* data, std::size_t size)
{
    // The load takes a snapshot. Joins and leaves after it only affect later broadcasts.
    const auto sockets = std::atomic_load (&listenerSockets);
    if (sockets == nullptr || sockets->empty())
        return;

    // One copy of the message, shared by every listener's queue.
    const auto* bytes = reinterpret_cast<const std::byte*> (data);
    sendToListeners (*sockets, std::make_shared<const net::Binary> (bytes, bytes + size));
}

void EmbeddedServer::SharedCore::sendToClient (const std::string& clientId, const std::string& text)
{
    SocketPtr recipient;
    {
        std::lock_guard<std::mutex> lock (mutex);
        const auto entry = clients.find (clientId);
        // A message to an unknown or already-closed connection is dropped silently.
        if (entry == clients.end() || ! entry->second.socket->isOpen())
            return;
        recipient = entry->second.socket;
    }

    sendTextDroppingFailure (*recipient, text);
}

void EmbeddedServer::SharedCore::reportListenerCount (bool toEveryClient)
{
    // Let go after the lock: the last hold on a connection that has closed meanwhile waits
    // for that connection's callback, which may be waiting to report.
    SocketList recipients;

    // Changes on two sockets' threads would otherwise report in either order, and the older
    // count could be the one that stays.
    const std::lock_guard<std::mutex> ordered (reportMutex);
    // The count and the recipients are read under one lock, so the message matches the set at that
    // moment. With toEveryClient false, only the callbacks hear the count.
    int count = 0;
    {
        std::lock_guard<std::mutex> lock (mutex);
        count = static_cast<int> (joinedClientIds.size());
        if (toEveryClient)
            for (const auto& [id, entry] : clients)
                if (entry.socket->isOpen())
                    recipients.push_back (entry.socket);
    }

    const auto countMessage = makeListenerCountMessage (count);
    for (const auto& socket : recipients)
        sendTextDroppingFailure (*socket, countMessage);
    notifyListenerCount (count);
}

void EmbeddedServer::SharedCore::notifyListenerCount (int count)
{
    std::optional<BusyScope> busy;   // ends after the copies are gone
    // The callbacks are copied so that they run without `mutex` and are unaffected by changes to
    // the map meanwhile.
    std::vector<std::function<void (int)>> callbacks;
    {
        std::lock_guard<std::mutex> lock (mutex);
        for (const auto& [owner, callback] : listenerCountCallbacks)
            if (callback)
                callbacks.push_back (callback);

        if (callbacks.empty())
            return;

        // Counted before unlocking, so that a removal of these callbacks waits for the calls.
        busy.emplace (*this, lock);
    }

    // No lock is held here, so a callback may call getListenerCount.
    for (const auto& callback : callbacks)
        callback (count);
}

void EmbeddedServer::SharedCore::setListenerCountCallback (const void* owner, std::function<void (int)> callback)
{
    std::unique_lock<std::mutex> lock (mutex);
    if (callback)
        listenerCountCallbacks[owner] = std::move (callback);
    else
        listenerCountCallbacks.erase (owner);

    // Waits after the change, so any thread still running an old callback finishes first. A
    // callback calling this skips the wait, since it would wait for itself.
    waitUntilIdle (lock);
}

void EmbeddedServer::SharedCore::waitUntilIdle (std::unique_lock<std::mutex>& lock)
{
    // busyThreads is a multiset because one thread can be counted twice. For example, a socket
    // callback under BusyScope reaches notifyListenerCount, which adds a second entry.
    if (busyThreads.count (std::this_thread::get_id()) == 0)
        becameIdle.wait (lock, [this] { return busyThreads.empty(); });
}

EmbeddedServer::SharedCore::BusyScope::BusyScope (SharedCore& coreToMark)
    : core (coreToMark)
{
    std::lock_guard<std::mutex> lock (core.mutex);
    core.busyThreads.insert (std::this_thread::get_id());
}

// The lock_guard reference only shows that the caller already holds `mutex`. This constructor must
// not lock it again.
EmbeddedServer::SharedCore::BusyScope::BusyScope (SharedCore& coreToMark, const std::lock_guard<std::mutex>&)
    : core (coreToMark)
{
    core.busyThreads.insert (std::this_thread::get_id());
}

EmbeddedServer::SharedCore::BusyScope::~BusyScope()
{
    std::lock_guard<std::mutex> lock (core.mutex);
    // Erasing through find removes one occurrence only, so an outer scope on the same thread stays
    // counted.
    core.busyThreads.erase (core.busyThreads.find (std::this_thread::get_id()));
    core.becameIdle.notify_all();
}

void EmbeddedServer::SharedCore::endSession()
{
    SocketList ended;
    {
        std::lock_guard<std::mutex> lock (mutex);
        // Every entry's flag is cleared, and only the joined sockets are collected for closing.
        for (auto& [id, entry] : clients)
        {
            if (entry.joined)
                ended.push_back (entry.socket);
            entry.joined = false;
        }
        joinedClientIds.clear();
        rebuildListenerList();
    }

    // The count is reported before the ended listeners are told and closed. Their later close
    // finds them unjoined, so no second report follows.
    reportListenerCount (false);

    for (const auto& socket : ended)
    {
        // Each ended listener is told before it is closed.
        sendTextDroppingFailure (*socket, signalling::sessionEndedText);
        try
        {
            socket->close();
        }
        catch (const std::exception&)
        {
        }
    }
}

} // namespace tonwick

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tonwick
{

/** The WebSocket server for listener apps on the local network. It holds one session,
    whose id is made when the server is created: listeners join and leave it, exchange
    signalling through it, and the joined ones receive every binary audio message.

    Every operation may be called from any thread. Socket callbacks reach the server only
    while it exists. A connection that does not read what it is sent is closed once more
    than net::defaultMaxBufferedAmount bytes wait for it, with a line on standard error. */
class EmbeddedServer
{
public:
    /** Takes the session id; opens nothing. */
    EmbeddedServer();

    /** Stops the server. Unless called from inside one of the server's callbacks (its
        socket callbacks and the listener-count callback), returns once none of them is
        running any more. */
    ~EmbeddedServer();

    EmbeddedServer (const EmbeddedServer&) = delete;
    EmbeddedServer& operator= (const EmbeddedServer&) = delete;

    /** Listens on every local interface (port 0: the system chooses) unless it already
        listens; returns the bound port. Throws when no listening socket can be opened. */
    std::uint16_t start (std::uint16_t port);

    /** Closes every connection and stops listening; sends nothing and calls no callback.
        The session id and configuration stay. */
    void stop();

    /** The stream that joining listeners are told about. A non-empty PIN must then be
        named by every join. */
    void configureSession (const std::string& name, const std::string& pin, const std::string& codec,
                           int channels, int sampleRate, int bitrateKbps);

    std::string getSessionId() const;

    /** The number of joined listeners. */
    int getListenerCount() const;

    /** Called with the listener count after each join, leave and close of a joined
        listener, and when the session ends: one call at a time, each with the count as it
        is then, so that the last call has the latest count. Never under the server's lock,
        on the thread that changed the count; it must not end the session itself. An empty
        function removes it. Unless called from inside one of the server's callbacks,
        returns once none of them is running, so the previous function is not running any
        more either. */
    void setListenerCountCallback (std::function<void (int)> callback);

    /** Sends one binary message to every joined listener that has at most 262144 bytes
        waiting; others miss it. Takes no lock. */
    void broadcastBinary (const std::uint8_t* data, std::size_t size);

    /** Tells every joined listener that the stream has stopped and disconnects it; the
        server keeps listening and the others stay connected. */
    void endSession();

    /** The state that the socket callbacks share, with the signalling handlers; defined in
        EmbeddedServerSharedCore.h, for the server and for tools that drive the handlers
        without a network. */
    struct SharedCore;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace tonwick

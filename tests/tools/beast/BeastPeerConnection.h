#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace tonwick::test
{

/** How long a test peer waits for something before it gives up. */
constexpr std::chrono::milliseconds defaultPeerTimeout { 10000 };

/** One WebSocket message as a test peer sees it. */
struct PeerMessage
{
    bool binary = false;
    std::string data;
};

/** How a test peer treats a new connection. */
struct PeerOptions
{
    bool readIncoming = true;   // false: reads nothing (and answers no ping) until startReading()
    int receiveBufferBytes = 0; // a client's fixed SO_RCVBUF, so that the kernel holds little of
                                // what it does not read (0: the system's own, which grows)
};

/** One WebSocket connection of a test peer, written directly on Boost.Beast. It runs on
    its peer's own thread; every call here is thread-safe, and the waits are bounded. */
class BeastPeerConnection
{
public:
    virtual ~BeastPeerConnection() = default;

    virtual void sendText (std::string text) = 0;
    virtual void sendBinary (std::string bytes) = 0;

    /** Starts reading on a connection made with readIncoming off. */
    virtual void startReading() = 0;

    /** The closing handshake with this status code. */
    virtual void close (std::uint16_t code = 1000) = 0;

    /** Closes the TCP connection without a closing handshake. */
    virtual void drop() = 0;

    /** Sends a close frame and nothing after it, for a peer whose close stalls: the frame
        goes out beside the stream, which neither awaits the answer nor ends the TCP
        connection. For a connection made with readIncoming off, once all it sent is out. */
    virtual void sendCloseFrameOnly (std::uint16_t code) = 0;

    /** Hands every message, on the peer's thread, to the handler instead of the queue;
        messages already queued go to it first, in order. */
    virtual void setMessageHandler (std::function<void (const PeerMessage&)> handler) = 0;

    /** The next queued message, or none after the timeout. */
    std::optional<PeerMessage> nextMessage (std::chrono::milliseconds timeout = defaultPeerTimeout);

    /** True once everything sent has been written to the network. */
    bool waitUntilSent (std::chrono::milliseconds timeout = defaultPeerTimeout);

    bool waitUntilClosed (std::chrono::milliseconds timeout = defaultPeerTimeout);
    bool isClosed() const;

    /** The status code of the close frame that the other side sent, if it sent one. */
    std::optional<std::uint16_t> closeCodeReceived() const;

    /** Pings received from the other side (answered while reading). */
    std::size_t pingsReceived() const;

    /** The host name that a TLS client asked for (SNI); empty when it sent none. */
    std::string requestedServerName() const;

protected:
    // For the implementation, on the peer's thread.
    void queueMessage (PeerMessage message);
    void sendQueued();
    void sendWritten();
    void ended (std::optional<std::uint16_t> codeReceived);
    void serverNameRequested (std::string name);
    void pingReceived();

    /** Installs the handler and returns the messages queued before it. */
    std::deque<PeerMessage> installHandler (std::function<void (const PeerMessage&)> handler);

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<PeerMessage> messages;
    std::function<void (const PeerMessage&)> messageHandler;
    std::size_t unsent = 0;
    std::size_t pings = 0;
    bool closed = false;
    std::optional<std::uint16_t> closeCode;
    std::string serverName;
};

} // namespace tonwick::test

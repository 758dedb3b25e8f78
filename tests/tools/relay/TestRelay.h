#pragma once

#include "BeastPeerConnection.h"
#include "TestCertificateAuthority.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tonwick::test
{

class PeerEventLoop;

/** A text message that reached the relay, with the number of the connection it came on
    (1 for the first connection the relay accepted). */
struct RelayText
{
    std::size_t connection = 0;
    std::string text;
};

/** A relay server for tests, written directly on Beast: wss://127.0.0.1:<port>/ws with the
    certificate it is given, on a thread of its own.

    Answered normally, it keeps sessions by token: create_session makes "session-1",
    "session-2"... and answers session_created; resume_session answers session_resumed for a
    known token (with the listener count set by resumeListenerCount) and error
    SESSION_NOT_FOUND for any other; register_code answers code_registered; leave_session
    forgets the session. Every switch below changes that, for connections open now and for
    those to come. It records every text message and counts binary ones.

    Calls are thread-safe. Those that act on connections return at once and take effect on
    the relay's thread in the order they were made. */
class TestRelay
{
public:
    explicit TestRelay (const TestCertificate& certificate);
    ~TestRelay();

    TestRelay (const TestRelay&) = delete;
    TestRelay& operator= (const TestRelay&) = delete;

    std::uint16_t port() const;

    /** "wss://127.0.0.1:<port>/ws". */
    std::string url() const;

    //==========================================================================
    // Replies, each a text (or binary) message sent as it is.

    static PeerMessage text (std::string text);
    static PeerMessage sessionCreated (const std::string& sessionId);
    static PeerMessage sessionResumed (const std::string& sessionId, int listenerCount);
    static PeerMessage error (const std::optional<std::string>& code);
    static PeerMessage listenerCount (int count);

    /** Answers every message of this type with these messages instead of the normal answer;
        an empty list: never answers it. */
    void answer (const std::string& type, std::vector<PeerMessage> replies);

    /** Back to the normal answer for this type. */
    void answerNormally (const std::string& type);

    /** On: answers are kept back, in order, instead of being sent; off: what was kept goes
        out on the connections that are still open. */
    void holdReplies (bool hold);

    /** The listenerCount of the normal session_resumed. */
    void resumeListenerCount (int count);

    /** Forgets every session, so that each resume is answered SESSION_NOT_FOUND. */
    void forgetSessions();

    /** The session id that the relay gave the token, or empty. */
    std::string sessionIdFor (const std::string& token) const;

    //==========================================================================
    // Faults.

    /** Closes each connection (status 1000) once it has received this many messages and the
        answer to the last one has been sent; 0: never. */
    void closeAfterMessages (std::size_t count);

    /** The next `connections` connections that receive a message of this type answer it
        and then reset their TCP connection at once, without a closing handshake. */
    void resetAfterAnswering (const std::string& type, std::size_t connections = 1);

    /** On: each new TCP connection is reset at once. */
    void refuseConnections (bool refuse);

    /** On: new TCP connections are accepted and left alone: the TLS handshake never ends. */
    void stallHandshakes (bool stall);

    /** Off: no connection reads any further message (one already being read still
        arrives), so what the client sends piles up. On: reading again. */
    void setReading (bool reading);

    /** The closing handshake on every open connection. */
    void closeConnections (std::uint16_t code = 1000);

    /** Closes every TCP connection at once, without a closing handshake. */
    void dropConnections();

    /** Sends the message on every open connection. */
    void sendToAll (PeerMessage message);

    //==========================================================================
    // What it saw.

    std::vector<RelayText> texts() const;

    /** The texts whose JSON member "type" is this string, in arrival order. */
    std::vector<RelayText> textsOfType (const std::string& type) const;

    /** Waits until `count` texts of the type have arrived; the count-th of them. */
    std::optional<RelayText> waitForText (const std::string& type, std::size_t count = 1,
                                          std::chrono::milliseconds timeout = defaultPeerTimeout) const;

    std::size_t binaryCount() const;

    /** The binary messages received while recording was on, in arrival order. */
    std::vector<std::string> binaries() const;

    /** Off: binary messages are counted but not kept. On by default. */
    void recordBinaries (bool record);

    bool waitForBinaryCount (std::size_t count, std::chrono::milliseconds timeout = defaultPeerTimeout) const;

    /** Called on the relay's thread with each binary message as it arrives. */
    void onBinary (std::function<void (const std::string&)> observer);

    /** TCP connections accepted, refused and stalled ones included. */
    std::size_t acceptedConnections() const;

    /** When each of them was accepted. */
    std::vector<std::chrono::steady_clock::time_point> acceptTimes() const;
    bool waitForAcceptedConnections (std::size_t count, std::chrono::milliseconds timeout = defaultPeerTimeout) const;

    /** Connections whose WebSocket handshake succeeded, and those of them still open. */
    std::size_t establishedConnections() const;
    bool waitForEstablishedConnections (std::size_t count, std::chrono::milliseconds timeout = defaultPeerTimeout) const;
    std::size_t openConnections() const;
    bool waitForOpenConnections (std::size_t count, std::chrono::milliseconds timeout = defaultPeerTimeout) const;

    /** Connections whose TLS or WebSocket handshake failed. */
    std::size_t failedHandshakes() const;
    bool waitForFailedHandshakes (std::size_t count, std::chrono::milliseconds timeout = defaultPeerTimeout) const;

private:
    struct State;
    std::unique_ptr<PeerEventLoop> loop;
    std::shared_ptr<State> state;
};

} // namespace tonwick::test

#pragma once

#include "BeastPeerConnection.h"
#include "TestCertificateAuthority.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tonwick::test
{

class PeerEventLoop;

/** A WebSocket test server written directly on Beast, on 127.0.0.1 and a port that the
    system chooses, with ws:// or, given a certificate, wss://. */
class BeastTestServer
{
public:
    struct Options
    {
        std::optional<TestCertificate> tls;   // none: plain ws
        PeerOptions peer;
    };

    BeastTestServer();
    explicit BeastTestServer (Options options);
    ~BeastTestServer();

    BeastTestServer (const BeastTestServer&) = delete;
    BeastTestServer& operator= (const BeastTestServer&) = delete;

    std::uint16_t port() const;

    /** "ws://127.0.0.1:<port>" or "wss://…" followed by the target. */
    std::string url (const std::string& target = "/") const;

    /** The next connection whose handshake succeeded, or null after the timeout. */
    std::shared_ptr<BeastPeerConnection> waitForConnection (std::chrono::milliseconds timeout = defaultPeerTimeout);

    /** Runs on the server's thread for each new connection before it reads anything, so a
        message handler installed here sees every message. */
    void onConnection (std::function<void (const std::shared_ptr<BeastPeerConnection>&)> handler);

    /** Connections whose TLS or WebSocket handshake failed. */
    std::size_t failedHandshakes() const;

    /** Waits until at least `count` handshakes have failed. */
    bool waitForFailedHandshakes (std::size_t count, std::chrono::milliseconds timeout = defaultPeerTimeout) const;

private:
    struct State;
    std::unique_ptr<PeerEventLoop> loop;
    std::shared_ptr<State> state;
};

} // namespace tonwick::test

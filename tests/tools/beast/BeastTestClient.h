#pragma once

#include "BeastPeerConnection.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tonwick::test
{

class PeerEventLoop;

/** Plain ws:// test clients written directly on Beast; its connections share one thread. */
class BeastTestClient
{
public:
    BeastTestClient();
    ~BeastTestClient();

    BeastTestClient (const BeastTestClient&) = delete;
    BeastTestClient& operator= (const BeastTestClient&) = delete;

    /** Connects to ws://127.0.0.1:<port><target>; throws std::runtime_error when the
        connection or its handshake fails or takes longer than the timeout. */
    std::shared_ptr<BeastPeerConnection> connect (std::uint16_t port, const std::string& target = "/",
                                                  PeerOptions options = {},
                                                  std::chrono::milliseconds timeout = defaultPeerTimeout);

private:
    struct Connections;
    std::unique_ptr<PeerEventLoop> loop;
    std::shared_ptr<Connections> connections;
};

} // namespace tonwick::test

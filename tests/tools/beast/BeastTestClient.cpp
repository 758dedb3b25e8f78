/*
 * Opens plain WebSocket connections from a test to a local port. All of them run on one
 * PeerEventLoop thread, and the caller blocks until each handshake finishes or times out. Sessions
 * are recorded only as weak pointers, so the test owns each connection. On destruction, every
 * connection still alive is dropped before the loop finishes.
 */
#include "BeastTestClient.h"

#include "PeerEventLoop.h"
#include "PeerSession.h"

#include <future>
#include <stdexcept>
#include <vector>

namespace tonwick::test
{

struct BeastTestClient::Connections
{
    std::mutex mutex;
    std::vector<std::weak_ptr<BeastPeerConnection>> all;
};

BeastTestClient::BeastTestClient()
    : loop (std::make_unique<PeerEventLoop>()),
      connections (std::make_shared<Connections>())
{
}

BeastTestClient::~BeastTestClient()
{
    {
        // Dropping every live connection first leaves the loop with no open sockets. finish can
        // then wait for it to run out of work rather than wait out its timeout.
        std::lock_guard<std::mutex> lock (connections->mutex);
        for (auto& weak : connections->all)
            if (auto connection = weak.lock())
                connection->drop();
    }
    loop->finish();
}

std::shared_ptr<BeastPeerConnection> BeastTestClient::connect (std::uint16_t port, const std::string& target,
                                                               PeerOptions options, std::chrono::milliseconds timeout)
{
    using Session = PeerSession<PeerPlainStream>;
    auto session = std::make_shared<Session> (loop->context(), options, loop->context()->get_executor());
    {
        std::lock_guard<std::mutex> lock (connections->mutex);
        connections->all.push_back (session);
    }

    // The promise is shared with the completion handler, which runs on the loop thread. On success
    // the handler starts reading, then it sets the handshake's error code.
    auto outcome = std::make_shared<std::promise<boost::beast::error_code>>();
    auto result = outcome->get_future();
    session->connect ({ boost::asio::ip::make_address ("127.0.0.1"), port }, target,
                      [outcome] (std::shared_ptr<Session> ready, boost::beast::error_code ec) {
                          if (! ec)
                              ready->begin();
                          outcome->set_value (ec);
                      });

    // On timeout the session is dropped, so it stops connecting in the background before the
    // exception leaves.
    if (result.wait_for (timeout) != std::future_status::ready)
    {
        session->drop();
        throw std::runtime_error ("BeastTestClient: no handshake within the time limit");
    }

    if (const auto ec = result.get())
        throw std::runtime_error ("BeastTestClient: connection failed: " + ec.message());

    return session;
}

} // namespace tonwick::test

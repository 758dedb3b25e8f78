#pragma once

#include "net/WebSocket.h"
#include "net/impl/CallbackRunner.h"
#include "net/impl/Strand.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace tonwick::net::impl
{

class Channel;
class Connection;

/** The listening side of a WebSocketServer: accepts on its strand, answers each handshake
    on the new connection's strand and hands the open socket to the client callback. */
class ServerCore : public std::enable_shared_from_this<ServerCore>
{
public:
    /** Binds every local interface (IPv6 dual-stack where there is IPv6, else IPv4) and
        listens; throws std::runtime_error when it cannot. */
    ServerCore (boost::asio::io_context& context, const WebSocketServerConfiguration& configuration);

    void start();

    std::uint16_t port() const noexcept { return boundPort; }

    void setClientCallback (std::function<void (std::shared_ptr<WebSocket>)> callback);

    /** Closes the listening socket and the handshakes under way, and waits for a client
        callback that is running unless called from it. */
    void stop();

private:
    using ClientCallback = std::function<void (std::shared_ptr<WebSocket>)>;

    void listen (const WebSocketServerConfiguration& configuration);
    void acceptNext();
    void onAccepted (boost::system::error_code ec, boost::asio::ip::tcp::socket socket);
    void retryAcceptLater();
    void answerHandshake (boost::asio::ip::tcp::socket socket);
    void handOver (const std::shared_ptr<Channel>& channel, const std::shared_ptr<Connection>& connection,
                   bool established);
    bool hasClientCallback();

    boost::asio::io_context& context;
    const WebSocketConfiguration socketConfiguration;
    const Strand strand;

    std::mutex acceptorMutex;   // the acceptor, the retry timer, `stopped` and `handshaking`
    boost::asio::ip::tcp::acceptor acceptor;
    boost::asio::steady_timer retryTimer;
    bool stopped = false;
    std::map<const Connection*, std::weak_ptr<Connection>> handshaking;
    std::uint16_t boundPort = 0;

    CallbackRunner runner;   // its mutex guards `clientCallback`
    std::shared_ptr<const ClientCallback> clientCallback;
};

} // namespace tonwick::net::impl

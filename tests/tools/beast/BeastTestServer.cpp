/*
 * Runs a local WebSocket test server. One State object, owned jointly by the server and by every
 * pending asynchronous handler, accepts connections on the loop thread and wraps each in a plain
 * or TLS PeerSession. When a handshake ends, State either counts a failure, or calls the
 * connection handler, starts reading and queues the connection for waitForConnection. The test's
 * thread and the loop thread share State's queue, handler and failure count under its mutex, and
 * `changed` wakes waiters. Destruction posts shutDown to the loop, which closes the acceptor and
 * drops live sessions.
 */
#include "BeastTestServer.h"

#include "PeerEventLoop.h"
#include "PeerSession.h"
#include "ServerTlsContext.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace tonwick::test
{

struct BeastTestServer::State : std::enable_shared_from_this<State>
{
    // Members initialise in declaration order. The acceptor needs the context and binds port 0, so
    // the system picks a free port. port is then read back from the bound acceptor.
    State (std::shared_ptr<boost::asio::io_context> contextToUse, Options optionsToUse)
        : context (std::move (contextToUse)),
          options (std::move (optionsToUse)),
          tls (options.tls ? makeServerTls (*options.tls) : nullptr),
          acceptor (*context, { boost::asio::ip::make_address ("127.0.0.1"), 0 }),
          port (acceptor.local_endpoint().port())
    {
    }

    void acceptNext()
    {
        // The handler holds a shared_ptr to State, which keeps State alive while an accept is
        // pending, even after the server object is gone.
        acceptor.async_accept ([self = shared_from_this()] (boost::beast::error_code ec, boost::asio::ip::tcp::socket socket) {
            if (ec)
                return;   // closed by the destructor
            self->startSession (std::move (socket));
            // The next accept is armed only after a success, so closing the acceptor ends the
            // chain.
            self->acceptNext();
        });
    }

    void startSession (boost::asio::ip::tcp::socket socket)
    {
        // A generic lambda, so one callback serves both session types and established is
        // instantiated for each.
        auto onReady = [self = shared_from_this()] (auto session, boost::beast::error_code ec) {
            self->established (session, ec);
        };

        if (tls != nullptr)
        {
            auto session = std::make_shared<PeerSession<PeerTlsStream>> (context, options.peer, std::move (socket), *tls);
            // The session is recorded before its handshake, so shutDown can also drop sessions
            // that are still shaking hands.
            remember (session);
            session->accept (onReady);
        }
        else
        {
            auto session = std::make_shared<PeerSession<PeerPlainStream>> (context, options.peer, std::move (socket));
            remember (session);
            session->accept (onReady);
        }
    }

    void remember (const std::shared_ptr<BeastPeerConnection>& session)
    {
        std::lock_guard<std::mutex> lock (mutex);
        sessions.push_back (session);
    }

    template <typename Session>
    void established (const std::shared_ptr<Session>& session, boost::beast::error_code ec)
    {
        if (ec)
        {
            std::lock_guard<std::mutex> lock (mutex);
            ++failed;
            changed.notify_all();
            return;
        }

        // The handler is copied out and called without the lock, so it may itself call
        // onConnection or other locking members.
        std::function<void (const std::shared_ptr<BeastPeerConnection>&)> handler;
        {
            std::lock_guard<std::mutex> lock (mutex);
            handler = connectionHandler;
        }
        if (handler)
            handler (session);

        // begin runs after the handler, so a message handler installed there is in place before
        // the first read.
        session->begin();

        std::lock_guard<std::mutex> lock (mutex);
        waiting.push_back (session);
        changed.notify_all();
    }

    /** On the server's thread, before it finishes. */
    void shutDown()
    {
        boost::beast::error_code ignored;
        // Closing the acceptor makes the pending accept complete with an error, which stops
        // acceptNext.
        acceptor.close (ignored);

        std::vector<std::weak_ptr<BeastPeerConnection>> all;
        {
            std::lock_guard<std::mutex> lock (mutex);
            // The list is taken under the lock and dropped outside it.
            all.swap (sessions);
        }
        for (auto& weak : all)
            if (auto session = weak.lock())
                session->drop();
    }

    std::shared_ptr<boost::asio::io_context> context;   // outlives the acceptor
    const Options options;
    const std::shared_ptr<boost::asio::ssl::context> tls;
    boost::asio::ip::tcp::acceptor acceptor;
    const std::uint16_t port;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::deque<std::shared_ptr<BeastPeerConnection>> waiting;
    std::vector<std::weak_ptr<BeastPeerConnection>> sessions;
    std::function<void (const std::shared_ptr<BeastPeerConnection>&)> connectionHandler;
    std::size_t failed = 0;
};

BeastTestServer::BeastTestServer() : BeastTestServer (Options {}) {}

BeastTestServer::BeastTestServer (Options options)
    : loop (std::make_unique<PeerEventLoop>()),
      state (std::make_shared<State> (loop->context(), std::move (options)))
{
    // Accepting is posted so the acceptor is first used on the loop thread.
    boost::asio::post (*loop->context(), [s = state] { s->acceptNext(); });
}

BeastTestServer::~BeastTestServer()
{
    // shutDown must run on the loop thread; finish then waits for the remaining handlers to drain.
    boost::asio::post (*loop->context(), [s = state] { s->shutDown(); });
    loop->finish();
}

std::uint16_t BeastTestServer::port() const
{
    return state->port;
}

std::string BeastTestServer::url (const std::string& target) const
{
    return std::string (state->tls != nullptr ? "wss" : "ws") + "://127.0.0.1:" + std::to_string (port()) + target;
}

std::shared_ptr<BeastPeerConnection> BeastTestServer::waitForConnection (std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock (state->mutex);
    if (! state->changed.wait_for (lock, timeout, [this] { return ! state->waiting.empty(); }))
        return nullptr;

    auto connection = state->waiting.front();
    state->waiting.pop_front();
    return connection;
}

void BeastTestServer::onConnection (std::function<void (const std::shared_ptr<BeastPeerConnection>&)> handler)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->connectionHandler = std::move (handler);
}

std::size_t BeastTestServer::failedHandshakes() const
{
    std::lock_guard<std::mutex> lock (state->mutex);
    return state->failed;
}

bool BeastTestServer::waitForFailedHandshakes (std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock (state->mutex);
    // failed only ever grows, so once the count is reached this stays true.
    return state->changed.wait_for (lock, timeout, [this, count] { return state->failed >= count; });
}

} // namespace tonwick::test

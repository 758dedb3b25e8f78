/*
 * Runs the test relay. A shared State object owns the acceptor and the connection lists, which are
 * touched only on the event loop's thread. It also holds a mutex-guarded part with settings,
 * replies and records that test threads read and change. Each accepted socket is refused, stalled
 * or wrapped in a RelayConnection whose handlers reach State through weak pointers. Text messages
 * are recorded and answered by repliesTo, using custom replies or the built-in session logic;
 * binary messages are counted, kept and passed to an observer. The public methods either change
 * settings under the mutex or post work to the loop, and the wait methods sleep on the condition
 * variable that every change notifies.
 */
#include "TestRelay.h"

#include "PeerEventLoop.h"
#include "RelayConnection.h"
#include "ServerTlsContext.h"

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

namespace tonwick::test
{

namespace
{
    using Json = nlohmann::json;

    /** Listening on 127.0.0.1 with a small receive buffer, which its connections take over: a
        relay that stops reading then holds little in the kernel, so that what the client
        sends piles up on the client's side soon. */
    boost::asio::ip::tcp::acceptor makeAcceptor (boost::asio::io_context& context)
    {
        // Port 0 lets the system choose a free port, which State's constructor reads back.
        const boost::asio::ip::tcp::endpoint endpoint { boost::asio::ip::make_address ("127.0.0.1"), 0 };
        boost::asio::ip::tcp::acceptor acceptor (context);
        acceptor.open (endpoint.protocol());
        // Set before bind and listen so that the option is already in place on the listening
        // socket.
        acceptor.set_option (boost::asio::socket_base::receive_buffer_size (64 * 1024));
        acceptor.bind (endpoint);
        acceptor.listen();
        return acceptor;
    }

    /** The object, or a null value when the text is not a JSON object. */
    Json objectIn (const std::string& text)
    {
        // The false argument turns off exceptions, so malformed text gives a discarded value; that
        // value is not an object, and the result is then null.
        auto json = Json::parse (text, nullptr, false);
        return json.is_object() ? json : Json();
    }

    std::string stringMember (const Json& object, const char* key)
    {
        if (! object.is_object())
            return {};
        const auto found = object.find (key);
        // A missing key and a non-string value both give an empty string, so typeOf returns empty
        // for text that is not JSON.
        return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
    }

    std::string typeOf (const std::string& text)
    {
        return stringMember (objectIn (text), "type");
    }
}

// Held through shared_ptr by TestRelay, by posted tasks and by the pending accept, so it stays
// alive until the last of them is gone.
struct TestRelay::State : std::enable_shared_from_this<State>
{
    // Members are initialised in declaration order: the acceptor is already listening when port is
    // read, so the port is known before acceptNext runs.
    State (std::shared_ptr<boost::asio::io_context> contextToUse, const TestCertificate& certificate)
        : context (std::move (contextToUse)),
          tls (makeServerTls (certificate)),
          acceptor (makeAcceptor (*context)),
          port (acceptor.local_endpoint().port())
    {
    }

    //==========================================================================
    // On the relay's thread.

    void acceptNext()
    {
        // The lambda keeps State alive while an accept is pending, and the loop goes on until an
        // accept fails.
        acceptor.async_accept ([self = shared_from_this()] (boost::beast::error_code ec, boost::asio::ip::tcp::socket socket) {
            if (ec)
                return;   // closed by the destructor
            self->accepted (std::move (socket));
            self->acceptNext();
        });
    }

    void accepted (boost::asio::ip::tcp::socket socket)
    {
        // Settings are copied under the mutex and acted on after it is released, so no socket work
        // happens under the lock.
        bool refuse, stall, reading;
        std::size_t number;
        {
            std::lock_guard<std::mutex> lock (mutex);
            // Numbering starts at 1 and includes refused and stalled sockets, so it always equals
            // acceptedCount.
            number = ++acceptedCount;
            acceptedAt.push_back (std::chrono::steady_clock::now());
            refuse = refusing;
            stall = stalling;
            reading = readingAllowed;
            changed.notify_all();
        }

        boost::beast::error_code ignored;
        if (refuse)
        {
            // Zero linger makes the close send a TCP reset at once.
            socket.set_option (boost::asio::socket_base::linger (true, 0), ignored);
            socket.close (ignored);
            return;
        }
        if (stall)
        {
            // Kept open but never given a connection, so the client's TLS handshake gets no answer
            // until shutDown closes the socket.
            stalled.push_back (std::move (socket));
            return;
        }

        // Weak pointers keep connections from holding State alive; once State is gone, their
        // reports are dropped.
        auto weak = weak_from_this();
        RelayConnection::Handlers handlers;
        handlers.established = [weak] (const std::shared_ptr<RelayConnection>& connection) {
            if (auto self = weak.lock())
                self->established (connection);
        };
        handlers.handshakeFailed = [weak] (RelayConnection& connection) {
            if (auto self = weak.lock())
                self->handshakeFailed (connection);
        };
        handlers.received = [weak] (RelayConnection& connection, PeerMessage message) {
            if (auto self = weak.lock())
                self->received (connection, std::move (message));
        };
        handlers.ended = [weak] (RelayConnection& connection) {
            if (auto self = weak.lock())
                self->ended (connection);
        };

        auto connection = std::make_shared<RelayConnection> (context, tls, std::move (socket), number, std::move (handlers));
        // Listed in handshaking so that shutDown can drop it while it is still shaking hands;
        // established or handshakeFailed removes it.
        handshaking.push_back (connection);
        connection->start (reading);
    }

    void established (const std::shared_ptr<RelayConnection>& connection)
    {
        // Moves the connection from handshaking to open, so openCount tracks the size of the open
        // list.
        forget (handshaking, *connection);
        open.push_back (connection);
        count ([&] { ++establishedCount, ++openCount; });
    }

    void handshakeFailed (const RelayConnection& connection)
    {
        forget (handshaking, connection);
        count ([&] { ++failedCount; });
    }

    void ended (const RelayConnection& connection)
    {
        // A connection is in open only from established until its end, so openCount is lowered
        // once for each established connection.
        if (forget (open, connection))
            count ([&] { --openCount; });
    }

    // Matches by address because the handlers pass the connection by reference; the result tells
    // whether it was found.
    static bool forget (std::vector<std::shared_ptr<RelayConnection>>& list, const RelayConnection& connection)
    {
        for (auto it = list.begin(); it != list.end(); ++it)
            if (it->get() == &connection)
            {
                list.erase (it);
                return true;
            }
        return false;
    }

    void received (RelayConnection& connection, PeerMessage message)
    {
        if (message.binary)
            return receivedBinary (message.data);

        std::vector<PeerMessage> replies;
        std::size_t closeAfter;
        bool reset = false;
        {
            std::lock_guard<std::mutex> lock (mutex);
            // Recorded before the reply is chosen, so a waiter sees the text even when no answer
            // follows.
            receivedTexts.push_back ({ connection.number(), message.data });
            replies = repliesTo (message.data);
            closeAfter = closeAfterCount;
            // Each matching message uses up one reset. For example, resetAfterAnswering("x", 2)
            // resets on the first two messages of type x, whichever connections they arrive on.
            if (resetsLeft > 0 && typeOf (message.data) == resetType)
            {
                --resetsLeft;
                reset = true;
            }
            // While holding, the replies move to heldReplies with a weak pointer to their
            // connection, so the loop below sends nothing and a connection that ends in the
            // meantime is skipped on release.
            if (holdingReplies)
                for (auto& reply : std::exchange (replies, {}))
                    heldReplies.push_back ({ connection.weak_from_this(), std::move (reply) });
            changed.notify_all();
        }

        // Sent outside the lock. send only queues, so the reset or close below takes effect after
        // these replies have been written.
        for (auto& reply : replies)
            connection.send (std::move (reply));
        if (reset)
            connection.resetWhenWritten();
        else if (closeAfter > 0 && connection.receivedCount() >= closeAfter)
            connection.close (1000);
    }

    void receivedBinary (const std::string& bytes)
    {
        // The observer is copied under the lock and called after it is released, so it can call
        // back into the relay without locking the mutex twice.
        std::function<void (const std::string&)> observer;
        {
            std::lock_guard<std::mutex> lock (mutex);
            ++binaryCount;
            if (recordingBinaries)
                receivedBinaries.push_back (bytes);
            observer = binaryObserver;
            changed.notify_all();
        }
        if (observer)
            observer (bytes);
    }

    /** Under the mutex. */
    std::vector<PeerMessage> repliesTo (const std::string& text)
    {
        const auto message = objectIn (text);
        const auto type = stringMember (message, "type");

        // A custom answer takes precedence over the built-in one, even for create_session, and in
        // that case no session is made.
        if (const auto custom = customReplies.find (type); custom != customReplies.end())
            return custom->second;

        const auto token = stringMember (message, "sessionToken");
        if (type == "create_session")
        {
            // Ids count up across all connections: the first create_session gets session-1 and the
            // second session-2; a token that is sent again is mapped to the newer id.
            const auto id = "session-" + std::to_string (++sessionsCreated);
            sessions[token] = id;
            return { sessionCreated (id) };
        }
        if (type == "resume_session")
        {
            const auto known = sessions.find (token);
            // An unknown token, including one forgotten through leave_session or forgetSessions,
            // gets the error.
            if (known == sessions.end())
                return { error ("SESSION_NOT_FOUND") };
            return { sessionResumed (known->second, listenerCountOnResume) };
        }
        if (type == "register_code")
            return { TestRelay::text (Json { { "type", "code_registered" }, { "code", stringMember (message, "code") } }.dump()) };
        // leave_session gets no answer; the session is only forgotten.
        if (type == "leave_session")
            forgetSession (stringMember (message, "sessionId"));
        return {};
    }

    /** Under the mutex. */
    void forgetSession (const std::string& id)
    {
        // The map is keyed by token, so finding an id needs a linear search, and only the first
        // token found with that id is removed.
        for (auto it = sessions.begin(); it != sessions.end(); ++it)
            if (it->second == id)
            {
                sessions.erase (it);
                return;
            }
    }

    template <typename Change>
    void count (Change change)
    {
        std::lock_guard<std::mutex> lock (mutex);
        change();
        changed.notify_all();
    }

    template <typename Action>
    void onEveryOpenConnection (Action action)
    {
        // Posting runs the action on the relay's thread after the work posted earlier. The list is
        // copied because actions such as drop end connections, and ending erases them from open
        // during the loop.
        boost::asio::post (*context, [self = shared_from_this(), action] {
            for (auto& connection : std::vector<std::shared_ptr<RelayConnection>> (self->open))
                action (*connection);
        });
    }

    void shutDown()
    {
        boost::beast::error_code ignored;
        // Closing the acceptor makes the pending accept fail, which stops acceptNext.
        acceptor.close (ignored);
        for (auto& socket : stalled)
            socket.close (ignored);
        stalled.clear();
        // Copies are iterated here for the same reason: dropping an open connection calls ended,
        // and ended erases it from open.
        for (auto* list : { &handshaking, &open })
            for (auto& connection : std::vector<std::shared_ptr<RelayConnection>> (*list))
                connection->drop();
        handshaking.clear();
        open.clear();
    }

    template <typename Condition>
    bool waitUntil (std::chrono::milliseconds timeout, Condition condition) const
    {
        std::unique_lock<std::mutex> lock (mutex);
        // wait_for with a predicate checks it before waiting and after each wake-up, and at the
        // timeout it returns the predicate's last value.
        return changed.wait_for (lock, timeout, condition);
    }

    std::shared_ptr<boost::asio::io_context> context;   // outlives the acceptor
    const std::shared_ptr<boost::asio::ssl::context> tls;
    boost::asio::ip::tcp::acceptor acceptor;
    const std::uint16_t port;

    // The relay's thread only.
    std::vector<boost::asio::ip::tcp::socket> stalled;
    std::vector<std::shared_ptr<RelayConnection>> handshaking, open;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;

    std::map<std::string, std::vector<PeerMessage>> customReplies;
    std::map<std::string, std::string> sessions;   // token -> id
    int sessionsCreated = 0;
    int listenerCountOnResume = 0;
    std::size_t closeAfterCount = 0;
    std::string resetType;
    std::size_t resetsLeft = 0;
    bool refusing = false, stalling = false, readingAllowed = true, holdingReplies = false;
    std::vector<std::pair<std::weak_ptr<RelayConnection>, PeerMessage>> heldReplies;

    std::vector<std::chrono::steady_clock::time_point> acceptedAt;
    std::vector<RelayText> receivedTexts;
    std::vector<std::string> receivedBinaries;
    bool recordingBinaries = true;
    std::function<void (const std::string&)> binaryObserver;
    std::size_t binaryCount = 0, acceptedCount = 0, establishedCount = 0, openCount = 0, failedCount = 0;
};

//==============================================================================
TestRelay::TestRelay (const TestCertificate& certificate)
    : loop (std::make_unique<PeerEventLoop>()),
      state (std::make_shared<State> (loop->context(), certificate))
{
    // Accepting starts on the loop's thread, where all use of the acceptor happens.
    boost::asio::post (*loop->context(), [s = state] { s->acceptNext(); });
}

TestRelay::~TestRelay()
{
    // Posted so that the acceptor, stalled sockets and connections are closed on the loop's
    // thread, which is where the lists live.
    boost::asio::post (*loop->context(), [s = state] { s->shutDown(); });
    loop->finish();
}

std::uint16_t TestRelay::port() const
{
    return state->port;
}

std::string TestRelay::url() const
{
    return "wss://127.0.0.1:" + std::to_string (port()) + "/ws";
}

//==============================================================================
PeerMessage TestRelay::text (std::string text)
{
    return { false, std::move (text) };
}

PeerMessage TestRelay::sessionCreated (const std::string& sessionId)
{
    return text (Json { { "type", "session_created" }, { "sessionId", sessionId } }.dump());
}

PeerMessage TestRelay::sessionResumed (const std::string& sessionId, int count)
{
    return text (Json { { "type", "session_resumed" }, { "sessionId", sessionId }, { "listenerCount", count } }.dump());
}

PeerMessage TestRelay::error (const std::optional<std::string>& code)
{
    Json json { { "type", "error" } };
    // Without a code, the error carries only its type.
    if (code)
        json["code"] = *code;
    return text (json.dump());
}

PeerMessage TestRelay::listenerCount (int count)
{
    return text (Json { { "type", "listener_count" }, { "count", count } }.dump());
}

void TestRelay::answer (const std::string& type, std::vector<PeerMessage> replies)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    // Replaces any earlier list for the type; with an empty list, repliesTo returns no reply.
    state->customReplies[type] = std::move (replies);
}

void TestRelay::answerNormally (const std::string& type)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->customReplies.erase (type);
}

void TestRelay::resumeListenerCount (int count)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->listenerCountOnResume = count;
}

void TestRelay::forgetSessions()
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->sessions.clear();
}

std::string TestRelay::sessionIdFor (const std::string& token) const
{
    std::lock_guard<std::mutex> lock (state->mutex);
    const auto found = state->sessions.find (token);
    return found != state->sessions.end() ? found->second : std::string();
}

//==============================================================================
void TestRelay::closeAfterMessages (std::size_t count)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->closeAfterCount = count;
}

void TestRelay::resetAfterAnswering (const std::string& type, std::size_t connections)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->resetType = type;
    state->resetsLeft = connections;
}

void TestRelay::refuseConnections (bool refuse)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->refusing = refuse;
}

void TestRelay::stallHandshakes (bool stall)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->stalling = stall;
}

void TestRelay::holdReplies (bool hold)
{
    std::vector<std::pair<std::weak_ptr<RelayConnection>, PeerMessage>> release;
    {
        std::lock_guard<std::mutex> lock (state->mutex);
        state->holdingReplies = hold;
        // Held replies are swapped out under the lock and later sent on the loop's thread in the
        // order they were held; a reply whose connection is gone is dropped.
        if (! hold)
            release.swap (state->heldReplies);
    }
    if (release.empty())
        return;

    boost::asio::post (*loop->context(), [release = std::move (release)]() mutable {
        for (auto& [weak, reply] : release)
            if (auto connection = weak.lock())
                connection->send (std::move (reply));
    });
}

void TestRelay::setReading (bool reading)
{
    {
        std::lock_guard<std::mutex> lock (state->mutex);
        // Stored for connections accepted later, and applied to open ones through the loop.
        state->readingAllowed = reading;
    }
    state->onEveryOpenConnection ([reading] (RelayConnection& connection) { connection.setReading (reading); });
}

void TestRelay::closeConnections (std::uint16_t code)
{
    state->onEveryOpenConnection ([code] (RelayConnection& connection) { connection.close (code); });
}

void TestRelay::dropConnections()
{
    state->onEveryOpenConnection ([] (RelayConnection& connection) { connection.drop(); });
}

void TestRelay::sendToAll (PeerMessage message)
{
    // Each connection is sent its own copy of the message.
    state->onEveryOpenConnection ([message] (RelayConnection& connection) { connection.send (message); });
}

//==============================================================================
std::vector<RelayText> TestRelay::texts() const
{
    std::lock_guard<std::mutex> lock (state->mutex);
    return state->receivedTexts;
}

std::vector<RelayText> TestRelay::textsOfType (const std::string& type) const
{
    std::vector<RelayText> matching;
    // Works on the snapshot that texts returns, so the mutex is not held while each text is
    // parsed.
    for (auto& received : texts())
        if (typeOf (received.text) == type)
            matching.push_back (std::move (received));
    return matching;
}

std::optional<RelayText> TestRelay::waitForText (const std::string& type, std::size_t count,
                                                 std::chrono::milliseconds timeout) const
{
    std::optional<RelayText> found;
    // Evaluated under the mutex each time the wait checks. It succeeds at the count-th matching
    // text: count 2 skips the first match. A count of 0 never matches, so the wait times out with
    // no result.
    state->waitUntil (timeout, [&] {
        std::size_t seen = 0;
        for (const auto& received : state->receivedTexts)
            if (typeOf (received.text) == type && ++seen == count)
                return (found = received).has_value();
        return false;
    });
    return found;
}

std::size_t TestRelay::binaryCount() const
{
    std::lock_guard<std::mutex> lock (state->mutex);
    return state->binaryCount;
}

std::vector<std::string> TestRelay::binaries() const
{
    std::lock_guard<std::mutex> lock (state->mutex);
    return state->receivedBinaries;
}

void TestRelay::recordBinaries (bool record)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->recordingBinaries = record;
}

bool TestRelay::waitForBinaryCount (std::size_t count, std::chrono::milliseconds timeout) const
{
    return state->waitUntil (timeout, [&] { return state->binaryCount >= count; });
}

void TestRelay::onBinary (std::function<void (const std::string&)> observer)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    state->binaryObserver = std::move (observer);
}

std::size_t TestRelay::acceptedConnections() const
{
    std::lock_guard<std::mutex> lock (state->mutex);
    return state->acceptedCount;
}

std::vector<std::chrono::steady_clock::time_point> TestRelay::acceptTimes() const
{
    std::lock_guard<std::mutex> lock (state->mutex);
    return state->acceptedAt;
}

bool TestRelay::waitForAcceptedConnections (std::size_t count, std::chrono::milliseconds timeout) const
{
    return state->waitUntil (timeout, [&] { return state->acceptedCount >= count; });
}

std::size_t TestRelay::establishedConnections() const
{
    std::lock_guard<std::mutex> lock (state->mutex);
    return state->establishedCount;
}

bool TestRelay::waitForEstablishedConnections (std::size_t count, std::chrono::milliseconds timeout) const
{
    return state->waitUntil (timeout, [&] { return state->establishedCount >= count; });
}

std::size_t TestRelay::openConnections() const
{
    std::lock_guard<std::mutex> lock (state->mutex);
    return state->openCount;
}

bool TestRelay::waitForOpenConnections (std::size_t count, std::chrono::milliseconds timeout) const
{
    // Uses exact equality, unlike the other waits, so it can also wait for open connections to
    // fall to count.
    return state->waitUntil (timeout, [&] { return state->openCount == count; });
}

std::size_t TestRelay::failedHandshakes() const
{
    std::lock_guard<std::mutex> lock (state->mutex);
    return state->failedCount;
}

bool TestRelay::waitForFailedHandshakes (std::size_t count, std::chrono::milliseconds timeout) const
{
    return state->waitUntil (timeout, [&] { return state->failedCount >= count; });
}

} // namespace tonwick::test

// The controller's relay session: the socket that a remote start opens, the callbacks of
// every relay session socket, and the reconnection after the relay connection drops.
#include "StreamController.h"

#include "BroadcastTransport.h"
#include "TonwickProcessor.h"
#include "relay/RelayMessages.h"
#include "stream/ThreadName.h"

#include <algorithm>
#include <stdexcept>

namespace
{
constexpr int reconnectAttempts = 10;
constexpr auto conflictMarker = "__CONFLICT__";

void setState (TonwickProcessor& processor, StreamState state)
{
    processor.streamState.exchange (static_cast<int> (state));
}

/** The relay's message as a JSON document; none for a binary message or text that is not JSON. */
std::optional<nlohmann::json> documentOf (const tonwick::net::Message& message)
{
    const auto* text = std::get_if<std::string> (&message);
    return text != nullptr ? tonwick::relay::parseReply (*text) : std::nullopt;
}

/** Opens a relay session socket. Its callbacks hold it, and one whose open throws is never
    closed, so that would keep it alive for good: they are dropped first. */
void openRelaySocket (tonwick::net::WebSocket& socket, const juce::String& url)
{
    try
    {
        socket.open (url.toStdString());
    }
    catch (...)
    {
        socket.resetCallbacks();
        throw;
    }
}

/** Clears `reconnecting` and the body's thread id however the reconnection body ends. */
struct ReconnectGuard
{
    ~ReconnectGuard()
    {
        flag.exchange (false);
        threadId.store ({});
    }

    std::atomic<bool>& flag;
    std::atomic<std::thread::id>& threadId;
};
} // namespace

//==============================================================================
void StreamController::openRelaySession (const juce::String& url, const tonwick::relay::SessionDescription& description,
                                         const std::string& token)
{
    auto socket = std::make_shared<tonwick::net::WebSocket>();
    if (hooks.socketMade)
        hooks.socketMade (socket);
    auto reply = RelayReply::make();
    attachCreateCallbacks (socket, reply, description, token);

    relayUrl = url;
    sessionName = juce::String::fromUTF8 (description.name.c_str());
    sessionPin = juce::String::fromUTF8 (description.pin.c_str());
    sessionCodec = juce::String (description.codec);
    sessionChannels = description.channels;
    sessionSampleRate = description.sampleRate;
    sessionBitrateKbps = description.bitrateKbps;

    openRelaySocket (*socket, url);
    const auto id = reply->waitFor (timings.sessionReply);
    if (! id.has_value())
    {
        socket->close();
        throw std::runtime_error ("Relay connection timeout");
    }
    if (id->empty())
    {
        socket->close();
        throw std::runtime_error ("Relay returned empty sessionId");
    }

    const std::lock_guard<std::mutex> lock (mutex);
    relaySocket = socket;
    relaySocketCloseClaimed = false;
    sessionId = juce::String::fromUTF8 (id->c_str());
    relayActive = true;
}

//==============================================================================
void StreamController::attachCreateCallbacks (const std::shared_ptr<tonwick::net::WebSocket>& socket,
                                              const std::shared_ptr<RelayReply>& reply,
                                              const tonwick::relay::SessionDescription& description,
                                              const std::string& token)
{
    keepForDisarm (socket);
    socket->onOpen ([socket, message = tonwick::relay::makeCreateSessionMessage (description, token)] {
        socket->send (message);
    });

    // A member of the wrong type throws out of the callback, which the socket layer drops.
    socket->onMessage ([this, reply] (tonwick::net::Message message) {
        const auto document = documentOf (message);
        if (! document)
            return;

        const auto type = tonwick::relay::replyType (*document);
        if (type == "session_created")
        {
            if (reply->claim())
                reply->settle (document->value ("sessionId", std::string()));
        }
        else if (type == "listener_count")
        {
            relayListenerCountReported (document->value ("count", 0));
        }
    });
    attachErrorAndClosedCallbacks (socket, reply);
}

void StreamController::attachResumeCallbacks (const std::shared_ptr<tonwick::net::WebSocket>& socket,
                                              const std::shared_ptr<RelayReply>& reply,
                                              const tonwick::relay::SessionDescription& description,
                                              const std::string& token)
{
    keepForDisarm (socket);
    socket->onOpen ([socket, message = tonwick::relay::makeResumeSessionMessage (token)] { socket->send (message); });

    auto recreating = std::make_shared<std::atomic<bool>> (false);
    socket->onMessage ([this, reply, recreating, socket,
                        create = tonwick::relay::makeCreateSessionMessage (description, token)] (tonwick::net::Message message) {
        const auto document = documentOf (message);
        if (! document)
            return;

        const auto type = tonwick::relay::replyType (*document);
        if (type == "session_resumed")
        {
            if (! reply->claim())
                return;
            relayListenerCountReported (document->value ("listenerCount", 0));
            reply->settle (document->value ("sessionId", std::string()));
        }
        else if (type == "session_created")
        {
            if (recreating->load() && reply->claim())
                reply->settle (document->value ("sessionId", std::string()));
        }
        else if (type == "error")
        {
            if (document->value ("code", std::string()) == "TRANSMITTER_CONFLICT")
            {
                reply->answer (conflictMarker);
            }
            else
            {
                // Every such answer asks once more, also after the resume was accepted.
                recreating->exchange (true);
                socket->send (create);
            }
        }
        else if (type == "listener_count")
        {
            relayListenerCountReported (document->value ("count", 0));
        }
    });
    attachErrorAndClosedCallbacks (socket, reply);
}

void StreamController::attachErrorAndClosedCallbacks (const std::shared_ptr<tonwick::net::WebSocket>& socket,
                                                      const std::shared_ptr<RelayReply>& reply)
{
    socket->onError ([reply] (std::string text) {
        reply->answerWithError ("Relay: " + text);
    });
    socket->onClosed ([this, weakSocket = std::weak_ptr<tonwick::net::WebSocket> (socket)] {
        if (const auto closed = weakSocket.lock())
            relaySocketClosed (closed);
    });
}

void StreamController::relayListenerCountReported (int count)
{
    relayListenerCount.exchange (count);
    processor.totalListeners.exchange (server.getListenerCount() + count);
}

void StreamController::relaySocketClosed (const std::shared_ptr<tonwick::net::WebSocket>& socket)
{
    // A close reported inside a call that the reconnection thread makes must neither join
    // that thread nor start a second one.
    const bool taken = std::this_thread::get_id() != reconnectThreadId.load() && claimRelaySocketClose (socket);
    if (hooks.relayCloseSeen)
        hooks.relayCloseSeen (socket, taken ? RelayCloseSeen::byItsCallback : RelayCloseSeen::passedOverByItsCallback);
    if (taken)
        reconnectAfterClose();
}

void StreamController::reconnectAfterClose()
{
    // Under this lock a stop that has been requested is seen before a thread starts, so the
    // thread that requestStop or the destructor joins is the last one.
    const std::lock_guard<std::mutex> lock (reconnectMutex);

    // A reconnection that stored this socket may still be storing streaming: joined first,
    // so that reconnecting comes after it.
    if (reconnectThread.joinable())
        reconnectThread.join();
    if (stopRequested.load() || ! running.load())
        return;

    setState (processor, StreamState::reconnecting);
    reconnectThread = std::thread ([this] { runRelayReconnect(); });
    tonwick::nameThread (reconnectThread, "tonwick-relay");
}

bool StreamController::claimClosedOnArrival (const std::shared_ptr<tonwick::net::WebSocket>& socket)
{
    // A socket that closed before it was stored had its close passed over: it counts as
    // closing now. One that closes from here on is its closed callback's.
    if (socket->isOpen() || ! claimRelaySocketClose (socket))
        return false;
    if (hooks.relayCloseSeen)
        hooks.relayCloseSeen (socket, RelayCloseSeen::onArrival);
    return true;
}

bool StreamController::claimRelaySocketClose (const std::shared_ptr<tonwick::net::WebSocket>& socket)
{
    // Both the socket's closed callback and the thread that stores it may see it closed;
    // only the first of them may act.
    const std::lock_guard<std::mutex> lock (mutex);
    if (socket != relaySocket || relaySocketCloseClaimed || stopRequested.load() || ! running.load())
        return false;
    relaySocketCloseClaimed = true;
    return true;
}

//==============================================================================
void StreamController::runRelayReconnect()
{
    bool expected = false;
    if (! reconnecting.compare_exchange_strong (expected, true))
        return;
    reconnectThreadId.store (std::this_thread::get_id());
    const ReconnectGuard guard { reconnecting, reconnectThreadId };

    auto pause = timings.firstReconnectPause;
    for (int attempt = 1;;)
    {
        if (attempt > reconnectAttempts)
        {
            stop();
            processor.errorKind.exchange (static_cast<int> (StreamErrorKind::serverUnreachable));
            setState (processor, StreamState::error);
            return;
        }

        if (! pauseUnlessStopped (pause))
            return;

        switch (attemptResume())
        {
            case ResumeOutcome::resumed:
            case ResumeOutcome::conflict:
                return;
            case ResumeOutcome::closedOnArrival:
                // As the close of a relay socket would: a reconnection from its beginning.
                attempt = 1;
                pause = timings.firstReconnectPause;
                break;
            case ResumeOutcome::failed:
                ++attempt;
                pause = std::min (pause * 2, timings.longestReconnectPause);
                break;
        }
    }
}

bool StreamController::pauseUnlessStopped (std::chrono::milliseconds pause)
{
    const auto stopped = [this] { return stopRequested.load() || ! running.load(); };
    if (stopped())
        return false;

    const auto deadline = std::chrono::steady_clock::now() + pause;
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (stopped())
            return false;
        std::this_thread::sleep_for (timings.pausePollStep);
    }
    return ! stopped();
}

StreamController::ResumeOutcome StreamController::attemptResume()
{
    try
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            if (relaySocket != nullptr)
            {
                try
                {
                    relaySocket->close();
                }
                catch (...)
                {
                }
                relaySocket.reset();
            }
        }

        auto socket = std::make_shared<tonwick::net::WebSocket>();
        if (hooks.socketMade)
            hooks.socketMade (socket);
        auto reply = RelayReply::make();
        const tonwick::relay::SessionDescription description { sessionName.toStdString(), sessionPin.toStdString(),
                                                               sessionCodec.toStdString(), sessionChannels,
                                                               sessionSampleRate, sessionBitrateKbps };
        std::string token;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            token = sessionToken.toStdString();
        }
        attachResumeCallbacks (socket, reply, description, token);
        openRelaySocket (*socket, relayUrl);

        if (hooks.resumeAwaited)
            hooks.resumeAwaited (*reply);

        // A stop or the controller's end joins this thread: it must not wait out the relay.
        // An answer that has come is still taken, so that the stop can leave the session.
        const auto id = reply->waitFor (timings.sessionReply, &stopRequested);
        if (! id.has_value() || id->empty())
        {
            socket->close();
            return ResumeOutcome::failed;
        }
        if (*id == conflictMarker)
        {
            socket->close();
            stop();
            processor.setStreamError (static_cast<int> (StreamErrorKind::startFailed), "Another transmitter took over this session");
            setState (processor, StreamState::error);
            return ResumeOutcome::conflict;
        }

        if (hooks.resumeAnswered)
            hooks.resumeAnswered (socket);

        std::shared_ptr<BroadcastTransport> currentTransport;
        juce::String code;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            relaySocket = socket;
            relaySocketCloseClaimed = false;
            sessionId = juce::String::fromUTF8 (id->c_str());
            currentTransport = transport;
        }
        if (currentTransport != nullptr)
            currentTransport->setRelaySocket (socket);
        {
            const std::lock_guard<std::mutex> lock (mutex);
            code = pairingCode;
        }

        if (code.isNotEmpty())
        {
            try
            {
                socket->send (tonwick::relay::makeRegisterCodeMessage (code.toStdString(), *id, relayUrl.toStdString()));
            }
            catch (...)
            {
            }
        }

        if (hooks.resumeStored)
            hooks.resumeStored (socket);

        if (claimClosedOnArrival (socket))
            return ResumeOutcome::closedOnArrival;
        setState (processor, StreamState::streaming);
        return ResumeOutcome::resumed;
    }
    catch (...)
    {
        return ResumeOutcome::failed;
    }
}

//==============================================================================
void StreamController::joinReconnectThread()
{
    if (std::this_thread::get_id() == reconnectThreadId.load())
        return;

    std::thread finishing;
    {
        const std::lock_guard<std::mutex> lock (reconnectMutex);
        finishing = std::move (reconnectThread);
    }
    if (finishing.joinable())
        finishing.join();
}

void StreamController::keepForDisarm (const std::shared_ptr<tonwick::net::WebSocket>& socket)
{
    const std::lock_guard<std::mutex> lock (callbackSocketsMutex);
    callbackSockets.erase (std::remove_if (callbackSockets.begin(), callbackSockets.end(),
                                           [] (const auto& weak) { return weak.expired(); }),
                           callbackSockets.end());
    callbackSockets.push_back (socket);
}

void StreamController::disarmRelaySockets()
{
    std::vector<std::weak_ptr<tonwick::net::WebSocket>> sockets;
    {
        const std::lock_guard<std::mutex> lock (callbackSocketsMutex);
        sockets.swap (callbackSockets);
    }
    for (const auto& weak : sockets)
        if (const auto socket = weak.lock())
            socket->resetCallbacks();
}

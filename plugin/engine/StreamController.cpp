/*
 * Starts and stops a stream for one plug-in instance. start raises stopRequested around stop, then
 * startStream opens the LAN server once, announces the session over DNS-SD, opens a relay session
 * in remote mode, and builds transport, encoder, pipeline and a pump thread that feeds captured
 * audio to the pipeline every 5 ms. The shared mutex guards the pipeline, transport and relay
 * session fields that the pump, the relay callbacks and the reconnection thread also read. Pairing
 * codes go over the relay session socket when one is active, else over a pairing socket kept in
 * the same relaySocket field.
 */
#include "StreamController.h"

#include "BroadcastTransport.h"
#include "NetworkProbes.h"
#include "TonwickProcessor.h"
#include "codec/OpusEncoder.h"
#include "codec/PcmEncoder.h"
#include "relay/PairingRegistration.h"
#include "relay/RelayMessages.h"
#include "stream/ThreadName.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <stdexcept>

namespace
{
// The rates Opus accepts; readStreamConfig moves any other rate, such as 44100, to 48000.
bool isOpusRate (int rate)
{
    return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

void setState (TonwickProcessor& processor, StreamState state)
{
    processor.streamState.exchange (static_cast<int> (state));
}

// The host's rate truncated to an int, e.g. 44100.0 gives 44100.
int hostRateOf (const TonwickProcessor& processor)
{
    return static_cast<int> (processor.getSampleRate());
}
} // namespace

StreamController::StreamController (TonwickProcessor& owner, RelayTimings relayTimings, RelayClientHooks relayHooks)
    : processor (owner), timings (relayTimings), hooks (std::move (relayHooks))
{
}

StreamController::~StreamController()
{
    stopRequested.exchange (true);
    joinReconnectThread();
    stop();
    // Only a server that a start opened is stopped; a failed open left serverStarted false.
    if (serverStarted)
        server.stop();

    // A socket that a failed start or an abandoned reconnection attempt left behind, or one
    // still closing, must not call into this controller once it has gone.
    disarmRelaySockets();
}

//==============================================================================
int StreamController::codecChoiceIndex() const
{
    // The codec choice: 0 is PCM, 1 to 6 the Opus bitrates that codecNameForChoice names.
    return dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter ("codec"))->getIndex();
}

std::string StreamController::codecNameForChoice (int index)
{
    static const char* const names[] = { "pcm", "opus_64", "opus_96", "opus_128", "opus_192", "opus_256", "opus_320" };
    // Out-of-range indices clamp to the ends: -1 gives "pcm", 9 gives "opus_320".
    return names[std::clamp (index, 0, 6)];
}

tonwick::StreamConfig StreamController::readStreamConfig() const
{
    tonwick::StreamConfig config;
    config.sampleRate = hostRateOf (processor);
    config.channels = processor.numInputChannels.load();
    // Frames of a fiftieth of a second: 48000 gives 960 samples, 44100 gives 882.
    config.frameSize = config.sampleRate / 50;

    const auto* kilobits = dynamic_cast<juce::AudioParameterInt*> (processor.parameters.getParameter ("bitrate"));
    // The parameter is in kilobits: 128 becomes 128000.
    config.bitrate = kilobits->get() * 1000;
    config.codecKind = codecChoiceIndex() == 0 ? tonwick::CodecKind::pcm : tonwick::CodecKind::opus;

    // Opus takes only its own rates; the pump converts every other rate to 48 kHz.
    if (config.codecKind == tonwick::CodecKind::opus && ! isOpusRate (config.sampleRate))
    {
        // The frame size is recomputed for the forced rate, so 44100 with Opus becomes 48000 and
        // 960.
        config.sampleRate = 48000;
        config.frameSize = 960;
    }
    return config;
}

//==============================================================================
void StreamController::start (const juce::String& streamName, bool remoteMode, const juce::String& relayEndpoint)
{
    // Raised around the stop, so that the ending session's relay callbacks start no reconnection.
    stopRequested.exchange (true);
    stop();
    // Cleared again before the new stream, since claimRelaySocketClose refuses while it is raised,
    // and the new session's close would then start no reconnection.
    stopRequested.exchange (false);

    processor.errorKind.exchange (static_cast<int> (StreamErrorKind::none));
    // The status shows connecting while startStream blocks, up to the relay's reply timeout.
    setState (processor, StreamState::connecting);

    try
    {
        startStream (streamName, remoteMode, relayEndpoint);
    }
    catch (const std::exception& e)
    {
        const juce::String text (e.what());
        // Relay failures, such as "Relay connection timeout" or the socket error's "Relay: " text,
        // set only the kind serverUnreachable; any other exception's text is kept as the start
        // failure's message.
        if (text.contains ("relay") || text.contains ("Relay"))
            processor.errorKind.exchange (static_cast<int> (StreamErrorKind::serverUnreachable));
        else
            processor.setStreamError (static_cast<int> (StreamErrorKind::startFailed), text);
        setState (processor, StreamState::error);
    }
    catch (...)
    {
        processor.setStreamError (static_cast<int> (StreamErrorKind::startFailed), "Unknown error during start");
        setState (processor, StreamState::error);
    }
}

void StreamController::startStream (const juce::String& streamName, bool remoteMode, const juce::String& relayEndpoint)
{
    // The LAN server opens on the first start and stays open across streams until the destructor.
    if (! serverStarted)
    {
        // A server that cannot be created throws, and its own text is the error.
        const auto port = server.start (0);

        // The next start tries again.
        if (port == 0)
        {
            processor.setStreamError (static_cast<int> (StreamErrorKind::startFailed), "Could not open server port");
            setState (processor, StreamState::error);
            return;
        }
        // Published for the pairing socket's LAN URL and the DNS-SD record.
        serverPort.exchange (port);
        serverStarted = true;
    }

    const auto config = readStreamConfig();

    // Before the host has prepared the plug-in there is no rate to stream at or convert from.
    const int hostRate = hostRateOf (processor);
    // A rate under 50 would also make the frame size, rate / 50, zero.
    if (hostRate < 50)
        throw std::runtime_error ("The host has not started audio processing yet");

    // The name follows the choice; the bitrate follows the bitrate parameter, so they may disagree.
    const auto codecName = codecNameForChoice (codecChoiceIndex());
    const auto name = streamName.toStdString();

    // Before the session can be joined, so that the total counts a listener who joins while
    // the rest of the start (the relay's answer above all) is awaited.
    server.setListenerCountCallback ([this] (int count) {
        // The total is the LAN count plus the last relay count; relayListenerCountReported
        // computes the same sum when the relay reports.
        processor.totalListeners.exchange (count + relayListenerCount.load());
    });
    server.configureSession (name, "", codecName, config.channels, config.sampleRate, config.bitrate / 1000);

    const std::uint16_t port = serverPort.load();
    const std::map<std::string, std::string> txt {
        { "channels", std::to_string (config.channels) },
        { "codec", codecName },
        { "hasPin", "false" },
        { "sampleRate", std::to_string (config.sampleRate) },
        { "sessionId", server.getSessionId() },
    };
    // The service is named after the stream and port, e.g. "Studio:53211"; a failed registration
    // only sets lanDiscoveryUnavailable and the stream still starts.
    processor.lanDiscoveryUnavailable.exchange (! bonjour.registerService (name + ":" + std::to_string (port), port, txt));

    std::shared_ptr<tonwick::net::WebSocket> relay;
    if (remoteMode && relayEndpoint.isNotEmpty())
    {
        // A new token for each remote start; a reconnection reads it under the mutex to resume
        // this session.
        const auto token = juce::Uuid().toString();
        {
            const std::lock_guard<std::mutex> lock (mutex);
            sessionToken = token;
        }
        // Blocks until the relay answers create_session or the reply timeout passes; a timeout or
        // empty id throws, which start reports as serverUnreachable.
        openRelaySession (relayEndpoint, { name, "", codecName, config.channels, config.sampleRate, config.bitrate / 1000 },
                          token.toStdString());
        {
            const std::lock_guard<std::mutex> lock (mutex);
            relay = relaySocket;
        }
        if (hooks.sessionStored)
            hooks.sessionStored (relay);
    }

    // For a LAN-only stream the transport gets a null relay socket.
    transport = std::make_shared<BroadcastTransport> (server, relay);

    auto encoder = config.codecKind == tonwick::CodecKind::opus
                       ? tonwick::createOpusEncoder (config.sampleRate, config.channels, config.bitrate, config.frameSize)
                       : tonwick::createPcmEncoder();
    if (config.channels < 1)
        throw std::runtime_error ("No input channels to stream");

    auto newPipeline = std::make_shared<tonwick::TransmitterPipeline> (transport, std::move (encoder), config);

    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Stored under the mutex because the pump thread and stop read pipeline under it.
        pipeline = newPipeline;
    }

    pump = std::make_unique<AudioPump> (hostRate, config);

    // Set before the close check below, since claimRelaySocketClose refuses while running is
    // false.
    running.exchange (true);
    newPipeline->start();
    pumping.exchange (true);
    pumpThread = std::thread ([this] { pumpAudio(); });
    tonwick::nameThread (pumpThread, "tonwick-pump");

    // A relay socket that has closed since running was set has stored reconnecting already.
    auto connecting = static_cast<int> (StreamState::connecting);
    // Only connecting moves to streaming; a reconnecting or error state set meanwhile stays.
    processor.streamState.compare_exchange_strong (connecting, static_cast<int> (StreamState::streaming));

    // A socket that closed before it was stored had its closed callback passed over; its close is
    // claimed here and the reconnection started from this thread.
    if (relay != nullptr && claimClosedOnArrival (relay))
        reconnectAfterClose();
}

//==============================================================================
void StreamController::stop()
{
    // Joined first, so that a start never runs beside a reconnection that is giving up and
    // stopping the stream itself (which clears running before it has finished).
    joinReconnectThread();
    // Only the call that turns running from true to false goes on, so the teardown runs once per
    // stream.
    if (! running.exchange (false))
        return;

    bonjour.deregisterService();

    pumping.exchange (false);
    // Joined before the pipeline stops, so no pass is under way while it is torn down.
    if (pumpThread.joinable())
        pumpThread.join();

    std::uint64_t relayPacketsDropped = 0;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (pipeline != nullptr)
        {
            pipeline->stop();
            pipeline.reset();
        }
        if (transport != nullptr)
            relayPacketsDropped = transport->relayPacketsDropped();
        transport.reset();

        if (relaySocket != nullptr)
        {
            try
            {
                // leave_session goes only on an open socket with a session id, which a pairing
                // socket lacks; throws from send or close are swallowed so the teardown goes on.
                if (relaySocket->isOpen() && sessionId.isNotEmpty())
                    relaySocket->send (tonwick::relay::makeLeaveSessionMessage (sessionId.toStdString()));
                relaySocket->close();
            }
            catch (...)
            {
            }
            relaySocket.reset();
        }
        sessionId.clear();
        relayListenerCount.exchange (0);
        // A later registerPairingCode then takes the pairing-socket route.
        relayActive = false;
    }
    pump.reset();

    if (relayPacketsDropped > 0)
        std::fprintf (stderr, "[Tonwick] Relay: %llu audio packets were not sent to the relay, which was not keeping up\n",
                      (unsigned long long) relayPacketsDropped);

    // The session ends, but the server stays open for the next start.
    server.endSession();
}

void StreamController::requestStop()
{
    // Raised first so that a reconnection under way ends in its pause or its wait, and a relay
    // close seen from here starts none.
    stopRequested.exchange (true);
    if (hooks.stopRaised)
        hooks.stopRaised();
    joinReconnectThread();
    // While relayActive is still true this only forgets the code; the session socket stays for
    // stop to send leave_session on.
    clearPairing();
    stop();
    {
        const std::lock_guard<std::mutex> lock (mutex);
        sessionToken.clear();
    }

    // Unlike stop, this resets the whole status: stopped, no error, no listeners, LAN discovery
    // not flagged.
    setState (processor, StreamState::stopped);
    processor.errorKind.exchange (static_cast<int> (StreamErrorKind::none));
    processor.totalListeners.exchange (0);
    processor.lanDiscoveryUnavailable.exchange (false);
}

//==============================================================================
juce::String StreamController::registerPairingCode (const juce::String& relayEndpoint)
{
    std::random_device entropy;
    // Six digits, zero-padded: a draw of 42 gives "000042".
    const auto code = juce::String (std::uniform_int_distribution<int> (0, 999999) (entropy)).paddedLeft ('0', 6);

    {
        const std::lock_guard<std::mutex> lock (mutex);
        pairingCode = code;

        // The session route needs a running relay session with an id; otherwise the code goes over
        // a pairing socket.
        if (relayActive && relaySocket != nullptr && sessionId.isNotEmpty())
        {
            // No answer is awaited on the session's own connection.
            try
            {
                relaySocket->send (tonwick::relay::makeRegisterCodeMessage (code.toStdString(), sessionId.toStdString(),
                                                                            relayEndpoint.toStdString()));
            }
            catch (const std::exception&)
            {
            }
            // The code is returned even when the send threw, since no answer is awaited on this
            // route.
            return code;
        }
    }

    const auto wsUrl = "ws://" + findLocalIPv4Address() + ":" + juce::String (serverPort.load()) + "/ws";
    try
    {
        auto socket = tonwick::relay::registerOnPairingSocket (relayEndpoint.toStdString(), code.toStdString(),
                                                               wsUrl.toStdString(), timings.pairingReply);
        if (socket != nullptr)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            // Kept in relaySocket, where clearPairing finds and closes it while no relay session
            // is active.
            relaySocket = std::move (socket);
            return code;
        }
    }
    catch (const std::exception&)
    {
    }

    // A null socket or a throw both end here: the code is forgotten and an empty string reports
    // the failure.
    const std::lock_guard<std::mutex> lock (mutex);
    pairingCode.clear();
    return {};
}

void StreamController::clearPairing()
{
    std::shared_ptr<tonwick::net::WebSocket> pairingSocket;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // A relay session's socket is left in place; only a pairing socket is taken out.
        if (! relayActive)
            pairingSocket = std::move (relaySocket);
        pairingCode.clear();
    }

    // Closed outside the lock; any throw from close is ignored.
    if (pairingSocket != nullptr)
    {
        try
        {
            pairingSocket->close();
        }
        catch (...)
        {
        }
    }
}

juce::String StreamController::getPairingCode()
{
    const std::lock_guard<std::mutex> lock (mutex);
    return pairingCode;
}

juce::String StreamController::getSessionId()
{
    const std::lock_guard<std::mutex> lock (mutex);
    return sessionId;
}

//==============================================================================
void StreamController::pumpAudio()
{
    while (pumping.load())
    {
        // A copy taken under the mutex keeps the pipeline alive for this pass even if the field is
        // reset.
        std::shared_ptr<tonwick::TransmitterPipeline> current;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            current = pipeline;
        }

        // Without a pipeline the captured audio waits in the FIFO.
        if (current != nullptr)
            pump->pass (processor, *current);

        // With a 5 ms poll, stop's join waits about one turn plus a pass after pumping clears.
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}

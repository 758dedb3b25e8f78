#pragma once

#include "AudioPump.h"
#include "RelayClientHooks.h"
#include "RelayTimings.h"
#include "lan/BonjourAdvertiser.h"
#include "lan/EmbeddedServer.h"
#include "net/OneShotReply.h"
#include "net/WebSocket.h"
#include "relay/RelayMessages.h"
#include "stream/StreamConfig.h"
#include "stream/TransmitterPipeline.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class BroadcastTransport;
class TonwickProcessor;

/** Runs one stream at a time for one plug-in instance: opens the LAN server once and keeps
    it for the life of the instance, advertises the stream through DNS-SD, in remote mode
    opens a relay session (resumed when its connection drops), and for each stream builds
    the chain of transport, encoder, pipeline and audio pump. It reports through the
    processor's stream status only. */
class StreamController
{
public:
    /** Opens nothing and starts no thread. The relay timings are the product's unless a
        test hands in shorter ones; only tests install hooks. */
    explicit StreamController (TonwickProcessor& owner, RelayTimings relayTimings = {}, RelayClientHooks relayHooks = {});

    /** Stops any stream, joins every thread and closes the LAN server. */
    ~StreamController();

    StreamController (const StreamController&) = delete;
    StreamController& operator= (const StreamController&) = delete;

    /** Ends any running stream, then starts a new one: in remote mode with a relay URL also
        through the relay. Runs on a worker thread and blocks it while the stream is set up
        (up to 5 s for the relay); failures end up in the processor's status. */
    void start (const juce::String& streamName, bool remoteMode, const juce::String& relayEndpoint);

    /** The editor's stop: ends the stream, forgets the pairing code and the relay session
        token and returns the status to stopped. A relay reconnection under way ends at
        once, in its pause or while it awaits the relay; a resume already answered is kept,
        and its session left with leave_session. */
    void requestStop();

    /** Ends the running stream; does nothing when none runs. Leaves the status alone. */
    void stop();

    /** The stream that a start would make now, from the host's rate, the input layout and
        the codec and bitrate parameters. */
    tonwick::StreamConfig readStreamConfig() const;

    /** The announced name of the codec choice at `index`: "pcm", "opus_64" ... "opus_320". */
    static std::string codecNameForChoice (int index);

    /** Draws a new six-digit pairing code, keeps it and registers it with the relay: on the
        relay session's socket when a relay session runs (without waiting for an answer),
        else on a pairing socket of its own that names the LAN server, waiting up to 3 s
        for the relay to confirm. Returns the code, or an empty string when the
        registration failed. Blocks; runs on the editor's start thread. */
    juce::String registerPairingCode (const juce::String& relayEndpoint);

    /** Forgets the pairing code and closes a pairing socket; a relay session socket is
        left to stop, which says goodbye on it first. */
    void clearPairing();

    /** The current pairing code, empty when there is none. */
    juce::String getPairingCode();

    /** The relay's id of the running relay session, empty when there is none. */
    juce::String getSessionId();

    /** The LAN server's port; 0 until the first stream opens it. */
    std::atomic<std::uint16_t> serverPort { 0 };

private:
    /** The relay's answer on one relay session socket: its session id, the conflict marker,
        or the socket's failure. */
    using RelayReply = tonwick::net::OneShotReply<std::string>;

    enum class ResumeOutcome
    {
        resumed,
        conflict,
        failed,
        closedOnArrival   // resumed, but its socket was no longer open once stored
    };

    void startStream (const juce::String& streamName, bool remoteMode, const juce::String& relayEndpoint);
    int codecChoiceIndex() const;
    void pumpAudio();

    // The relay session (StreamControllerRelay.cpp).
    void openRelaySession (const juce::String& url, const tonwick::relay::SessionDescription& description,
                           const std::string& token);
    void attachCreateCallbacks (const std::shared_ptr<tonwick::net::WebSocket>& socket,
                                const std::shared_ptr<RelayReply>& reply,
                                const tonwick::relay::SessionDescription& description, const std::string& token);
    void attachResumeCallbacks (const std::shared_ptr<tonwick::net::WebSocket>& socket,
                                const std::shared_ptr<RelayReply>& reply,
                                const tonwick::relay::SessionDescription& description, const std::string& token);
    void attachErrorAndClosedCallbacks (const std::shared_ptr<tonwick::net::WebSocket>& socket,
                                        const std::shared_ptr<RelayReply>& reply);
    void relayListenerCountReported (int count);
    void relaySocketClosed (const std::shared_ptr<tonwick::net::WebSocket>& socket);
    void reconnectAfterClose();
    bool claimRelaySocketClose (const std::shared_ptr<tonwick::net::WebSocket>& socket);
    bool claimClosedOnArrival (const std::shared_ptr<tonwick::net::WebSocket>& socket);
    void runRelayReconnect();
    bool pauseUnlessStopped (std::chrono::milliseconds pause);
    ResumeOutcome attemptResume();
    void joinReconnectThread();
    void keepForDisarm (const std::shared_ptr<tonwick::net::WebSocket>& socket);
    void disarmRelaySockets();

    TonwickProcessor& processor;
    const RelayTimings timings;
    const RelayClientHooks hooks;
    std::atomic<bool> running { false };
    bool serverStarted = false;

    // Guards the relay session state and pipeline; held while the encoder thread is joined
    // and while leave_session and register_code go out on the relay session socket.
    std::mutex mutex;
    juce::String pairingCode;
    juce::String sessionId;
    juce::String sessionToken;
    bool relayActive = false;

    tonwick::EmbeddedServer server;
    std::shared_ptr<tonwick::net::WebSocket> relaySocket;   // the relay session's, or a pairing socket
    bool relaySocketCloseClaimed = false;                    // its close has been acted on
    std::atomic<int> relayListenerCount { 0 };
    std::atomic<bool> stopRequested { false };
    std::atomic<bool> reconnecting { false };

    std::mutex reconnectMutex;   // guards reconnectThread
    std::thread reconnectThread;
    std::atomic<std::thread::id> reconnectThreadId;   // while the reconnection body runs

    // The relay session that a reconnection rebuilds; written by a start before it runs.
    juce::String relayUrl;
    juce::String sessionName;
    juce::String sessionPin;
    juce::String sessionCodec;
    int sessionChannels = 2;
    int sessionSampleRate = 48000;
    int sessionBitrateKbps = 0;

    // Every socket whose callbacks reach this controller, disarmed before it goes.
    std::mutex callbackSocketsMutex;
    std::vector<std::weak_ptr<tonwick::net::WebSocket>> callbackSockets;

    tonwick::BonjourAdvertiser bonjour;
    std::shared_ptr<tonwick::TransmitterPipeline> pipeline;
    std::shared_ptr<BroadcastTransport> transport;
    std::unique_ptr<AudioPump> pump;
    std::thread pumpThread;
    std::atomic<bool> pumping { false };

    JUCE_LEAK_DETECTOR (StreamController)
};

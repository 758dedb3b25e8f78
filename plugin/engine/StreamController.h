#pragma once

#include "AudioPump.h"
#include "lan/BonjourAdvertiser.h"
#include "lan/EmbeddedServer.h"
#include "net/WebSocket.h"
#include "stream/IDataChannelTransport.h"
#include "stream/StreamConfig.h"
#include "stream/TransmitterPipeline.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

class TonwickProcessor;

/** Runs one stream at a time for one plug-in instance: opens the LAN server once and keeps
    it for the life of the instance, advertises the stream through DNS-SD, and for each
    stream builds the chain of transport, encoder, pipeline and audio pump. It reports
    through the processor's stream status only. */
class StreamController
{
public:
    /** Opens nothing and starts no thread. */
    explicit StreamController (TonwickProcessor& owner);

    /** Stops any stream, joins every thread and closes the LAN server. */
    ~StreamController();

    StreamController (const StreamController&) = delete;
    StreamController& operator= (const StreamController&) = delete;

    /** Ends any running stream, then starts a new one. Runs on a worker thread and blocks
        it while the stream is set up; failures end up in the processor's status. */
    void start (const juce::String& streamName, bool remoteMode, const juce::String& relayUrl);

    /** The editor's stop: ends the stream and returns the status to stopped. */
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
    juce::String registerPairingCode (const juce::String& relayUrl);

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
    void startStream (const juce::String& streamName);
    int codecChoiceIndex() const;
    void pumpAudio();

    TonwickProcessor& processor;
    std::atomic<bool> running { false };
    bool serverStarted = false;
    std::mutex mutex;   // guards the relay session state and pipeline; held while the encoder thread is joined
    juce::String pairingCode;
    juce::String sessionId;
    bool relayActive = false;   // relaySocket carries a relay session, not a pairing registration
    tonwick::EmbeddedServer server;
    tonwick::BonjourAdvertiser bonjour;
    std::shared_ptr<tonwick::net::WebSocket> relaySocket;
    std::shared_ptr<tonwick::TransmitterPipeline> pipeline;
    std::shared_ptr<tonwick::IDataChannelTransport> transport;
    std::unique_ptr<AudioPump> pump;
    std::thread pumpThread;
    std::atomic<bool> pumping { false };

    JUCE_LEAK_DETECTOR (StreamController)
};

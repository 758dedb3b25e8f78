#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tonwick::test
{

class BeastTestClient;
class BeastPeerConnection;
class AudioPacketDecoder;

/** The stream as session_joined describes it. */
struct JoinedSessionConfig
{
    std::string codec;      ///< the codec name, e.g. "pcm" or "opus_256"
    int channels = 0;
    int sampleRate = 0;
    int bitrateKbps = 0;    ///< 0 when the message gave none
};

/** The audio as the packets carry it. */
struct HeardAudioFormat
{
    int codec = -1;         ///< the header's codec byte: 0 PCM, 1 Opus; -1 before any packet
    int channels = 0;
    int sampleRate = 0;
};

/** A listener app's part of the LAN protocol, over loopback and written on the test peers:
    joins a session, counts the audio packets and decodes them (PCM or Opus), keeping the last
    second of audio for a level measurement. */
class LanTestListener
{
public:
    /** Connects to ws://127.0.0.1:<port> and asks to join the session; throws
        std::runtime_error when the connection fails. */
    LanTestListener (std::uint16_t port, const std::string& sessionId);
    ~LanTestListener();

    LanTestListener (const LanTestListener&) = delete;
    LanTestListener& operator= (const LanTestListener&) = delete;

    /** Waits for session_joined; false after the timeout or on a refusal. */
    bool waitUntilJoined (std::chrono::milliseconds timeout);

    /** Waits until at least `count` audio packets have arrived. */
    bool waitForPackets (std::size_t count, std::chrono::milliseconds timeout);

    /** Waits for a text message that contains `fragment`. */
    bool waitForText (const std::string& fragment, std::chrono::milliseconds timeout);

    std::size_t packetsReceived() const;

    /** Packets that the sequence numbers show were never received, counted from the first
        packet that was. */
    std::size_t packetsLost() const;

    /** Packets received whose header or payload could not be read or decoded. */
    std::size_t packetsUndecodable() const;

    /** The stream name announced in session_joined. */
    std::string streamName() const;

    JoinedSessionConfig sessionConfig() const;

    /** The format of the last packet decoded. */
    HeardAudioFormat heardFormat() const;

    /** The amplitude of `frequency` in one channel of the last second of decoded audio
        (a full-scale sine gives about 1). */
    double toneAmplitude (int channel, double frequency) const;

    /** Closes the connection as an app does when it leaves. */
    void leave();

private:
    void receive (bool binary, const std::string& data);

    std::unique_ptr<BeastTestClient> client;
    std::shared_ptr<BeastPeerConnection> connection;
    std::unique_ptr<AudioPacketDecoder> decoder;

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool joined = false;
    bool refused = false;
    std::string name;
    JoinedSessionConfig config;
    std::vector<std::string> texts;
    std::size_t packets = 0;
    std::size_t lost = 0;
    std::size_t undecodable = 0;
    bool anySequence = false;
    std::uint32_t lastSequence = 0;
    HeardAudioFormat format;
    std::vector<float> recent;   // interleaved, at most one second
};

} // namespace tonwick::test

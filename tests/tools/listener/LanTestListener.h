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

    /** The stream name announced in session_joined. */
    std::string streamName() const;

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
    std::vector<std::string> texts;
    std::size_t packets = 0;
    int channels = 0;
    int sampleRate = 0;
    std::vector<float> recent;   // interleaved, at most one second
};

} // namespace tonwick::test

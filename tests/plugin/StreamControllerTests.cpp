// Streams end to end on loopback: the processor fed as a host feeds it, the stream
// controller with its real LAN server, encoders and pipeline, and a listener written
// directly on Boost.Beast that joins, receives the audio packets and decodes them.
#include "AudioPacket.h"
#include "BeastTestClient.h"
#include "EngineTestSupport.h"
#include "HostFeeder.h"
#include "PayloadDecoder.h"
#include "ThreadNames.h"
#include "ToneSignals.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <cmath>
#include <filesystem>

using tonwick::test::BeastPeerConnection;
using tonwick::test::HostFeeder;
using tonwick::test::streamThreadsRunning;

namespace
{
// Compared byte for byte with what a listener receives, so key order and spacing must match the
// server's text exactly.
constexpr auto sessionEnded = R"({"type":"session_ended","reason":"stream_stopped"})";

/** Joins with the given session id and returns the session_joined message. */
nlohmann::json join (BeastPeerConnection& listener, const std::string& sessionId)
{
    listener.sendText (nlohmann::json { { "type", "join_session" }, { "sessionId", sessionId }, { "pin", "" } }.dump());
    // At most 20 messages of up to 5 s each are read, so a server that never answers ends the wait
    // instead of hanging; binary audio frames and other texts in between are skipped.
    for (int i = 0; i < 20; ++i)
    {
        const auto message = listener.nextMessage (std::chrono::seconds (5));
        if (! message)
            break;
        if (message->binary)
            continue;
        auto json = nlohmann::json::parse (message->data);
        if (json["type"] == "session_joined")
            return json;
    }
    // A non-fatal failure lets the test go on; the caller gets a null JSON value instead of the
    // reply.
    ADD_FAILURE() << "no session_joined";
    return {};
}

/** The next `count` audio packets; texts in between are skipped. */
std::vector<tonwick::test::AudioPacket> receivePackets (BeastPeerConnection& listener, size_t count)
{
    std::vector<tonwick::test::AudioPacket> packets;
    // Attempts are capped at four times the count, so a run of texts or a stalled stream ends the
    // loop; on a timeout fewer packets come back, which callers check through the size.
    for (size_t attempts = 0; packets.size() < count && attempts < count * 4; ++attempts)
    {
        const auto message = listener.nextMessage (std::chrono::seconds (5));
        if (! message)
            break;
        if (message->binary)
            packets.push_back (tonwick::test::parseAudioPacket (reinterpret_cast<const std::uint8_t*> (message->data.data()),
                                                                message->data.size()));
    }
    return packets;
}

/** Waits, boundedly, for a message with this exact text, skipping audio and other texts. */
bool receivesText (BeastPeerConnection& listener, const std::string& expected)
{
    // 500 messages leave room for the audio packets still queued ahead of session_ended.
    for (int i = 0; i < 500; ++i)
    {
        const auto message = listener.nextMessage (std::chrono::seconds (5));
        if (! message)
            return false;
        if (! message->binary && message->data == expected)
            return true;
    }
    return false;
}

// Each test prepares a processor, usually feeds it from a HostFeeder thread, starts a LAN-only
// stream and connects Beast listeners to the port captured at start.
class StreamingProcessor : public ::testing::Test
{
protected:
    // The bitrate parameter is always 256 kbit/s here; index 0 selects PCM and 5 selects Opus.
    void prepare (double rate, int channels, int codecIndex)
    {
        processor = tonwick::test::makePreparedProcessor (rate, channels);
        tonwick::test::setCodec (*processor, codecIndex, 256);
    }

    void startLocal (const juce::String& name = "Test Stream")
    {
        // false with an empty relay URL starts without a relay, so only the LAN server carries the
        // stream.
        processor->streamController->start (name, false, {});
        // A fatal assertion in a helper returns from the helper only; the calling test body
        // continues.
        ASSERT_EQ (processor->streamState.load(), (int) StreamState::streaming) << processor->getStatusText();
        // Read after start, since 0 means no server port was opened.
        port = processor->streamController->serverPort.load();
        ASSERT_NE (port, 0);
    }

    std::shared_ptr<BeastPeerConnection> connect() { return client.connect (port); }

    tonwick::test::BeastTestClient client;
    std::unique_ptr<TonwickProcessor> processor;
    std::uint16_t port = 0;
};
} // namespace

TEST_F (StreamingProcessor, PcmArrivesSampleForSampleAndStopEndsTheSession)
{
    prepare (48000.0, 2, 0);
    // Every frame carries its own number in the float's exact range, inside the PCM clamp.
    const auto sampleOf = [] (int ch, long frame) { return (float) (frame % 65536) / 65536.0f * (ch == 0 ? 1.0f : -1.0f); };
    // The feeder thread delivers 480-frame blocks, so each 960-frame packet spans two host blocks.
    HostFeeder host (*processor, 480, sampleOf);
    startLocal();
    EXPECT_TRUE (streamThreadsRunning());

    auto listener = connect();
    const auto joined = join (*listener, "default");
    EXPECT_EQ (joined["config"]["codec"], "pcm");
    EXPECT_EQ (joined["config"]["channels"], 2);
    EXPECT_EQ (joined["config"]["sampleRate"], 48000);
    // The session config reports the bitrate in kbit/s (256), while readStreamConfig holds it in
    // bit/s.
    EXPECT_EQ (joined["config"]["bitrate"], 256);
    EXPECT_EQ (joined["name"], "Test Stream");

    // 25 packets of 960 frames are 24000 frames, half a second at 48 kHz.
    const auto packets = receivePackets (*listener, 25);
    ASSERT_EQ (packets.size(), 25u);

    std::vector<float> samples;
    for (size_t i = 0; i < packets.size(); ++i)
    {
        EXPECT_EQ (packets[i].codec, 0);
        EXPECT_EQ (packets[i].channels, 2);
        EXPECT_EQ (packets[i].sampleRate, 48000u);
        // The timestamp counts frames, so packet sequence 3 must carry timestamp 3 × 960 = 2880.
        EXPECT_EQ (packets[i].timestamp, packets[i].sequence * 960u);
        if (i > 0)
        {
            // No gaps and no reordering between consecutive packets.
            EXPECT_EQ (packets[i].sequence, packets[i - 1].sequence + 1);
        }
        const auto pcm = tonwick::test::decodePcmPayload (packets[i].payload.data(), packets[i].payload.size());
        // 960 frames of two interleaved channels give 1920 floats per packet.
        ASSERT_EQ (pcm.size(), 960u * 2);
        samples.insert (samples.end(), pcm.begin(), pcm.end());
    }

    // Consecutive frames, each channel exactly as the host delivered it.
    const long first = std::lround (samples[0] * 65536.0f);
    // first recovers the host frame number of the first received sample; every later frame f must
    // equal frame first + f on both channels, which rules out dropped, doubled or reordered frames
    // and swapped channels. sampleOf takes the frame modulo 65536, so a count passing 65536 still
    // matches.
    for (size_t f = 0; f < samples.size() / 2; ++f)
    {
        ASSERT_EQ (samples[f * 2], sampleOf (0, first + (long) f)) << "frame " << f;
        ASSERT_EQ (samples[f * 2 + 1], sampleOf (1, first + (long) f)) << "frame " << f;
    }

    // stop() stores no count of its own: the 0 comes from the listener-count callback that
    // ending the session runs.
    processor->streamController->stop();
    EXPECT_EQ (processor->totalListeners.load(), 0);
    // After requestStop the listener must get session_ended and be closed, no stream thread may
    // remain, and the state must be stopped with no error.
    processor->streamController->requestStop();
    EXPECT_TRUE (receivesText (*listener, sessionEnded));
    EXPECT_TRUE (listener->waitUntilClosed());
    EXPECT_FALSE (streamThreadsRunning());
    EXPECT_EQ (processor->streamState.load(), (int) StreamState::stopped);
    EXPECT_EQ (processor->errorKind.load(), (int) StreamErrorKind::none);
    EXPECT_EQ (processor->totalListeners.load(), 0);
    EXPECT_FALSE (processor->lanDiscoveryUnavailable.load());
}

// A 1 kHz sine at amplitude 0.5 is streamed once at each host rate, and the decoded tone is
// measured.
TEST_F (StreamingProcessor, OpusToneComesBackAtItsFrequencyAndLevel)
{
    // 44100 Hz is no Opus rate: the stream is 48000 Hz and the pump converts.
    for (double hostRate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (hostRate);
        // prepare replaces the processor, which destroys the previous iteration's processor,
        // already stopped by the requestStop at the loop's end.
        prepare (hostRate, 2, 5);
        const auto rate = hostRate;
        // 512-frame host blocks do not divide the 960-frame packet, so the pump must carry partial
        // frames across blocks.
        HostFeeder host (*processor, 512, [rate] (int, long frame)
        {
            return 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) frame / rate);
        });
        startLocal();

        auto listener = connect();
        join (*listener, "default");
        const auto packets = receivePackets (*listener, 60);
        ASSERT_EQ (packets.size(), 60u);

        // The decoder runs at 48000 Hz stereo, the stream rate each packet is checked to carry.
        tonwick::test::OpusPayloadDecoder decoder (48000, 2);
        std::vector<float> decoded;
        for (const auto& packet : packets)
        {
            EXPECT_EQ (packet.codec, 1);
            EXPECT_EQ (packet.sampleRate, 48000u);
            const auto frames = decoder.decode (packet.payload.data(), packet.payload.size());
            decoded.insert (decoded.end(), frames.begin(), frames.end());
        }

        // Skip the codec's start-up, then measure about one second.
        const std::vector<float> settled (decoded.begin() + 10 * 960 * 2, decoded.end());
        // The settled part skips the first 10 packets, 10 × 960 × 2 floats or 200 ms; the 50
        // packets left are one second.
        for (int ch = 0; ch < 2; ++ch)
        {
            const double level = tonwick::test::toneAmplitude (settled, 2, ch, 1000.0, 48000);
            // The level must be within 1 dB of the 0.5 amplitude fed in, i.e. 20·log10(level /
            // 0.5) between −1 and 1.
            EXPECT_NEAR (20.0 * std::log10 (level / 0.5), 0.0, 1.0) << "channel " << ch;
            // 1000 × 44100 / 48000 = 918.75 Hz is where the tone would land if 44.1 kHz audio were
            // sent unconverted as 48 kHz; it must stay below 0.05.
            EXPECT_LT (tonwick::test::toneAmplitude (settled, 2, ch, 1000.0 * 44100.0 / 48000.0, 48000), 0.05);
        }

        processor->streamController->requestStop();
    }
}

TEST_F (StreamingProcessor, StartingAgainEndsTheRunningSessionAndKeepsPortAndSession)
{
    prepare (48000.0, 2, 5);
    HostFeeder host (*processor, 480, [] (int, long) { return 0.1f; });
    startLocal();

    auto first = connect();
    const auto joined = join (*first, "default");
    const std::string sessionId = joined["sessionId"];
    // Two packets prove that the first session is streaming before it is restarted.
    ASSERT_EQ (receivePackets (*first, 2).size(), 2u);

    // Starting while streaming must end the first listener's session, keep the LAN server's port
    // and accept the old session id for a new join.
    processor->streamController->start ("Second", false, {});
    EXPECT_EQ (processor->streamState.load(), (int) StreamState::streaming);
    EXPECT_TRUE (receivesText (*first, sessionEnded));
    EXPECT_TRUE (first->waitUntilClosed());
    EXPECT_EQ (processor->streamController->serverPort.load(), port);

    auto second = connect();
    const auto rejoined = join (*second, sessionId);
    EXPECT_EQ (rejoined["sessionId"], sessionId);
    EXPECT_EQ (rejoined["name"], "Second");
    const auto packets = receivePackets (*second, 2);
    ASSERT_EQ (packets.size(), 2u);
    // A sequence below 20 shows the numbering restarted; the bound leaves room for packets sent
    // before the join.
    EXPECT_LT (packets[0].sequence, 20u) << "a new session numbers its packets from 0";
}

TEST_F (StreamingProcessor, ListenerTotalCountsJoinedListeners)
{
    // No host feeder runs: joins and the listener count need no audio.
    prepare (48000.0, 2, 5);
    startLocal();

    std::vector<std::shared_ptr<BeastPeerConnection>> listeners;
    for (int i = 0; i < 3; ++i)
    {
        listeners.push_back (connect());
        join (*listeners.back(), "default");
    }
    // The total is updated asynchronously, so it is polled for up to 200 × 10 ms = 2 s.
    for (int i = 0; i < 200 && processor->totalListeners.load() != 3; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    EXPECT_EQ (processor->totalListeners.load(), 3);

    // Closing one of the three joined listeners must bring the total down to 2.
    listeners.back()->close();
    for (int i = 0; i < 200 && processor->totalListeners.load() != 2; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    EXPECT_EQ (processor->totalListeners.load(), 2);

    // Ending the session reports 0 through the callback; requestStop's own 0 comes later.
    processor->streamController->stop();
    EXPECT_EQ (processor->totalListeners.load(), 0);
    processor->streamController->requestStop();
    EXPECT_EQ (processor->totalListeners.load(), 0);
}

TEST_F (StreamingProcessor, DestroyingTheProcessorWhileStreamingEndsEverything)
{
    // Six channels in 256-frame blocks.
    prepare (48000.0, 6, 5);
    auto host = std::make_unique<HostFeeder> (*processor, 256, [] (int ch, long f) { return 0.01f * (float) ((f + ch) % 50); });
    startLocal();

    auto listener = connect();
    join (*listener, "default");
    ASSERT_EQ (receivePackets (*listener, 3).size(), 3u);

    // The feeder goes first, so its thread stops calling into the processor before the processor
    // is destroyed.
    host.reset();
    // The processor's destruction alone must end the session for the listener and stop every
    // stream thread.
    processor.reset();

    EXPECT_TRUE (receivesText (*listener, sessionEnded));
    EXPECT_TRUE (listener->waitUntilClosed());
    EXPECT_FALSE (streamThreadsRunning());
}

//==============================================================================
TEST_F (StreamingProcessor, FailedStartsReportWhyAndLeaveNothingRunning)
{
    {
        SCOPED_TRACE ("before the host prepared the plug-in");
        // An unprepared processor: start must fail at once without starting any thread.
        processor = std::make_unique<TonwickProcessor>();
        processor->streamController->start ("Early", false, {});
        EXPECT_EQ (processor->streamState.load(), (int) StreamState::error);
        EXPECT_EQ (processor->getStatusText(), "The host has not started audio processing yet");
        EXPECT_FALSE (streamThreadsRunning());
    }
    {
        SCOPED_TRACE ("an Opus encoder that cannot be made: no input channels");
        prepare (48000.0, 2, 5);
        // Zero input channels makes the Opus encoder impossible to create after the LAN server has
        // already opened.
        processor->numInputChannels.store (0);
        processor->streamController->start ("Silent", false, {});
        EXPECT_EQ (processor->streamState.load(), (int) StreamState::error);
        EXPECT_EQ (processor->errorKind.load(), (int) StreamErrorKind::startFailed);
        EXPECT_EQ (processor->getStatusText(), "Codec error - try PCM or a different sample rate");
        EXPECT_FALSE (streamThreadsRunning());

        // The LAN server, once open, stays open for the next start.
        const auto openPort = processor->streamController->serverPort.load();
        EXPECT_NE (openPort, 0);
        // With the channels restored, the next start must succeed on the port the failed start
        // opened.
        processor->numInputChannels.store (2);
        processor->streamController->start ("Heard", false, {});
        EXPECT_EQ (processor->streamState.load(), (int) StreamState::streaming);
        EXPECT_EQ (processor->streamController->serverPort.load(), openPort);
    }
}

namespace
{
/** Starts a stream in a process that has no file descriptor left to open a socket with. */
bool startReportsUnopenableServerPort()
{
    auto processor = tonwick::test::makePreparedProcessor (48000.0, 2);
    // The count includes the descriptor the directory iteration itself holds, which is closed
    // afterwards, so open − 1 is the number still open; a soft limit equal to it makes the next
    // socket fail.
    int open = 0;
    for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator ("/proc/self/fd"))
        ++open;
    rlimit limit {};
    getrlimit (RLIMIT_NOFILE, &limit);
    limit.rlim_cur = (rlim_t) open - 1;
    setrlimit (RLIMIT_NOFILE, &limit);

    // The LAN server is opened by this start, so it must fail, keep the server's own error text
    // and leave the port at 0.
    processor->streamController->start ("No port", false, {});

    // The server's own reason, not the text kept for a start that got no port.
    return processor->streamState.load() == (int) StreamState::error
           && processor->errorKind.load() == (int) StreamErrorKind::startFailed
           && processor->getStatusText().contains ("Too many open files")
           && processor->streamController->serverPort.load() == 0;
}
} // namespace

TEST (StreamingProcessorDeathTest, AServerPortThatCannotBeOpenedFailsTheStart)
{
#if TONWICK_ADDRESS_SANITIZER
    GTEST_SKIP() << "the undefined-behaviour checks themselves need file descriptors to inspect memory";
#endif
    // The threadsafe style runs the check in a freshly started child process, so the lowered
    // descriptor limit never reaches the rest of the test run; _Exit hands back the result as the
    // exit code without running destructors.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (std::_Exit (startReportsUnopenableServerPort() ? 0 : 1), ::testing::ExitedWithCode (0), "");
}

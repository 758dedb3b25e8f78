// What a stream will be, read from the host's rate, the input layout and the two parameters.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

using tonwick::CodecKind;

// Each row fixes the host rate, codec choice and bitrate parameter, then checks the config read
// back. The frame size is a 20 ms frame at the stream rate, truncated, in every row: 48000 / 50 =
// 960, and 11025 / 50 = 220.5 becomes 220.
TEST (StreamConfig, FollowsHostRateCodecAndBitrate)
{
    const struct
    {
        // hostRate is the rate the processor is prepared at; rate is the expected stream rate,
        // which differs from it only where an Opus choice converts, e.g. 96000 to 48000.
        double hostRate;
        // kilobits is the bitrate parameter; the expected bitrate is kilobits × 1000 for PCM and
        // Opus alike, e.g. 320 gives 320000.
        int codecIndex, kilobits;
        int rate, frameSize;
        CodecKind kind;
        int bitrate;
        // The name follows codecIndex alone, so index 3 is named opus_128 even though its row sets
        // 96 kbit/s.
        const char* codecName;
    } cases[] = {
        { 44100.0, 5, 128, 48000, 960, CodecKind::opus, 128000, "opus_256" },   // converted to an Opus rate
        { 44100.0, 0, 128, 44100, 882, CodecKind::pcm, 128000, "pcm" },         // PCM keeps the host rate
        { 48000.0, 5, 128, 48000, 960, CodecKind::opus, 128000, "opus_256" },
        { 24000.0, 1, 64, 24000, 480, CodecKind::opus, 64000, "opus_64" },
        { 16000.0, 2, 96, 16000, 320, CodecKind::opus, 96000, "opus_96" },
        { 96000.0, 6, 320, 48000, 960, CodecKind::opus, 320000, "opus_320" },
        { 192000.0, 4, 192, 48000, 960, CodecKind::opus, 192000, "opus_192" },
        { 96000.0, 0, 128, 96000, 1920, CodecKind::pcm, 128000, "pcm" },
        { 192000.0, 0, 128, 192000, 3840, CodecKind::pcm, 128000, "pcm" },
        { 11025.0, 0, 128, 11025, 220, CodecKind::pcm, 128000, "pcm" },
        { 44100.6, 0, 128, 44100, 882, CodecKind::pcm, 128000, "pcm" },         // truncated, not rounded
        { 48000.0, 0, 320, 48000, 960, CodecKind::pcm, 320000, "pcm" },         // PCM carries the bitrate too
        { 48000.0, 3, 96, 48000, 960, CodecKind::opus, 96000, "opus_128" },     // name and bitrate disagree
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.hostRate) + " Hz, codec " + juce::String (c.codecIndex));
        // Three input channels is not a usual layout, so an expected 3 can only have come from the
        // prepared layout.
        auto processor = tonwick::test::makePreparedProcessor (c.hostRate, 3);
        tonwick::test::setCodec (*processor, c.codecIndex, c.kilobits);

        // No start is called: the config is read from the prepared processor and its parameters
        // alone.
        const auto config = processor->streamController->readStreamConfig();
        EXPECT_EQ (config.sampleRate, c.rate);
        EXPECT_EQ (config.frameSize, c.frameSize);
        EXPECT_EQ (config.channels, 3);
        EXPECT_EQ (config.codecKind, c.kind);
        EXPECT_EQ (config.bitrate, c.bitrate);
        EXPECT_EQ (StreamController::codecNameForChoice (c.codecIndex), c.codecName);
    }
}

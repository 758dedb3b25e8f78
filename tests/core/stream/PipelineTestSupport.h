#pragma once

#include "codec/IEncoder.h"
#include "stream/TransmitterPipeline.h"

#include <chrono>
#include <functional>
#include <thread>

namespace tonwick::test
{

/** An encoder whose payloads (or exception) a test scripts per call. */
class ScriptedEncoder : public IEncoder
{
public:
    using Script = std::function<std::vector<std::vector<std::uint8_t>> (int call)>;

    explicit ScriptedEncoder (Script s) : script (std::move (s)) {}

    std::vector<std::vector<std::uint8_t>> encode (const float*, std::size_t, int) override
    {
        return script (calls++);
    }
    void setBitrate (int) override {}
    void reset() override {}

private:
    Script script;
    int calls = 0;
};

/** Pushes every frame, retrying while the ring is full, for at most ten seconds;
    returns the frames taken. */
inline std::size_t pushAll (TransmitterPipeline& pipeline, const float* interleaved, std::size_t frames,
                            int channels, std::size_t chunk)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    std::size_t done = 0;
    while (done < frames && std::chrono::steady_clock::now() < deadline)
    {
        const auto n = std::min (chunk, frames - done);
        done += pipeline.push (interleaved + done * static_cast<std::size_t> (channels), n, channels);
        if (done < frames)
            std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
    return done;
}

} // namespace tonwick::test

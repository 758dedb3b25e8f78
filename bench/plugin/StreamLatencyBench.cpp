// A whole stream on loopback: the processor fed at the real rate as a host feeds it, the
// stream controller's LAN server, Opus at 256 kbit/s stereo, and N listeners written
// directly on Boost.Beast; in REMOTE mode also the test relay over wss://. Reports the time
// from processBlock writing the last sample of a 20 ms frame to a listener (and the relay)
// receiving that frame's packet, and whether every listener that reads received every packet.
#include "BeastTestClient.h"
#include "ScopedTrustStore.h"
#include "StreamController.h"
#include "TestRelay.h"
#include "TonwickProcessor.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr double sampleRate = 48000.0;
constexpr int hostBlock = 480;
constexpr int frameSize = 960;
constexpr auto streamTime = std::chrono::seconds (10);   // 500 frames, so p99 is not one outlier

void raiseOpenFileLimit()
{
    rlimit limit {};
    getrlimit (RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit (RLIMIT_NOFILE, &limit);
}

std::uint32_t readBigEndian32 (const std::string& bytes, size_t offset)
{
    std::uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = (value << 8) | (std::uint8_t) bytes[offset + i];
    return value;
}

struct Arrivals
{
    void record (const std::string& message)
    {
        if (message.size() < 22)
            return;
        const auto now = Clock::now();
        const std::lock_guard<std::mutex> lock (mutex);
        packets.emplace_back (readBigEndian32 (message, 14), now);
    }

    std::mutex mutex;
    std::vector<std::pair<std::uint32_t, Clock::time_point>> packets;   // timestamp, arrival
};

/** Adds each packet's time from the block that completed its frame to its arrival. */
void addLatencies (Arrivals& record, const std::vector<Clock::time_point>& blockWritten, std::vector<double>& latenciesMs)
{
    const std::lock_guard<std::mutex> lock (record.mutex);
    for (const auto& [timestamp, arrival] : record.packets)
    {
        const auto block = ((size_t) timestamp + frameSize - 1) / hostBlock;
        if (block < blockWritten.size())
            latenciesMs.push_back (std::chrono::duration<double, std::milli> (arrival - blockWritten[block]).count());
    }
}

void reportPercentiles (benchmark::State& state, const std::string& prefix, std::vector<double>& latenciesMs)
{
    std::sort (latenciesMs.begin(), latenciesMs.end());
    const auto percentile = [&] (double p) { return latenciesMs.empty() ? 0.0 : latenciesMs[(size_t) (p * (double) (latenciesMs.size() - 1))]; };
    state.counters[prefix + "p50_ms"] = percentile (0.50);
    state.counters[prefix + "p99_ms"] = percentile (0.99);
}

/** A relay for the REMOTE stream: a throw-away CA trusted through SSL_CERT_FILE while it lives. */
struct BenchRelay
{
    tonwick::test::TestCertificateAuthority authority;
    tonwick::test::ScopedTrustStore trust { authority.certificatePem() };
    tonwick::test::TestRelay relay { authority.issueServerCertificate ({ "127.0.0.1" }) };
};

void streamToListeners (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    raiseOpenFileLimit();
    const int listenerCount = (int) state.range (0);
    const bool remote = state.range (1) != 0;

    std::vector<double> latenciesMs, relayLatenciesMs;
    long listenersShort = 0, packetsSent = 0, relayPackets = 0;

    for (auto _ : state)
    {
        std::unique_ptr<BenchRelay> relay;
        Arrivals relayArrivals;
        if (remote)
        {
            relay = std::make_unique<BenchRelay>();
            relay->relay.recordBinaries (false);
            relay->relay.onBinary ([&relayArrivals] (const std::string& message) { relayArrivals.record (message); });
        }

        TonwickProcessor processor;
        processor.setRateAndBufferSizeDetails (sampleRate, hostBlock);
        processor.prepareToPlay (sampleRate, hostBlock);
        processor.parameters.getParameter ("codec")->setValueNotifyingHost (5.0f / 6.0f);
        processor.parameters.getParameter ("bitrate")->setValueNotifyingHost ((256.0f - 32.0f) / 288.0f);

        processor.streamController->start ("Bench", remote, remote ? juce::String (relay->relay.url()) : juce::String());
        if (processor.streamState.load() != (int) StreamState::streaming)
        {
            state.SkipWithError ("the stream did not start");
            return;
        }
        const auto port = processor.streamController->serverPort.load();

        // Several receiving threads, so the listeners' side does not queue what the stream sends.
        // The records outlive the clients, whose threads write into them until joined.
        std::vector<std::unique_ptr<Arrivals>> arrivals;
        std::vector<tonwick::test::BeastTestClient> clients ((size_t) std::min (listenerCount, 8));
        std::vector<std::shared_ptr<tonwick::test::BeastPeerConnection>> listeners;
        for (int i = 0; i < listenerCount; ++i)
        {
            auto listener = clients[(size_t) i % clients.size()].connect (port);
            auto& record = *arrivals.emplace_back (std::make_unique<Arrivals>());
            listener->setMessageHandler ([&record] (const tonwick::test::PeerMessage& message)
            {
                if (message.binary)
                    record.record (message.data);
            });
            listener->sendText (R"({"type":"join_session","sessionId":"default","pin":""})");
            listeners.push_back (std::move (listener));
        }
        for (int wait = 0; wait < 1000 && processor.totalListeners.load() < listenerCount; ++wait)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        // Capture starts with the first block fed here, so frame numbers match packet timestamps.
        std::vector<Clock::time_point> blockWritten;
        blockWritten.reserve ((size_t) (std::chrono::duration<double> (streamTime).count() * sampleRate / hostBlock) + 1);
        {
            juce::AudioBuffer<float> buffer (2, hostBlock);
            juce::MidiBuffer midi;
            double phase = 0.0;
            const auto blockTime = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (hostBlock / sampleRate));
            const auto end = Clock::now() + streamTime;
            auto next = Clock::now();
            while (Clock::now() < end)
            {
                for (int i = 0; i < hostBlock; ++i, phase += 0.1309)
                    for (int ch = 0; ch < 2; ++ch)
                        buffer.setSample (ch, i, 0.5f * (float) std::sin (phase));
                processor.processBlock (buffer, midi);
                blockWritten.push_back (Clock::now());
                next += blockTime;
                std::this_thread::sleep_until (next);
            }
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        processor.streamController->requestStop();

        packetsSent = (long) blockWritten.size() * hostBlock / frameSize;
        for (auto& record : arrivals)
        {
            if ((long) record->packets.size() < packetsSent)
                ++listenersShort;
            addLatencies (*record, blockWritten, latenciesMs);
        }
        if (remote)
        {
            relay.reset();   // the relay's thread has stopped writing into its record
            relayPackets = (long) relayArrivals.packets.size();
            addLatencies (relayArrivals, blockWritten, relayLatenciesMs);
        }
    }

    reportPercentiles (state, "", latenciesMs);
    state.counters["packets_per_listener"] = (double) packetsSent;
    state.counters["listeners_missing_packets"] = (double) listenersShort;
    if (remote)
    {
        reportPercentiles (state, "relay_", relayLatenciesMs);
        state.counters["relay_packets"] = (double) relayPackets;
    }
}
} // namespace

// Second argument: 1 streams in REMOTE mode through the test relay as well.
BENCHMARK (streamToListeners)->Args ({ 1, 0 })->Args ({ 100, 0 })->Args ({ 1000, 0 })->Args ({ 1500, 0 })->Args ({ 100, 1 })
    ->ArgNames ({ "listeners", "relay" })->Iterations (1)->Unit (benchmark::kSecond);

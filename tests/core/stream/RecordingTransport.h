#pragma once

#include "AudioPacket.h"
#include "stream/IDataChannelTransport.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tonwick::test
{

/** Keeps a copy of every packet sent, for the test thread to wait for and inspect. */
class RecordingTransport : public IDataChannelTransport
{
public:
    bool send (const std::uint8_t* data, std::size_t size) override
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            packets.emplace_back (data, data + size);
        }
        arrived.notify_all();
        return true;
    }

    /** Waits until at least count packets have arrived or the timeout passes, then returns
        every packet so far, parsed. */
    std::vector<AudioPacket> waitFor (std::size_t count,
                                      std::chrono::milliseconds timeout = std::chrono::seconds (10))
    {
        std::unique_lock<std::mutex> lock (mutex);
        arrived.wait_for (lock, timeout, [&] { return packets.size() >= count; });
        std::vector<AudioPacket> parsed;
        for (const auto& p : packets)
            parsed.push_back (parseAudioPacket (p));
        return parsed;
    }

    std::vector<std::vector<std::uint8_t>> rawPackets()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return packets;
    }

    std::size_t count()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return packets.size();
    }

private:
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::vector<std::uint8_t>> packets;
};

} // namespace tonwick::test

#pragma once

#include "AudioPacketHeader.h"
#include "AudioRingBuffer.h"
#include "IDataChannelTransport.h"
#include "codec/IEncoder.h"
#include "StreamConfig.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tonwick
{

/** Takes a stream's frames from the audio pump, encodes them in blocks of frameSize frames
    on its own encoder thread and sends each payload behind an AudioPacketHeader.

    push is called by one producer thread; start, stop and the destructor by the owner.
    When encoding or sending a block throws, that block is dropped (the first failure of a
    pipeline is logged) and the thread goes on with the next. */
class TransmitterPipeline
{
public:
    /** config.frameSize must be at least 1. firstSequence is the number of the first
        packet; a new session starts at 0. */
    TransmitterPipeline (std::shared_ptr<IDataChannelTransport> transport,
                         std::unique_ptr<IEncoder> encoder,
                         const StreamConfig& config,
                         std::uint32_t firstSequence = 0);
    ~TransmitterPipeline();

    TransmitterPipeline (const TransmitterPipeline&) = delete;
    TransmitterPipeline& operator= (const TransmitterPipeline&) = delete;

    /** Starts the encoder thread unless it runs; throws std::system_error when it cannot. */
    void start();

    /** Ends the encoder thread and waits for it; later calls do nothing. Never call it
        from the encoder thread (that is, from the encoder or the transport). */
    void stop();

    /** Producer: queues up to frames frames of channels samples and returns how many it
        took. Frames that do not fit are dropped, and so is a call whose channel count is
        not the stream's. Neither allocates nor locks. */
    std::size_t push (const float* interleaved, std::size_t frames, int channels) noexcept;

private:
    void run();
    bool waitForFrames() const noexcept;
    void sendBlock (const float* block, AudioPacketHeader& header, std::vector<std::uint8_t>& packet);
    void noteDroppedBlock (const char* reason) noexcept;

    std::shared_ptr<IDataChannelTransport> transport;
    std::unique_ptr<IEncoder> encoder;
    StreamConfig config;
    std::unique_ptr<AudioRingBuffer> ring;
    std::thread thread;
    std::atomic<bool> running { false };
    std::mutex mutex;
    std::condition_variable dataReady;
    std::atomic<std::uint32_t> sequence;

    std::uint64_t droppedBlocks = 0; // encoder thread only
};

} // namespace tonwick

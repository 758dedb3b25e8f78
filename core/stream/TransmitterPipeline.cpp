/*
 * Moves one stream's audio from a producer thread, through the ring buffer, to an encoder thread
 * and out to the transport. push writes interleaved frames into the ring without locking and wakes
 * the encoder thread once a whole block is buffered. run drains the ring a block at a time, and
 * sendBlock encodes each block and sends every non-empty payload behind a header with its own
 * sequence number. The mutex and condition variable only pace the encoder thread's waits, while
 * running is the stop flag that both sides read. stop joins the thread before the members it uses
 * are destroyed.
 */
#include "TransmitterPipeline.h"

#include "ThreadName.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>

namespace tonwick
{

TransmitterPipeline::TransmitterPipeline (std::shared_ptr<IDataChannelTransport> packetTransport,
                                          std::unique_ptr<IEncoder> blockEncoder,
                                          const StreamConfig& streamConfig,
                                          std::uint32_t firstSequence)
    : transport (std::move (packetTransport)),
      encoder (std::move (blockEncoder)),
      config (streamConfig),
      ring (std::make_unique<AudioRingBuffer> (config.channels, config.frameSize)),
      sequence (firstSequence)
{
}

TransmitterPipeline::~TransmitterPipeline()
{
    // Joins the encoder thread before the encoder, ring and transport are destroyed, since run and
    // sendBlock use them.
    stop();
}

void TransmitterPipeline::start()
{
    // exchange makes a second start while running a no-op and lets only one caller create the
    // thread.
    if (running.exchange (true))
        return;

    try
    {
        thread = std::thread ([this] { run(); });
        nameThread (thread, "tonwick-encoder");
    }
    catch (...)
    {
        // Resets the flag so a later start can try again.
        running = false;
        throw;
    }
}

void TransmitterPipeline::stop()
{
    // Only the caller that turns running from true to false goes on to join, so repeated stops, or
    // the destructor after stop, do nothing.
    if (! running.exchange (false))
        return;

    // Passing through the mutex means the encoder thread is either still to test `running`
    // or already waiting, so the notification cannot fall between the two.
    { std::lock_guard<std::mutex> lock (mutex); }
    dataReady.notify_all();
    if (thread.joinable())
        thread.join();
}

std::size_t TransmitterPipeline::push (const float* interleaved, std::size_t frames, int channels) noexcept
{
    // A block holds frameSize frames of config.channels samples, so data in another layout is
    // refused whole rather than read wrongly.
    if (channels != config.channels)
        return 0;

    const auto taken = ring->write (interleaved, frames);

    // Waking the encoder thread before a whole block is buffered would only send it back
    // to sleep; the pump's passes are a quarter block, so this saves most wake-ups.
    if (taken > 0 && ring->buffered() >= static_cast<std::uint64_t> (config.frameSize))
        dataReady.notify_one();
    return taken;
}

bool TransmitterPipeline::waitForFrames() const noexcept
{
    // Returns true once stopping, so the wait in run returns at once instead of sleeping out its
    // time-out.
    return ! running || ring->buffered() >= static_cast<std::uint64_t> (config.frameSize);
}

void TransmitterPipeline::run()
{

    const auto blockFrames = static_cast<std::size_t> (config.frameSize);
    // Allocated once for the thread's life, so reading a block allocates nothing here.
    std::vector<float> block (blockFrames * static_cast<std::size_t> (config.channels));
    std::vector<std::uint8_t> packet;
    packet.reserve (8192 + AudioPacketHeader::size);

    AudioPacketHeader header;
    header.codec = config.codecKind;
    header.channels = static_cast<std::uint8_t> (config.channels);
    header.sampleRate = static_cast<std::uint32_t> (config.sampleRate);

    while (running)
    {
        {
            std::unique_lock<std::mutex> lock (mutex);
            // The 10 ms time-out bounds how long buffered frames wait when push's notify_one,
            // which takes no lock, arrives while this thread is not yet waiting.
            dataReady.wait_for (lock, std::chrono::milliseconds (10), [this] { return waitForFrames(); });
        }

        // Frames still in the ring when stop is called are not sent.
        if (! running)
            break;

        // Sends every whole block that is buffered, not just one, so a thread woken late catches
        // up in one pass.
        while (ring->read (block.data(), blockFrames))
            sendBlock (block.data(), header, packet);
    }

    // noteDroppedBlock already logged the first drop, so this summary appears only when there were
    // further drops.
    if (droppedBlocks > 1)
        std::fprintf (stderr, "[Tonwick] %llu blocks of audio were dropped in this stream\n",
                      static_cast<unsigned long long> (droppedBlocks));
}

void TransmitterPipeline::sendBlock (const float* block, AudioPacketHeader& header, std::vector<std::uint8_t>& packet)
{
    // An exception must not leave this thread: it would end the host process.
    try
    {
        const auto payloads = encoder->encode (block, static_cast<std::size_t> (config.frameSize), config.channels);

        // An encoder may split one block into several payloads, and each non-empty one becomes its
        // own packet.
        for (std::size_t i = 0; i < payloads.size(); ++i)
        {
            const auto& payload = payloads[i];
            if (payload.empty())
                continue;

            // Empty payloads take no sequence number, so the numbers stay consecutive across the
            // packets that are built; fragmentFlagsFor still gets the index among all payloads.
            const std::uint32_t number = sequence.fetch_add (1);
            header.fragmentFlags = AudioPacketHeader::fragmentFlagsFor (i, payloads.size());
            header.sequence = number;
            // The timestamp counts frames as sequence times frameSize and wraps with the 32-bit
            // number: with frameSize 960, packet 5 carries 4800.
            header.timestamp = number * static_cast<std::uint32_t> (config.frameSize);
            header.payloadLength = static_cast<std::uint32_t> (payload.size());

            packet.resize (AudioPacketHeader::size + payload.size());
            header.writeTo (packet.data());
            std::memcpy (packet.data() + AudioPacketHeader::size, payload.data(), payload.size());

            // With no transport the packet is still built and its sequence number is still used.
            if (transport != nullptr)
                transport->send (packet.data(), packet.size());
        }
    }
    catch (const std::exception& e)
    {
        // Packets already sent for this block stay sent; the rest of the block is dropped and the
        // thread goes on with the next one.
        noteDroppedBlock (e.what());
    }
    catch (...)
    {
        noteDroppedBlock ("unknown error");
    }
}

void TransmitterPipeline::noteDroppedBlock (const char* reason) noexcept
{
    // Counts every drop for the summary in run but logs only the first, so a failing encoder
    // cannot flood stderr.
    if (droppedBlocks++ == 0)
        std::fprintf (stderr, "[Tonwick] Dropped a block of audio: %s\n", reason);
}

} // namespace tonwick

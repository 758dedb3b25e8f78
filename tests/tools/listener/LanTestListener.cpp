/*
 * Joins a session as a test listener through a BeastTestClient connection and records what
 * arrives. receive runs on the client's thread. Text messages update the join state and the list
 * of texts. Binary messages are parsed as audio packets, counted, checked for gaps in their
 * sequence numbers and decoded into a buffer of the last second of samples. All recorded state is
 * guarded by one mutex, and the changed condition variable wakes the waitFor methods each time
 * receive updates it.
 */
#include "LanTestListener.h"

#include "AudioPacket.h"
#include "BeastTestClient.h"
#include "PayloadDecoder.h"
#include "ToneSignals.h"

#include <nlohmann/json.hpp>

namespace tonwick::test
{

LanTestListener::LanTestListener (std::uint16_t port, const std::string& sessionId)
    : client (std::make_unique<BeastTestClient>()),
      decoder (std::make_unique<AudioPacketDecoder>())
{
    connection = client->connect (port);
    // The handler is installed before the join request, with its empty pin, goes out, so receive
    // handles the session_joined or error reply.
    connection->setMessageHandler ([this] (const PeerMessage& message) { receive (message.binary, message.data); });
    connection->sendText (nlohmann::json { { "type", "join_session" }, { "sessionId", sessionId }, { "pin", "" } }.dump());
}

LanTestListener::~LanTestListener()
{
    // The client's thread delivers messages to receive(); it ends here, before the members go.
    client.reset();
}

void LanTestListener::receive (bool binary, const std::string& data)
{
    if (! binary)
    {
        // Parsing does not throw: a text that is not JSON becomes a discarded value, is still
        // recorded in texts, and changes no other state.
        const auto json = nlohmann::json::parse (data, nullptr, false);
        const std::lock_guard<std::mutex> lock (mutex);
        texts.push_back (data);
        if (json.is_object() && json.value ("type", "") == "session_joined")
        {
            // Missing fields fall back to empty strings and zeros.
            joined = true;
            name = json.value ("name", "");
            const auto session = json.value ("config", nlohmann::json::object());
            if (session.is_object())
                config = { session.value ("codec", ""), session.value ("channels", 0), session.value ("sampleRate", 0),
                           session.value ("bitrate", 0) };
        }
        else if (json.is_object() && json.value ("type", "") == "error")
        {
            // Any error message counts as a refusal, which makes waitUntilJoined return false
            // without waiting for the timeout.
            refused = true;
        }
        changed.notify_all();
        return;
    }

    AudioPacket packet;
    std::vector<float> frames;
    bool parsed = false, decoded = false;
    // A packet that parses but fails to decode is still counted, and its sequence number is still
    // used for counting losses.
    try
    {
        packet = parseAudioPacket (reinterpret_cast<const std::uint8_t*> (data.data()), data.size());
        parsed = true;
        frames = decoder->decode (packet);
        decoded = true;
    }
    catch (const std::exception&)
    {
        // Counted but not heard: the level measurement shows what was lost.
    }

    const std::lock_guard<std::mutex> lock (mutex);
    ++packets;
    if (parsed)
    {
        // Unsigned: a sequence that wraps around still reads as the next one.
        if (anySequence && packet.sequence != lastSequence + 1)
            lost += packet.sequence - lastSequence - 1;
        anySequence = true;
        lastSequence = packet.sequence;
    }
    if (! decoded)
        ++undecodable;
    // Without samples, the format and the buffer stay as they were.
    if (frames.empty())
    {
        changed.notify_all();
        return;
    }
    if (packet.channels != format.channels || (int) packet.sampleRate != format.sampleRate)
        recent.clear();
    format = { packet.codec, packet.channels, (int) packet.sampleRate };
    recent.insert (recent.end(), frames.begin(), frames.end());
    // One second of interleaved samples is kept: at 2 channels and 48000 Hz that is the latest
    // 96000 floats, with the oldest erased first.
    const std::size_t keep = (std::size_t) format.channels * (std::size_t) format.sampleRate;
    if (recent.size() > keep)
        recent.erase (recent.begin(), recent.begin() + (std::ptrdiff_t) (recent.size() - keep));
    changed.notify_all();
}

bool LanTestListener::waitUntilJoined (std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock (mutex);
    // wait_for returns the predicate's value, so a refusal gives false at once and a timeout also
    // gives false.
    return changed.wait_for (lock, timeout, [this] { return joined || refused; }) && joined;
}

bool LanTestListener::waitForPackets (std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock (mutex);
    return changed.wait_for (lock, timeout, [&] { return packets >= count; });
}

bool LanTestListener::waitForText (const std::string& fragment, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock (mutex);
    return changed.wait_for (lock, timeout, [&]
    {
        // Every text received since construction is searched, so a text that arrived before this
        // call also matches.
        for (const auto& text : texts)
            if (text.find (fragment) != std::string::npos)
                return true;
        return false;
    });
}

std::size_t LanTestListener::packetsReceived() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return packets;
}

std::size_t LanTestListener::packetsLost() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return lost;
}

std::size_t LanTestListener::packetsUndecodable() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return undecodable;
}

std::string LanTestListener::streamName() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return name;
}

JoinedSessionConfig LanTestListener::sessionConfig() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return config;
}

HeardAudioFormat LanTestListener::heardFormat() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return format;
}

double LanTestListener::toneAmplitude (int channel, double frequency) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    // Before any audio is heard, or for a channel beyond the heard format, the result is 0.
    if (format.channels == 0 || channel >= format.channels)
        return 0.0;
    // The amplitude is measured over the last second of samples in recent, while the lock keeps
    // receive from changing that buffer.
    return tonwick::test::toneAmplitude (recent, format.channels, channel, frequency, format.sampleRate);
}

void LanTestListener::leave()
{
    // Closes the connection and then blocks until the client reports it closed.
    connection->close();
    connection->waitUntilClosed();
}

} // namespace tonwick::test

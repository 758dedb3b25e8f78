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
        const auto json = nlohmann::json::parse (data, nullptr, false);
        const std::lock_guard<std::mutex> lock (mutex);
        texts.push_back (data);
        if (json.is_object() && json.value ("type", "") == "session_joined")
        {
            joined = true;
            name = json.value ("name", "");
        }
        else if (json.is_object() && json.value ("type", "") == "error")
        {
            refused = true;
        }
        changed.notify_all();
        return;
    }

    AudioPacket packet;
    std::vector<float> frames;
    try
    {
        packet = parseAudioPacket (reinterpret_cast<const std::uint8_t*> (data.data()), data.size());
        frames = decoder->decode (packet);
    }
    catch (const std::exception&)
    {
        // Counted but not heard: the level measurement shows what was lost.
    }

    const std::lock_guard<std::mutex> lock (mutex);
    ++packets;
    if (frames.empty())
    {
        changed.notify_all();
        return;
    }
    if (packet.channels != channels || (int) packet.sampleRate != sampleRate)
        recent.clear();
    channels = packet.channels;
    sampleRate = (int) packet.sampleRate;
    recent.insert (recent.end(), frames.begin(), frames.end());
    const std::size_t keep = (std::size_t) channels * (std::size_t) sampleRate;
    if (recent.size() > keep)
        recent.erase (recent.begin(), recent.begin() + (std::ptrdiff_t) (recent.size() - keep));
    changed.notify_all();
}

bool LanTestListener::waitUntilJoined (std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock (mutex);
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

std::string LanTestListener::streamName() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return name;
}

double LanTestListener::toneAmplitude (int channel, double frequency) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (channels == 0 || channel >= channels)
        return 0.0;
    return tonwick::test::toneAmplitude (recent, channels, channel, frequency, sampleRate);
}

void LanTestListener::leave()
{
    connection->close();
    connection->waitUntilClosed();
}

} // namespace tonwick::test

// Feeds the LAN server's signalling handler whatever text frames libFuzzer makes up, on the
// server's own registry and handlers. The three connections have sockets that never open,
// so every reply is built and then dropped, as the server drops a reply to a connection
// that has gone; nothing touches the network.
//
// Input: frames separated by NUL bytes (which no valid JSON text holds). The first byte of a
// frame, modulo 4, picks what the rest is: 0 to 2, a text frame from that connection; 3, a
// session configuration whose PIN is the rest.
//
// After every frame the registry must hold together: a client is joined exactly when its id
// is in the joined set, the fan-out list has one socket per joined client, and a listener
// count reported by the frame is the size of that set.
#include "lan/EmbeddedServerSharedCore.h"
#include "lan/Sha256.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
using Core = tonwick::EmbeddedServer::SharedCore;

const std::array<std::string, 3> clientIds {
    "00000000-0000-4000-8000-00000000f000",
    "00000000-0000-4000-8000-00000000f001",
    "00000000-0000-4000-8000-00000000f002",
};

class Harness
{
public:
    Harness()
    {
        for (auto& socket : sockets)
            socket = std::make_shared<tonwick::net::WebSocket>();
        core->setListenerCountCallback (this, [this] (int count) { reportedCount = count; });
    }

    /** Every connection present and not joined; the session not configured. */
    void restart()
    {
        std::lock_guard<std::mutex> lock (core->mutex);
        core->clients.clear();
        core->joinedClientIds.clear();
        for (size_t i = 0; i < clientIds.size(); ++i)
            core->clients[clientIds[i]] = Core::ClientEntry { sockets[i], false };
        core->configured = false;
        core->pin.clear();
        core->pinHash.clear();
        core->rebuildListenerList();
    }

    void frame (const std::string& text, std::uint8_t selector)
    {
        reportedCount = -1;
        const auto what = selector % 4u;
        if (what == 3)
            configure (text);
        else
            core->handleMessage (clientIds[what], text);
        check();
    }

private:
    void configure (const std::string& pin)
    {
        const auto pinHash = tonwick::sha256Hex (pin);
        std::lock_guard<std::mutex> lock (core->mutex);
        core->name = "Fuzz";
        core->pin = pin;
        core->pinHash = pinHash;
        core->codec = "opus_128";
        core->bitrateKbps = 128;
        core->configured = true;
    }

    void check()
    {
        std::lock_guard<std::mutex> lock (core->mutex);
        for (const auto& [id, entry] : core->clients)
            if (entry.joined != (core->joinedClientIds.count (id) > 0))
                std::abort();
        for (const auto& id : core->joinedClientIds)
            if (core->clients.count (id) == 0)
                std::abort();

        const auto listeners = std::atomic_load (&core->listenerSockets);
        if (listeners == nullptr || listeners->size() != core->joinedClientIds.size())
            std::abort();
        if (reportedCount >= 0 && reportedCount != (int) core->joinedClientIds.size())
            std::abort();
    }

    std::shared_ptr<Core> core = std::make_shared<Core>();
    std::array<Core::SocketPtr, 3> sockets;
    std::atomic<int> reportedCount { -1 };
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static Harness harness;
    harness.restart();

    const auto* end = data + size;
    for (const auto* start = data; start < end;)
    {
        const auto* stop = static_cast<const std::uint8_t*> (std::memchr (start, 0, (size_t) (end - start)));
        if (stop == nullptr)
            stop = end;
        if (stop > start)
            harness.frame (std::string (reinterpret_cast<const char*> (start + 1), reinterpret_cast<const char*> (stop)), *start);
        start = stop + 1;
    }
    return 0;
}

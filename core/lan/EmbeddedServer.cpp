/*
 * Forwards each public operation to a SharedCore that Impl holds by shared_ptr. configureSession
 * hashes the PIN, then stores the settings under the core's mutex. start and stop act only
 * according to the core's running flag. The destructor stops the server and then removes its own
 * listener-count callback, which waits for callbacks still running.
 */
#include "lan/EmbeddedServer.h"

#include "lan/EmbeddedServerSharedCore.h"
#include "lan/Sha256.h"

namespace tonwick
{

struct EmbeddedServer::Impl
{
    std::shared_ptr<SharedCore> core = std::make_shared<SharedCore>();
    // The Impl's address keys this server's entry in the core's callback map, so setting and
    // removing the callback reach the same entry.
    const void* listenerToken = this;
};

EmbeddedServer::EmbeddedServer()
    : impl (std::make_unique<Impl>())
{
}

EmbeddedServer::~EmbeddedServer()
{
    // The server is stopped before the callback is removed. Removal with an empty function waits
    // until no thread is busy in the core.
    stop();
    if (impl->core != nullptr)
        impl->core->setListenerCountCallback (impl->listenerToken, {});
    impl.reset();
}

std::uint16_t EmbeddedServer::start (std::uint16_t port)
{
    if (impl->core == nullptr)
        return 0;
    // A second start while running opens nothing and returns the port already bound.
    if (! impl->core->running)
        impl->core->start (port);
    return impl->core->port;
}

void EmbeddedServer::stop()
{
    if (impl->core != nullptr && impl->core->running)
        impl->core->stop();
}

void EmbeddedServer::configureSession (const std::string& name, const std::string& pin, const std::string& codec,
                                       int channels, int sampleRate, int bitrateKbps)
{
    if (impl->core == nullptr)
        return;

    auto& core = *impl->core;
    // The hash is computed outside the lock. If sha256Hex throws, the configuration stays
    // unchanged.
    const std::string pinHash = sha256Hex (pin);

    std::lock_guard<std::mutex> lock (core.mutex);
    core.name = name;
    core.pin = pin;
    core.pinHash = pinHash;
    core.codec = codec;
    core.channels = channels;
    core.sampleRate = sampleRate;
    core.bitrateKbps = bitrateKbps;
    // Until this flag is set, handleJoinSession refuses every join.
    core.configured = true;
}

std::string EmbeddedServer::getSessionId() const
{
    return impl->core != nullptr ? impl->core->sessionId : std::string();
}

int EmbeddedServer::getListenerCount() const
{
    if (impl->core == nullptr)
        return 0;

    std::lock_guard<std::mutex> lock (impl->core->mutex);
    return static_cast<int> (impl->core->joinedClientIds.size());
}

void EmbeddedServer::setListenerCountCallback (std::function<void (int)> callback)
{
    if (impl->core != nullptr)
        impl->core->setListenerCountCallback (impl->listenerToken, std::move (callback));
}

void EmbeddedServer::broadcastBinary (const std::uint8_t* data, std::size_t size)
{
    if (impl->core != nullptr)
        impl->core->broadcastBinary (data, size);
}

void EmbeddedServer::endSession()
{
    if (impl->core != nullptr)
        impl->core->endSession();
}

} // namespace tonwick

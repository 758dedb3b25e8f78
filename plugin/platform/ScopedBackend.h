#pragma once

#include <memory>
#include <mutex>

namespace platform
{

/** Puts a stand-in in place of the operating system behind one platform interface while it
    lives, then puts back what was there before. Tests use it so that no real network,
    firewall or browser is reached; the product never installs one. */
template <typename Interface>
class ScopedBackend
{
public:
    explicit ScopedBackend (std::shared_ptr<Interface> standIn)
        : previous (exchange (std::move (standIn)))
    {
    }

    ~ScopedBackend() { exchange (std::move (previous)); }

    ScopedBackend (const ScopedBackend&) = delete;
    ScopedBackend& operator= (const ScopedBackend&) = delete;

    /** The installed stand-in, else `system`. Holding the result keeps a stand-in alive
        while a call on it runs, even if its scope ends meanwhile. */
    static std::shared_ptr<Interface> current (Interface& system)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (installed != nullptr)
            return installed;
        return std::shared_ptr<Interface> (std::shared_ptr<Interface>(), &system);
    }

private:
    static std::shared_ptr<Interface> exchange (std::shared_ptr<Interface> next)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        std::swap (installed, next);
        return next;
    }

    std::shared_ptr<Interface> previous;

    inline static std::mutex mutex;
    inline static std::shared_ptr<Interface> installed;
};

} // namespace platform

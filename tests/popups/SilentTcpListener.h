#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace tonwick::test
{

/** A TCP server on 127.0.0.1 that accepts connections but never answers a byte, so a
    WebSocket handshake against it hangs. It tells when the accepted connection is closed. */
class SilentTcpListener
{
public:
    SilentTcpListener()
    {
        listening = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        if (listening < 0 || ::bind (listening, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
            || ::listen (listening, 4) != 0
            || ::getsockname (listening, reinterpret_cast<sockaddr*> (&address), &length) != 0)
            throw std::runtime_error ("SilentTcpListener: cannot set up");
        boundPort = ntohs (address.sin_port);
    }

    ~SilentTcpListener()
    {
        if (accepted >= 0)
            ::close (accepted);
        ::close (listening);
    }

    SilentTcpListener (const SilentTcpListener&) = delete;
    SilentTcpListener& operator= (const SilentTcpListener&) = delete;

    std::uint16_t port() const { return boundPort; }

    /** Accepts one connection; false when none came within the time. */
    bool accept (std::chrono::milliseconds within)
    {
        pollfd wanted { listening, POLLIN, 0 };
        if (::poll (&wanted, 1, static_cast<int> (within.count())) != 1)
            return false;
        accepted = ::accept (listening, nullptr, nullptr);
        return accepted >= 0;
    }

    /** Waits for the peer to close the accepted connection (end of stream or reset),
        reading and dropping what it sent (its handshake request); false when it is still
        open after the time. */
    bool peerClosed (std::chrono::milliseconds within)
    {
        const auto end = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < end)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now());
            pollfd readable { accepted, POLLIN, 0 };
            if (::poll (&readable, 1, static_cast<int> (left.count()) + 1) != 1)
                continue;
            char buffer[4096];
            if (::recv (accepted, buffer, sizeof (buffer), 0) <= 0)
                return true;
        }
        return false;
    }

private:
    int listening = -1;
    int accepted = -1;
    std::uint16_t boundPort = 0;
};

} // namespace tonwick::test

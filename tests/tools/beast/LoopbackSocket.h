#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace tonwick::test
{

/** A TCP socket bound to 127.0.0.1 on a port that the system chooses, for a peer that
    fails: unless it listens, connections to the port are refused; listening, it completes
    TCP connections in the kernel but never accepts them or answers anything. */
class LoopbackSocket
{
public:
    explicit LoopbackSocket (bool listens)
    {
        descriptor = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        if (descriptor < 0
            || ::bind (descriptor, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
            || (listens && ::listen (descriptor, 16) != 0)
            || ::getsockname (descriptor, reinterpret_cast<sockaddr*> (&address), &length) != 0)
            throw std::runtime_error ("LoopbackSocket: cannot set up");
        boundPort = ntohs (address.sin_port);
    }

    ~LoopbackSocket() { ::close (descriptor); }

    LoopbackSocket (const LoopbackSocket&) = delete;
    LoopbackSocket& operator= (const LoopbackSocket&) = delete;

    std::uint16_t port() const { return boundPort; }

private:
    int descriptor = -1;
    std::uint16_t boundPort = 0;
};

} // namespace tonwick::test

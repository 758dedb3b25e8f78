#pragma once

#include "net/WebSocket.h"

#include <functional>
#include <memory>

/** Points at which a test can watch the relay client's sockets or hold its reconnection
    thread, to put that thread in a chosen order against the relay's connection. The
    product installs none. Each runs on the thread named, with no lock of the controller held. */
struct RelayClientHooks
{
    using SocketHook = std::function<void (const std::shared_ptr<tonwick::net::WebSocket>&)>;

    /** On the start or reconnection thread: each relay session socket, before it is opened. */
    SocketHook socketMade;

    /** On the reconnection thread: a resume has been answered, and its socket is not yet
        the relay session socket. */
    SocketHook resumeAnswered;

    /** On the reconnection thread: the resumed socket is the relay session socket, and the
        state is not yet back to streaming. */
    SocketHook resumeStored;
};

#pragma once

#include "net/OneShotReply.h"
#include "net/WebSocket.h"

#include <functional>
#include <memory>
#include <string>

/** How the relay client took up the close of a relay session socket. */
enum class RelayCloseSeen
{
    byItsCallback,             ///< the socket's closed callback starts the reconnection
    passedOverByItsCallback,   ///< the callback leaves it: not the session's socket, no stream, or a stop
    onArrival                  ///< the start or reconnection that stored the socket found it closed
};

/** Points at which a test can watch the relay client's sockets or hold its threads, to put
    them in a chosen order against the relay's connection. The product installs none. Each
    runs on the thread named, with no lock of the controller held. */
struct RelayClientHooks
{
    using SocketHook = std::function<void (const std::shared_ptr<tonwick::net::WebSocket>&)>;

    /** On the start or reconnection thread: each relay session socket, before it is opened. */
    SocketHook socketMade;

    /** On the start thread: the relay session socket is stored, and the stream does not run yet. */
    SocketHook sessionStored;

    /** On the reconnection thread: the resume socket is open or opening, and its answer,
        which may be there already, is about to be awaited. */
    std::function<void (const tonwick::net::OneShotReply<std::string>&)> resumeAwaited;

    /** On the reconnection thread: a resume has been answered, and its socket is not yet
        the relay session socket. */
    SocketHook resumeAnswered;

    /** On the reconnection thread: the resumed socket is the relay session socket, and the
        state is not yet back to streaming. */
    SocketHook resumeStored;

    /** On the socket's thread (its closed callback) or on the thread that stored the socket
        (on arrival): the close of a relay session socket, and how it was taken up; before
        a reconnection starts. */
    std::function<void (const std::shared_ptr<tonwick::net::WebSocket>&, RelayCloseSeen)> relayCloseSeen;

    /** On the thread that asks for a stop: the request is raised, and the reconnection
        thread is about to be joined. */
    std::function<void()> stopRaised;
};

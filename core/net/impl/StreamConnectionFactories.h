#pragma once

#include "net/impl/Connection.h"

namespace tonwick::net::impl
{

// The two stream types are instantiated in separate files, which keeps each one's build short.

std::shared_ptr<Connection> makePlainClientConnection (Strand strand, std::shared_ptr<Channel> channel,
                                                       const WebSocketConfiguration& configuration,
                                                       const WebSocketUrl& url);

std::shared_ptr<Connection> makeTlsClientConnection (Strand strand, std::shared_ptr<Channel> channel,
                                                     const WebSocketConfiguration& configuration,
                                                     const WebSocketUrl& url);

} // namespace tonwick::net::impl

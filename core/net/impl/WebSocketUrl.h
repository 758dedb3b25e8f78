#pragma once

#include <cstdint>
#include <string>

namespace tonwick::net::impl
{

/** A ws:// or wss:// URL taken apart for connecting. */
struct WebSocketUrl
{
    bool secure = false;
    std::string host;          // IPv6 literals without brackets
    std::uint16_t port = 0;
    std::string target;        // path and query; "/" at least

    /** The Host header: the host, and the port when it is not the scheme's default. */
    std::string hostHeader() const;

    bool hostIsIpAddress() const;
};

/** Throws std::invalid_argument for anything but an absolute ws:// or wss:// URL with a
    host, an optional port from 1 to 65535, and no user info, fragment, white space or
    control characters. */
WebSocketUrl parseWebSocketUrl (const std::string& url);

} // namespace tonwick::net::impl

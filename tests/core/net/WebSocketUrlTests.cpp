/*
 * Checks impl::parseWebSocketUrl: how well-formed ws and wss URLs split into security, host, port,
 * target and Host header, that every entry of malformedUrls throws std::invalid_argument, and
 * which hosts count as IP addresses.
 */
#include "MalformedUrls.h"

#include "net/impl/WebSocketUrl.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tonwick::net::test
{
namespace
{

struct WellFormedUrl
{
    std::string url;
    bool secure;
    std::string host;
    std::uint16_t port;
    std::string target;
    std::string hostHeader;
};

TEST (WebSocketUrl, TakesWellFormedUrlsApart)
{
    // The port defaults by scheme (80 for ws, 443 for wss), and the Host header leaves the port
    // out only when it equals that scheme's default, so wss on port 80 keeps ":80". The scheme is
    // matched regardless of case while the host keeps its case, IPv6 brackets are dropped from the
    // host but restored in the header, and a missing path becomes "/", even before a query.
    const std::vector<WellFormedUrl> cases {
        { "ws://127.0.0.1:8080/ws", false, "127.0.0.1", 8080, "/ws", "127.0.0.1:8080" },
        { "wss://relay.harrowbend.example/ws", true, "relay.harrowbend.example", 443, "/ws", "relay.harrowbend.example" },
        { "WSS://Relay.Example:443", true, "Relay.Example", 443, "/", "Relay.Example" },
        { "ws://127.0.0.1", false, "127.0.0.1", 80, "/", "127.0.0.1" },
        { "wss://127.0.0.1:80/", true, "127.0.0.1", 80, "/", "127.0.0.1:80" },
        { "ws://[::1]:9000/a/b?c=d&e", false, "::1", 9000, "/a/b?c=d&e", "[::1]:9000" },
        { "ws://host_1.example?x=1", false, "host_1.example", 80, "/?x=1", "host_1.example" },
        { "ws://127.0.0.1:65535/", false, "127.0.0.1", 65535, "/", "127.0.0.1:65535" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.url);
        const auto url = impl::parseWebSocketUrl (c.url);
        EXPECT_EQ (url.secure, c.secure);
        EXPECT_EQ (url.host, c.host);
        EXPECT_EQ (url.port, c.port);
        EXPECT_EQ (url.target, c.target);
        EXPECT_EQ (url.hostHeader(), c.hostHeader);
    }
}

TEST (WebSocketUrl, RefusesMalformedUrls)
{
    for (const auto& c : malformedUrls)
    {
        // Traces each case by its described fault, since the malformed URLs alone can be hard to
        // tell apart.
        SCOPED_TRACE (c.fault);
        EXPECT_THROW (impl::parseWebSocketUrl (c.url), std::invalid_argument);
    }
}

TEST (WebSocketUrl, TellsAddressesFromHostNames)
{
    EXPECT_TRUE (impl::parseWebSocketUrl ("wss://127.0.0.1/").hostIsIpAddress());
    EXPECT_TRUE (impl::parseWebSocketUrl ("wss://[::1]/").hostIsIpAddress());
    EXPECT_FALSE (impl::parseWebSocketUrl ("wss://relay.harrowbend.example/").hostIsIpAddress());
    // "localhost" is treated as a host name like any other, not as a loopback address.
    EXPECT_FALSE (impl::parseWebSocketUrl ("wss://localhost/").hostIsIpAddress());
}

} // namespace
} // namespace tonwick::net::test

/*
 * Lists URLs that WebSocket::open is expected to reject, each paired with a short text naming what
 * is wrong. Tests loop over the shared vector and use `fault` as the trace label for each case.
 */
#pragma once

#include <string>
#include <vector>

namespace tonwick::net::test
{

/** URLs that open() must refuse, each with what is wrong with it. */
struct MalformedUrl
{
    // Some entries hold CR LF or non-ASCII bytes, so this is raw bytes rather than display text.
    std::string url;
    std::string fault;
};

// An inline variable, so every test file that includes this header shares one definition.
inline const std::vector<MalformedUrl> malformedUrls {
    { "", "empty" },
    { "relay.harrowbend.example/ws", "no scheme" },
    { "http://127.0.0.1/ws", "not a WebSocket scheme" },
    { "wss:/127.0.0.1/ws", "one slash" },
    { "ws://", "no host" },
    { "ws:///ws", "empty host" },
    { "ws://:8080/ws", "port without host" },
    { "ws://127.0.0.1:/ws", "empty port" },
    { "ws://127.0.0.1:0/ws", "port 0" },
    { "ws://127.0.0.1:65536/ws", "port above 65535" },
    { "ws://127.0.0.1:80a/ws", "port with a letter" },
    { "ws://127.0.0.1:80:81/ws", "two ports" },
    { "ws://user:secret@127.0.0.1/ws", "user information" },
    { "ws://[::1/ws", "unterminated IPv6 literal" },
    { "ws://[not-an-address]/ws", "bad IPv6 literal" },
    { "ws://[::1]x/ws", "text after the IPv6 literal" },
    { "ws://bad host/ws", "space in the host" },
    { "ws://127.0.0.1/a b", "space in the path" },
    { "ws://127.0.0.1/ws#part", "fragment" },
    { "ws://127.0.0.1/ws\r\nX-Injected: 1", "header injection" },
    { "ws://h\xc3\xb6st/ws", "non-ASCII host" },
};

} // namespace tonwick::net::test

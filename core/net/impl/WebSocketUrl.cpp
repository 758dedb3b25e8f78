#include "net/impl/WebSocketUrl.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace tonwick::net::impl
{

namespace
{
    [[noreturn]] void reject (const std::string& url, const char* why)
    {
        throw std::invalid_argument ("Invalid WebSocket URL \"" + url + "\": " + why);
    }

    std::string lowercase (std::string text)
    {
        std::transform (text.begin(), text.end(), text.begin(),
                        [] (unsigned char c) { return static_cast<char> (std::tolower (c)); });
        return text;
    }

    bool isHostNameCharacter (char c)
    {
        return std::isalnum (static_cast<unsigned char> (c)) || c == '-' || c == '.' || c == '_';
    }

    std::uint16_t parsePort (const std::string& url, const std::string& digits)
    {
        // Allowing at most five digits keeps std::stoul far from overflow. The range check then
        // rejects values such as 0 or 70000, while 00080 passes as 80.
        if (digits.empty() || digits.size() > 5
            || ! std::all_of (digits.begin(), digits.end(), [] (unsigned char c) { return std::isdigit (c); }))
            reject (url, "bad port");

        const auto value = std::stoul (digits);
        if (value == 0 || value > 65535)
            reject (url, "port out of range");

        return static_cast<std::uint16_t> (value);
    }
}

std::string WebSocketUrl::hostHeader() const
{
    // IPv6 hosts are stored without brackets and are recognised by their colon. Host ::1 on port
    // 8443 gives [::1]:8443, and on wss with port 443 it gives just [::1].
    const auto name = host.find (':') != std::string::npos ? "[" + host + "]" : host;
    const std::uint16_t defaultPort = secure ? 443 : 80;
    return port == defaultPort ? name : name + ":" + std::to_string (port);
}

bool WebSocketUrl::hostIsIpAddress() const
{
    boost::system::error_code ec;
    boost::asio::ip::make_address (host, ec);
    return ! ec;
}

WebSocketUrl parseWebSocketUrl (const std::string& url)
{
    // The cast to unsigned char makes every byte above 0x7f, and so any UTF-8, fail this test,
    // along with space, control characters and DEL.
    if (std::any_of (url.begin(), url.end(), [] (unsigned char c) { return c <= 0x20 || c >= 0x7f; }))
        reject (url, "white space, control or non-ASCII characters");

    const auto schemeEnd = url.find ("://");
    if (schemeEnd == std::string::npos)
        reject (url, "no scheme");

    WebSocketUrl result;
    const auto scheme = lowercase (url.substr (0, schemeEnd));
    if (scheme == "wss")
        result.secure = true;
    else if (scheme != "ws")
        reject (url, "the scheme is not ws or wss");

    const auto authorityStart = schemeEnd + 3;
    // When no /, ? or # follows the authority, find_first_of gives npos and the authority runs to
    // the end of the URL.
    const auto authorityEnd = std::min (url.find_first_of ("/?#", authorityStart), url.size());
    const auto authority = url.substr (authorityStart, authorityEnd - authorityStart);
    auto rest = url.substr (authorityEnd);

    if (rest.find ('#') != std::string::npos)
        reject (url, "fragments are not allowed");

    if (authority.find ('@') != std::string::npos)
        reject (url, "user information is not allowed");

    std::string portText;
    bool hasPort = false;

    if (! authority.empty() && authority.front() == '[')
    {
        const auto close = authority.find (']');
        if (close == std::string::npos)
            reject (url, "unterminated IPv6 address");

        result.host = authority.substr (1, close - 1);
        boost::system::error_code ec;
        boost::asio::ip::make_address_v6 (result.host, ec);
        if (ec)
            reject (url, "bad IPv6 address");

        const auto after = authority.substr (close + 1);
        if (! after.empty())
        {
            if (after.front() != ':')
                reject (url, "text after the IPv6 address");
            hasPort = true;
            portText = after.substr (1);
        }
    }
    else
    {
        const auto colon = authority.find (':');
        result.host = authority.substr (0, colon);
        if (colon != std::string::npos)
        {
            hasPort = true;
            portText = authority.substr (colon + 1);
        }

        if (result.host.empty() || ! std::all_of (result.host.begin(), result.host.end(), isHostNameCharacter))
            reject (url, "bad host");
    }

    result.port = hasPort ? parsePort (url, portText) : (result.secure ? 443 : 80);

    if (rest.empty())
        rest = "/";
    else if (rest.front() == '?')
        rest.insert (0, "/");

    result.target = rest;
    return result;
}

} // namespace tonwick::net::impl

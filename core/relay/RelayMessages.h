#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

/** What the plug-in says to the relay server, written as compact JSON with the keys in
    sorted order and non-ASCII text as raw UTF-8, and how it reads the relay's replies:
    without exceptions for text that is not JSON, so that garbage is simply ignored. */
namespace tonwick::relay
{

/** The stream that a session announces to the relay. */
struct SessionDescription
{
    std::string name;
    std::string pin;
    std::string codec;
    int channels = 2;
    int sampleRate = 48000;
    int bitrateKbps = 0;   // left out of create_session when not above 0
};

std::string makeCreateSessionMessage (const SessionDescription& session, const std::string& sessionToken);

std::string makeResumeSessionMessage (const std::string& sessionToken);

/** Registers a pairing code for a session on its own connection. */
std::string makeRegisterCodeMessage (const std::string& code, const std::string& sessionId,
                                     const std::string& relayUrl);

/** Registers a pairing code on a short-lived pairing connection, naming the LAN server. */
std::string makePairingRegisterCodeMessage (const std::string& code, const std::string& wsUrl);

std::string makeLeaveSessionMessage (const std::string& sessionId);

/** The reply as a JSON document, or nothing when the text is not exactly one JSON value. */
std::optional<nlohmann::json> parseReply (const std::string& text);

/** The reply's `type`, empty when it has none. Throws nlohmann::json::type_error when the
    document is not an object or `type` is not a string. */
std::string replyType (const nlohmann::json& reply);

} // namespace tonwick::relay

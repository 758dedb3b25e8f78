#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

/** The server's messages to LAN listeners, written as compact JSON with the keys in
    sorted order. */
namespace tonwick::signalling
{

/** Sent to each joined listener just before the server ends the session and closes it;
    a fixed text with `type` first. */
inline constexpr char sessionEndedText[] = R"({"type":"session_ended","reason":"stream_stopped"})";

/** One line, no spaces, non-ASCII kept as UTF-8; throws for a string that is not UTF-8. */
std::string writeCompact (const nlohmann::json& message);

std::string makeErrorMessage (const std::string& code, const std::string& message);

std::string makeListenerCountMessage (const std::string& sessionId, int count);

/** `config.bitrate` is present only when bitrateKbps is above 0. */
std::string makeSessionJoinedMessage (const std::string& sessionId, const std::string& name,
                                      const std::string& codec, int channels, int sampleRate,
                                      int bitrateKbps);

} // namespace tonwick::signalling

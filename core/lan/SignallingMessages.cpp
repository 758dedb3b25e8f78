/*
 * Builds the server's JSON texts to LAN listeners: each maker fills an nlohmann::json object and
 * passes it to writeCompact, which dumps it as one line. nlohmann::json objects keep their keys
 * sorted, so the written order follows the key names and not the order written here. That puts
 * `type` last in all three texts built here, e.g. an error reads
 * {"code":…,"message":…,"type":"error"}.
 */
#include "lan/SignallingMessages.h"

#include <nlohmann/json.hpp>

namespace tonwick::signalling
{

using nlohmann::json;

std::string writeCompact (const json& message)
{
    return message.dump (-1, ' ', false, json::error_handler_t::strict);
}

std::string makeErrorMessage (const std::string& code, const std::string& message)
{
    return writeCompact (json { { "type", "error" }, { "message", message }, { "code", code } });
}

std::string makeListenerCountMessage (const std::string& sessionId, int count)
{
    return writeCompact (json { { "type", "listener_count" }, { "sessionId", sessionId }, { "count", count } });
}

std::string makeSessionJoinedMessage (const std::string& sessionId, const std::string& name,
                                      const std::string& codec, int channels, int sampleRate,
                                      int bitrateKbps)
{
    json config { { "codec", codec }, { "channels", channels }, { "sampleRate", sampleRate } };
    // A bitrate of 0 or below leaves the key out: bitrateKbps 0 gives a config with only codec,
    // channels and sampleRate.
    if (bitrateKbps > 0)
        config["bitrate"] = bitrateKbps;

    return writeCompact (json { { "type", "session_joined" },
                                { "sessionId", sessionId },
                                { "name", name },
                                { "config", std::move (config) },
                                { "transmitterPresent", true } });
}

} // namespace tonwick::signalling

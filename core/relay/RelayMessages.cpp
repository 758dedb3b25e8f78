#include "relay/RelayMessages.h"

#include <nlohmann/json.hpp>

namespace tonwick::relay
{

namespace
{
    std::string write (const nlohmann::json& message)
    {
        return message.dump (-1, ' ', false, nlohmann::json::error_handler_t::strict);
    }
}

std::string createSession (const SessionDescription& d)
{
    nlohmann::json message { { "type", "create_session" }, { "name", d.name }, { "pin", d.pin }, { "codec", d.codec },
                             { "channels", d.channels }, { "sampleRate", d.sampleRate }, { "sessionToken", d.token } };
    if (d.bitrateKbps > 0)
        message["bitrate"] = d.bitrateKbps;
    return write (message);
}

std::string resumeSession (const std::string& token)
{
    return write ({ { "type", "resume_session" }, { "sessionToken", token } });
}

std::string registerCode (const std::string& code, const std::string& sessionId, const std::string& relayUrl)
{
    return write ({ { "type", "register_code" }, { "code", code }, { "sessionId", sessionId }, { "relayUrl", relayUrl } });
}

std::string registerCodeWithLanAddress (const std::string& code, const std::string& wsUrl)
{
    return write ({ { "type", "register_code" }, { "code", code }, { "wsUrl", wsUrl } });
}

std::string leaveSession (const std::string& sessionId)
{
    return write ({ { "type", "leave_session" }, { "sessionId", sessionId } });
}

} // namespace tonwick::relay

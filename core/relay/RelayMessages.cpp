/*
 * Builds each outgoing relay message as a JSON object with a type field and the request's values,
 * and serialises it through the signalling module's compact writer. Incoming replies are read into
 * documents whose type the caller can compare.
 */
#include "relay/RelayMessages.h"

#include "lan/SignallingMessages.h"

namespace tonwick::relay
{

using nlohmann::json;
using signalling::writeCompact;

std::string makeCreateSessionMessage (const SessionDescription& session, const std::string& sessionToken)
{
    // Every field except bitrate is always present, even when it is empty.
    json message { { "type", "create_session" },
                   { "sessionToken", sessionToken },
                   { "name", session.name },
                   { "pin", session.pin },
                   { "codec", session.codec },
                   { "channels", session.channels },
                   { "sampleRate", session.sampleRate } };
    if (session.bitrateKbps > 0)
        message["bitrate"] = session.bitrateKbps;
    return writeCompact (message);
}

std::string makeResumeSessionMessage (const std::string& sessionToken)
{
    return writeCompact (json { { "type", "resume_session" }, { "sessionToken", sessionToken } });
}

std::string makeRegisterCodeMessage (const std::string& code, const std::string& sessionId,
                                     const std::string& relayUrl)
{
    return writeCompact (json { { "type", "register_code" },
                                { "code", code },
                                { "sessionId", sessionId },
                                { "relayUrl", relayUrl } });
}

// It shares the register_code type with makeRegisterCodeMessage but carries wsUrl in place of
// sessionId and relayUrl.
std::string makePairingRegisterCodeMessage (const std::string& code, const std::string& wsUrl)
{
    return writeCompact (json { { "type", "register_code" }, { "code", code }, { "wsUrl", wsUrl } });
}

std::string makeLeaveSessionMessage (const std::string& sessionId)
{
    return writeCompact (json { { "type", "leave_session" }, { "sessionId", sessionId } });
}

std::optional<json> parseReply (const std::string& text)
{
    // The null callback and the false flag make parse return a discarded value on invalid text
    // instead of throwing; the next line checks for that value.
    auto document = json::parse (text, nullptr, false);
    if (document.is_discarded())
        return std::nullopt;
    return document;
}

std::string replyType (const json& reply)
{
    return reply.value ("type", std::string());
}

} // namespace tonwick::relay

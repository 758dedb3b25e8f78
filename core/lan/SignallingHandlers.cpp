// The listeners' JSON messages, handled on the socket threads of the connection they
// arrived on.
#include "lan/EmbeddedServerSharedCore.h"

#include "lan/Sha256.h"
#include "lan/SignallingMessages.h"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include <optional>

namespace tonwick
{

using nlohmann::json;

// Parses the text, reads its `type` and dispatches to one handler. Malformed JSON, or a missing or
// non-string type, gets a PARSE_ERROR reply.
void EmbeddedServer::SharedCore::handleMessage (const std::string& clientId, const std::string& text)
{
    json message;
    try
    {
        // No parser callback, exceptions enabled and comments rejected, so every parse failure
        // arrives as the exception caught below.
        message = json::parse (text, nullptr, true, false);
    }
    catch (const json::exception&)
    {
        sendError (clientId, "Invalid JSON", "PARSE_ERROR");
        return;
    }

    std::string type;
    try
    {
        // at throws when the member is missing and get throws when it is not a string, so both end
        // in "Missing type".
        type = message.at ("type").get<std::string>();
    }
    catch (const json::exception&)
    {
        sendError (clientId, "Missing type", "PARSE_ERROR");
        return;
    }

    if (type == "join_session")
        handleJoinSession (clientId, message);
    else if (type == "leave_session")
        handleLeaveSession (clientId);
    else if (type == "sdp_offer")
        forwardSdpOffer (clientId, message);
    else if (type == "sdp_answer")
        forwardSdpAnswer (clientId, message);
    else if (type == "ice_candidate")
        forwardIceCandidate (clientId, message);
    else if (type == "create_session")
        sendError (clientId, "Session is hosted by the plugin; use join_session", "NOT_SUPPORTED");
    else
        sendError (clientId, "Unknown message type", "UNKNOWN_TYPE");
}

void EmbeddedServer::SharedCore::handleJoinSession (const std::string& clientId, const json& message)
{
    std::string requestedSessionId, offeredPin;
    try
    {
        // Both members must be present and be strings. An empty pin is allowed.
        requestedSessionId = message.at ("sessionId").get<std::string>();
        offeredPin = message.at ("pin").get<std::string>();
    }
    catch (const json::exception&)
    {
        sendError (clientId, "Missing sessionId or pin", "PARSE_ERROR");
        return;
    }

    // The offered PIN is hashed before the lock is taken, and only hashes are compared.
    const std::string offeredPinHash = sha256Hex (offeredPin);

    std::string joinedMessage, refusalMessage;
    SocketPtr refusedSocket;
    {
        std::lock_guard<std::mutex> lock (mutex);

        // The refusal only records the socket and text under the lock. The send happens after the
        // lock is released.
        const auto refuse = [&] (const char* code, const char* text) {
            if (const auto entry = clients.find (clientId); entry != clients.end())
                refusedSocket = entry->second.socket;
            refusalMessage = signalling::makeErrorMessage (code, text);
        };

        if (! configured)
            refuse ("NOT_FOUND", "Session not configured yet");
        else if (requestedSessionId != sessionId && requestedSessionId != "default")
            refuse ("NOT_FOUND", "Session not found");
        else if (! pinAccepted (offeredPinHash))
            refuse ("UNAUTHORIZED", "Invalid PIN");
        else
        {
            const auto entry = clients.find (clientId);
            if (entry == clients.end())
                return;   // the connection closed meanwhile

            entry->second.joined = true;
            joinedClientIds.insert (clientId);
            rebuildListenerList();
            joinedMessage = signalling::makeSessionJoinedMessage (sessionId, name, codec, channels, sampleRate, bitrateKbps);
        }
    }

    // A refused connection stays open and unjoined, and may send join_session again.
    if (! refusalMessage.empty())
    {
        if (refusedSocket != nullptr)
        {
            try
            {
                refusedSocket->send (refusalMessage);
            }
            catch (const std::exception&)
            {
            }
        }
        return;
    }

    // The joined message goes to the joiner before the count report to every client.
    sendToClient (clientId, joinedMessage);
    reportListenerCount (true);
}

bool EmbeddedServer::SharedCore::pinAccepted (const std::string& offeredPinHash) const
{
    // Without a PIN the session is open to every listener on the network.
    if (pin.empty())
        return true;

    // CRYPTO_memcmp takes time independent of the bytes compared. The size check comes first
    // because it reads pinHash.size() bytes from both.
    return offeredPinHash.size() == pinHash.size()
           && CRYPTO_memcmp (offeredPinHash.data(), pinHash.data(), pinHash.size()) == 0;
}

void EmbeddedServer::SharedCore::handleLeaveSession (const std::string& clientId)
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        // A leave from a connection that had not joined still rebuilds the list and reports the
        // count.
        joinedClientIds.erase (clientId);
        if (const auto entry = clients.find (clientId); entry != clients.end())
            entry->second.joined = false;

        rebuildListenerList();
    }

    reportListenerCount (true);
}

void EmbeddedServer::SharedCore::forwardSdpOffer (const std::string& clientId, const json& message)
{
    // Only offers may name one recipient through targetClientId.
    forwardSignal (clientId, "sdp_offer", message, { "sessionId", "sdp" }, true);
}

void EmbeddedServer::SharedCore::forwardSdpAnswer (const std::string& clientId, const json& message)
{
    forwardSignal (clientId, "sdp_answer", message, { "sessionId", "sdp" }, false);
}

void EmbeddedServer::SharedCore::forwardIceCandidate (const std::string& clientId, const json& message)
{
    forwardSignal (clientId, "ice_candidate", message, { "sessionId", "candidate", "mid" }, false);
}

void EmbeddedServer::SharedCore::forwardSignal (const std::string& clientId, const std::string& type,
                                                const json& message, std::initializer_list<const char*> members,
                                                bool mayNameTarget)
{
    // fromClientId comes from the connection's own id, never from the message.
    json forwarded { { "type", type }, { "fromClientId", clientId } };
    try
    {
        for (const char* member : members)
            forwarded[member] = message.at (member).get<std::string>();
    }
    catch (const json::exception&)
    {
        return;   // incomplete signalling is dropped without a reply
    }
    const std::string text = signalling::writeCompact (forwarded);

    // An offer may name its one recipient; everything else goes to every other listener.
    std::optional<std::string> target;
    if (mayNameTarget)
        if (const auto named = message.find ("targetClientId"); named != message.end() && named->is_string())
            target = named->get<std::string>();

    std::vector<std::string> recipients;
    if (target.has_value())
    {
        // The named id is used as given. sendToClient drops the message when no open connection
        // has that id.
        recipients.push_back (*target);
    }
    else
    {
        // Recipients are copied under the lock and sent to after it is released.
        std::lock_guard<std::mutex> lock (mutex);
        for (const auto& id : joinedClientIds)
            if (id != clientId)
                recipients.push_back (id);
    }

    for (const auto& recipient : recipients)
        sendToClient (recipient, text);
}

void EmbeddedServer::SharedCore::sendError (const std::string& clientId, const std::string& message, const std::string& code)
{
    sendToClient (clientId, signalling::makeErrorMessage (code, message));
}

} // namespace tonwick

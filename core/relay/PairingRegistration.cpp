/*
 * Opens a dedicated relay socket and sends a register_code message naming the LAN server once the
 * socket opens. It then blocks the caller until a code_registered reply, an error or the timeout
 * settles the shared one-shot reply.
 */
#include "relay/PairingRegistration.h"

#include "net/OneShotReply.h"
#include "relay/RelayMessages.h"

namespace tonwick::relay
{

std::shared_ptr<net::WebSocket> registerOnPairingSocket (const std::string& relayUrl, const std::string& code,
                                                         const std::string& wsUrl,
                                                         std::chrono::milliseconds timeout)
{
    auto socket = std::make_shared<net::WebSocket>();
    auto reply = net::OneShotReply<bool>::make();

    // Holding the socket only weakly keeps the callback stored inside it from keeping the socket
    // alive.
    socket->onOpen ([weakSocket = std::weak_ptr<net::WebSocket> (socket),
                     message = makePairingRegisterCodeMessage (code, wsUrl)] {
        if (auto opened = weakSocket.lock())
            opened->send (message);
    });

    socket->onMessage ([reply] (net::Message message) {
        const auto* text = std::get_if<std::string> (&message);
        // Binary frames, text that is not JSON and other reply types are ignored, so the wait goes
        // on until the timeout.
        if (text == nullptr)
            return;
        const auto document = parseReply (*text);
        if (document && replyType (*document) == "code_registered")
            reply->answer (true);
    });

    socket->onError ([reply] (std::string error) {
        reply->answerWithError ("Relay: " + error);
    });

    socket->open (relayUrl);

    if (! reply->waitFor (timeout).has_value())
    {
        socket->close();
        return nullptr;
    }
    return socket;
}

} // namespace tonwick::relay

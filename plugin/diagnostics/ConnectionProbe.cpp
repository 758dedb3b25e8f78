/*
 * Opens a throwaway WebSocket and turns its open, error or close callback into a yes-or-no answer,
 * which it waits for up to the time-out.
 */
#include "ConnectionProbe.h"

#include "net/OneShotReply.h"
#include "net/WebSocket.h"

#include <chrono>
#include <memory>

bool testWebSocketConnection (const juce::String& url, int timeoutMs, const std::atomic<bool>* cancelled)
{
    using tonwick::net::OneShotReply;

    if (cancelled != nullptr && cancelled->load())
        return false;

    auto socket = std::make_shared<tonwick::net::WebSocket>();
    // Each callback holds its own share of the reply, so an answer that arrives after the wait has
    // ended still has a live target.
    auto reply = OneShotReply<bool>::make();

    socket->onOpen ([reply] { reply->answer (true); });
    socket->onError ([reply] (std::string) { reply->answer (false); });
    socket->onClosed ([reply] { reply->answer (false); });

    try
    {
        socket->open (url.toStdString());
    }
    catch (const std::exception&)
    {
        return false;
    }

    // A wait that times out or is cancelled yields no value, and that counts as not opened.
    const auto opened = reply->waitFor (std::chrono::milliseconds (timeoutMs), cancelled).value_or (false);

    try
    {
        socket->close();
    }
    catch (...)
    {
    }
    // Destroying the socket disarms it: no callback of it runs after this returns.
    socket.reset();
    return opened;
}

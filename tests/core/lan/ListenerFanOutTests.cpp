// The fan-out's per-listener rule, with sockets whose waiting bytes the test sets exactly.
#include "lan/ListenerFanOut.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace
{
struct FakeSocket
{
    bool open = true;
    std::size_t buffered = 0;
    bool sendThrows = false;
    int received = 0;

    bool isOpen() const { return open; }
    std::size_t bufferedAmount() const { return buffered; }
    bool send (int)
    {
        if (sendThrows)
            throw std::runtime_error ("not open");
        ++received;
        return true;
    }
};

std::shared_ptr<FakeSocket> socketWith (std::size_t buffered, bool open = true, bool sendThrows = false)
{
    auto s = std::make_shared<FakeSocket>();
    s->buffered = buffered;
    s->open = open;
    s->sendThrows = sendThrows;
    return s;
}
} // namespace

// The limit is inclusive: 262144 waiting still gets the message and 262145 does not. `10u << 20`
// is 10485760 bytes, far past the limit. A closed socket gets nothing even with 0 waiting.
TEST (ListenerFanOut, SendsOnlyToOpenListenersWithAtMost262144BytesWaiting)
{
    const struct
    {
        const char* what;
        std::size_t buffered;
        bool open;
        int expected;
    } cases[] = {
        { "idle", 0, true, 1 },
        { "exactly 262144 waiting", 262144, true, 1 },
        { "262145 waiting", 262145, true, 0 },
        { "far behind", 10u << 20, true, 0 },
        { "closed", 0, false, 0 },
    };

    std::vector<std::shared_ptr<FakeSocket>> sockets;
    for (const auto& c : cases)
        sockets.push_back (socketWith (c.buffered, c.open));

    // The 300 is only the payload handed to send(int); FakeSocket ignores its value.
    tonwick::sendToListeners (sockets, 300);

    for (size_t i = 0; i < sockets.size(); ++i)
        EXPECT_EQ (sockets[i]->received, cases[i].expected) << cases[i].what;
}

TEST (ListenerFanOut, AFailingSendDoesNotStopTheOthers)
{
    std::vector<std::shared_ptr<FakeSocket>> sockets { socketWith (0), socketWith (0, true, true), socketWith (0) };

    // The middle socket throws from send. The fan-out must absorb that and still reach the third
    // socket.
    EXPECT_NO_THROW (tonwick::sendToListeners (sockets, 1));

    EXPECT_EQ (sockets[0]->received, 1);
    EXPECT_EQ (sockets[2]->received, 1);
}

TEST (ListenerFanOut, AListenerThatCatchesUpReceivesTheNextMessage)
{
    std::vector<std::shared_ptr<FakeSocket>> sockets { socketWith (262145) };

    tonwick::sendToListeners (sockets, 1);
    // The first call skipped the socket at 262145 waiting. Dropping to 1000 puts it back under the
    // limit, so only the second call sends.
    sockets[0]->buffered = 1000;
    tonwick::sendToListeners (sockets, 1);

    EXPECT_EQ (sockets[0]->received, 1);   // the missed message is not kept for it
}

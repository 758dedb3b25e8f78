// The answer a thread waits for from a socket's callbacks, given from other threads as the
// callbacks give it.
#include "net/OneShotReply.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using tonwick::net::OneShotReply;
using namespace std::chrono_literals;

namespace
{
using Reply = OneShotReply<std::string>;

/** Runs `answerer` on a thread of its own, as a socket's callback runs, and joins it. */
class AnsweringThread
{
public:
    // The lambda owns its own copy of the shared pointer, so the reply lives until the answerer is
    // done even after the test drops its copy.
    template <typename Answerer>
    AnsweringThread (std::shared_ptr<Reply> reply, Answerer answerer)
        : thread ([reply = std::move (reply), answerer] { answerer (*reply); })
    {
    }
    // Joining in the destructor ends each loop pass only after the answerer has finished, so its
    // checks fail within that case's trace.
    ~AnsweringThread() { thread.join(); }

private:
    std::thread thread;
};
} // namespace

// In each case the waiter gets whatever was given first, either the value or a thrown
// runtime_error carrying the error text. Any later answer returns false and changes nothing.
TEST (OneShotReply, TheFirstAnswerFromAnotherThreadIsTheOneTheWaiterGets)
{
    struct Case
    {
        const char* what;
        void (*answerer) (Reply&);
        const char* value;
        const char* error;
    };
    const Case cases[] = {
        { "a value", [] (Reply& r) { EXPECT_TRUE (r.answer ("s-1")); }, "s-1", nullptr },
        { "an empty value", [] (Reply& r) { EXPECT_TRUE (r.answer ("")); }, "", nullptr },
        { "a failure", [] (Reply& r) { EXPECT_TRUE (r.answerWithError ("Relay: refused")); }, nullptr, "Relay: refused" },
        { "a value, then a failure",
          [] (Reply& r) {
              EXPECT_TRUE (r.answer ("s-2"));
              EXPECT_FALSE (r.answerWithError ("too late"));
          },
          "s-2", nullptr },
        { "a failure, then a value",
          [] (Reply& r) {
              EXPECT_TRUE (r.answerWithError ("first"));
              EXPECT_FALSE (r.answer ("too late"));
          },
          nullptr, "first" },
        { "a claim, then a value",
          [] (Reply& r) {
              // claim() reserves the single answer: a second claim fails, and settle() then
              // supplies the value the waiter receives.
              ASSERT_TRUE (r.claim());
              EXPECT_FALSE (r.claim());
              r.settle ("s-3");
          },
          "s-3", nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto reply = Reply::make();
        AnsweringThread answering (reply, c.answerer);
        // A null `error` marks the value cases; otherwise waitFor must throw, and what() must
        // equal the first error given.
        if (c.error != nullptr)
        {
            try
            {
                reply->waitFor (10s);
                ADD_FAILURE() << "no failure thrown";
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_STREQ (e.what(), c.error);
            }
        }
        else
        {
            // The 10 s is only a ceiling, since the answer is normally already given or arrives at
            // once.
            EXPECT_EQ (reply->waitFor (10s), std::optional<std::string> (c.value));
        }
    }
}

TEST (OneShotReply, WithoutAnAnswerTheWaitEndsEmptyAtTheTimeLimit)
{
    auto reply = Reply::make();
    // Nothing answers, so the 30 ms limit ends the wait with nullopt rather than a throw.
    EXPECT_EQ (reply->waitFor (30ms), std::nullopt);
}

TEST (OneShotReply, ACancelledWaitEndsEmptyLongBeforeItsTimeLimit)
{
    auto reply = Reply::make();
    std::atomic<bool> cancelled { false };
    // The flag is set after 20 ms. The 30 s bound only catches a wait that ignored the flag and
    // ran to its 60 s limit.
    std::thread canceller ([&cancelled] {
        std::this_thread::sleep_for (20ms);
        cancelled = true;
    });
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ (reply->waitFor (60s, &cancelled), std::nullopt);
    canceller.join();
    EXPECT_LT (std::chrono::steady_clock::now() - began, 30s) << "the wait ran to its limit";
}

TEST (OneShotReply, AnAnswerThatIsAlreadyThereWhenTheWaitIsCancelledIsTaken)
{
    // The relay's answer and a stop can come within one poll of the cancel flag: the answer wins.
    std::atomic<bool> cancelled { true };

    auto answered = Reply::make();
    ASSERT_TRUE (answered->answer ("s-1"));
    EXPECT_TRUE (answered->hasAnswer());
    // The cancel flag is already true before each wait. An answer present beforehand is still
    // returned, or thrown when it is an error; only the unanswered reply gives nullopt.
    EXPECT_EQ (answered->waitFor (60s, &cancelled), std::optional<std::string> ("s-1"));

    auto failed = Reply::make();
    ASSERT_TRUE (failed->answerWithError ("Relay: refused"));
    EXPECT_THROW (failed->waitFor (60s, &cancelled), std::runtime_error);

    auto unanswered = Reply::make();
    EXPECT_FALSE (unanswered->hasAnswer());
    EXPECT_EQ (unanswered->waitFor (60s, &cancelled), std::nullopt);
}

TEST (OneShotReply, AnAnswerAfterTheWaiterHasGoneIsHarmless)
{
    auto reply = Reply::make();
    // The waiter times out after 1 ms, then the only strong reference moves into the thread. Both
    // late answers must run with no waiter, and once the thread is joined the reply is freed.
    EXPECT_EQ (reply->waitFor (1ms), std::nullopt);
    std::weak_ptr<Reply> held = reply;
    {
        AnsweringThread late (std::move (reply), [] (Reply& r) {
            EXPECT_TRUE (r.answerWithError ("late"));
            EXPECT_FALSE (r.answer ("later"));
        });
    }
    EXPECT_TRUE (held.expired()) << "the last holder let it go";
}

// The server's message texts, the PIN digest and the session and client ids.
#include "lan/Sha256.h"
#include "lan/SignallingMessages.h"
#include "lan/UuidLikeId.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <thread>
#include <vector>

namespace signalling = tonwick::signalling;

// The size check pins the exact byte count, so an added space or a moved key fails here even if
// the text looks alike.
TEST (SignallingMessages, SessionEndedIsTheFixedFiftyByteTextWithTypeFirst)
{
    EXPECT_EQ (std::string (signalling::sessionEndedText), R"({"type":"session_ended","reason":"stream_stopped"})");
    EXPECT_EQ (std::string (signalling::sessionEndedText).size(), 50u);
}

// Every builder writes JSON with no spaces and with keys in alphabetical order at each level,
// including inside config.
TEST (SignallingMessages, AreCompactWithSortedKeys)
{
    const std::string id = "00000000-0000-4000-8000-000000000007";

    // The two cases without bitrate show that a bitrate of 0 or -5 leaves the key out of config
    // rather than writing it.
    const struct
    {
        const char* what;
        std::string text, expected;
    } cases[] = {
        { "error", signalling::makeErrorMessage ("UNKNOWN_TYPE", "Unknown message type"),
          R"({"code":"UNKNOWN_TYPE","message":"Unknown message type","type":"error"})" },
        { "listener count", signalling::makeListenerCountMessage (id, 3),
          R"({"count":3,"sessionId":"00000000-0000-4000-8000-000000000007","type":"listener_count"})" },
        { "joined with bitrate", signalling::makeSessionJoinedMessage (id, "Live", "opus_256", 2, 48000, 256),
          R"({"config":{"bitrate":256,"channels":2,"codec":"opus_256","sampleRate":48000},"name":"Live",)"
          R"("sessionId":"00000000-0000-4000-8000-000000000007","transmitterPresent":true,"type":"session_joined"})" },
        { "joined without bitrate", signalling::makeSessionJoinedMessage (id, "Live", "pcm", 6, 96000, 0),
          R"({"config":{"channels":6,"codec":"pcm","sampleRate":96000},"name":"Live",)"
          R"("sessionId":"00000000-0000-4000-8000-000000000007","transmitterPresent":true,"type":"session_joined"})" },
        // Non-ASCII stays UTF-8; only what JSON requires is escaped.
        { "name to escape", signalling::makeSessionJoinedMessage (id, "St\xc3\xbc" "dio \"A\"\\\n\x01", "pcm", 1, 44100, -5),
          "{\"config\":{\"channels\":1,\"codec\":\"pcm\",\"sampleRate\":44100},\"name\":\"St\xc3\xbc"
          "dio \\\"A\\\"\\\\\\n\\u0001\",\"sessionId\":\"00000000-0000-4000-8000-000000000007\","
          "\"transmitterPresent\":true,\"type\":\"session_joined\"}" },
    };

    for (const auto& c : cases)
    {
        // Puts the case's name into any failure from the comparison below.
        SCOPED_TRACE (c.what);
        EXPECT_EQ (c.text, c.expected);
    }
}

TEST (SignallingMessages, TextThatIsNotUtf8CannotBeWritten)
{
    // Byte 0xff cannot occur in UTF-8, so nlohmann::json throws type_error when it dumps the name,
    // and the builder lets that exception out.
    EXPECT_THROW (signalling::makeSessionJoinedMessage ("id", "bad \xff name", "pcm", 2, 48000, 0), nlohmann::json::type_error);
}

// The cases cover the empty input and a NUL kept by the explicit length 3. They also cover
// multi-byte UTF-8 and a million-byte input that spans many 64-byte blocks.
TEST (Sha256Hex, MatchesKnownDigests)
{
    const struct
    {
        std::string input, digest;
    } cases[] = {
        { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "1234", "03ac674216f3e15c761ee1a5e255f067953623c8b388b4459e13f978d7c846f4" },
        { std::string ("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138" },
        { "St\xc3\xbc" "dio", "0589590e657d189721f7213fea1637b3d6b32757f6f2b3fac76edf30f7bb8be6" },
        { std::string (1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (tonwick::sha256Hex (c.input), c.digest) << c.input.size() << " bytes";
}

TEST (UuidLikeId, EveryIdIsUniqueAndWellFormedAcrossThreads)
{
    // Eight threads make 2000 ids each at the same time. The set must end with 16000 entries, so
    // no id was returned twice on any thread.
    constexpr int threadCount = 8, idsPerThread = 2000;
    std::vector<std::vector<std::string>> made (threadCount);
    {
        std::vector<std::thread> threads;
        // Each thread fills only its own vector, so no lock is needed. Joining before the checks
        // makes every write visible to this thread.
        for (auto& ids : made)
            threads.emplace_back ([&ids] {
                for (int i = 0; i < idsPerThread; ++i)
                    ids.push_back (tonwick::makeUuidLikeId());
            });
        for (auto& t : threads)
            t.join();
    }

    std::set<std::string> unique;
    for (const auto& ids : made)
        for (const auto& id : ids)
        {
            // MatchesRegex matches the whole string: the fixed prefix, then exactly twelve
            // lowercase hex digits.
            ASSERT_THAT (id, testing::MatchesRegex ("00000000-0000-4000-8000-[0-9a-f]{12}"));
            unique.insert (id);
        }
    EXPECT_EQ (unique.size(), (size_t) threadCount * idsPerThread);
}

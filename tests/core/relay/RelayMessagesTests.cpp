/*
 * Checks the JSON text the relay messages are built into and how replies are read. Built messages
 * are compact with keys sorted by byte order; a bitrate goes in only when it is above zero; text
 * is written as raw UTF-8 with only JSON's required escapes, and invalid UTF-8 throws. Replies
 * must be one whole JSON document, and replyType reads "type" exactly as written.
 */
#include "relay/RelayMessages.h"

#include <gtest/gtest.h>

namespace tonwick::relay
{
namespace
{

SessionDescription stereoOpus()
{
    // The aggregate is filled in declaration order; the expected text at the next test shows each
    // value landing in name, pin, codec, channels, sampleRate and bitrate.
    return { "Main Mix", "", "opus_128", 2, 48000, 128 };
}

TEST (RelayMessages, AreCompactWithTheirKeysInByteOrder)
{
    EXPECT_EQ (makeCreateSessionMessage (stereoOpus(), "0123456789abcdef0123456789abcdef"),
               R"({"bitrate":128,"channels":2,"codec":"opus_128","name":"Main Mix","pin":"","sampleRate":48000,)"
               R"("sessionToken":"0123456789abcdef0123456789abcdef","type":"create_session"})");
    EXPECT_EQ (makeResumeSessionMessage ("t0"), R"({"sessionToken":"t0","type":"resume_session"})");
    EXPECT_EQ (makeRegisterCodeMessage ("004217", "s-1", "wss://relay.harrowbend.example/ws"),
               R"({"code":"004217","relayUrl":"wss://relay.harrowbend.example/ws","sessionId":"s-1","type":"register_code"})");
    // The pairing variant carries "wsUrl" where the session variant carries "relayUrl", and no
    // sessionId.
    EXPECT_EQ (makePairingRegisterCodeMessage ("999999", "ws://127.0.0.2:52311/ws"),
               R"({"code":"999999","type":"register_code","wsUrl":"ws://127.0.0.2:52311/ws"})");
    EXPECT_EQ (makeLeaveSessionMessage ("s-1"), R"({"sessionId":"s-1","type":"leave_session"})");
}

TEST (RelayMessages, CreateSessionCarriesABitrateOnlyAboveZero)
{
    // Zero and a negative bitrate both drop the "bitrate" key entirely rather than writing a
    // non-positive value.
    for (const int kilobits : { 0, -5 })
    {
        auto pcm = stereoOpus();
        pcm.codec = "pcm";
        pcm.bitrateKbps = kilobits;
        EXPECT_EQ (makeCreateSessionMessage (pcm, "t"),
                   R"({"channels":2,"codec":"pcm","name":"Main Mix","pin":"","sampleRate":48000,"sessionToken":"t","type":"create_session"})")
            << kilobits;
    }

    auto lowest = stereoOpus();
    lowest.bitrateKbps = 1;
    // One kilobit is the smallest value that is written.
    EXPECT_NE (makeCreateSessionMessage (lowest, "t").find (R"("bitrate":1,)"), std::string::npos);
}

TEST (RelayMessages, WriteTextAsRawUtf8AndEscapeOnlyWhatJsonNeeds)
{
    auto named = stereoOpus();
    named.name = "Caf\xc3\xa9 \xe2\x99\xab \"Live\" \\ 1";
    const auto text = makeCreateSessionMessage (named, "t");
    // The é and ♫ bytes must appear unescaped, while the quotes and the backslash are escaped.
    EXPECT_NE (text.find (R"("name":"Caf)" "\xc3\xa9 \xe2\x99\xab" R"( \"Live\" \\ 1")"), std::string::npos) << text;

    // Text that is not UTF-8 is refused rather than sent half-escaped.
    named.name = "bad \xff byte";
    // nlohmann::json throws type_error when dumping a string that is not valid UTF-8.
    EXPECT_THROW (makeCreateSessionMessage (named, "t"), nlohmann::json::type_error);
}

TEST (RelayMessages, RepliesThatAreNotJsonAreNoDocument)
{
    // Empty text, truncated objects, trailing text and comments all yield an empty optional rather
    // than a partial document.
    for (const char* text : { "", "not json", "{\"type\":\"session_created\"", "{\"type\":\"x\"} trailing",
                              "{/* note */\"type\":\"x\"}" })
        EXPECT_FALSE (parseReply (text).has_value()) << text;
}

TEST (RelayMessages, ReplyTypeIsReadWholeWithEmptyAsDefaultAndWrongTypesThrow)
{
    EXPECT_EQ (replyType (*parseReply (R"({"type":"session_created","sessionId":"x"})")), "session_created");
    // No trimming or case folding: the padded, capitalised value comes back unchanged.
    EXPECT_EQ (replyType (*parseReply (R"({"type":" Session_Created "})")), " Session_Created ");
    EXPECT_EQ (replyType (*parseReply (R"({"sessionId":"x"})")), "");

    // A non-string "type", or a document that is not an object, throws instead of falling back to
    // the empty default.
    for (const char* text : { R"({"type":1})", R"({"type":null})", R"(["session_created"])", R"("session_created")", "42" })
        EXPECT_THROW (replyType (*parseReply (text)), nlohmann::json::type_error) << text;
}

} // namespace
} // namespace tonwick::relay

#pragma once

#include <string>

namespace tonwick::relay
{

/** What create_session tells the relay about a stream. */
struct SessionDescription
{
    std::string name;
    std::string pin;
    std::string codec;
    int channels = 2;
    int sampleRate = 48000;
    int bitrateKbps = 0;   // left out of the message when 0 or less
    std::string token;
};

std::string createSession (const SessionDescription& description);
std::string resumeSession (const std::string& token);
std::string registerCode (const std::string& code, const std::string& sessionId, const std::string& relayUrl);
std::string registerCodeWithLanAddress (const std::string& code, const std::string& wsUrl);
std::string leaveSession (const std::string& sessionId);

} // namespace tonwick::relay

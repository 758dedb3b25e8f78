// The diagnostic-information text of a remote stream, with a relay session on the test relay
// that TONWICK_RELAY_URL names, as the editor starts it.
#include "DiagnosticInfoText.h"
#include "EditorTestSupport.h"
#include "RelayTestSupport.h"

namespace tonwick::test
{
namespace
{
class RemoteStreamText : public RemoteStreamTest
{
};

TEST_F (RemoteStreamText, RelayLinesComeWithTheSession)
{
    prepare();
    const ScopedRelayUrl relayInUse (relay.url());
    startRemote();
    ASSERT_TRUE (waitForState (StreamState::streaming)) << processor->getStatusText();
    const auto sessionId = controller().getSessionId();
    ASSERT_TRUE (sessionId.isNotEmpty());

    const auto lines = juce::StringArray::fromTokens (buildDiagnosticInfoText (*processor), "\n", "");
    ASSERT_EQ (lines.size(), 13);
    EXPECT_EQ (lines[7], "State: Streaming");
    EXPECT_EQ (lines[9], "Relay URL: " + juce::String (relay.url()));
    EXPECT_EQ (lines[10], "Session ID: " + sessionId);
    EXPECT_EQ (lines[11], "PIN: Not set");

    controller().requestStop();
    EXPECT_EQ (juce::StringArray::fromTokens (buildDiagnosticInfoText (*processor), "\n", "").size(), 11)
        << "no relay lines once the session has ended";
}
} // namespace
} // namespace tonwick::test

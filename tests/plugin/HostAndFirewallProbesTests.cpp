// The host's name, and the Windows Firewall probes over a stand-in firewall with its
// profiles and rules; and the seam that puts stand-ins in place of the platform's backends.
#include "FakePlatform.h"
#include "HostName.h"
#include "NetworkProbes.h"

#include <gtest/gtest.h>

using namespace tonwick::test;
using platform::FirewallRuleAction;
using platform::FirewallRuleDirection;

namespace
{
// ---------------------------------------------------------------------------------------
// The stand-ins' seam

TEST (ScopedBackend, NestedStandInsAreRestoredInTurn)
{
    // A scoped walk puts its adapter list in place, and findLocalIPv4Address reads from it;
    // destroying the inner one must bring back the outer list, not the system's.
    const platform::ScopedAdapterWalk outer (fixedAdapters (std::vector { adapter ("a", true, { "10.0.0.1" }) }));
    {
        const platform::ScopedAdapterWalk inner (fixedAdapters (std::vector { adapter ("b", true, { "10.0.0.2" }) }));
        EXPECT_EQ (findLocalIPv4Address(), "10.0.0.2");
    }
    EXPECT_EQ (findLocalIPv4Address(), "10.0.0.1");
}

// ---------------------------------------------------------------------------------------
// Host name

TEST (HostName, ShortNamesByHostType)
{
    using Type = juce::PluginHostType;
    // The first group maps JUCE host types to short names; the rest fall back to JUCE's own
    // description, with UnknownHost giving "Unknown".
    const std::vector<std::pair<Type::HostType, const char*>> cases {
        { Type::AbletonLive6, "Ableton Live" },       { Type::AbletonLive11, "Ableton Live" },
        { Type::AbletonLiveGeneric, "Ableton Live" }, { Type::AppleGarageBand, "GarageBand" },
        { Type::AppleLogic, "Logic Pro" },            { Type::AppleMainStage, "MainStage" },
        { Type::AvidProTools, "Pro Tools" },          { Type::BitwigStudio, "Bitwig Studio" },
        { Type::DaVinciResolve, "DaVinci Resolve" },  { Type::DigitalPerformer, "Digital Performer" },
        { Type::FruityLoops, "FL Studio" },           { Type::Reaper, "REAPER" },
        { Type::SteinbergCubase4, "Cubase" },         { Type::SteinbergCubase5Bridged, "Cubase" },
        { Type::SteinbergCubaseGeneric, "Cubase" },   { Type::SteinbergNuendo3, "Nuendo" },
        { Type::SteinbergNuendoGeneric, "Nuendo" },   { Type::StudioOne, "Studio One" },
        // Without a short name: JUCE's own description.
        { Type::Ardour, "Ardour" },                   { Type::SteinbergWavelab8, "Steinberg Wavelab 8" },
        { Type::AdobeAudition, "Adobe Audition" },    { Type::UnknownHost, "Unknown" },
    };
    for (const auto& [type, name] : cases)
    {
        juce::PluginHostType host;
        // Setting type directly tests the mapping without running inside any real host.
        host.type = type;
        EXPECT_EQ (shortHostName (host), name) << "host type " << (int) type;
    }
}

TEST (HostName, AHostThatJuceCannotIdentifyIsUnknown)
{
    // This test program is no DAW that JUCE knows.
    EXPECT_EQ (detectHostName(), "Unknown");
}

// ---------------------------------------------------------------------------------------
// Windows Firewall

class FirewallProbes : public ::testing::Test
{
protected:
    // Declared before installed, so the fake exists when the scoped firewall puts it in place, and
    // it is removed again when each test ends.
    std::shared_ptr<FakeFirewall> firewall = std::make_shared<FakeFirewall>();
    platform::ScopedFirewall installed { firewall };
};

TEST_F (FirewallProbes, ProfileNameIsTheFirstSetBit)
{
    // Each probe needs COM on the calling thread; without it the fake's openPolicy returns
    // nullptr.
    const platform::ScopedComInitialisation com;
    // The name comes from the lowest set bit: 1 Domain, 2 Private, 4 Public; 6 gives Private, 7
    // gives Domain, and 0 or 8 give Unknown.
    for (const auto& [types, name] : std::vector<std::pair<long, const char*>> {
             { 0, "Unknown" }, { 1, "Domain" }, { 2, "Private" }, { 4, "Public" },
             { 5, "Domain" }, { 6, "Private" }, { 7, "Domain" }, { 8, "Unknown" } })
    {
        firewall->profileTypes = types;
        EXPECT_EQ (getFirewallProfileTypes(), types);
        EXPECT_EQ (getFirewallProfileName(), name) << "profile types " << types;
    }
}

TEST_F (FirewallProbes, EnabledIsAskedWithTheWholeProfileMask)
{
    const platform::ScopedComInitialisation com;
    // 6 is Private plus Public; both queries must pass that whole mask, not one bit of it.
    firewall->profileTypes = 6;
    firewall->enabled = true;
    EXPECT_TRUE (isFirewallEnabled());
    firewall->enabled = false;
    EXPECT_FALSE (isFirewallEnabled());
    EXPECT_EQ (firewall->enabledQueriesSoFar(), (std::vector<long> { 6, 6 }));
}

TEST_F (FirewallProbes, WithoutComOrServiceEveryQueryGivesItsFailureValue)
{
    firewall->profileTypes = 4;
    firewall->enabled = true;
    firewall->rules = { inboundRule ("C:\\daw.exe", FirewallRuleAction::allow) };

    // The failure values: profile mask 0, name "Unknown", not enabled, rule state 0.
    const auto expectFailureValues = [] {
        EXPECT_EQ (getFirewallProfileTypes(), 0);
        EXPECT_EQ (getFirewallProfileName(), "Unknown");
        EXPECT_FALSE (isFirewallEnabled());
        EXPECT_EQ (getFirewallRuleState ("C:\\daw.exe"), 0);
    };

    // COM never initialised on this thread.
    expectFailureValues();

    // Now COM succeeds but the service is down, and openPolicy still returns nullptr.
    firewall->serviceRunning = false;
    const platform::ScopedComInitialisation com;
    ASSERT_TRUE (com.succeeded());
    expectFailureValues();
}

TEST_F (FirewallProbes, EveryComInitialisationThatSucceededIsBalanced)
{
    {
        // The outer initialisation gets ok and the inner alreadyInitialised; both count as
        // succeeded and each is balanced by one uninitialisation, two in all.
        const platform::ScopedComInitialisation outer;
        {
            const platform::ScopedComInitialisation inner;   // COM already up: one more reference
            EXPECT_TRUE (inner.succeeded());
            EXPECT_EQ (firewall->comDepthHere(), 2);
        }
        EXPECT_EQ (firewall->comDepthHere(), 1) << "COM that was up before stays up";
    }
    EXPECT_EQ (firewall->comDepthHere(), 0);
    EXPECT_EQ (firewall->uninitialisationsSoFar(), 2);

    // With COM unavailable the initialisation fails, and the count of uninitialisations must stay
    // at two.
    firewall->comAvailable = false;
    {
        const platform::ScopedComInitialisation failed;
        EXPECT_FALSE (failed.succeeded());
    }
    EXPECT_EQ (firewall->uninitialisationsSoFar(), 2) << "a failed initialisation is not undone";
}

// A rule case: its description, the firewall's rules, and the expected state, where 1 is allowed,
// -1 blocked and 0 no rule that counts.
struct RuleCase
{
    const char* what;
    std::vector<platform::FirewallRule> rules;
    int state;
};

constexpr auto daw = "C:\\Program Files\\REAPER (x64)\\reaper.exe";

TEST_F (FirewallProbes, RuleStateOfTheHostProgram)
{
    using A = FirewallRuleAction;
    const platform::FirewallRule outboundBlock { FirewallRuleDirection::outbound, juce::String (daw), true, A::block };
    const platform::FirewallRule unnamedBlock { FirewallRuleDirection::inbound, std::nullopt, true, A::block };
    const platform::FirewallRule unknownDirection { FirewallRuleDirection::unknown, juce::String (daw), true, A::allow };

    // Only enabled inbound rules with allow or block whose program equals the whole path, ignoring
    // letter case, count; any such block gives -1 whatever its position, and paths are compared as
    // written, without expanding variables.
    const std::vector<RuleCase> cases {
        { "no rules", {}, 0 },
        { "allow", { inboundRule (daw, A::allow) }, 1 },
        { "block", { inboundRule (daw, A::block) }, -1 },
        { "allow then block", { inboundRule (daw, A::allow), inboundRule (daw, A::block) }, -1 },
        { "block then allows", { inboundRule (daw, A::block), inboundRule (daw, A::allow), inboundRule (daw, A::allow) }, -1 },
        { "disabled block, enabled allow", { inboundRule (daw, A::block, false), inboundRule (daw, A::allow) }, 1 },
        { "disabled allow", { inboundRule (daw, A::allow, false) }, 0 },
        { "outbound block is ignored", { outboundBlock, inboundRule (daw, A::allow) }, 1 },
        { "outbound only", { outboundBlock }, 0 },
        { "direction unknown", { unknownDirection }, 0 },
        { "action unknown", { inboundRule (daw, A::unknown) }, 0 },
        { "rule names no program", { unnamedBlock }, 0 },
        { "letter case differs", { inboundRule ("c:\\PROGRAM FILES\\reaper (X64)\\Reaper.EXE", A::block) }, -1 },
        { "environment variable is not expanded", { inboundRule ("%ProgramFiles%\\REAPER (x64)\\reaper.exe", A::allow) }, 0 },
        { "another program", { inboundRule ("C:\\Program Files\\REAPER (x64)\\reamote.exe", A::block) }, 0 },
        { "a prefix of the path", { inboundRule ("C:\\Program Files\\REAPER (x64)", A::block) }, 0 },
    };

    const platform::ScopedComInitialisation com;
    for (const auto& c : cases)
    {
        firewall->rules = c.rules;
        EXPECT_EQ (getFirewallRuleState (daw), c.state) << c.what;
    }
}

TEST_F (FirewallProbes, AnEmptyPathGivesZeroWithoutMakingAPolicyObject)
{
    // A rule with an empty program exists, yet an empty path must give 0 before any policy object
    // is requested; policiesOpened counts every call to openPolicy, so 0 shows none was made.
    firewall->rules = { inboundRule ("", FirewallRuleAction::block) };
    const platform::ScopedComInitialisation com;
    EXPECT_EQ (getFirewallRuleState ({}), 0);
    EXPECT_EQ (firewall->policiesOpenedSoFar(), 0);
}

TEST (SystemFirewall, OnLinuxComCannotBeInitialised)
{
    const platform::ScopedComInitialisation com;
    EXPECT_FALSE (com.succeeded());
    EXPECT_EQ (platform::openFirewallPolicy(), nullptr);
    EXPECT_FALSE (isFirewallEnabled());
    EXPECT_EQ (getFirewallProfileName(), "Unknown");
}
} // namespace

// The diagnostics popup's verdicts and texts over the record of a full run, and the
// pre-flight run over stand-ins for the firewall and the adapter list.
#include "DiagnosticsRun.h"
#include "FakePlatform.h"
#include "NetworkDiagnostics.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

using namespace tonwick::test;
using platform::FirewallRuleAction;

namespace
{
// Each verdict's report ends with exactly one of these advice texts, after a blank line; the table
// test below checks that suffix.
const juce::String adviceAllGood = "Everything looks good. Your phone should be able to connect.\n"
                                   "Make sure your phone is on the same Wi-Fi network as this computer.";
const juce::String adviceNotAccepting = "The server started but isn't accepting connections.\n"
                                        "Try restarting the plugin or your DAW.";
const juce::String adviceNotRunning = "The server is not running. Click Start Streaming first.";
const juce::String adviceBlockRule = "Windows Firewall has a rule blocking REAPER.\n\n"
                                     "To fix this:\n"
                                     "1. Click \"Open Firewall Settings\" below\n"
                                     "2. Click \"Advanced settings\" on the left\n"
                                     "3. Click \"Inbound Rules\"\n"
                                     "4. Find the rule for REAPER\n"
                                     "5. Right-click and choose \"Allow the connection\"\n"
                                     "   or delete the blocking rule";
const juce::String advicePublic = "You are on a Public network, which blocks incoming\n"
                                  "connections by default. REAPER has no\n"
                                  "explicit allow rule.\n\n"
                                  "To fix this:\n"
                                  "1. Switch to a Private network profile, or\n"
                                  "2. Click \"Open Firewall Settings\" below\n"
                                  "3. Click \"Advanced settings\" on the left\n"
                                  "4. Click \"Inbound Rules\" then \"New Rule...\"\n"
                                  "5. Choose \"Program\", browse to REAPER\n"
                                  "6. Select \"Allow the connection\"";
const juce::String adviceFirewallOn = "Windows Firewall appears to be blocking connections.\n"
                                      "REAPER may need an inbound allow rule.\n\n"
                                      "Click \"Open Firewall Settings\" to check your configuration.";
const juce::String adviceUnreachable = "Your server is running but can't be reached from the network.\n\n"
                                       "Check that:\n"
                                       "- Your phone and computer are on the same Wi-Fi network\n"
                                       "- No VPN is active on either device\n"
                                       "- Your router allows devices to communicate";

/** A full run on a LAN that works, with COM unavailable. */
NetworkDiagnostics working()
{
    // Its two interfaces become the "Network:" section, one indented line each, in the order
    // given.
    NetworkDiagnostics d;
    d.serverRunning = true;
    d.port = 50123;
    d.loopbackOk = true;
    d.lanOk = true;
    d.localIp = "192.168.1.20";
    d.dawName = "REAPER";
    d.hostExecutablePath = "C:\\REAPER\\reaper.exe";
    d.bonjourAdvertising = true;
    d.interfaces = { "Ethernet: 192.168.1.20", "vEthernet (WSL): 172.20.0.1" };
    return d;
}

/** The same with the LAN test failed and the firewall asked and on. */
NetworkDiagnostics firewalled()
{
    // Starts from the working record, so only the LAN result and the firewall's answers differ.
    auto d = working();
    d.lanOk = false;
    d.firewallQueried = true;
    d.firewallEnabled = true;
    return d;
}

// The fake's profileTypes decide the profile name. As the expectations show, 2 reads "Private
// network", 4 "Public network" and 5 "Domain network".
class Report : public ::testing::Test
{
protected:
    // The report asks for the profile's name; COM is up on this thread as on the message thread.
    std::shared_ptr<FakeFirewall> firewall = [] {
        auto f = std::make_shared<FakeFirewall>();
        f->profileTypes = 2;
        f->enabled = true;
        return f;
    }();
    // Members are built in declaration order, so the fake exists before it is installed, and COM
    // comes up on this thread last.
    platform::ScopedFirewall installed { firewall };
    platform::ScopedComInitialisation com;
};

TEST_F (Report, WholeReportOfAWorkingLan)
{
    // No firewall answers are in the record, so the report has no firewall line: four check lines,
    // the network list, then the advice.
    const auto outcome = judgeFullRun (working());
    EXPECT_EQ (outcome.title, "Connection OK");
    EXPECT_EQ (outcome.report, "  OK  Server listening on port 50123\n"
                               "  OK  Server accepting connections (loopback)\n"
                               "  OK  Reachable from network (192.168.1.20)\n"
                               "  OK  Bonjour advertising stream\n"
                               "\nNetwork:\n"
                               "  Ethernet: 192.168.1.20\n"
                               "  vEthernet (WSL): 172.20.0.1\n"
                               "\n" + adviceAllGood);
    EXPECT_FALSE (outcome.showFirewallButton);
}

TEST_F (Report, WholeReportOfABlockedHost)
{
    // With the LAN check failed and a block rule, the firewall line is FAIL and the title names
    // the host. Clearing the interfaces drops the Network section entirely.
    auto d = firewalled();
    d.ruleBlocks = true;
    d.bonjourAdvertising = false;
    d.interfaces.clear();
    const auto outcome = judgeFullRun (d);
    EXPECT_EQ (outcome.title, "Firewall Blocking REAPER");
    EXPECT_EQ (outcome.report, "  OK  Server listening on port 50123\n"
                               "  OK  Server accepting connections (loopback)\n"
                               "  FAIL  Reachable from network (192.168.1.20)\n"
                               "  FAIL  Bonjour advertising stream\n"
                               "  FAIL  REAPER BLOCKED by firewall rule\n"
                               "\n" + adviceBlockRule);
    EXPECT_TRUE (outcome.showFirewallButton);
}

// One expected verdict: its title, the firewall line (if any), the closing advice and whether the
// firewall button shows.
struct VerdictCase
{
    const char* what;
    std::function<NetworkDiagnostics()> record;
    const char* title;
    std::optional<const char*> firewallLine;   // none: the report has no firewall line
    juce::String advice;
    bool firewallButton;
};

TEST_F (Report, VerdictsFirewallLinesAndAdvice)
{
    // The rows fix the priorities. A block rule wins over a public profile. A public profile with
    // an allow rule still gets the blocking title, but shows the allowed line and the general
    // firewall advice. A disabled firewall gives the unreachable advice with no button.
    const std::vector<VerdictCase> cases {
        { "working, COM unavailable", working, "Connection OK", std::nullopt, adviceAllGood, false },
        { "working, firewall on",
          [] { auto d = firewalled(); d.lanOk = true; return d; },
          "Connection OK", "  OK  Windows Firewall on (Private network)\n", adviceAllGood, false },
        { "loopback refused",
          [] { auto d = firewalled(); d.loopbackOk = false; return d; },
          "Connection Issue", "  OK  Windows Firewall on (Private network)\n", adviceNotAccepting, true },
        { "server not running",
          [] { auto d = working(); d.serverRunning = false; d.port = 0; d.loopbackOk = false; d.lanOk = false; return d; },
          "Connection Issue", std::nullopt, adviceNotRunning, false },
        { "block rule",
          [] { auto d = firewalled(); d.ruleBlocks = true; d.publicProfile = true; return d; },
          "Firewall Blocking REAPER", "  FAIL  REAPER BLOCKED by firewall rule\n", adviceBlockRule, true },
        { "public profile, no allow rule",
          [] { auto d = firewalled(); d.publicProfile = true; return d; },
          "Firewall Blocking REAPER", "  FAIL  Public network -- incoming blocked by default\n", advicePublic, true },
        { "public profile, allow rule",
          [] { auto d = firewalled(); d.publicProfile = true; d.ruleAllows = true; return d; },
          "Firewall Blocking REAPER", "  OK  REAPER allowed by firewall rule\n", adviceFirewallOn, true },
        { "private profile, no rule",
          firewalled,
          "Firewall Blocking REAPER", "  OK  Windows Firewall on (Private network)\n", adviceFirewallOn, true },
        { "firewall off",
          [] { auto d = firewalled(); d.firewallEnabled = false; return d; },
          "Connection Issue", "  OK  Windows Firewall disabled\n", adviceUnreachable, false },
        { "COM unavailable, LAN address fell back to loopback",
          [] { auto d = working(); d.lanOk = false; d.localIp = "127.0.0.1"; return d; },
          "Connection Issue", std::nullopt, adviceUnreachable, false },
    };

    // Every firewall line the report can contain, so a row that expects none can check that the
    // fifth line is none of them.
    const juce::StringArray firewallLines { "  OK  Windows Firewall disabled\n", "  FAIL  REAPER BLOCKED by firewall rule\n",
                                            "  OK  REAPER allowed by firewall rule\n",
                                            "  FAIL  Public network -- incoming blocked by default\n",
                                            "  OK  Windows Firewall on (Private network)\n" };
    for (const auto& c : cases)
    {
        const auto d = c.record();
        const auto outcome = judgeFullRun (d);
        EXPECT_EQ (outcome.title, c.title) << c.what;
        EXPECT_EQ (outcome.showFirewallButton, c.firewallButton) << c.what;
        EXPECT_TRUE (outcome.report.endsWith ("\n\n" + c.advice)) << c.what << "\n" << outcome.report;

        // The firewall line follows the four check lines.
        const auto checkLines = juce::StringArray::fromLines (outcome.report);
        // Lines split without the newline, so one is added back to compare with the table's
        // entries. When there is no firewall line, the fifth line is the blank before the network
        // list or the advice.
        const auto fifth = checkLines[4] + "\n";
        if (c.firewallLine)
            EXPECT_EQ (fifth, *c.firewallLine) << c.what;
        else
            EXPECT_FALSE (firewallLines.contains (fifth)) << c.what;

        // The first line follows the record. For the not-running row it is "  FAIL  Server
        // listening on port 0".
        EXPECT_TRUE (outcome.report.startsWith (juce::String (d.serverRunning ? "  OK  " : "  FAIL  ")
                                                + "Server listening on port " + juce::String (d.port) + "\n"))
            << c.what;
        EXPECT_TRUE (checkLines.contains (juce::String (d.lanOk ? "  OK  " : "  FAIL  ") + "Reachable from network ("
                                          + d.localIp + ")"))
            << c.what;
    }
}

TEST_F (Report, FirewallProfileNameIsAskedWhenTheLineIsWritten)
{
    // Changed after the fixture was built: the name "Domain network" only appears if the profile
    // is read while the line is formatted.
    firewall->profileTypes = 5;
    EXPECT_TRUE (formatDiagnosticsReport (firewalled()).contains ("  OK  Windows Firewall on (Domain network)\n"));
}

// On a thread of its own, with no COM set up by the test, the run must start COM itself, keep it
// up while the firewall line is written, and release it before the thread ends.
TEST (FullRun, ComStaysUpOnTheRunsOwnThreadUntilTheReportIsWritten)
{
    auto firewall = std::make_shared<FakeFirewall>();
    firewall->profileTypes = 2;
    firewall->enabled = true;
    const platform::ScopedFirewall installed (firewall);
    const platform::ScopedAdapterWalk adapters (fixedAdapters (std::vector<platform::NetworkAdapter> {}));

    // Port 0: no server, so no test connection is made.
    DiagnosticsOutcome outcome;
    // Port 0 means no server, so the report still carries the firewall line and ends with the
    // not-running advice, without any test connection.
    std::thread run ([&outcome] { outcome = runFullDiagnostics (0, "127.0.0.1"); });
    run.join();

    EXPECT_EQ (outcome.title, "Connection Issue");
    EXPECT_TRUE (outcome.report.contains ("  OK  Windows Firewall on (Private network)\n")) << outcome.report;
    EXPECT_TRUE (outcome.report.endsWith ("\n\n" + adviceNotRunning));
    EXPECT_EQ (firewall->comReferencesLeft(), 0) << "the run's thread ended with COM balanced";
}

// ---------------------------------------------------------------------------------------
// Pre-flight run

class Preflight : public ::testing::Test
{
protected:
    // The host executable path that the fixture's rules are built for. The DAW name itself reads
    // "Unknown" in the lines below.
    static juce::String hostPath()
    {
        return juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFullPathName();
    }

    // One fake shared by every case in a test. Each case sets the fields it depends on before
    // running.
    std::shared_ptr<FakeFirewall> firewall = std::make_shared<FakeFirewall>();
    platform::ScopedFirewall installed { firewall };
    platform::ScopedAdapterWalk adapters { fixedAdapters (std::vector {
        adapter ("lo", true, { "127.0.0.1" }), adapter ("eth0", true, { "192.168.1.20" }) }) };
};

constexpr auto preflightIntro = "Start streaming first to run full connection tests.\n\nPre-flight checks:\n";
// Only eth0 is listed. The loopback adapter is left out of the network section.
constexpr auto networkList = "\nNetwork:\n  eth0: 192.168.1.20\n";

TEST_F (Preflight, ComUnavailableReadsAsFirewallDisabled)
{
    // When COM cannot be used, the firewall cannot be asked, and the line reads as disabled with
    // no button.
    firewall->comAvailable = false;
    const auto outcome = runPreflightDiagnostics();
    EXPECT_EQ (outcome.title, "Not Streaming");
    EXPECT_EQ (outcome.report, juce::String (preflightIntro) + "  OK  Windows Firewall disabled\n" + networkList);
    EXPECT_FALSE (outcome.showFirewallButton);
}

TEST_F (Preflight, NoInterfaces)
{
    // A nullopt adapter walk, rather than an empty list, produces the "No network interfaces
    // found" failure line in place of the network list.
    const platform::ScopedAdapterWalk none (fixedAdapters (std::nullopt));
    const auto outcome = runPreflightDiagnostics();
    EXPECT_EQ (outcome.report, juce::String (preflightIntro) + "  OK  Windows Firewall disabled\n"
                                   + "\n  FAIL  No network interfaces found\n");
}

TEST_F (Preflight, FirewallLinesAndButton)
{
    using A = FirewallRuleAction;
    struct Case
    {
        const char* what;
        bool enabled;
        long profileTypes;
        std::vector<platform::FirewallRule> rules;
        const char* lines;
        bool button;
    };
    const auto hostProgram = hostPath();
    const auto* path = hostProgram.toRawUTF8();
    // Public with no rule shows the button, but an allow rule removes it even though the
    // public-profile FAIL line stays. A block rule wins over an allow rule for the same path.
    // Private with no rule fails the rule check yet shows no button.
    const std::vector<Case> cases {
        { "off", false, 4, {}, "  OK  Windows Firewall disabled\n", false },
        { "private, no rule", true, 2, {},
          "  OK  Windows Firewall on (Private network)\n  FAIL  Unknown has no inbound allow rule\n", false },
        { "public, no rule", true, 4, {},
          "  OK  Windows Firewall on (Public network)\n  FAIL  Public network -- incoming blocked by default\n"
          "  FAIL  Unknown has no inbound allow rule\n",
          true },
        { "public, allow rule", true, 4, { inboundRule (path, A::allow) },
          "  OK  Windows Firewall on (Public network)\n  FAIL  Public network -- incoming blocked by default\n"
          "  OK  Unknown allowed by firewall rule\n",
          false },
        { "private, block rule", true, 2, { inboundRule (path, A::allow), inboundRule (path, A::block) },
          "  OK  Windows Firewall on (Private network)\n  FAIL  Unknown BLOCKED by firewall rule\n", true },
    };
    for (const auto& c : cases)
    {
        // All three fields are set in every case, so nothing carries over from the previous case
        // on the shared fake.
        firewall->enabled = c.enabled;
        firewall->profileTypes = c.profileTypes;
        firewall->rules = c.rules;
        const auto outcome = runPreflightDiagnostics();
        EXPECT_EQ (outcome.report, juce::String (preflightIntro) + c.lines + networkList) << c.what;
        EXPECT_EQ (outcome.showFirewallButton, c.button) << c.what;
    }
    // A count of 0 after several runs shows that every run released each COM reference it took.
    EXPECT_EQ (firewall->comReferencesLeft(), 0) << "each run balances the COM initialisation it made";
}

TEST_F (Preflight, ComThatWasAlreadyUpStaysUp)
{
    // COM already up on this thread, as it is on the message thread. The run may add its own
    // reference but must not tear down the existing one, so the depth stays 1 afterwards.
    const platform::ScopedComInitialisation messageThreadCom;
    firewall->enabled = true;
    firewall->profileTypes = 2;
    EXPECT_TRUE (runPreflightDiagnostics().report.contains ("  OK  Windows Firewall on (Private network)\n"));
    EXPECT_EQ (firewall->comDepthHere(), 1);
}
} // namespace

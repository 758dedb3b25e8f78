/*
 * Gathers the facts of a full connection check and turns them into a report.
 * collectNetworkDiagnostics opens test connections to the LAN server over loopback and over the
 * LAN address, asks the firewall under a local COM scope and lists the interfaces.
 * formatDiagnosticsReport writes one OK or FAIL line per check, a firewall line and one paragraph
 * of advice picked from the same facts. The firewall line can query COM again, so the caller must
 * hold COM across both calls.
 */
#include "NetworkDiagnostics.h"

#include "ConnectionProbe.h"
#include "Firewall.h"
#include "NetworkProbes.h"

namespace
{
bool isCancelled (const std::atomic<bool>* cancelled)
{
    return cancelled != nullptr && cancelled->load();
}

juce::String checkLine (bool ok, const juce::String& text)
{
    // Each line is indented and ends with a newline, so lines can be appended straight to the
    // report.
    return (ok ? "  OK  " : "  FAIL  ") + text + "\n";
}

juce::String firewallLine (const NetworkDiagnostics& d)
{
    // Checked in order: a disabled firewall, then a blocking rule, then an allowing rule, then a
    // public profile; only the last case asks for the profile's name, which needs COM.
    if (! d.firewallEnabled)
        return checkLine (true, "Windows Firewall disabled");
    if (d.ruleBlocks)
        return checkLine (false, d.dawName + " BLOCKED by firewall rule");
    if (d.ruleAllows)
        return checkLine (true, d.dawName + " allowed by firewall rule");
    if (d.publicProfile)
        return checkLine (false, "Public network -- incoming blocked by default");
    return checkLine (true, "Windows Firewall on (" + getFirewallProfileName() + " network)");
}

juce::String advice (const NetworkDiagnostics& d)
{
    // The first matching case picks the advice; the cases run from a healthy server, through a
    // server that does not answer, to firewall and network causes.
    if (d.serverRunning && d.loopbackOk && d.lanOk)
        return "Everything looks good. Your phone should be able to connect.\n"
               "Make sure your phone is on the same Wi-Fi network as this computer.";
    // Loopback failing while the port is set means the server exists but does not accept
    // connections.
    if (! d.loopbackOk && d.serverRunning)
        return "The server started but isn't accepting connections.\n"
               "Try restarting the plugin or your DAW.";
    if (! d.loopbackOk)
        return "The server is not running. Click Start Streaming first.";
    if (d.ruleBlocks)
        return "Windows Firewall has a rule blocking " + d.dawName + ".\n\n"
               + "To fix this:\n"
                 "1. Click \"Open Firewall Settings\" below\n"
                 "2. Click \"Advanced settings\" on the left\n"
                 "3. Click \"Inbound Rules\"\n"
                 "4. Find the rule for " + d.dawName + "\n"
               + "5. Right-click and choose \"Allow the connection\"\n"
                 "   or delete the blocking rule";
    // A public profile is blamed only when no rule allows the host; a blocking rule was already
    // handled above.
    if (d.firewallEnabled && d.publicProfile && ! d.ruleAllows)
        return "You are on a Public network, which blocks incoming\n"
               "connections by default. " + d.dawName + " has no\n"
               + "explicit allow rule.\n\n"
                 "To fix this:\n"
                 "1. Switch to a Private network profile, or\n"
                 "2. Click \"Open Firewall Settings\" below\n"
                 "3. Click \"Advanced settings\" on the left\n"
                 "4. Click \"Inbound Rules\" then \"New Rule...\"\n"
                 "5. Choose \"Program\", browse to " + d.dawName + "\n"
               + "6. Select \"Allow the connection\"";
    // Example: loopback working, LAN failing, the firewall on, a private profile and no rule end
    // up here.
    if (d.firewallEnabled)
        return "Windows Firewall appears to be blocking connections.\n" + d.dawName
               + " may need an inbound allow rule.\n\n"
                 "Click \"Open Firewall Settings\" to check your configuration.";
    // Reached when loopback works but LAN does not, and the firewall is off or was never queried.
    return "Your server is running but can't be reached from the network.\n\n"
           "Check that:\n"
           "- Your phone and computer are on the same Wi-Fi network\n"
           "- No VPN is active on either device\n"
           "- Your router allows devices to communicate";
}
} // namespace

NetworkDiagnostics collectNetworkDiagnostics (juce::uint16 port, const juce::String& localIp, bool bonjourAdvertising,
                                              const std::atomic<bool>* cancelled)
{
    NetworkDiagnostics d;
    // Port 0 is taken to mean no server, so neither test connection is tried and both results stay
    // false.
    d.serverRunning = port != 0;
    d.port = port;
    d.localIp = localIp;
    d.dawName = detectHostName();
    d.hostExecutablePath = juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFullPathName();

    const auto portText = juce::String (port);
    if (d.serverRunning)
        d.loopbackOk = testWebSocketConnection ("ws://127.0.0.1:" + portText, diagnosticsConnectionTimeoutMs, cancelled);

    // The LAN test is skipped for a loopback or empty address, where it would only repeat the
    // first test, and after a cancel; lanOk then stays false.
    if (d.serverRunning && localIp != "127.0.0.1" && localIp.isNotEmpty() && ! isCancelled (cancelled))
        d.lanOk = testWebSocketConnection ("ws://" + localIp + ":" + portText, diagnosticsConnectionTimeoutMs, cancelled);

    // A cancelled run returns without the firewall, Bonjour flag or interfaces filled in.
    if (isCancelled (cancelled))
        return d;

    {
        // This COM scope ends with the block, so it does not cover formatDiagnosticsReport;
        // runFullDiagnostics holds its own scope for that.
        const platform::ScopedComInitialisation com;
        if (com.succeeded())
        {
            d.firewallQueried = true;
            d.firewallEnabled = isFirewallEnabled();
            d.publicProfile = (getFirewallProfileTypes() & 4) != 0;
            if (d.firewallEnabled)
            {
                // Asked only with the firewall on, so ruleAllows and ruleBlocks otherwise stay
                // false.
                const auto rule = getFirewallRuleState (d.hostExecutablePath);
                d.ruleAllows = rule == 1;
                d.ruleBlocks = rule == -1;
            }
        }
    }

    d.bonjourAdvertising = bonjourAdvertising;
    d.interfaces = listNetworkInterfaces();
    return d;
}

juce::String formatDiagnosticsReport (const NetworkDiagnostics& d)
{
    juce::String report;
    // The four check lines are always written; without a server the first one reads port 0.
    report << checkLine (d.serverRunning, "Server listening on port " + juce::String (d.port))
           << checkLine (d.loopbackOk, "Server accepting connections (loopback)")
           << checkLine (d.lanOk, "Reachable from network (" + d.localIp + ")")
           << checkLine (d.bonjourAdvertising, "Bonjour advertising stream");

    // When COM could not be initialised, no firewall line is written.
    if (d.firewallQueried)
        report << firewallLine (d);

    if (! d.interfaces.isEmpty())
    {
        report << "\nNetwork:\n";
        for (const auto& line : d.interfaces)
            report << "  " << line << "\n";
    }

    report << "\n" << advice (d);
    return report;
}

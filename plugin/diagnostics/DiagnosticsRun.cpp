/*
 * Turns diagnostics results into what the popup shows. judgeFullRun gives collected results a
 * title and decides on the firewall button. runFullDiagnostics collects and judges under one COM
 * scope. runPreflightDiagnostics checks only the firewall and the interfaces, and
 * unstartedRunOutcome covers a run that got no thread.
 */
#include "DiagnosticsRun.h"

#include "Firewall.h"
#include "NetworkProbes.h"

DiagnosticsOutcome judgeFullRun (const NetworkDiagnostics& d)
{
    DiagnosticsOutcome outcome;
    // The first match wins: with loopback working, LAN failing and the firewall on, the title
    // blames the firewall; any other failure gets the generic title.
    if (d.serverRunning && d.loopbackOk && d.lanOk)
        outcome.title = "Connection OK";
    else if (d.loopbackOk && ! d.lanOk && d.firewallEnabled)
        outcome.title = "Firewall Blocking " + d.dawName;
    else
        outcome.title = "Connection Issue";

    outcome.report = formatDiagnosticsReport (d);
    // The button is offered whenever the firewall is on and the LAN test failed, even when the
    // title is generic.
    outcome.showFirewallButton = d.firewallEnabled && ! d.lanOk;
    return outcome;
}

DiagnosticsOutcome runFullDiagnostics (juce::uint16 port, const juce::String& localIp, const std::atomic<bool>* cancelled)
{
    // Holds COM over the collection and the report: the report may ask for the profile's
    // name, and a thread of its own has no COM that outlives the collection otherwise.
    const platform::ScopedComInitialisation com;
    // The COM object lives until the return, so judgeFullRun formats the report while COM is still
    // initialised.
    return judgeFullRun (collectNetworkDiagnostics (port, localIp, true, cancelled));
}

DiagnosticsOutcome runPreflightDiagnostics()
{
    DiagnosticsOutcome outcome;
    outcome.title = "Not Streaming";

    juce::String text = "Start streaming first to run full connection tests.\n\nPre-flight checks:\n";

    const platform::ScopedComInitialisation com;
    const auto daw = detectHostName();
    const auto executablePath = juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFullPathName();
    bool enabled = false;
    bool isPublic = false;
    int rule = 0;

    // When COM cannot be initialised the firewall is not asked, and the same line as for a
    // disabled firewall is written; enabled stays false, so no button is offered.
    if (! com.succeeded())
    {
        text << "  OK  Windows Firewall disabled\n";
    }
    else
    {
        enabled = isFirewallEnabled();
        // Tests the same bit that collectNetworkDiagnostics tests for publicProfile.
        isPublic = (getFirewallProfileTypes() & 4) != 0;
        if (enabled)
        {
            text << "  OK  Windows Firewall on (" << getFirewallProfileName() << " network)\n";
            if (isPublic)
                text << "  FAIL  Public network -- incoming blocked by default\n";
            if (executablePath.isNotEmpty())
            {
                // -1 is read as a blocking rule, 1 as an allowing rule and any other value as no
                // rule.
                rule = getFirewallRuleState (executablePath);
                if (rule == -1)
                    text << "  FAIL  " << daw << " BLOCKED by firewall rule\n";
                else if (rule == 1)
                    text << "  OK  " << daw << " allowed by firewall rule\n";
                else
                    text << "  FAIL  " << daw << " has no inbound allow rule\n";
            }
        }
        else
        {
            text << "  OK  Windows Firewall disabled\n";
        }
    }

    const auto interfaces = listNetworkInterfaces();
    if (interfaces.isEmpty())
    {
        text << "\n  FAIL  No network interfaces found\n";
    }
    else
    {
        text << "\nNetwork:\n";
        for (const auto& line : interfaces)
            text << "  " << line << "\n";
    }

    outcome.report = text;
    // Offered for a blocking rule, or for no allow rule on a public profile; with an empty host
    // path rule stays 0, so only the public profile can offer the button.
    outcome.showFirewallButton = enabled && (rule == -1 || (rule == 0 && isPublic));
    return outcome;
}

DiagnosticsOutcome unstartedRunOutcome()
{
    DiagnosticsOutcome outcome;
    outcome.title = "Checks Could Not Run";
    outcome.report = "Tonwick could not start the connection checks:\n"
                     "the computer is running low on resources.\n\n"
                     "Close programs you do not need, then click Run Again.";
    // showFirewallButton keeps its false default.
    return outcome;
}

#pragma once

#include "NetworkDiagnostics.h"

#include <juce_core/juce_core.h>

#include <atomic>

/** What the diagnostics popup shows after one run. */
struct DiagnosticsOutcome
{
    juce::String title;
    juce::String report;
    bool showFirewallButton = false;
};

/** The verdict on a full run: its title, its report and whether the firewall button is
    offered. Formats the report, so COM must still be initialised when the firewall was
    queried. */
DiagnosticsOutcome judgeFullRun (const NetworkDiagnostics& d);

/** The run made while streaming: the connection tests against the LAN server on `port`,
    the firewall and the interfaces. COM stays initialised until the report is written. */
DiagnosticsOutcome runFullDiagnostics (juce::uint16 port, const juce::String& localIp,
                                       const std::atomic<bool>* cancelled = nullptr);

/** The run made while not streaming: only the firewall and the interfaces. */
DiagnosticsOutcome runPreflightDiagnostics();

/** What the popup shows when no thread could be made for its checks. */
DiagnosticsOutcome unstartedRunOutcome();

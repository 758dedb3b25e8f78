#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

/** What one full diagnostics run found out. */
struct NetworkDiagnostics
{
    bool serverRunning = false;   // the LAN server's port is not 0
    int port = 0;
    bool loopbackOk = false;      // a test connection over 127.0.0.1 opened in time
    bool lanOk = false;           // a test connection over the LAN address opened in time
    juce::String localIp;
    bool firewallQueried = false; // COM could be initialised, so the firewall was asked
    bool firewallEnabled = false;
    juce::String dawName;
    juce::String hostExecutablePath;
    bool publicProfile = false;
    bool ruleAllows = false;      // asked only while the firewall is enabled
    bool ruleBlocks = false;
    bool bonjourAdvertising = false;
    juce::StringArray interfaces;
};

/** Tests the LAN server on `port` over loopback and over `localIp` (unless that is
    "127.0.0.1" or empty), asks the firewall about the host and lists the interfaces. Blocks
    for up to two connection time-outs. Once `cancelled` becomes true it stops early; what
    it then returns is incomplete. */
NetworkDiagnostics collectNetworkDiagnostics (juce::uint16 port, const juce::String& localIp, bool bonjourAdvertising,
                                              const std::atomic<bool>* cancelled = nullptr);

/** The check lines, the firewall line, the interfaces and one paragraph of advice. The
    firewall line may ask the firewall for the profile's name, so COM must still be
    initialised on the calling thread when the firewall was queried. */
juce::String formatDiagnosticsReport (const NetworkDiagnostics& d);

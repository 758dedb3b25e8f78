#pragma once

#include <juce_core/juce_core.h>

/** The first private IPv4 address (192.168.x.x, 10.x.x.x, 172.16.x.x to 172.31.x.x) of
    an adapter that is up, in adapter order; "127.0.0.1" when there is none. */
juce::String findLocalIPv4Address();

/** "<adapter name>: <address>" for every IPv4 address of every adapter that is up, but
    "127.0.0.1"; empty when the adapters cannot be listed. */
juce::StringArray listNetworkInterfaces();

/** A short name of the host DAW ("Pro Tools", "Ableton Live", ...); JUCE's description of
    the host for one without a short name, "Unknown" when JUCE cannot identify it. */
juce::String detectHostName();

// Windows Firewall. These need COM initialised on the calling thread (see
// platform::ScopedComInitialisation); without it, or without a firewall, each gives its
// failure value.

/** Bitmask of the current profiles (1 domain, 2 private, 4 public); 0 on failure. */
long getFirewallProfileTypes();

/** "Domain", "Private" or "Public" by the first set bit in that order; "Unknown" when none. */
juce::String getFirewallProfileName();

/** Whether the firewall says it is on for the current profiles, asked with their whole
    bitmask at once; false on failure. */
bool isFirewallEnabled();

/** 1 when an enabled inbound allow rule names the program, -1 when an enabled inbound block
    rule does (whatever allows it too), else 0, also on failure or for an empty path. The
    rule's program must equal the path but for letter case; environment variables in it
    are not expanded. */
int getFirewallRuleState (const juce::String& executablePath);

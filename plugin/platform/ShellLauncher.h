#pragma once

#include "ScopedBackend.h"

#include <juce_core/juce_core.h>

namespace platform
{

/** Hands things to the desktop shell. Neither call reports a failure. */
class ShellLauncher
{
public:
    virtual ~ShellLauncher() = default;

    /** Opens the page in the user's default browser. */
    virtual void openInBrowser (const juce::URL& page) = 0;

    /** Opens the Windows Firewall control panel ("open" on "firewall.cpl"). */
    virtual void openFirewallControlPanel() = 0;
};

/** Replaces the system's shell while it lives (tests). */
using ScopedShellLauncher = ScopedBackend<ShellLauncher>;

void openInBrowser (const juce::URL& page);
void openFirewallControlPanel();

/** The operating system's shell; one backend per platform. */
ShellLauncher& systemShellLauncher();

} // namespace platform

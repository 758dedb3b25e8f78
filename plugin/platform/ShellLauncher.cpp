/*
 * Forwards both shell requests to the installed backend, otherwise the system's, keeping it alive
 * for the call.
 */
#include "ShellLauncher.h"

namespace platform
{

void openInBrowser (const juce::URL& page)
{
    ScopedShellLauncher::current (systemShellLauncher())->openInBrowser (page);
}

void openFirewallControlPanel()
{
    ScopedShellLauncher::current (systemShellLauncher())->openFirewallControlPanel();
}

} // namespace platform

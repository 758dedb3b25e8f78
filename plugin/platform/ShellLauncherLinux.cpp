#include "ShellLauncher.h"

namespace platform
{

namespace
{
class DesktopShell final : public ShellLauncher
{
public:
    void openInBrowser (const juce::URL& page) override { page.launchInDefaultBrowser(); }

    // There is no Windows Firewall control panel to open here.
    void openFirewallControlPanel() override {}
};
} // namespace

ShellLauncher& systemShellLauncher()
{
    static DesktopShell shell;
    return shell;
}

} // namespace platform

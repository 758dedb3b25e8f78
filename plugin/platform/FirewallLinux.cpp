#include "Firewall.h"

namespace platform
{

namespace
{
// Linux has no COM and no Windows Firewall: every run takes the "COM unavailable" path.
class NoComFirewall final : public Firewall
{
public:
    ComInitialisation initialiseCom() override { return ComInitialisation::failed; }
    void uninitialiseCom() override {}
    std::unique_ptr<FirewallPolicy> openPolicy() override { return nullptr; }
};
} // namespace

Firewall& systemFirewall()
{
    static NoComFirewall firewall;
    return firewall;
}

} // namespace platform

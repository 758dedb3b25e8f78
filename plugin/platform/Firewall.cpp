/*
 * Routes policy opening and COM setup through the installed firewall backend, else the system's;
 * each ScopedComInitialisation keeps its backend alive and uninitialises only after a successful
 * initialisation.
 */
#include "Firewall.h"

namespace platform
{

namespace
{
std::shared_ptr<Firewall> currentFirewall()
{
    return ScopedFirewall::current (systemFirewall());
}
} // namespace

std::unique_ptr<FirewallPolicy> openFirewallPolicy()
{
    return currentFirewall()->openPolicy();
}

ScopedComInitialisation::ScopedComInitialisation()
    : firewall (currentFirewall()),
      result (firewall->initialiseCom())
{
}

ScopedComInitialisation::~ScopedComInitialisation()
{
    if (succeeded())
        firewall->uninitialiseCom();
}

} // namespace platform

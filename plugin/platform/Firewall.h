#pragma once

#include "ScopedBackend.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <vector>

namespace platform
{

/** What initialising COM on the calling thread gave. Both successes count, and each is
    balanced by one uninitialisation on the same thread. */
enum class ComInitialisation
{
    ok,                   // initialised now
    alreadyInitialised,   // it was initialised before; one more reference
    failed
};

enum class FirewallRuleDirection
{
    inbound,
    outbound,
    unknown   // the rule did not say
};

enum class FirewallRuleAction
{
    allow,
    block,
    unknown   // the rule did not say
};

/** One Windows Firewall rule, as far as the diagnostics look at it. */
struct FirewallRule
{
    FirewallRuleDirection direction = FirewallRuleDirection::unknown;
    std::optional<juce::String> applicationName;   // none: the rule names no program
    bool enabled = false;
    FirewallRuleAction action = FirewallRuleAction::unknown;
};

/** Windows Firewall's policy object. Calls that fail give the failure values noted. */
class FirewallPolicy
{
public:
    virtual ~FirewallPolicy() = default;

    /** Bitmask of the current profiles: 1 domain, 2 private, 4 public; 0 on failure. */
    virtual long currentProfileTypes() = 0;

    /** Whether the firewall is on for the profiles in `profileTypes`; false on failure. */
    virtual bool isEnabledFor (long profileTypes) = 0;

    /** Every rule that could be read, in the system's order. */
    virtual std::vector<FirewallRule> rules() = 0;
};

/** Windows Firewall through COM: the calls that the network diagnostics make. */
class Firewall
{
public:
    virtual ~Firewall() = default;

    /** Initialises COM (single-threaded apartment) on the calling thread. */
    virtual ComInitialisation initialiseCom() = 0;

    /** Balances one initialisation that succeeded, on the same thread. */
    virtual void uninitialiseCom() = 0;

    /** A new policy object, or null when there is none (COM not initialised on this
        thread, or no firewall service). */
    virtual std::unique_ptr<FirewallPolicy> openPolicy() = 0;
};

/** Replaces the system's firewall while it lives (tests). */
using ScopedFirewall = ScopedBackend<Firewall>;

/** A new policy object of the firewall in use, or null. */
std::unique_ptr<FirewallPolicy> openFirewallPolicy();

/** Initialises COM on the calling thread for its lifetime, as the firewall queries need.
    When the initialisation succeeded, also when COM was already up, it is balanced at the
    end, so COM that was up before stays up and no reference is left behind. */
class ScopedComInitialisation
{
public:
    ScopedComInitialisation();
    ~ScopedComInitialisation();

    ScopedComInitialisation (const ScopedComInitialisation&) = delete;
    ScopedComInitialisation& operator= (const ScopedComInitialisation&) = delete;

    /** COM is usable on this thread, initialised now or before. */
    bool succeeded() const { return result != ComInitialisation::failed; }

private:
    std::shared_ptr<Firewall> firewall;
    ComInitialisation result;
};

/** The operating system's firewall; one backend per platform. */
Firewall& systemFirewall();

} // namespace platform

#pragma once

// Stand-ins for the platform layer's backends: an adapter list, a Windows Firewall with its
// COM initialisation and rules, and a shell that records what it was asked to open.
#include "Firewall.h"
#include "NetworkAdapters.h"
#include "ShellLauncher.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tonwick::test
{

/** An adapter walk that always lists the same adapters. */
inline std::function<platform::AdapterList()> fixedAdapters (platform::AdapterList list)
{
    return [list] { return list; };
}

inline platform::NetworkAdapter adapter (const char* name, bool up, juce::StringArray addresses)
{
    return { name, up, std::move (addresses) };
}

/** A Windows Firewall as a test sets it up. COM is modelled per thread as Windows counts it:
    the first initialisation on a thread gives `ok`, later ones `alreadyInitialised`, and a
    policy object can only be made while the calling thread has COM. Configure it before it
    is installed; read what it recorded after the calls have finished. */
class FakeFirewall final : public platform::Firewall
{
public:
    bool comAvailable = true;
    bool serviceRunning = true;   // false: no policy object even with COM
    long profileTypes = 0;
    bool enabled = false;
    std::vector<platform::FirewallRule> rules;

    platform::ComInitialisation initialiseCom() override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (! comAvailable)
            return platform::ComInitialisation::failed;
        return comDepth[std::this_thread::get_id()]++ == 0 ? platform::ComInitialisation::ok
                                                            : platform::ComInitialisation::alreadyInitialised;
    }

    void uninitialiseCom() override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        --comDepth[std::this_thread::get_id()];
        ++uninitialisations;
    }

    std::unique_ptr<platform::FirewallPolicy> openPolicy() override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        ++policiesOpened;
        if (! serviceRunning || comDepth[std::this_thread::get_id()] <= 0)
            return nullptr;
        return std::make_unique<Policy> (*this);
    }

    /** How deep COM is initialised on the calling thread. */
    int comDepthHere()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return comDepth[std::this_thread::get_id()];
    }

    /** COM initialisations not yet balanced, over every thread. */
    int comReferencesLeft()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        int left = 0;
        for (const auto& [thread, depth] : comDepth)
            left += depth;
        return left;
    }

    int policiesOpenedSoFar()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return policiesOpened;
    }

    int uninitialisationsSoFar()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return uninitialisations;
    }

    /** The profile masks that "enabled?" was asked with, in order. */
    std::vector<long> enabledQueriesSoFar()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return enabledQueries;
    }

private:
    class Policy final : public platform::FirewallPolicy
    {
    public:
        explicit Policy (FakeFirewall& f) : firewall (f) {}

        long currentProfileTypes() override { return firewall.profileTypes; }

        bool isEnabledFor (long types) override
        {
            const std::lock_guard<std::mutex> lock (firewall.mutex);
            firewall.enabledQueries.push_back (types);
            return firewall.enabled;
        }

        std::vector<platform::FirewallRule> rules() override { return firewall.rules; }

    private:
        FakeFirewall& firewall;
    };

    std::mutex mutex;
    std::map<std::thread::id, int> comDepth;
    int policiesOpened = 0;
    int uninitialisations = 0;
    std::vector<long> enabledQueries;
};

inline platform::FirewallRule inboundRule (const char* program, platform::FirewallRuleAction action, bool enabled = true)
{
    return { platform::FirewallRuleDirection::inbound, juce::String (program), enabled, action };
}

/** Records what it was asked to open; opens nothing. */
class RecordingShell final : public platform::ShellLauncher
{
public:
    void openInBrowser (const juce::URL& page) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        opened.push_back (page.toString (true));
    }

    void openFirewallControlPanel() override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        opened.push_back ("open firewall.cpl");
    }

    /** Every page and panel asked for, in order: page URLs, and "open firewall.cpl". */
    std::vector<juce::String> openedSoFar()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return opened;
    }

private:
    std::mutex mutex;
    std::vector<juce::String> opened;
};

} // namespace tonwick::test

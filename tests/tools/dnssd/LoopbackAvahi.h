#pragma once

#include "ChildProcess.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tonwick::test
{

/** The machine's DNS-SD state for one test. Every Tonwick test process takes the same
    exclusive file lock for it, so no two of them change it at once.

    Setup::daemonOnLoopback: a system D-Bus (started when none runs) and an avahi-daemon
    that publishes on the loopback interface only. Setup::busWithoutDaemon: the bus and no
    avahi-daemon. Setup::nothing: no avahi-daemon, and no bus started by the tests (one
    that was already running stays; see systemBusRunning()).

    The constructor throws when the state cannot be set up, for instance when an
    avahi-daemon that these tests did not start is running. The destructor stops what the
    constructor started. */
class LoopbackAvahi
{
public:
    enum class Setup { daemonOnLoopback, busWithoutDaemon, nothing };

    explicit LoopbackAvahi (Setup setup);
    ~LoopbackAvahi();

    LoopbackAvahi (const LoopbackAvahi&) = delete;
    LoopbackAvahi& operator= (const LoopbackAvahi&) = delete;

    static bool systemBusRunning();

private:
    int lockFd = -1;
    std::unique_ptr<BackgroundProcess> systemBus;
    bool startedDaemon = false;

    void lockTestSlot();
    void removeLeftoverDaemon();
    void ensureSystemBus();
    void startDaemon();
    void stopDaemon();
};

/** One line of `avahi-browse -p -r`, resolved ('=') or only found ('+'). */
struct BrowsedService
{
    bool resolved = false;
    std::string interfaceName, protocol, name, type, domain, hostName, address;
    int port = 0;
    std::vector<std::string> txt;   // "key=value" entries, as avahi-browse prints them
};

/** Browses "_tonwick._tcp" once with avahi-browse (bounded in time) and returns its lines. */
std::vector<BrowsedService> browseTonwickServices();

/** Browses again until `done` holds for what avahi-browse reports (at most 15 s) and
    returns the last result: a daemon publishes and withdraws in its own time. */
std::vector<BrowsedService> browseUntil (const std::function<bool (const std::vector<BrowsedService>&)>& done);

} // namespace tonwick::test

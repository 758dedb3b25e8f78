/*
 * Sets up and tears down the machine's DNS-SD services for one test, and reads what avahi-browse
 * reports. The constructor first takes an exclusive flock on a shared lock file. It then removes
 * an avahi-daemon left by an earlier run, starts a system D-Bus when none answers, and starts an
 * avahi-daemon with a loopback-only configuration, depending on the chosen Setup. The destructor
 * undoes only what this object started and releases the lock last. browseTonwickServices runs
 * avahi-browse once and parses its parsable output, and browseUntil repeats that until a condition
 * holds or time runs out.
 */
#include "LoopbackAvahi.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tonwick::test
{

namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char lockPath[] = "/tmp/tonwick-dnssd.lock";
constexpr char configDirectory[] = "/tmp/tonwick-dnssd";
constexpr char configPath[] = "/tmp/tonwick-dnssd/avahi-daemon.conf";
constexpr char systemBusSocket[] = "/run/dbus/system_bus_socket";
constexpr char daemonPidFile[] = "/run/avahi-daemon/pid";

// Loopback only: nothing of these tests reaches another machine.
constexpr char daemonConfig[] =
    "[server]\n"
    "use-ipv4=yes\n"
    "use-ipv6=no\n"
    "allow-interfaces=lo\n"
    "enable-dbus=yes\n"
    "disallow-other-stacks=yes\n"
    "[wide-area]\n"
    "enable-wide-area=no\n"
    "[publish]\n"
    "publish-hinfo=no\n"
    "publish-workstation=no\n"
    "[reflector]\n"
    "enable-reflector=no\n";

// The condition is checked first, so one that already holds returns at once; otherwise it is
// polled every 50 ms until the deadline, and the result says whether it ever held.
template <typename Condition>
bool waitUntil (Condition condition, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (! condition())
    {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (50ms);
    }
    return true;
}

bool daemonRuns()
{
    // Output goes to /dev/null and only the exit status is used.
    return runCommand ({ "avahi-daemon", "--check" }, 5s, false).exitStatus == 0;
}

/** The command line of the running avahi-daemon, arguments separated by spaces. */
std::string daemonCommandLine()
{
    pid_t pid = 0;
    // A missing or unreadable pid file leaves pid at 0, which gives an empty result.
    std::ifstream (daemonPidFile) >> pid;
    if (pid <= 0)
        return {};

    std::ifstream cmdline ("/proc/" + std::to_string (pid) + "/cmdline");
    std::string all, argument;
    // /proc cmdline separates arguments with NUL bytes. For example, avahi-daemon, -f and the
    // config path become "avahi-daemon -f /tmp/tonwick-dnssd/avahi-daemon.conf " with a trailing
    // space.
    while (std::getline (cmdline, argument, '\0'))
        all += argument + ' ';
    return all;
}

bool daemonServerRunning()
{
    // AVAHI_SERVER_RUNNING is 2: the host name is established, services can be published.
    const auto reply = runCommand ({ "dbus-send", "--system", "--print-reply", "--reply-timeout=2000",
                                     "--dest=org.freedesktop.Avahi", "/", "org.freedesktop.Avahi.Server.GetState" },
                                   5s);
    return reply.exitStatus == 0 && reply.output.find ("int32 2") != std::string::npos;
}

std::string unescapeAvahi (const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        // A backslash followed by three decimal digits stands for the byte with that value, so
        // "My\032Speaker" becomes "My Speaker".
        if (text[i] == '\\' && i + 3 < text.size() && std::isdigit ((unsigned char) text[i + 1])
            && std::isdigit ((unsigned char) text[i + 2]) && std::isdigit ((unsigned char) text[i + 3]))
        {
            out += static_cast<char> (std::stoi (text.substr (i + 1, 3)));
            i += 3;
        }
        else if (text[i] == '\\' && i + 1 < text.size())
        {
            // Any other backslash takes the next character literally, and a lone backslash at the
            // very end is kept.
            out += text[++i];
        }
        else
        {
            out += text[i];
        }
    }
    return out;
}

/** The quoted entries of avahi-browse's TXT field: "a=1" "b=2". */
std::vector<std::string> parseTxtField (const std::string& field)
{
    std::vector<std::string> entries;
    for (size_t i = 0; i < field.size(); ++i)
    {
        // Text outside quotes, such as the spaces between entries, is skipped.
        if (field[i] != '"')
            continue;

        std::string entry;
        for (++i; i < field.size() && field[i] != '"'; ++i)
        {
            // A backslash keeps the character after it, so an escaped quote does not end the
            // entry. An entry with no closing quote runs to the end of the field.
            if (field[i] == '\\' && i + 1 < field.size())
                ++i;
            entry += field[i];
        }
        // For example, "a=1" "b=2" gives the two entries a=1 and b=2.
        entries.push_back (entry);
    }
    return entries;
}
} // namespace

LoopbackAvahi::LoopbackAvahi (Setup setup)
{
    // The lock is taken before anything on the machine is touched and is held until the destructor
    // closes lockFd.
    lockTestSlot();
    try
    {
        removeLeftoverDaemon();
        if (setup != Setup::nothing)
            ensureSystemBus();
        if (setup == Setup::daemonOnLoopback)
            startDaemon();
    }
    catch (...)
    {
        // A destructor does not run when its constructor throws, so the bus and the lock are
        // released here before rethrowing.
        systemBus.reset();
        close (lockFd);
        throw;
    }
}

LoopbackAvahi::~LoopbackAvahi()
{
    // The daemon is stopped first, while the bus it was started against is still running.
    if (startedDaemon)
        stopDaemon();

    if (systemBus != nullptr)
    {
        systemBus->terminate();
        systemBus.reset();
        unlink (systemBusSocket);   // it left its socket file behind
    }

    close (lockFd);
}

bool LoopbackAvahi::systemBusRunning()
{
    // A socket that accepts a connection counts as a running bus; a leftover socket file with
    // nothing listening fails to connect.
    const int fd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;

    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The address is zero-initialised and at most size - 1 bytes are copied, so sun_path stays
    // null-terminated.
    std::strncpy (address.sun_path, systemBusSocket, sizeof (address.sun_path) - 1);
    const bool connected = connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0;
    close (fd);
    return connected;
}

void LoopbackAvahi::lockTestSlot()
{
    // O_CLOEXEC keeps spawned programs, including daemons that outlive the call, from inheriting
    // the descriptor and with it the flock lock.
    lockFd = open (lockPath, O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (lockFd < 0)
        throw std::runtime_error (std::string ("cannot open ") + lockPath);

    // LOCK_NB makes each attempt return immediately, so waitUntil can poll it. The kernel drops
    // the lock when the descriptor closes, which also happens if the process dies.
    if (! waitUntil ([this] { return flock (lockFd, LOCK_EX | LOCK_NB) == 0; }, 90s))
    {
        close (lockFd);
        throw std::runtime_error ("another test process held the DNS-SD test lock for 90 s");
    }
}

void LoopbackAvahi::removeLeftoverDaemon()
{
    if (! daemonRuns())
        return;

    // A daemon with our configuration is one that a crashed test run left behind.
    if (daemonCommandLine().find (configPath) == std::string::npos)
        throw std::runtime_error ("an avahi-daemon that these tests did not start is running; "
                                  "stop it first (the tests publish on loopback only)");
    stopDaemon();
}

void LoopbackAvahi::ensureSystemBus()
{
    if (systemBusRunning())
        return;

    // The bus socket lives in /run/dbus; if the directory already exists, the mkdir failure is
    // ignored.
    mkdir ("/run/dbus", 0755);
    // --nofork keeps dbus-daemon as the very child that BackgroundProcess can terminate, and
    // --nopidfile leaves no pid file behind.
    systemBus = std::make_unique<BackgroundProcess> (
        std::vector<std::string> { "dbus-daemon", "--system", "--nofork", "--nopidfile" });

    // The bus counts as up once its socket accepts connections.
    if (! waitUntil (systemBusRunning, 5s))
        throw std::runtime_error ("the system D-Bus did not start within 5 s");
}

void LoopbackAvahi::startDaemon()
{
    mkdir (configDirectory, 0755);
    // The configuration file is rewritten on every start.
    std::ofstream (configPath) << daemonConfig;

    // -D sends the daemon into the background, so the command returns once it has forked and its
    // exit status reports whether the start worked.
    const auto started = runCommand ({ "avahi-daemon", "-f", configPath, "-D", "--no-drop-root", "--no-chroot" },
                                     10s, false);
    if (started.exitStatus != 0)
        throw std::runtime_error ("avahi-daemon did not start");
    // The flag is set as soon as a daemon is known to run, before the wait below.
    startedDaemon = true;

    // A running process is not enough; publishing needs the server state that daemonServerRunning
    // checks over D-Bus.
    if (! waitUntil (daemonServerRunning, 10s))
        throw std::runtime_error ("avahi-daemon did not reach its running state within 10 s");
}

void LoopbackAvahi::stopDaemon()
{
    // The exit status of --kill is ignored; whether the daemon stopped is judged by daemonRuns
    // below.
    runCommand ({ "avahi-daemon", "--kill" }, 5s, false);
    if (! waitUntil ([] { return ! daemonRuns(); }, 5s))
    {
        // If --kill has not stopped the daemon within 5 s, the pid from its pid file gets SIGKILL,
        // with no wait afterwards.
        pid_t pid = 0;
        std::ifstream (daemonPidFile) >> pid;
        if (pid > 0)
            kill (pid, SIGKILL);
    }
    startedDaemon = false;
}

std::vector<BrowsedService> browseTonwickServices()
{
    const auto result = runCommand ({ "avahi-browse", "--parsable", "--resolve", "--terminate", "_tonwick._tcp" }, 10s);

    std::vector<BrowsedService> services;
    std::istringstream lines (result.output);
    std::string line;

    while (std::getline (lines, line))
    {
        std::vector<std::string> fields;
        std::istringstream split (line);
        // At most nine fields are split on ';'. The TXT field after them may itself contain
        // semicolons, so the rest of the line is kept whole.
        for (std::string field; fields.size() < 9 && std::getline (split, field, ';');)
            fields.push_back (field);
        std::string rest;
        std::getline (split, rest);

        // Only '+' and '=' lines with at least six fields are kept; lines starting with anything
        // else are skipped.
        if (fields.size() < 6 || (fields[0] != "+" && fields[0] != "="))
            continue;

        BrowsedService s;
        s.resolved = fields[0] == "=";
        s.interfaceName = fields[1];
        s.protocol = fields[2];
        s.name = unescapeAvahi (fields[3]);
        s.type = fields[4];
        s.domain = fields[5];
        if (s.resolved && fields.size() == 9)
        {
            s.hostName = fields[6];
            s.address = fields[7];
            // std::stoi throws if the port field does not start with a number.
            s.port = std::stoi (fields[8]);
            s.txt = parseTxtField (rest);
        }
        services.push_back (s);
    }
    return services;
}

std::vector<BrowsedService> browseUntil (const std::function<bool (const std::vector<BrowsedService>&)>& done)
{
    // The deadline is checked only between browses, and each browse may take up to 10 s, so the
    // whole call can run past 15 s.
    const auto deadline = Clock::now() + 15s;
    auto services = browseTonwickServices();
    // The condition is tested on the first result before any pause.
    while (! done (services) && Clock::now() < deadline)
    {
        std::this_thread::sleep_for (200ms);
        services = browseTonwickServices();
    }
    return services;
}

} // namespace tonwick::test

/*
 * Runs external programs with posix_spawnp, either waiting for them to finish (optionally
 * capturing standard output through a pipe) or leaving them running in the background until
 * stopped. spawn sets up the child's standard streams, waitFor polls waitpid without blocking, and
 * collectExit turns a wait status into a CommandResult or kills the child once time runs out.
 * runCommand uses one deadline for both reading output and waiting for the exit. BackgroundProcess
 * stores the pid and sets it to -1 once the child has been reaped.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tonwick::test
{

namespace
{
using Clock = std::chrono::steady_clock;

/** Starts argv with standard input and error on /dev/null and standard output on `outFd`
    (or /dev/null when it is -1). */
pid_t spawn (const std::vector<std::string>& argv, int outFd)
{
    // posix_spawnp needs a null-terminated array of char*; the strings stay alive in argv for the
    // whole call.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back (const_cast<char*> (a.c_str()));
    args.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outFd >= 0)
        posix_spawn_file_actions_adddup2 (&actions, outFd, 1);
    else
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

    pid_t pid = -1;
    // Passing environ gives the child the current environment, and posix_spawnp searches PATH for
    // args[0].
    const int error = posix_spawnp (&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy (&actions);

    if (error != 0)
        throw std::runtime_error ("cannot start " + argv[0]);
    return pid;
}

/** Waits up to `timeout` for the child; returns its wait status, or -1 when it still runs. */
int waitFor (pid_t pid, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;)
    {
        int status = 0;
        // WNOHANG makes waitpid return immediately. An exited child is reaped here, so its status
        // can be read only this once.
        if (waitpid (pid, &status, WNOHANG) == pid)
            return status;
        if (Clock::now() >= deadline)
            return -1;
        // Polling every 10 ms limits how late an exit is noticed.
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

/** Waits up to `timeout` for the child to exit, killing it after that. */
void collectExit (pid_t pid, std::chrono::milliseconds timeout, CommandResult& result)
{
    const int status = waitFor (pid, timeout);
    if (status == -1)
    {
        // After SIGKILL the child is waited for so it does not remain a zombie. Its status is not
        // recorded, so exitStatus stays -1.
        kill (pid, SIGKILL);
        waitFor (pid, std::chrono::milliseconds (5000));
        result.timedOut = true;
        return;
    }
    // A child ended by a signal also gets -1.
    result.exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}
} // namespace

CommandResult runCommand (const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                          bool captureOutput)
{
    const auto deadline = Clock::now() + timeout;
    // The remaining time is clamped at zero, so poll never receives a negative value, which it
    // would treat as waiting forever.
    const auto timeLeft = [&] {
        return std::max (std::chrono::milliseconds (0),
                         std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()));
    };

    CommandResult result;
    if (! captureOutput)
    {
        // With no pipe there is nothing to wait on after the program exits, even if it left a
        // daemon running.
        collectExit (spawn (argv, -1), timeout, result);
        return result;
    }

    int pipeFds[2];
    if (pipe2 (pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error ("pipe failed");

    pid_t pid = -1;
    try
    {
        pid = spawn (argv, pipeFds[1]);
    }
    catch (...)
    {
        close (pipeFds[0]);
        close (pipeFds[1]);
        throw;
    }
    // The parent closes its copy of the write end, so read sees end of file once every process
    // holding the child's copy has closed it.
    close (pipeFds[1]);

    // Read until the program closes its output or the time is up.
    for (auto left = timeLeft(); left.count() > 0; left = timeLeft())
    {
        pollfd p { pipeFds[0], POLLIN, 0 };
        // On a poll timeout or interruption the loop goes round again, recomputes the time left
        // and stops once it reaches zero.
        if (poll (&p, 1, static_cast<int> (left.count())) <= 0)
            continue;

        char buffer[4096];
        const auto n = read (pipeFds[0], buffer, sizeof (buffer));
        // Zero means end of file; a read error also ends reading.
        if (n <= 0)
            break;
        result.output.append (buffer, static_cast<size_t> (n));
    }
    close (pipeFds[0]);

    // Only the time not spent reading remains here. If it is already used up, waitFor checks once
    // and the child is then killed.
    collectExit (pid, timeLeft(), result);
    return result;
}

BackgroundProcess::BackgroundProcess (const std::vector<std::string>& argv)
    : pid (spawn (argv, -1))
{
}

BackgroundProcess::~BackgroundProcess()
{
    terminate();
}

bool BackgroundProcess::isRunning()
{
    // A pid of -1 means the child has already been reaped.
    if (pid < 0)
        return false;

    int status = 0;
    // Once the exited child is reaped its pid is forgotten, so terminate never signals that number
    // again.
    if (waitpid (pid, &status, WNOHANG) == pid)
    {
        pid = -1;
        return false;
    }
    return true;
}

void BackgroundProcess::terminate (std::chrono::milliseconds grace)
{
    if (! isRunning())
        return;

    kill (pid, SIGTERM);
    if (waitFor (pid, grace) == -1)
    {
        kill (pid, SIGKILL);
        waitFor (pid, std::chrono::milliseconds (5000));
    }
    pid = -1;
}

} // namespace tonwick::test

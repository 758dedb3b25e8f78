#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace tonwick::test
{

struct CommandResult
{
    int exitStatus = -1;     // the exit code, or -1 when the command did not exit normally
    bool timedOut = false;   // killed after the time-out
    std::string output;      // standard output
};

/** Runs a program (looked up in PATH) and waits for it, killing it after `timeout`.
    Without `captureOutput` its standard output goes to /dev/null, which suits programs
    that leave a daemon behind holding the output open. */
CommandResult runCommand (const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                          bool captureOutput = true);

/** A program started in the background; the destructor ends it if it still runs. */
class BackgroundProcess
{
public:
    explicit BackgroundProcess (const std::vector<std::string>& argv);
    ~BackgroundProcess();

    BackgroundProcess (const BackgroundProcess&) = delete;
    BackgroundProcess& operator= (const BackgroundProcess&) = delete;

    bool isRunning();

    /** SIGTERM, then SIGKILL when it has not ended after `grace`; waits for it. */
    void terminate (std::chrono::milliseconds grace = std::chrono::milliseconds (5000));

private:
    pid_t pid = -1;
};

} // namespace tonwick::test

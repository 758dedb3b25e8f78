#pragma once

#include <functional>
#include <string>
#include <thread>

namespace tonwick::host
{

/** Reads this process's standard error line by line while still passing it on: the harness
    learns what the plug-in logs ("[Tonwick] " lines) without any hook in the plug-in.
    Standard error is put back when it goes. */
class StderrTap
{
public:
    /** `onLine` runs on the tap's own thread for every complete line, without its newline. */
    explicit StderrTap (std::function<void (const std::string&)> onLine);
    ~StderrTap();

    StderrTap (const StderrTap&) = delete;
    StderrTap& operator= (const StderrTap&) = delete;

private:
    void run();

    std::function<void (const std::string&)> lineHandler;
    int originalStderr = -1;
    int readEnd = -1;
    std::thread reader;
};

} // namespace tonwick::host

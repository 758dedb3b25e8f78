#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace tonwick::test
{

/** Sends standard error to a temporary file while it lives; lines() gives what was
    written so far that starts with "[Tonwick] ". */
class StderrCapture
{
public:
    StderrCapture()
    {
        std::fflush (stderr);
        file = std::tmpfile();
        savedFd = dup (STDERR_FILENO);
        dup2 (fileno (file), STDERR_FILENO);
    }

    ~StderrCapture()
    {
        std::fflush (stderr);
        dup2 (savedFd, STDERR_FILENO);
        close (savedFd);
        std::fclose (file);
    }

    StderrCapture (const StderrCapture&) = delete;
    StderrCapture& operator= (const StderrCapture&) = delete;

    std::vector<std::string> lines()
    {
        std::fflush (stderr);
        // pread: standard error shares the file offset, which must stay at the end.
        std::string all;
        char buffer[4096];
        for (ssize_t n; (n = pread (fileno (file), buffer, sizeof (buffer), (off_t) all.size())) > 0;)
            all.append (buffer, (size_t) n);

        std::vector<std::string> result;
        std::istringstream in (all);
        for (std::string line; std::getline (in, line);)
            if (line.rfind ("[Tonwick] ", 0) == 0)
                result.push_back (line);
        return result;
    }

private:
    std::FILE* file = nullptr;
    int savedFd = -1;
};

} // namespace tonwick::test

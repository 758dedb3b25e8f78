/*
 * Redirects standard error into a pipe and runs a reader thread that copies every chunk back to
 * the original stream while cutting it into lines for the handler. The constructor swaps the
 * descriptors and starts the reader; the destructor restores standard error, which makes the
 * reader's read return end of file, then joins the thread before closing the remaining
 * descriptors.
 */
#include "StderrTap.h"

#include <cstdio>
#include <stdexcept>

#include <unistd.h>

namespace tonwick::host
{

StderrTap::StderrTap (std::function<void (const std::string&)> onLine) : lineHandler (std::move (onLine))
{
    int ends[2];
    if (pipe (ends) != 0)
        throw std::runtime_error ("StderrTap: no pipe");

    // Flushing first sends output already buffered by stdio to the real stream rather than into
    // the pipe.
    std::fflush (stderr);
    originalStderr = dup (STDERR_FILENO);
    dup2 (ends[1], STDERR_FILENO);
    // From here the pipe's write end exists only as descriptor 2, so restoring descriptor 2 later
    // closes it.
    close (ends[1]);
    readEnd = ends[0];
    reader = std::thread ([this] { run(); });
}

StderrTap::~StderrTap()
{
    // Putting the original back closes the pipe's last write end, which ends the reader.
    std::fflush (stderr);
    dup2 (originalStderr, STDERR_FILENO);
    reader.join();
    close (readEnd);
    close (originalStderr);
}

void StderrTap::run()
{
    std::string pending;
    char buffer[4096];
    for (;;)
    {
        const auto count = read (readEnd, buffer, sizeof (buffer));
        // Zero means every write end is closed; a negative count is a read error; either ends the
        // thread.
        if (count <= 0)
            break;
        [[maybe_unused]] const auto written = write (originalStderr, buffer, (size_t) count);
        pending.append (buffer, (size_t) count);

        for (auto end = pending.find ('\n'); end != std::string::npos; end = pending.find ('\n'))
        {
            // Text after the last newline stays in pending until a later chunk completes it.
            lineHandler (pending.substr (0, end));
            pending.erase (0, end + 1);
        }
    }
}

} // namespace tonwick::host

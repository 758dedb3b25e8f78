/*
 * Runs one diagnostics job at a time on a thread from a replaceable factory. The job shares a
 * cancel flag that each new start and the destructor set before joining.
 */
#include "DiagnosticsWorker.h"

#include "stream/ThreadName.h"

#include <system_error>

DiagnosticsWorker::DiagnosticsWorker (ThreadFactory factory)
    : makeThread (factory != nullptr ? std::move (factory)
                                     : ThreadFactory ([] (std::function<void()> body) { return std::thread (std::move (body)); }))
{
}

DiagnosticsWorker::~DiagnosticsWorker()
{
    cancelAndJoin();
}

bool DiagnosticsWorker::start (Work work)
{
    // Cancels and joins the earlier run before the flag is cleared, so the old thread never sees
    // it reset.
    cancelAndJoin();
    cancelled = false;
    try
    {
        // The body reads cancelled through this, so the worker must outlive the thread; the
        // destructor makes sure of that by joining.
        thread = makeThread ([this, work = std::move (work)] { work (cancelled); });
    }
    catch (const std::system_error&)
    {
        // Reached from a button click: letting it out would end the host.
        return false;
    }
    tonwick::nameThread (thread, "tonwick-diag");
    return true;
}

void DiagnosticsWorker::cancelAndJoin()
{
    cancelled = true;
    if (thread.joinable())
        thread.join();
}

#include "DiagnosticsWorker.h"

#include "stream/ThreadName.h"

DiagnosticsWorker::~DiagnosticsWorker()
{
    cancelAndJoin();
}

void DiagnosticsWorker::start (Work work)
{
    cancelAndJoin();
    cancelled = false;
    thread = std::thread ([this, work = std::move (work)] { work (cancelled); });
    tonwick::nameThread (thread, "tonwick-diag");
}

void DiagnosticsWorker::cancelAndJoin()
{
    cancelled = true;
    if (thread.joinable())
        thread.join();
}

#pragma once

#include <thread>

#if defined(__linux__)
 #include <pthread.h>
#endif

namespace tonwick
{

/** Names a thread for debuggers and /proc (at most 15 characters); named by its creator,
    so the name is there from the moment the thread exists. */
inline void nameThread (std::thread& thread, const char* name)
{
#if defined(__linux__)
    pthread_setname_np (thread.native_handle(), name);
#else
    (void) thread;
    (void) name;
#endif
}

} // namespace tonwick

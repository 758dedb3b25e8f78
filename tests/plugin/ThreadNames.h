#pragma once

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace tonwick::test
{

/** The names of this process's threads, as /proc shows them. */
inline std::multiset<std::string> threadNames()
{
    std::multiset<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator ("/proc/self/task"))
    {
        std::ifstream comm (task.path() / "comm");
        std::string name;
        std::getline (comm, name);
        names.insert (name);
    }
    return names;
}

/** True while a stream's pump or encoder thread, or a relay reconnection thread, exists. */
inline bool streamThreadsRunning()
{
    const auto names = threadNames();
    return names.count ("tonwick-pump") > 0 || names.count ("tonwick-encoder") > 0 || names.count ("tonwick-relay") > 0;
}

} // namespace tonwick::test

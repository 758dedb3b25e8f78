#pragma once

#include <filesystem>
#include <string>

namespace tonwick::test
{

/** A fresh directory under the system's temporary directory, removed with everything in it. */
class TemporaryDirectory
{
public:
    TemporaryDirectory();
    ~TemporaryDirectory();

    TemporaryDirectory (const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator= (const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return directory; }

    /** Writes a file in the directory and returns its path. */
    std::filesystem::path writeFile (const std::string& name, const std::string& contents) const;

private:
    std::filesystem::path directory;
};

} // namespace tonwick::test

/*
 * Creates a uniquely named directory under the system temporary path with mkdtemp, lets callers
 * write files into it, and deletes it with everything inside when the object goes away.
 */
#include "TemporaryDirectory.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace tonwick::test
{

TemporaryDirectory::TemporaryDirectory()
{
    auto pattern = (std::filesystem::temp_directory_path() / "tonwick-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the name of the directory
    // that was actually created.
    if (mkdtemp (pattern.data()) == nullptr)
        throw std::runtime_error ("TemporaryDirectory: mkdtemp failed");
    directory = pattern;
}

TemporaryDirectory::~TemporaryDirectory()
{
    // The error_code overload of remove_all reports failures instead of throwing, which keeps the
    // destructor from throwing.
    std::error_code ignored;
    std::filesystem::remove_all (directory, ignored);
}

std::filesystem::path TemporaryDirectory::writeFile (const std::string& name, const std::string& contents) const
{
    const auto file = directory / name;
    std::ofstream stream (file, std::ios::binary);
    stream << contents;
    // This one check covers both a file that could not be opened and a write that failed.
    if (! stream)
        throw std::runtime_error ("TemporaryDirectory: cannot write " + file.string());
    return file;
}

} // namespace tonwick::test

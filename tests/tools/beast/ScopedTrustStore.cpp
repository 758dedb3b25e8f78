/*
 * Points OpenSSL's default certificate file and directory variables at a temporary file holding
 * the given PEM certificates for as long as the object lives. On destruction, each variable goes
 * back to its earlier value.
 */
#include "ScopedTrustStore.h"

#include <cstdlib>

namespace tonwick::test
{

namespace
{
    std::optional<std::string> readVariable (const char* name)
    {
        if (const char* value = std::getenv (name))
            return std::string (value);
        return std::nullopt;
    }

    void restoreVariable (const char* name, const std::optional<std::string>& value)
    {
        // A variable that was unset before is unset again rather than set to an empty value.
        if (value)
            setenv (name, value->c_str(), 1);
        else
            unsetenv (name);
    }
}

ScopedTrustStore::ScopedTrustStore (const std::string& certificatesPem)
    : previousFile (readVariable ("SSL_CERT_FILE")),
      previousDirectory (readVariable ("SSL_CERT_DIR"))
{
    const auto file = directory.writeFile ("trusted.pem", certificatesPem);
    setenv ("SSL_CERT_FILE", file.c_str(), 1);
    setenv ("SSL_CERT_DIR", directory.path().c_str(), 1);
}

ScopedTrustStore::~ScopedTrustStore()
{
    restoreVariable ("SSL_CERT_FILE", previousFile);
    restoreVariable ("SSL_CERT_DIR", previousDirectory);
}

} // namespace tonwick::test

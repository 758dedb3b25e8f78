#pragma once

#include "TemporaryDirectory.h"

#include <optional>
#include <string>

namespace tonwick::test
{

/** Makes OpenSSL's default trust store, for TLS contexts created while it lives, hold
    exactly the given PEM certificates: writes them to a temporary file and points
    SSL_CERT_FILE at it (SSL_CERT_DIR at an empty directory), restoring both afterwards.
    Create it before any thread that reads the environment runs. */
class ScopedTrustStore
{
public:
    explicit ScopedTrustStore (const std::string& certificatesPem);
    ~ScopedTrustStore();

    ScopedTrustStore (const ScopedTrustStore&) = delete;
    ScopedTrustStore& operator= (const ScopedTrustStore&) = delete;

private:
    TemporaryDirectory directory;
    std::optional<std::string> previousFile, previousDirectory;
};

} // namespace tonwick::test

#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tonwick::test
{

/** A certificate and its private key, both PEM. */
struct TestCertificate
{
    std::string certificatePem;
    std::string privateKeyPem;
};

/** A throw-away certificate authority made at test time: EC P-256 keys, SHA-256
    signatures, valid from an hour ago for a day. Nothing is written to disk. */
class TestCertificateAuthority
{
public:
    explicit TestCertificateAuthority (const std::string& commonName = "Tonwick Test CA");
    ~TestCertificateAuthority();

    TestCertificateAuthority (const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator= (const TestCertificateAuthority&) = delete;

    const std::string& certificatePem() const;

    /** A TLS server certificate for the names: IP addresses become IP entries of its
        subjectAltName, anything else DNS entries. The first name is also its common name. */
    TestCertificate issueServerCertificate (const std::vector<std::string>& names) const;

private:
    struct Keys;
    std::unique_ptr<Keys> keys;
    std::string pem;
};

} // namespace tonwick::test

/*
 * Builds a self-signed certificate authority in memory with OpenSSL and issues server certificates
 * signed by its key, returning them as PEM text. The CA certificate and each server certificate
 * start from makeCertificate, which fills in a random serial, the validity window, the public key
 * and the common name. The callers then set the issuer, add X.509v3 extensions through
 * addExtension, and sign last, because the signature covers all of those. The CA's key and
 * certificate are kept in Keys for the object's lifetime, so every later issueServerCertificate
 * call can sign with them.
 */
#include "TestCertificateAuthority.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <stdexcept>

namespace tonwick::test
{

namespace
{
    // These deleters let unique_ptr release each OpenSSL object with its matching free function,
    // including when check throws partway through.
    struct FreeKey { void operator() (EVP_PKEY* key) const { EVP_PKEY_free (key); } };
    struct FreeCertificate { void operator() (X509* certificate) const { X509_free (certificate); } };
    struct FreeBio { void operator() (BIO* bio) const { BIO_free (bio); } };
    struct FreeBignum { void operator() (BIGNUM* number) const { BN_free (number); } };

    using KeyPtr = std::unique_ptr<EVP_PKEY, FreeKey>;
    using CertificatePtr = std::unique_ptr<X509, FreeCertificate>;

    // Each failed OpenSSL step becomes a runtime_error whose message names that step.
    void check (bool ok, const char* what)
    {
        if (! ok)
            throw std::runtime_error (std::string ("TestCertificateAuthority: ") + what);
    }

    KeyPtr makeKey()
    {
        // EVP_EC_gen returns null on failure, and check turns that into an exception.
        KeyPtr key (EVP_EC_gen ("P-256"));
        check (key != nullptr, "key generation failed");
        return key;
    }

    bool isIpAddress (const std::string& name)
    {
        unsigned char buffer[16];
        return inet_pton (AF_INET, name.c_str(), buffer) == 1 || inet_pton (AF_INET6, name.c_str(), buffer) == 1;
    }

    void addExtension (X509* certificate, X509* issuer, int nid, const std::string& value)
    {
        X509V3_CTX context;
        X509V3_set_ctx_nodb (&context);
        // The issuer lets authorityKeyIdentifier copy the issuer's subject key identifier. The
        // subject lets subjectKeyIdentifier "hash" hash the certificate's public key, so that key
        // must already be set before these extensions are added.
        X509V3_set_ctx (&context, issuer, certificate, nullptr, nullptr, 0);
        X509_EXTENSION* extension = X509V3_EXT_conf_nid (nullptr, &context, nid, value.c_str());
        check (extension != nullptr, "bad extension");
        // X509_add_ext stores its own copy of the extension, so this one is freed whether or not
        // adding worked, and before check can throw.
        const bool added = X509_add_ext (certificate, extension, -1) == 1;
        X509_EXTENSION_free (extension);
        check (added, "cannot add extension");
    }

    /** An unsigned certificate for the key, named by the common name. */
    CertificatePtr makeCertificate (EVP_PKEY* key, const std::string& commonName)
    {
        CertificatePtr certificate (X509_new());
        check (certificate != nullptr, "X509_new failed");
        // A version value of 2 means X.509 v3, which the extensions added later require.
        check (X509_set_version (certificate.get(), 2) == 1, "version");

        std::unique_ptr<BIGNUM, FreeBignum> serial (BN_new());
        // Sixty-three random bits keep the serial positive and below 2^63.
        check (serial != nullptr && BN_rand (serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1, "serial");
        check (BN_to_ASN1_INTEGER (serial.get(), X509_get_serialNumber (certificate.get())) != nullptr, "serial");

        // The certificate is valid from one hour before now until one day after now.
        check (X509_gmtime_adj (X509_getm_notBefore (certificate.get()), -3600) != nullptr, "validity");
        check (X509_gmtime_adj (X509_getm_notAfter (certificate.get()), 24 * 3600) != nullptr, "validity");
        check (X509_set_pubkey (certificate.get(), key) == 1, "public key");

        auto* name = X509_get_subject_name (certificate.get());
        // A length of -1 makes OpenSSL read the string up to its terminating null.
        check (X509_NAME_add_entry_by_txt (name, "CN", MBSTRING_UTF8,
                                           reinterpret_cast<const unsigned char*> (commonName.c_str()), -1, -1, 0) == 1,
               "common name");
        return certificate;
    }

    std::string readBio (BIO* bio)
    {
        char* data = nullptr;
        // BIO_get_mem_data points data at the memory BIO's own buffer; the string copies it before
        // the caller frees the BIO.
        const auto size = BIO_get_mem_data (bio, &data);
        return std::string (data, static_cast<std::size_t> (size));
    }

    std::string certificateToPem (X509* certificate)
    {
        std::unique_ptr<BIO, FreeBio> bio (BIO_new (BIO_s_mem()));
        check (bio != nullptr && PEM_write_bio_X509 (bio.get(), certificate) == 1, "PEM certificate");
        return readBio (bio.get());
    }

    std::string keyToPem (EVP_PKEY* key)
    {
        std::unique_ptr<BIO, FreeBio> bio (BIO_new (BIO_s_mem()));
        check (bio != nullptr && PEM_write_bio_PrivateKey (bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
               "PEM key");
        return readBio (bio.get());
    }
}

struct TestCertificateAuthority::Keys
{
    KeyPtr key;
    CertificatePtr certificate;
};

TestCertificateAuthority::TestCertificateAuthority (const std::string& commonName) : keys (std::make_unique<Keys>())
{
    keys->key = makeKey();
    keys->certificate = makeCertificate (keys->key.get(), commonName);
    auto* ca = keys->certificate.get();

    // The CA is self-signed: its issuer name is its own subject, and further down it is signed
    // with its own key.
    check (X509_set_issuer_name (ca, X509_get_subject_name (ca)) == 1, "issuer");
    addExtension (ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    addExtension (ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Issued certificates use "keyid:always" for authorityKeyIdentifier, which copies this subject
    // key identifier from the CA.
    addExtension (ca, ca, NID_subject_key_identifier, "hash");
    check (X509_sign (ca, keys->key.get(), EVP_sha256()) > 0, "signing the CA");

    // The PEM text is stored so that certificatePem can return a reference to it.
    pem = certificateToPem (ca);
}

TestCertificateAuthority::~TestCertificateAuthority() = default;

const std::string& TestCertificateAuthority::certificatePem() const
{
    return pem;
}

TestCertificate TestCertificateAuthority::issueServerCertificate (const std::vector<std::string>& names) const
{
    // The first name becomes the common name, so an empty list is refused.
    check (! names.empty(), "a certificate needs a name");

    auto key = makeKey();
    auto certificate = makeCertificate (key.get(), names.front());
    auto* ca = keys->certificate.get();

    std::string alternativeNames;
    for (const auto& name : names)
        alternativeNames += (alternativeNames.empty() ? "" : ",") + std::string (isIpAddress (name) ? "IP:" : "DNS:") + name;

    check (X509_set_issuer_name (certificate.get(), X509_get_subject_name (ca)) == 1, "issuer");
    addExtension (certificate.get(), ca, NID_basic_constraints, "critical,CA:FALSE");
    addExtension (certificate.get(), ca, NID_key_usage, "critical,digitalSignature");
    addExtension (certificate.get(), ca, NID_ext_key_usage, "serverAuth");
    addExtension (certificate.get(), ca, NID_subject_key_identifier, "hash");
    addExtension (certificate.get(), ca, NID_authority_key_identifier, "keyid:always");
    addExtension (certificate.get(), ca, NID_subject_alt_name, alternativeNames);
    // The certificate is signed with the CA's key after all its extensions are in place, so the
    // signature covers them.
    check (X509_sign (certificate.get(), keys->key.get(), EVP_sha256()) > 0, "signing the certificate");

    // The server key is written as unencrypted PEM. Both the key and certificate objects are freed
    // when this function returns.
    return { certificateToPem (certificate.get()), keyToPem (key.get()) };
}

} // namespace tonwick::test

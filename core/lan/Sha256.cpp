/*
 * Hashes the string's bytes with OpenSSL's one-shot EVP_Digest and spells the digest in lowercase
 * hex, two digits per byte. Throws runtime_error when OpenSSL reports failure.
 */
#include "lan/Sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace tonwick
{

std::string sha256Hex (const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;

    if (EVP_Digest (text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error ("SHA-256 failed");

    static constexpr char hexDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve (2 * length);

    for (unsigned int i = 0; i < length; ++i)
    {
        // The high nibble comes first: byte 0xa7 gives "a7".
        hex += hexDigits[digest[i] >> 4];
        hex += hexDigits[digest[i] & 0x0f];
    }

    return hex;
}

} // namespace tonwick

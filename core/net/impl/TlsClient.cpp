/*
 * Builds the shared OpenSSL client context for TLS connections and prepares each connection's SSL
 * handle before the handshake: SNI for host names, then, with verification on, the name or address
 * the certificate must match. describeTlsFailure turns a failed handshake into text.
 */
#include "net/impl/TlsClient.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace tonwick::net::impl
{

std::shared_ptr<boost::asio::ssl::context> makeClientTlsContext (bool verify)
{
    try
    {
        auto context = std::make_shared<boost::asio::ssl::context> (boost::asio::ssl::context::tls_client);
        // Setting the floor through the native handle makes the handshake refuse anything older
        // than TLS 1.2; OpenSSL signals success with 1.
        if (SSL_CTX_set_min_proto_version (context->native_handle(), TLS1_2_VERSION) != 1)
            throw std::runtime_error ("cannot require TLS 1.2");

        if (verify)
        {
            context->set_default_verify_paths();
            context->set_verify_mode (boost::asio::ssl::verify_peer);
        }
        else
        {
            context->set_verify_mode (boost::asio::ssl::verify_none);
        }
        return context;
    }
    catch (const std::exception& e)
    {
        // Every failure is rewrapped with the same prefix, including the TLS 1.2 one above and
        // errors thrown by set_default_verify_paths.
        throw std::runtime_error (std::string ("WebSocket: cannot set up TLS: ") + e.what());
    }
}

bool prepareClientTls (SSL* ssl, const WebSocketUrl& url, bool verify)
{
    const bool byAddress = url.hostIsIpAddress();

    // Server Name Indication carries host names only, never addresses.
    if (! byAddress && SSL_set_tlsext_host_name (ssl, url.host.c_str()) != 1)
        return false;

    if (! verify)
        return true;

    if (byAddress)
        return X509_VERIFY_PARAM_set1_ip_asc (SSL_get0_param (ssl), url.host.c_str()) == 1;

    // A wildcard must cover a whole leftmost label: *.example.com can match, w*.example.com
    // cannot.
    SSL_set_hostflags (ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return SSL_set1_host (ssl, url.host.c_str()) == 1;
}

std::string describeTlsFailure (const boost::system::error_code& error, SSL* ssl)
{
    auto text = "TLS handshake failed: " + error.message();
    const auto verdict = SSL_get_verify_result (ssl);
    if (verdict != X509_V_OK)
        text += std::string (" (") + X509_verify_cert_error_string (verdict) + ")";
    return text;
}

} // namespace tonwick::net::impl

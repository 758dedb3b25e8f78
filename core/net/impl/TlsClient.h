#pragma once

#include "net/impl/WebSocketUrl.h"

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>

#include <memory>
#include <string>

namespace tonwick::net::impl
{

/** A TLS 1.2+ client context. With verification it trusts OpenSSL's default store, which
    honours SSL_CERT_FILE and SSL_CERT_DIR as they are when this is called. Throws
    std::runtime_error when OpenSSL cannot make it. */
std::shared_ptr<boost::asio::ssl::context> makeClientTlsContext (bool verify);

/** Sets SNI for a host name and, with verification, the name or address that the
    certificate must carry. Returns false when OpenSSL refuses either. */
bool prepareClientTls (SSL* ssl, const WebSocketUrl& url, bool verify);

/** Text for a failed TLS handshake, with OpenSSL's verification verdict when there is one. */
std::string describeTlsFailure (const boost::system::error_code& error, SSL* ssl);

} // namespace tonwick::net::impl

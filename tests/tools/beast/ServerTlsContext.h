#pragma once

#include "TestCertificateAuthority.h"

#include <boost/asio/ssl/context.hpp>

#include <memory>

namespace tonwick::test
{

/** A TLS server context that presents `certificate`, for the test servers on loopback. */
inline std::shared_ptr<boost::asio::ssl::context> makeServerTls (const TestCertificate& certificate)
{
    auto tls = std::make_shared<boost::asio::ssl::context> (boost::asio::ssl::context::tls_server);
    tls->use_certificate_chain (boost::asio::buffer (certificate.certificatePem));
    tls->use_private_key (boost::asio::buffer (certificate.privateKeyPem), boost::asio::ssl::context::pem);
    return tls;
}

} // namespace tonwick::test

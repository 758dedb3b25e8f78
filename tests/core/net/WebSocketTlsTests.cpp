/*
 * Tests the WebSocket client's TLS checks against a Beast test server whose certificate is issued
 * per case by one of two test authorities; only the "trusted" authority is placed in the trust
 * store. Each TlsCase pairs a certificate's issuer and names with the host put in the URL, and
 * says whether verification is on and whether the socket should open. Opened cases exchange a text
 * and a binary message and check the server name the client announced. Refused cases check for
 * exactly one TLS error, a failed handshake seen by the server and no accepted connection.
 */
#include "SocketEventLog.h"

#include "BeastTestServer.h"
#include "ScopedTrustStore.h"
#include "TestCertificateAuthority.h"

#include <gtest/gtest.h>

#include <netdb.h>

namespace tonwick::net::test
{
namespace
{

using tonwick::test::BeastTestServer;
using tonwick::test::ScopedTrustStore;
using tonwick::test::TestCertificateAuthority;

/** True when "localhost" resolves to 127.0.0.1 and nothing else, so that a test may use
    the name without reaching any other address. */
bool localhostIsOnly127001()
{
    // Only SOCK_STREAM is asked for, so each address comes back once rather than once per socket
    // type; the family is left open so an IPv6 answer such as ::1 also counts.
    addrinfo hints {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    if (getaddrinfo ("localhost", nullptr, &hints, &results) != 0)
        return false;

    bool onlyLoopback = results != nullptr;
    for (auto* r = results; r != nullptr; r = r->ai_next)
    {
        char host[NI_MAXHOST];
        onlyLoopback = onlyLoopback
                       && getnameinfo (r->ai_addr, r->ai_addrlen, host, sizeof (host), nullptr, 0, NI_NUMERICHOST) == 0
                       && std::string (host) == "127.0.0.1";
    }
    // Reached only when getaddrinfo succeeded, the one case where there is a list to free.
    freeaddrinfo (results);
    return onlyLoopback;
}

// One row of the suite: the issuer and subject names of the server certificate, the host dialled,
// whether the client verifies, and the expected outcome.
struct TlsCase
{
    const char* name;
    bool issuedByTrustedCa;
    std::vector<std::string> certificateNames;
    const char* connectTo;   // host in the URL
    bool verify;
    bool opens;
};

// Lets gtest print a failing parameter by its case name instead of its raw bytes.
void PrintTo (const TlsCase& c, std::ostream* out)
{
    *out << c.name;
}

class WebSocketTls : public testing::TestWithParam<TlsCase>
{
protected:
    // Made once: key generation is the slow part.
    static inline std::unique_ptr<TestCertificateAuthority> trusted, stranger;

    // Both authorities are created once for the whole suite and freed in TearDownTestSuite; every
    // case issues its server certificate from one of them.
    static void SetUpTestSuite()
    {
        trusted = std::make_unique<TestCertificateAuthority> ("Tonwick Test CA");
        stranger = std::make_unique<TestCertificateAuthority> ("Untrusted Test CA");
    }

    static void TearDownTestSuite()
    {
        trusted.reset();
        stranger.reset();
    }
};

TEST_P (WebSocketTls, VerifiesChainAndHostName)
{
    const auto& c = GetParam();
    if (std::string (c.connectTo) == "localhost" && ! localhostIsOnly127001())
        GTEST_SKIP() << "localhost does not resolve to 127.0.0.1 alone here";

    // Only the trusted authority goes into the trust store, so a certificate from the stranger can
    // pass only when verifyTls is off.
    ScopedTrustStore trust (trusted->certificatePem());
    BeastTestServer::Options options;
    options.tls = (c.issuedByTrustedCa ? *trusted : *stranger).issueServerCertificate (c.certificateNames);
    BeastTestServer server (options);

    WebSocketConfiguration configuration;
    configuration.verifyTls = c.verify;
    WebSocket socket (configuration);
    auto log = SocketEventLog::attach (socket);
    socket.open ("wss://" + std::string (c.connectTo) + ":" + std::to_string (server.port()) + "/ws");

    if (c.opens)
    {
        // On failure, reports the first error the socket logged so that the cause of a refused
        // handshake is visible.
        ASSERT_TRUE (log->waitForOpen()) << (log->errors().empty() ? "" : log->errors().front());
        auto peer = server.waitForConnection();
        ASSERT_NE (peer, nullptr);

        socket.send ("over tls");
        const auto received = peer->nextMessage();
        ASSERT_TRUE (received.has_value());
        EXPECT_EQ (received->data, "over tls");
        // A binary reply checks the other direction and that the frame type arrives as Binary
        // rather than text.
        peer->sendBinary ("\x01");
        const auto reply = log->nextMessage();
        ASSERT_TRUE (reply.has_value());
        EXPECT_EQ (std::get<Binary> (*reply), bytes ({ 1 }));

        const auto expectedServerName = std::string (c.connectTo) == "localhost" ? "localhost" : "";
        EXPECT_EQ (peer->requestedServerName(), expectedServerName);
    }
    else
    {
        ASSERT_TRUE (log->waitForClosed());
        EXPECT_EQ (log->opens(), 0);
        ASSERT_EQ (log->errors().size(), 1u);
        EXPECT_NE (log->errors().front().find ("TLS"), std::string::npos) << log->errors().front();
        // Shows the refusal came from a TLS handshake that reached the server, not from failing to
        // connect at all.
        EXPECT_TRUE (server.waitForFailedHandshakes (1));   // it did reach the server
        // A zero wait asserts that no connection was accepted, without slowing the test.
        EXPECT_EQ (server.waitForConnection (std::chrono::milliseconds (0)), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P (
    Certificates, WebSocketTls,
    testing::Values (
        TlsCase { "TrustedCertificateForTheAddress", true, { "127.0.0.1" }, "127.0.0.1", true, true },
        TlsCase { "CertificateFromAnUntrustedCa", false, { "127.0.0.1" }, "127.0.0.1", true, false },
        TlsCase { "CertificateForAnotherName", true, { "relay.harrowbend.example" }, "127.0.0.1", true, false },
        TlsCase { "CertificateForAnotherAddress", true, { "127.0.0.2" }, "127.0.0.1", true, false },
        TlsCase { "UntrustedCertificateWithVerificationOff", false, { "relay.harrowbend.example" }, "127.0.0.1", false, true },
        TlsCase { "TrustedCertificateForTheHostName", true, { "localhost" }, "localhost", true, true },
        TlsCase { "HostNameNotInTheCertificate", true, { "relay.harrowbend.example", "127.0.0.1" }, "localhost", true, false }),
    [] (const testing::TestParamInfo<TlsCase>& info) { return std::string (info.param.name); });

} // namespace
} // namespace tonwick::net::test

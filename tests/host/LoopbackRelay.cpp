/*
 * Gives a test run a relay on loopback: for the unreachable kind, a bound socket that never
 * listens, so every connection to it is refused; for every other kind, the project's test relay
 * serving TLS with a certificate from a throw-away CA that a scoped trust store holds. The
 * constructor builds the chosen relay, scripts the silent, conflict and dropping faults into it,
 * and points TONWICK_RELAY_URL at it. The destructor puts back whatever that variable held before.
 * For the conflict and dropping kinds, dropOnceRunning runs on every binary message and acts once,
 * after enough audio has arrived.
 */
#include "LoopbackRelay.h"

#include "ScopedTrustStore.h"
#include "TestCertificateAuthority.h"
#include "TestRelay.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tonwick::host
{

namespace
{
// A fifth of a second of the stream's audio, long before its listener has heard enough to end
// a run.
constexpr std::size_t audioBeforeDrop = 10;

/** A loopback port that no one else can take while the socket stays open, and that refuses
    every connection because the socket never listens. */
int reserveLoopbackPort (std::uint16_t& port)
{
    // Port 0 is left in sin_port by the zeroed address, so bind lets the kernel pick a free port
    // and getsockname reads that choice back; on any failure the descriptor is closed before
    // throwing, so nothing leaks.
    const int fd = socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);
    if (fd < 0 || bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) != 0)
    {
        if (fd >= 0)
            close (fd);
        throw std::runtime_error ("no loopback port to reserve");
    }
    // The kernel reports the port in network byte order.
    port = ntohs (address.sin_port);
    return fd;
}
} // namespace

// Any other name gives nullopt, which lets the caller reject an unknown --test-relay argument.
std::optional<LoopbackRelay::Kind> LoopbackRelay::kindNamed (const std::string& name)
{
    if (name == "answering")   return Kind::answering;
    if (name == "silent")      return Kind::silent;
    if (name == "conflict")    return Kind::conflict;
    if (name == "unreachable") return Kind::unreachable;
    if (name == "dropping")    return Kind::dropping;
    return std::nullopt;
}

LoopbackRelay::LoopbackRelay (Kind relayKind) : kind (relayKind)
{
    // No CA, trust store or relay is made here, so describe and the destructor see only the
    // reserved socket.
    if (kind == Kind::unreachable)
    {
        std::uint16_t port = 0;
        reservedSocket = reserveLoopbackPort (port);
        url = "wss://127.0.0.1:" + std::to_string (port) + "/ws";
    }
    else
    {
        // The authority must exist first, because the trust store and the relay's server
        // certificate both come from it; declaring the members in this order also destroys the
        // trust store before the authority.
        authority = std::make_unique<tonwick::test::TestCertificateAuthority>();
        trust = std::make_unique<tonwick::test::ScopedTrustStore> (authority->certificatePem());
        relay = std::make_unique<tonwick::test::TestRelay> (authority->issueServerCertificate ({ "127.0.0.1" }));
        if (kind == Kind::silent)
            relay->answer ("create_session", {});
        if (kind == Kind::conflict || kind == Kind::dropping)
            relay->onBinary ([this, &testRelay = *relay] (const std::string&) { dropOnceRunning (testRelay); });
        url = relay->url();
    }

    // The previous value is kept so that the destructor can restore it; when it was unset, the
    // destructor unsets the variable instead.
    if (const char* previous = std::getenv ("TONWICK_RELAY_URL"))
        previousUrl = previous;
    // setenv is not thread-safe, which is why this object has to be made before any other thread
    // runs.
    setenv ("TONWICK_RELAY_URL", url.c_str(), 1);
}

LoopbackRelay::~LoopbackRelay()
{
    if (previousUrl)
        setenv ("TONWICK_RELAY_URL", previousUrl->c_str(), 1);
    else
        unsetenv ("TONWICK_RELAY_URL");
    // The relay is destroyed here in the body, while kind and dropped, which its handler reads,
    // still exist.
    relay.reset();
    if (reservedSocket >= 0)
        close (reservedSocket);
}

std::string LoopbackRelay::describe() const
{
    switch (kind)
    {
        case Kind::answering:   return "the test relay on loopback";
        case Kind::silent:      return "the test relay on loopback, which never answers create_session";
        case Kind::conflict:    return "the test relay on loopback, which drops the connection once the stream runs "
                                       "and answers its resume with TRANSMITTER_CONFLICT";
        case Kind::unreachable: return "a loopback port where nothing listens";
        case Kind::dropping:    return "the test relay on loopback, which drops the connection once the stream runs "
                                       "and then resets every new connection at once";
    }
    // Reached only for a value outside the enumerators, since every enumerator returns inside the
    // switch.
    return {};
}

void LoopbackRelay::dropOnceRunning (tonwick::test::TestRelay& testRelay)
{
    // Acts only once, and only after at least audioBeforeDrop binary packets and at least one
    // register_code message; every later packet returns here.
    if (dropped || testRelay.binaryCount() < audioBeforeDrop || testRelay.textsOfType ("register_code").empty())
        return;

    dropped = true;
    if (kind == Kind::conflict)
    {
        // The error reply is armed before the drop, so the client's first resume after
        // reconnecting already meets TRANSMITTER_CONFLICT.
        testRelay.answer ("resume_session", { tonwick::test::TestRelay::error ("TRANSMITTER_CONFLICT") });
        testRelay.dropConnections();
        std::printf ("Test relay: dropped the stream's connection; it answers the resume with TRANSMITTER_CONFLICT\n");
    }
    else
    {
        // Refusing first: no reconnection slips in between.
        testRelay.refuseConnections (true);
        testRelay.dropConnections();
        std::printf ("Test relay: dropped the stream's connection; it resets every new connection at once\n");
    }
    // The flush makes the message show up at once even when stdout is a pipe.
    std::fflush (stdout);
}

} // namespace tonwick::host

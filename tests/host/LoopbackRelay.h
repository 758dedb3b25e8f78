#pragma once

#include <memory>
#include <optional>
#include <string>

namespace tonwick::test
{
class TestCertificateAuthority;
class ScopedTrustStore;
class TestRelay;
} // namespace tonwick::test

namespace tonwick::host
{

/** The relay that `--test-relay` gives the remote run, on loopback only: the project's test
    relay, answering or with one of its faults, or a loopback port where nothing listens.
    While it lives, TONWICK_RELAY_URL names it and OpenSSL's trust store holds exactly the
    test relay's throw-away CA, for the plug-in in this process. Make it before any other
    thread runs. */
class LoopbackRelay
{
public:
    enum class Kind
    {
        answering,     ///< answers as a relay does
        silent,        ///< never answers create_session
        conflict,      ///< drops the connection once the stream runs, then answers the resume
                       ///< with TRANSMITTER_CONFLICT
        unreachable,   ///< a loopback port that is bound but not listening: every connection is refused
        dropping       ///< drops the connection once the stream runs, then resets every new one at once
    };

    /** The kind that a --test-relay argument names. */
    static std::optional<Kind> kindNamed (const std::string& name);

    /** Throws std::runtime_error when no loopback port can be had. */
    explicit LoopbackRelay (Kind kind);
    ~LoopbackRelay();

    LoopbackRelay (const LoopbackRelay&) = delete;
    LoopbackRelay& operator= (const LoopbackRelay&) = delete;

    /** What is at the URL that TONWICK_RELAY_URL now holds. */
    std::string describe() const;

private:
    /** On the relay's thread, with each audio packet: the drop of the conflict and dropping
        kinds, once the stream has sent audio and registered its pairing code. It reaches the
        relay through the reference it is given, which stays good while the relay goes. */
    void dropOnceRunning (tonwick::test::TestRelay& testRelay);

    const Kind kind;
    std::unique_ptr<tonwick::test::TestCertificateAuthority> authority;
    std::unique_ptr<tonwick::test::ScopedTrustStore> trust;
    std::unique_ptr<tonwick::test::TestRelay> relay;
    int reservedSocket = -1;
    std::string url;
    std::optional<std::string> previousUrl;
    bool dropped = false;   // on the relay's thread
};

} // namespace tonwick::host

// broadcastBinary to many joined listeners on loopback, at the stream's pace of one
// 300-byte packet every 20 ms. Reports the time of each fan-out call and whether every
// listener received every packet.
//
// Each listed time is one 20 ms period; the fan-out itself is in the counters
// fanOutMeanUs and fanOutMaxUs. Run longer with --benchmark_min_time=5 (250 packets).
#include "lan/EmbeddedServer.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace
{
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/** Each listener holds two sockets of this process (its own and the server's). */
void raiseOpenFileLimit (rlim_t wanted)
{
    // If getrlimit fails nothing changes. Otherwise the soft limit rises to wanted, capped at the
    // hard limit, and is never lowered.
    rlimit limit {};
    if (getrlimit (RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < wanted)
    {
        limit.rlim_cur = std::min (wanted, limit.rlim_max);
        setrlimit (RLIMIT_NOFILE, &limit);
    }
}

/** A listener app on Beast: joins, then counts the binary messages it receives. */
class Listener : public std::enable_shared_from_this<Listener>
{
public:
    // The strand runs one listener's handlers one at a time, although four threads run the
    // io_context.
    Listener (asio::io_context& io, std::atomic<int>& joinedCount)
        : ws (asio::make_strand (io)), joined (joinedCount)
    {
    }

    // The chain is connect, then handshake, then join, then an endless read. Any error ends it
    // quietly, and that listener never counts as joined.
    void start (std::uint16_t port)
    {
        beast::get_lowest_layer (ws).async_connect (
            asio::ip::tcp::endpoint (asio::ip::address_v4::loopback(), port),
            [self = shared_from_this(), port] (beast::error_code error) {
                if (! error)
                    self->ws.async_handshake ("127.0.0.1:" + std::to_string (port), "/",
                                              [self] (beast::error_code e) { if (! e) self->sendJoin(); });
            });
    }

    void close()
    {
        // The close is posted to the strand so it cannot run alongside a handler. Closing the
        // socket fails the pending read, which ends that listener's chain.
        asio::post (ws.get_executor(), [self = shared_from_this()] { beast::get_lowest_layer (self->ws).close(); });
    }

    // This is atomic because I/O threads increment it while the benchmark thread reads it.
    std::atomic<std::uint64_t> packets { 0 };

private:
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    std::atomic<int>& joined;
    // This is a member so the buffer that async_write references stays valid until the write
    // completes.
    const std::string joinText = R"({"type":"join_session","sessionId":"default","pin":""})";

    void sendJoin()
    {
        ws.text (true);
        ws.async_write (asio::buffer (joinText), [self = shared_from_this()] (beast::error_code error, std::size_t) {
            if (! error)
                self->read();
        });
    }

    void read()
    {
        ws.async_read (buffer, [self = shared_from_this()] (beast::error_code error, std::size_t) {
            if (error)
                return;
            // Binary frames count as packets. A text frame containing "session_joined" bumps the
            // shared join count, and other text is ignored.
            if (! self->ws.got_text())
                ++self->packets;
            else if (beast::buffers_to_string (self->buffer.data()).find ("session_joined") != std::string::npos)
                ++self->joined;
            // Consuming everything leaves the buffer empty for the next read.
            self->buffer.consume (self->buffer.size());
            self->read();
        });
    }
};

/** Many listeners on a few I/O threads, all joined to the server's session. */
class ListenerCrowd
{
public:
    ListenerCrowd (std::uint16_t port, int count)
    {
        // Listeners queue their connects before any thread runs the io_context.
        for (int i = 0; i < count; ++i)
        {
            listeners.push_back (std::make_shared<Listener> (io, joined));
            listeners.back()->start (port);
        }
        // The work guard keeps run() from returning on these four threads while nothing is
        // pending.
        for (int i = 0; i < 4; ++i)
            threads.emplace_back ([this] { io.run(); });
    }

    // Close every socket, then drop the work guard, then join. run() returns only once no handlers
    // remain.
    ~ListenerCrowd()
    {
        for (auto& l : listeners)
            l->close();
        work.reset();
        for (auto& t : threads)
            t.join();
    }

    bool waitUntilJoined (int count, std::chrono::seconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        while (joined < count && Clock::now() < deadline)
            std::this_thread::sleep_for (10ms);
        // The check is for exact equality, so a listener counted twice would also fail it.
        return joined == count;
    }

    /** Listeners that have received `sent` packets, waiting up to `timeout` for the last ones. */
    int listenersWithAll (std::uint64_t sent, std::chrono::seconds timeout)
    {
        const auto complete = [&] {
            // A listener counts only with exactly `sent` packets, neither fewer nor more.
            return (int) std::count_if (listeners.begin(), listeners.end(), [&] (const auto& l) { return l->packets == sent; });
        };
        const auto deadline = Clock::now() + timeout;
        while (complete() < (int) listeners.size() && Clock::now() < deadline)
            std::this_thread::sleep_for (10ms);
        return complete();
    }

    std::uint64_t packetsReceived() const
    {
        std::uint64_t total = 0;
        for (const auto& l : listeners)
            total += l->packets;
        return total;
    }

private:
    asio::io_context io;
    // Declared after io, so it is built from a constructed io_context.
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard (io);
    std::atomic<int> joined { 0 };
    std::vector<std::shared_ptr<Listener>> listeners;
    std::vector<std::thread> threads;
};

void BM_LanFanOut (benchmark::State& state)
{
    const int listenerCount = static_cast<int> (state.range (0));
    // The limit is four descriptors per listener plus 256 spare, e.g. 4256 for 1000 listeners.
    raiseOpenFileLimit (static_cast<rlim_t> (4 * listenerCount + 256));

    tonwick::EmbeddedServer server;
    // Port 0 lets the server pick; the chosen port is what the crowd connects to.
    const auto port = server.start (0);
    server.configureSession ("Bench", "", "opus_256", 2, 48000, 256);

    ListenerCrowd crowd (port, listenerCount);
    // The join count seen by the clients and the server's own listener count must both match.
    if (! crowd.waitUntilJoined (listenerCount, 30s) || server.getListenerCount() != listenerCount)
    {
        state.SkipWithError ("not every listener could join");
        return;
    }

    const std::vector<std::uint8_t> packet (300, 0x5a);
    std::uint64_t sent = 0;
    double totalSeconds = 0.0, longestSeconds = 0.0;
    // Packets follow an absolute 20 ms schedule. An overrun makes the next sleep_until return at
    // once, so delays do not pile up.
    auto nextPacket = Clock::now();

    for (auto _ : state)
    {
        std::this_thread::sleep_until (nextPacket);
        nextPacket += 20ms;

        // Only broadcastBinary is timed. The listed real time also includes the sleep, so it is
        // about 20 ms.
        const auto start = Clock::now();
        server.broadcastBinary (packet.data(), packet.size());
        const double seconds = std::chrono::duration<double> (Clock::now() - start).count();

        totalSeconds += seconds;
        longestSeconds = std::max (longestSeconds, seconds);
        ++sent;
    }

    // This waits up to 10 s for the last packets still in flight.
    const int complete = crowd.listenersWithAll (sent, 10s);
    state.counters["listeners"] = listenerCount;
    state.counters["packets"] = static_cast<double> (sent);
    state.counters["fanOutMeanUs"] = sent > 0 ? 1e6 * totalSeconds / static_cast<double> (sent) : 0.0;
    state.counters["fanOutMaxUs"] = 1e6 * longestSeconds;
    state.counters["listenersWithEveryPacket"] = complete;
    // The shortfall is the expected total minus the received total, e.g. 250 × 100 − 24990 = 10.
    state.counters["packetsMissed"] = static_cast<double> (sent * static_cast<std::uint64_t> (listenerCount) - crowd.packetsReceived());
}
} // namespace

BENCHMARK (BM_LanFanOut)->Arg (100)->Arg (500)->Arg (1000)->Unit (benchmark::kMillisecond)->UseRealTime();

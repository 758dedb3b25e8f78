#pragma once

#include <boost/asio/io_context.hpp>

namespace tonwick::net::impl
{

class Runtime;

/** A claim on the layer's worker threads and their io_context.

    The first lease starts the workers; when the last one goes, the workers finish the
    closes that are under way (for a short grace period) and are joined. Every socket and
    server holds one, so a process with none of them has no thread of ours. */
class RuntimeLease
{
public:
    /** Joins the running runtime, or starts one. Throws std::system_error when no worker
        thread can be started. */
    RuntimeLease();

    /** Joins the runtime that runs this context; it must be held by another lease. */
    explicit RuntimeLease (boost::asio::io_context& runningContext);

    RuntimeLease (const RuntimeLease&) = delete;
    RuntimeLease& operator= (const RuntimeLease&) = delete;
    ~RuntimeLease();

    boost::asio::io_context& context() const;

private:
    Runtime* runtime;
};

} // namespace tonwick::net::impl

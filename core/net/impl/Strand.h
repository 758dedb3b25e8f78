#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace tonwick::net::impl
{

/** Each socket's operations and callbacks run in order on its own strand. */
using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

} // namespace tonwick::net::impl

// Asio's and Beast's compiled parts, once for every target that uses them (see
// tonwick_boost_networking in core/net/CMakeLists.txt).
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>

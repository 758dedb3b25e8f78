#pragma once

#include <cstddef>
#include <cstdint>

namespace tonwick
{

/** Where the transmitter pipeline sends its audio packets. */
class IDataChannelTransport
{
public:
    virtual ~IDataChannelTransport() = default;

    /** Sends one audio packet (header and payload) as one binary message. */
    virtual bool send (const std::uint8_t* data, std::size_t size) = 0;
};

} // namespace tonwick

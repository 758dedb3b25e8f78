/*
 * Turns a libopus error code into an exception carrying the caller's label and libopus's text.
 */
#include "OpusError.h"

#include <opus.h>

#include <stdexcept>
#include <string>

namespace tonwick
{

void throwOpusError (const char* what, int error)
{
    throw std::runtime_error (std::string (what) + ": " + opus_strerror (error));
}

} // namespace tonwick

#pragma once

namespace tonwick
{

/** Throws std::runtime_error with the text "<what>: <libopus error text>". */
[[noreturn]] void throwOpusError (const char* what, int error);

} // namespace tonwick

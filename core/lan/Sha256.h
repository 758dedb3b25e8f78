#pragma once

#include <string>

namespace tonwick
{

/** SHA-256 of the bytes of `text`, as 64 lowercase hexadecimal digits. */
std::string sha256Hex (const std::string& text);

} // namespace tonwick

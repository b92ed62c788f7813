#pragma once

#include <cstdint>
#include <string>

namespace quenlow {

// atoi as scripts and configuration files expect it: optional leading blanks
// (space, tab, LF, VT, FF, CR), an optional sign and the decimal digits that
// follow; anything else reads as 0. A value outside 32 bits saturates to
// INT32_MIN or INT32_MAX. Independent of the process locale.
std::int32_t Atoi32(const char* text);
inline std::int32_t Atoi32(const std::string& text) { return Atoi32(text.c_str()); }

}  // namespace quenlow

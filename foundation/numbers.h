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

// A scale of an old-layout record (a text style, a text effect) kept as a
// 16.16 fixed-point integer, as a factor with two decimals of its magnitude:
// 0x00018000 gives 1.5 and -0x00018000 gives -1.5 (the sign is put back
// after the digits are taken, so a negative value is not rounded away from
// zero).
float OldFixedScale(std::int32_t v);

}  // namespace quenlow

#pragma once

// Text helpers shared by the HTTP client and the HTTP server: header names
// and tokens compare in ASCII case only, values lose surrounding blanks.
#include <cstdint>
#include <string>

namespace quenlow::http {

std::string LowerAscii(std::string text);
std::string UpperAscii(std::string text);
// Without leading and trailing blanks and tabs.
std::string TrimBlanks(const std::string& text);
// True when the comma-separated list holds the token (ASCII case ignored).
bool HasToken(const std::string& value, const char* token);
// 1 to 19 decimal digits and nothing else.
bool ParseDecimal(const std::string& text, std::uint64_t* out);

}  // namespace quenlow::http

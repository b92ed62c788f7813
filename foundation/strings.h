#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quenlow {

// Walking byte strings character by character in a text-encoding mode.
// Every function that walks stops at the first NUL byte.

// True when c starts a character of more than one byte in the mode; then the
// number of bytes that follow it is written to *following (when given).
bool IsLeadByte(unsigned char c, int* following, int mode);

// What byte n of the text is: 0 a character of its own, 1 the first byte of a
// multibyte character, 2 and up a following byte; -1 at or past the end.
std::int32_t CharBytePosition(const char* text, std::int32_t n, int mode);

// The beginning of the text that holds its first n characters.
std::string AdvanceChars(const char* text, std::int32_t n, int mode);

// Pointer to the first byte equal to ch that is a character of its own, or to
// the terminating NUL; *before receives the text before that point.
const char* ScanToChar(const char* text, char ch, std::string* before, int mode);

std::string ToUpperMultiByte(const char* text, int mode);
std::string ToLowerMultiByte(const char* text, int mode);
inline std::string ToUpperMultiByte(const std::string& text, int mode) { return ToUpperMultiByte(text.c_str(), mode); }
inline std::string ToLowerMultiByte(const std::string& text, int mode) { return ToLowerMultiByte(text.c_str(), mode); }

// Replaces every occurrence of from, left to right, never inside a multibyte
// character and never inside text already inserted.
std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to, int mode);

// Appends the pieces of text between delimiters to out; an escape character
// takes the character after it literally.
void SplitTokens(const char* text, std::vector<std::string>& out, const char* delimiter,
                 const char* escapes, int mode);
void SplitString(const char* text, std::vector<std::string>& out, const char* delimiter, int mode);
inline void SplitString(const std::string& text, std::vector<std::string>& out, const char* delimiter, int mode) {
    SplitString(text.c_str(), out, delimiter, mode);
}

std::string IntToString(std::int32_t value);
std::string UInt16ToString(std::uint16_t value);
std::string IntToHexString(std::int32_t value, bool prefix, bool upper);

std::string UrlEncode(const std::string& text);
std::string UrlDecode(const std::string& text);
std::string Base64Encode(const void* bytes, std::size_t length);
std::string HmacSha1Base64(const std::string& key, const std::string& message);
std::string Utf8ToSjis(const std::string& text);

}  // namespace quenlow

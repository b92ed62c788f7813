#pragma once

#include <string>
#include <vector>

// Real Japanese text for tests and benchmarks: the Japanese manual pages of
// Debian's manpages-ja, read as UTF-8.
namespace quenlow::test {

// The sorted paths of the Japanese manual pages; empty when none are installed.
std::vector<std::string> JapaneseManualPages();
// One manual page, decompressed (UTF-8 roff text).
std::string ReadManualPage(const std::string& path);
// The running text of a page: its lines that are not roff requests, from the
// first line that begins with a character outside ASCII.
std::string RunningText(const std::string& roff);
// At least `bytes` bytes of UTF-8 text from the manual pages (whole pages, in
// order, repeated when they are fewer); empty when none are installed.
std::string JapaneseText(std::size_t bytes);
// glibc's iconv over a whole text; characters the target lacks are left out.
std::string Iconv(const std::string& text, const char* to, const char* from);

}  // namespace quenlow::test

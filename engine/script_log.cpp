/*
 * Formats script log messages, and converts UTF-8 script text into the byte encoding of a text
 * mode.
 */
#include "engine/script_log.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "foundation/babel.h"
#include "foundation/log.h"
#include "foundation/text_mode.h"

namespace quenlow {

void ScriptLog(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The length is measured on a copy because vsnprintf consumes its va_list, which leaves args
    // usable for the real write.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message;
    // A zero or negative length (empty text or format error) logs an empty message.
    if (n > 0) {
        std::vector<char> buf(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, args);
        message.assign(buf.data(), static_cast<std::size_t>(n));
    }
    va_end(args);
    // Passing the message through "%s" keeps percent signs in it from being read as directives.
    FoundationLog(level, "%s", message.c_str());
}

std::string ScriptMessage(const char* utf8, int mode) {
    switch (mode) {
    case TEXT_MODE_SJIS:
        return babel::Utf8ToSjis(utf8);
    case TEXT_MODE_EUC:
        return babel::WideToEuc(babel::Utf8ToWide(utf8));
    default:
        return utf8;
    }
}

}  // namespace quenlow

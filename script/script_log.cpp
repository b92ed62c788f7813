/*
 * Formats the engine's printf-style messages into one string for the foundation logger, and
 * converts UTF-8 message texts to a text-encoding mode.
 */
#include "script/script_log.h"

#include <cstdarg>

#include "foundation/babel.h"
#include "platform/log.h"

namespace quenlow {

void ScriptLog(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string message = FormatStringV(format, args);
    va_end(args);
    FoundationLog(level, "%s", message.c_str());
}

std::string ScriptMessage(const char* utf8, int mode) { return babel::Utf8ToMode(utf8, mode); }

}  // namespace quenlow

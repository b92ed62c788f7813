#pragma once

#include <cstdarg>
#include <functional>
#include <string>

namespace quenlow {

// Log levels: 1 errors, 2 warnings, 3 notices and trace.
enum LogLevel : int { LOG_ERROR = 1, LOG_WARNING = 2, LOG_NOTICE = 3 };

// Where the foundation's messages go. Until the engine installs its own sink
// they are written to standard error.
using LogSink = std::function<void(int level, const std::string& message)>;
void SetFoundationLogSink(LogSink sink);

void FoundationLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// printf into a string.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatStringV(const char* format, va_list args);

}  // namespace quenlow

#include "platform/log.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace quenlow {

namespace {
LogSink& Sink() {
    static LogSink sink;
    return sink;
}
}  // namespace

void SetFoundationLogSink(LogSink sink) { Sink() = std::move(sink); }

std::string FormatStringV(const char* format, va_list args) {
    if (!format) return std::string();
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message;
    if (n > 0) {
        std::vector<char> buf(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, args);
        message.assign(buf.data(), static_cast<std::size_t>(n));
    }
    return message;
}

std::string FormatString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string message = FormatStringV(format, args);
    va_end(args);
    return message;
}

void FoundationLog(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string message = FormatStringV(format, args);
    va_end(args);
    if (Sink())
        Sink()(level, message);
    else
        std::fprintf(stderr, "%s\n", message.c_str());
}

}  // namespace quenlow

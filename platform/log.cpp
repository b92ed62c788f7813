#include "platform/log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

namespace quenlow {

namespace {
LogSink& Sink() {
    static LogSink sink;
    return sink;
}

// What waits for the log, once a program asked for it (an empty name: not).
struct Held {
    std::mutex mutex;
    std::string program;
    std::vector<HeldLogLine> lines;
};
Held& HeldLines() {
    static Held held;
    return held;
}

void WriteWithoutSink(int level, std::string message) {
    Held& held = HeldLines();
    std::lock_guard<std::mutex> lock(held.mutex);
    if (held.program.empty()) {
        std::fprintf(stderr, "%s\n", message.c_str());
    } else if (level <= LOG_ERROR) {
        std::fprintf(stderr, "%s: %s\n", held.program.c_str(), message.c_str());
    } else if (held.lines.size() < kMaxHeldLogLines) {
        held.lines.push_back(HeldLogLine{level, std::move(message)});
    }
}
}  // namespace

void SetFoundationLogSink(LogSink sink) { Sink() = std::move(sink); }

void HoldFoundationLogForLater(const std::string& program) {
    Held& held = HeldLines();
    std::lock_guard<std::mutex> lock(held.mutex);
    held.program = program;
}

std::vector<HeldLogLine> TakeHeldFoundationLog() {
    Held& held = HeldLines();
    std::lock_guard<std::mutex> lock(held.mutex);
    return std::exchange(held.lines, {});
}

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
        WriteWithoutSink(level, std::move(message));
}

}  // namespace quenlow

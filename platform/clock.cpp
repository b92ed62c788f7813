/*
 * Serves the engine's millisecond time and its sleeps, either from the monotonic system clock or
 * from functions installed with SetClockSource and SetSleepHook. Each hook is checked on every
 * call, so installing or clearing one takes effect at once.
 */
#include "platform/clock.h"

#include <time.h>

namespace quenlow::platform {

namespace {
std::function<std::uint32_t()>& Source() {
    static std::function<std::uint32_t()> source;
    return source;
}
std::function<void(std::uint32_t)>& SleepHook() {
    static std::function<void(std::uint32_t)> hook;
    return hook;
}
}  // namespace

std::uint32_t GetTime() {
    if (Source()) return Source()();
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Truncated to 32 bits, the count wraps about every 49.7 days.
    std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

void SetClockSource(std::function<std::uint32_t()> source) { Source() = std::move(source); }

void SetSleepHook(std::function<void(std::uint32_t)> hook) { SleepHook() = std::move(hook); }

void SleepMs(std::uint32_t milliseconds) {
    if (SleepHook()) {
        SleepHook()(milliseconds);
        return;
    }
    struct timespec ts;
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // When interrupted, nanosleep writes the remaining time back into ts, so the loop sleeps only
    // for what is left.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

}  // namespace quenlow::platform

#pragma once

#include <cstdint>
#include <functional>

// The one millisecond clock of the engine: a 32-bit count that wraps, like the
// multimedia timer it stands in for. Compare times only by wrap-safe
// differences (TimeBefore, Elapsed), never by '<' on raw values.
namespace quenlow::platform {

std::uint32_t GetTime();

// Replaces the clock (tests run frames on a clock of their own); an empty
// function restores the monotonic clock.
void SetClockSource(std::function<std::uint32_t()> source);

// Sleeps on the real clock; with a replaced clock it returns at once after
// asking the replacement to advance, when it offers to (see SetSleepHook).
void SleepMs(std::uint32_t milliseconds);
void SetSleepHook(std::function<void(std::uint32_t)> hook);

// True when time a comes before time b.
inline bool TimeBefore(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) < 0; }
// Milliseconds from since to now (negative when now is earlier).
inline std::int32_t Elapsed(std::uint32_t now, std::uint32_t since) { return static_cast<std::int32_t>(now - since); }

}  // namespace quenlow::platform

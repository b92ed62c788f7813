/*
 * While the object lives, the engine clock reads now_ and each sleep advances it; destroying the
 * object restores the monotonic clock and real sleeping.
 */
#include "platform/fake/fake_clock.h"

#include "platform/clock.h"

namespace quenlow::platform::fake {

FakeClock::FakeClock(std::uint32_t start) : now_(start) {
    SetClockSource([this] { return now_; });
    SetSleepHook([this](std::uint32_t ms) { now_ += ms; });
}

FakeClock::~FakeClock() {
    SetClockSource({});
    SetSleepHook({});
}

}  // namespace quenlow::platform::fake

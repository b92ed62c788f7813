/*
 * Checks wrap-safe comparisons of 32-bit times, and that a fake clock sets the time GetTime and
 * SleepMs see until it leaves scope.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_clock.h"

using namespace quenlow::platform;

TEST(Clock, WrapSafeComparisons) {
    EXPECT_TRUE(TimeBefore(0xFFFFFFF0u, 0x10u));
    EXPECT_FALSE(TimeBefore(0x10u, 0xFFFFFFF0u));
    EXPECT_EQ(Elapsed(0x10u, 0xFFFFFFF0u), 0x20);
    EXPECT_EQ(Elapsed(5, 10), -5);
}

TEST(Clock, FakeClockReplacesAndRestores) {
    {
        fake::FakeClock clock(0xFFFFFFFEu);
        EXPECT_EQ(GetTime(), 0xFFFFFFFEu);
        SleepMs(5);
        // 0xFFFFFFFE plus 5 wraps past zero to 3.
        EXPECT_EQ(GetTime(), 3u);
    }
    std::uint32_t a = GetTime();
    SleepMs(2);
    EXPECT_GE(Elapsed(GetTime(), a), 2);
}

// What the foundation's log does without a sink once a program holds it for
// its own log: errors at once on standard error, the rest kept in order, a
// bounded number, for the log to take.
#include <gtest/gtest.h>

#include <string>

#include "platform/log.h"

using namespace quenlow;

TEST(HeldLog, ErrorsAtOnceTheRestForTheLog) {
    HoldFoundationLogForLater("prog");
    testing::internal::CaptureStderr();
    FoundationLog(LOG_NOTICE, "first %d", 1);
    FoundationLog(LOG_ERROR, "broken");
    FoundationLog(LOG_WARNING, "second");
    for (std::size_t i = 0; i < kMaxHeldLogLines; ++i) FoundationLog(LOG_NOTICE, "more");
    const std::string written = testing::internal::GetCapturedStderr();
    const std::vector<HeldLogLine> held = TakeHeldFoundationLog();
    HoldFoundationLogForLater("");
    EXPECT_EQ(written, "prog: broken\n");
    ASSERT_EQ(held.size(), kMaxHeldLogLines);
    EXPECT_EQ(held[0].level, LOG_NOTICE);
    EXPECT_EQ(held[0].message, "first 1");
    EXPECT_EQ(held[1].level, LOG_WARNING);
    EXPECT_EQ(held[1].message, "second");
    EXPECT_TRUE(TakeHeldFoundationLog().empty());
    // Once the log is there, its sink gets every line.
    std::string sunk;
    SetFoundationLogSink([&](int level, const std::string& message) { sunk += std::to_string(level) + message; });
    HoldFoundationLogForLater("prog");
    FoundationLog(LOG_NOTICE, "now");
    HoldFoundationLogForLater("");
    SetFoundationLogSink(nullptr);
    EXPECT_EQ(sunk, "3now");
    EXPECT_TRUE(TakeHeldFoundationLog().empty());
}

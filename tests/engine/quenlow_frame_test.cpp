#include <gtest/gtest.h>

#include "support/engine_harness.h"

using namespace quenlow;
using namespace quenlow::test;

TEST(EngineFrame, BootRunsTheScriptToItsEnd) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.record n=1]\n[probe.record n=2]\n");
    ASSERT_FALSE(h.Boot());
    EXPECT_EQ(h.Caret().file, "main.iet");
    EXPECT_EQ(h.RunToEnd(), 1);
    ASSERT_EQ(h.Records().size(), 2u);
    EXPECT_EQ(h.Records()[1].GetParam("n"), "2");
}

TEST(EngineFrame, TimedWaitEndsAfterItsTime) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.record n=1]\n[probe.wait time=100]\n[probe.record n=2]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    EXPECT_EQ(h.Records().size(), 1u);
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_WAITING);
    EXPECT_GT(h.RunToEnd(), 0);
    EXPECT_EQ(h.Records().size(), 2u);
}

TEST(EngineFrame, TheDemoGameRunsToItsEnd) {
    EngineHarness h;
    h.WriteFile("main.iet", ReadFile(std::string(QUENLOW_SOURCE_DIR) + "/games/demo/main.iet"));
    ASSERT_FALSE(h.Boot());
    EXPECT_GT(h.RunUntil([&] { return h.Ended(); }, 2000), 0);
    EXPECT_TRUE(h.Errors().empty()) << h.Errors().front();
}

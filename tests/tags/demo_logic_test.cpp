/*
 * Runs the demo's logic scene in the engine harness twice, once booted straight into it and once
 * through the demo's main script cut to its first scenes, clicking to the end each time. Both runs
 * then check the same results: the seeded dice rolls, their list, total and count of sixes, the
 * grade and message, the jumped-over variable, and that no call frame or variable scope is left
 * open.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/demo_main.h"
#include "support/engine_harness.h"
#include "support/test_util.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

// The dice of the engine's generator seeded with 12345 (the harness's seed):
// the top 16 bits of its first outputs, 1 + (draw mod 6).
const char* const kRolls[] = {"6", "6", "4", "5", "6"};

// Both tests share these checks, so the scene must leave the same state whichever way it is
// reached; the total 27 is 6+6+4+5+6, and the three 6s give sixes.
void ExpectLogicResults(EngineHarness& h) {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(h.Var("t.logic.rolls." + std::to_string(i)), kRolls[i]) << i;
    EXPECT_EQ(h.Num("t.logic.rolls.size"), 5);
    EXPECT_EQ(h.Var("t.logic.list"), "6-6-4-5-6");
    EXPECT_EQ(h.Num("t.logic.total"), 27);
    EXPECT_EQ(h.Num("t.logic.sixes"), 3);
    EXPECT_EQ(h.Var("t.logic.grade"), "大吉");
    EXPECT_EQ(h.Var("logic.message"), "旅人の運勢は大吉");
    EXPECT_FALSE(h.HasVar("t.logic.skipped"));  // jumped over
    EXPECT_FALSE(h.HasVar("into"));             // the macro's parameter went with its return
    EXPECT_TRUE(h.CallStack().empty());
    EXPECT_EQ(h.Engine().variables->GetScopeCount(), 0u);
}

}  // namespace

TEST(DemoLogic, TheSceneRunsToItsEnd) {
    HarnessOptions options;
    options.boot = "s01_logic.iet";
    EngineHarness h(options);
    h.CopyDemoGame();
    ASSERT_FALSE(h.Boot());
    ASSERT_TRUE(ClickDemoToEnd(h));
    ExpectLogicResults(h);
    EXPECT_TRUE(h.Errors().empty()) << h.Errors().front();
}

TEST(DemoLogic, TheWholeDemoReachesIt) {
    EngineHarness h;
    h.CopyDemoGame();
    h.WriteScript("main.iet", DemoMainFirstScenesOnly());
    ASSERT_FALSE(h.Boot());
    ASSERT_TRUE(ClickDemoToEnd(h));
    EXPECT_EQ(h.Num("visits"), 1);
    ExpectLogicResults(h);
    EXPECT_TRUE(h.Errors().empty()) << h.Errors().front();
}

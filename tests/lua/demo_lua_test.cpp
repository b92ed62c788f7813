// The demo game's Lua scene with the engine's real Lua.
#include <gtest/gtest.h>

#include <string>

#include "support/demo_main.h"
#include "support/engine_harness.h"
#include "support/test_util.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

HarnessOptions WithLua(const char* boot) {
    HarnessOptions options;
    options.realLua = true;
    if (boot) options.boot = boot;
    return options;
}

void ExpectLuaResults(EngineHarness& h) {
    EXPECT_EQ(h.Var("t.lua.greeting"), "こんにちは、旅人");  // queued by Lua
    EXPECT_EQ(h.Var("t.lua.order"), "queued,script");        // before the next block
    EXPECT_FALSE(h.HasVar("t.lua.filtered"));                // dropped by the tag filter
    EXPECT_EQ(h.Var("t.lua.restored"), "旅人:3-1-4:shared");  // through pluto and back
    EXPECT_EQ(h.Var("t.lua.check"), "ok");
    EXPECT_GT(h.Num("t.lua.frames"), 1);  // the frame hook ran
    EXPECT_TRUE(h.Engine().hookNames[CQuenlow::HOOK_ENTER_FRAME].empty());
    EXPECT_TRUE(h.CallStack().empty());
}

}  // namespace

TEST(DemoLua, TheSceneRunsToItsEnd) {
    EngineHarness h(WithLua("s02_lua.iet"));
    h.CopyDemoGame();
    ASSERT_FALSE(h.Boot());
    ASSERT_TRUE(ClickDemoToEnd(h));
    ExpectLuaResults(h);
    EXPECT_TRUE(h.Errors().empty()) << (h.Errors().empty() ? "" : h.Errors().front());
}

TEST(DemoLua, TheWholeDemoReachesIt) {
    EngineHarness h(WithLua(nullptr));
    h.CopyDemoGame();
    h.WriteScript("main.iet", DemoMainFirstScenesOnly());
    ASSERT_FALSE(h.Boot());
    ASSERT_TRUE(ClickDemoToEnd(h));
    EXPECT_EQ(h.Var("t.logic.grade"), "大吉");  // the logic scene came first
    ExpectLuaResults(h);
    EXPECT_TRUE(h.Errors().empty()) << (h.Errors().empty() ? "" : h.Errors().front());
}

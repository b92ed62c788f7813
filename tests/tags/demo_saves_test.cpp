#include <gtest/gtest.h>

#include <string>

#include "support/engine_harness.h"
#include "support/test_util.h"

using namespace quenlow;
using namespace quenlow::test;

// The demo's save scene: save, change, load, check, auto-save and reset; the
// files it leaves are read back by the outside reader.
TEST(DemoSaves, TheSceneSavesLoadsAndResets) {
    HarnessOptions options;
    options.boot = "s23_saves.iet";
    options.realSaveData = true;
    EngineHarness h(options);
    h.CopyDemoGame();
    ASSERT_FALSE(h.Boot());
    // A frame with the button up between clicks, so that each is a new press.
    for (int i = 0; i < 400 && !h.Ended(); ++i) {
        h.Click();
        h.Frame();
    }
    ASSERT_TRUE(h.Ended()) << "state " << h.Status() << " at " << h.Caret().file << ":" << h.Caret().index << "\n"
                           << (h.Log().empty() ? "" : h.Log().back());
    EXPECT_EQ(h.Var("g.saves.result"), "ok");
    EXPECT_EQ(h.Num("g.saves.done"), 1);
    EXPECT_FALSE(h.HasVar("saves.score")) << "the reset cleared the slot's variables";
    EXPECT_TRUE(PathExists(h.SaveDir() + "/demo/slot1.dat"));
    std::string globals;
    ASSERT_EQ(RunCommand("/usr/bin/python3 " + std::string(QUENLOW_SOURCE_DIR) + "/tests/data/saves/save_reader.py " +
                             ShellQuote(h.SaveDir() + "/saveg.dat") + " vars 2",
                         &globals),
              0);
    EXPECT_NE(globals.find("g.saves.result=ok\n"), std::string::npos) << globals;
    EXPECT_NE(globals.find("g.saves.done=1\n"), std::string::npos) << globals;
    EXPECT_TRUE(h.Errors().empty()) << h.Errors().front();
}

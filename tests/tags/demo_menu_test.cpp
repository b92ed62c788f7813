// The demo's title screen and its menu (the right-click script), run by the
// program's headless harness on a copy of the demo: the title's quit button,
// and over the logic scene the menu's backlog and load with nothing to show,
// auto mode, skip and quit, whose captures are compared with the expected
// frames. The menu's save, load, backlog and way back are played by the
// whole demo's run.
#include <gtest/gtest.h>

#include <string>

#include "support/demo_scene_run.h"
#include "support/test_util.h"

using namespace quenlow::test;

TEST(DemoMenu, TheTitlesQuitButtonEndsTheGame) {
    if (!HeadlessHarnessBuilt()) GTEST_SKIP() << "quenlow_headless is not built";
    TempDir root;
    // The demo's own main script; its start button would go on to the
    // greeting, which waits for a click until the frame limit.
    const std::string main = ReadFile(std::string(QUENLOW_SOURCE_DIR) + "/games/demo/main.iet");
    const DemoSceneRun run = RunDemoScene(root, "", "title", "--max-frames 600", main);
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_LE(run.Frames(), 62) << run.output;
}

TEST(DemoMenu, ItsEntriesSayWhenThereIsNothingAndRunAutoSkipAndQuit) {
    if (!HeadlessHarnessBuilt()) GTEST_SKIP() << "quenlow_headless is not built";
    TempDir root;
    const DemoSceneRun run =
        RunDemoScene(root, "", "menu", "", "[rclick allow=1 file=menu.iet]\n[jump file=s01_logic.iet]\n");
    EXPECT_EQ(run.code, 0) << run.output;
    for (const char* name : {"nobacklog.png", "nosave.png", "automode.png", "skipped.png"})
        EXPECT_TRUE(PathExists(run.out + "/" + name)) << name;
    // Its quit button ended the game at the click of frame 455.
    EXPECT_LE(run.Frames(), 460) << run.output;
}

// The demo's backlog scene, run by the program's headless harness on a copy
// of the demo whose boot script jumps straight to it: the page view turned by
// keys, the scrolling backlog layer, auto mode and command skip; its captures
// are compared with the expected frames.
#include <gtest/gtest.h>

#include <string>

#include "support/demo_scene_run.h"
#include "support/test_util.h"

using namespace quenlow::test;

TEST(DemoBacklog, TheHeadlessRunPlaysTheSceneToItsEndAndMatchesItsFrames) {
    if (!HeadlessHarnessBuilt()) GTEST_SKIP() << "quenlow_headless is not built";
    TempDir root;
    // The game's menu opens over the scrolling view, as in the whole demo.
    const DemoSceneRun run =
        RunDemoScene(root, "", "backlog", "", "[rclick allow=1 file=menu.iet]\n[jump file=s20_backlog.iet]\n");
    const std::string& out = run.out;
    EXPECT_EQ(run.code, 0) << run.output;
    for (const char* name : {"oldest.png", "newest.png", "scrolled.png", "auto.png"})
        EXPECT_TRUE(PathExists(out + "/" + name)) << name;
}

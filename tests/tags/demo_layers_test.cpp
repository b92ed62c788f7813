// The demo's layers scene, run by the program's headless harness on a copy
// of the demo whose boot script jumps straight to it: its captures are
// compared with the expected frames, and its thumbnail is checked.
#include <gtest/gtest.h>

#include <string>

#include "support/demo_scene_run.h"
#include "support/test_util.h"

using namespace quenlow::test;

TEST(DemoLayers, TheHeadlessRunClicksThroughAndMatchesItsFrames) {
    if (!HeadlessHarnessBuilt()) GTEST_SKIP() << "quenlow_headless is not built";
    TempDir root;
    const DemoSceneRun run = RunDemoScene(root, "s16_layers.iet", "layers");
    const std::string& out = run.out;
    const std::string& output = run.output;
    EXPECT_EQ(run.code, 0) << output;
    for (const char* name : {"wipe.png", "scene.png", "pressed.png"}) EXPECT_TRUE(PathExists(out + "/" + name)) << name;
    // savess wrote the thumbnail into the save folder (under the run's data folder).
    const std::string thumbnail = out + "/xdg/data/quenlow-demo/s16_thumbnail.png";
    ASSERT_TRUE(PathExists(thumbnail)) << output;
    if (HaveProgram("pngcheck")) {
        EXPECT_EQ(RunCommand("pngcheck -q " + ShellQuote(thumbnail) + " >/dev/null 2>&1"), 0);
    }
    if (!HaveProgram("identify")) GTEST_SKIP() << "ImageMagick is not installed";
    std::string size;
    RunCommand("identify -format %wx%h " + ShellQuote(thumbnail), &size);
    EXPECT_EQ(size, "320x180");
}

// The demo's layers scene, run by the program's headless harness on a copy
// of the demo whose boot script jumps straight to it: its captures are
// compared with the expected frames, and its thumbnail is checked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/test_util.h"

using namespace quenlow::test;

TEST(DemoLayers, TheHeadlessRunClicksThroughAndMatchesItsFrames) {
    const std::string harness = std::string(QUENLOW_BINARY_DIR) + "/quenlow_headless";
    if (::access(harness.c_str(), X_OK) != 0) GTEST_SKIP() << "quenlow_headless is not built";
    TempDir root;
    const std::string source = std::string(QUENLOW_SOURCE_DIR);
    const std::string game = root / "game";
    ASSERT_EQ(RunCommand("cp -r " + ShellQuote(source + "/games/demo") + " " + ShellQuote(game)), 0);
    WriteFile(game + "/main.iet", "[jump file=s16_layers.iet]\n");
    const std::string out = root / "out";
    std::string output;
    const int code = RunCommand("timeout 300 " + ShellQuote(harness) + " --software --input " +
                                    ShellQuote(source + "/tests/demo/layers.input") + " --expect " +
                                    ShellQuote(source + "/tests/demo/layers_expected") + " --out " + ShellQuote(out) +
                                    " " + ShellQuote(game) + " 2>&1",
                                &output);
    EXPECT_EQ(code, 0) << output;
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

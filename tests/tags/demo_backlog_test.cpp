// The demo's backlog scene, run by the program's headless harness on a copy
// of the demo whose boot script jumps straight to it: the page view turned by
// keys, the scrolling backlog layer, auto mode and command skip; its captures
// are compared with the expected frames.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/test_util.h"

using namespace quenlow::test;

TEST(DemoBacklog, TheHeadlessRunPlaysTheSceneToItsEndAndMatchesItsFrames) {
    const std::string harness = std::string(QUENLOW_BINARY_DIR) + "/quenlow_headless";
    if (::access(harness.c_str(), X_OK) != 0) GTEST_SKIP() << "quenlow_headless is not built";
    TempDir root;
    const std::string source = std::string(QUENLOW_SOURCE_DIR);
    const std::string game = root / "game";
    ASSERT_EQ(RunCommand("cp -r " + ShellQuote(source + "/games/demo") + " " + ShellQuote(game)), 0);
    WriteFile(game + "/main.iet", "[jump file=s20_backlog.iet]\n");
    const std::string out = root / "out";
    std::string output;
    const int code = RunCommand("timeout 300 " + ShellQuote(harness) + " --software --input " +
                                    ShellQuote(source + "/tests/demo/backlog.input") + " --expect " +
                                    ShellQuote(source + "/tests/demo/backlog_expected") + " --out " +
                                    ShellQuote(out) + " " + ShellQuote(game) + " 2>&1",
                                &output);
    EXPECT_EQ(code, 0) << output;
    for (const char* name : {"oldest.png", "newest.png", "scrolled.png", "auto.png"})
        EXPECT_TRUE(PathExists(out + "/" + name)) << name;
}

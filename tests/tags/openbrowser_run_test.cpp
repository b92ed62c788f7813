// openbrowser in the program itself: the browser is started through xdg-open
// (here a recording stand-in first in PATH), with the address as its one
// argument and no shell between, so nothing in the address runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/test_util.h"

using namespace quenlow::test;

TEST(OpenBrowserRun, TheAddressReachesXdgOpenAsOneArgument) {
    const std::string harness = std::string(QUENLOW_BINARY_DIR) + "/quenlow_headless";
    if (::access(harness.c_str(), X_OK) != 0) GTEST_SKIP() << "quenlow_headless is not built";
    TempDir root;
    const std::string bin = root / "bin";
    const std::string record = root / "record";
    ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(bin)), 0);
    // Writes its argument count, then each argument on a line of its own.
    WriteFile(bin + "/xdg-open",
              "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > " +
                  ShellQuote(record + ".tmp") + "\nmv " + ShellQuote(record + ".tmp") + " " + ShellQuote(record) +
                  "\n");
    ASSERT_EQ(RunCommand("chmod +x " + ShellQuote(bin + "/xdg-open")), 0);

    const std::string url = "http://127.0.0.1:9/a;b=$(touch pwned)&c='q'&d=\"w\"&e=`touch pwned`|x>y";
    const std::string game = root / "game";
    ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(game)), 0);
    WriteFile(game + "/system.ini", "[WINDOWS]\nCHARSET=UTF-8\nWIDTH=320\nHEIGHT=240\n");
    // Lua hands the tag an address holding both kinds of quote; the address
    // that is not http or https is refused with an error line.
    WriteFile(game + "/main.iet",
              "[lua]\n"
              "function openBoth(engine)\n"
              "  engine:tag({'openbrowser', url = 'file:///etc/passwd'})\n"
              "  engine:tag({'openbrowser', url = \"http://127.0.0.1:9/a;b=$(touch pwned)&c='q'&d=\\\"w\\\"&e=`touch "
              "pwned`|x>y\"})\n"
              "end\n"
              "[/lua]\n"
              "[calllua function=openBoth]\n");
    std::string output;
    const int code = RunCommand("cd " + ShellQuote(root.Path()) + " && PATH=" + ShellQuote(bin) + ":\"$PATH\" timeout 120 " +
                                    ShellQuote(harness) + " --software --allow-error openbrowser --out " +
                                    ShellQuote(root / "out") + " " + ShellQuote(game) + " 2>&1",
                                &output);
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("expected log line: "), std::string::npos) << output;
    // xdg-open runs in a process of its own: wait for its record.
    for (int i = 0; i < 200 && !PathExists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(PathExists(record)) << output;
    EXPECT_EQ(ReadFile(record), "1\n" + url + "\n");
    EXPECT_FALSE(PathExists(root / "pwned"));
    EXPECT_FALSE(PathExists(game + "/pwned"));
}

// The demo's system and network scenes: the game starts its own debug server
// on a loopback port, calls Lua, talks to that server over HTTP, shows and
// copies a downloaded picture and meets a save server that answers NG. Run
// in the engine harness (to read the variables) and by the program's headless
// harness on a copy of the demo whose boot script jumps to the system scene.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "net/net_test_support.h"
#include "platform/socket.h"
#include "support/child_process.h"
#include "support/demo_scene_run.h"
#include "support/engine_harness.h"
#include "support/test_util.h"

namespace quenlow {
namespace {

using test::EngineHarness;
using test::HarnessOptions;

constexpr const char* kSaveServerRefusal = "このデモにはセーブサーバがありません";

std::string BootScript(std::uint16_t port) {
    return "[var name=demo.port data=" + std::to_string(port) + "]\n[jump file=s20_system.iet]\n";
}

TEST(DemoSystemNetwork, TheScenesRunToTheirEndWithTheRealNetworkAndLua) {
    HarnessOptions options;
    options.realNet = true;
    options.realLua = true;
    EngineHarness h(options);
    h.CopyDemoGame();
    const std::uint16_t port = test::FreeServerPort();
    ASSERT_NE(port, 0);
    h.WriteScript("main.iet", BootScript(port));
    ASSERT_FALSE(h.Boot());
    // Frames on real time, so the sockets keep up; a click now and then
    // turns the pages (a press is an edge: a frame between clicks).
    for (int i = 0; i < 3000 && !h.Ended(); ++i) {
        if (i % 20 == 10) h.Click();
        h.Frame();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    ASSERT_TRUE(h.Ended());
    EXPECT_EQ(h.Var("t.system.greeting"), "こんにちは、旅人");
    EXPECT_EQ(h.Var("t.net.page"), "デモのデバッグサーバからこんにちは");
    EXPECT_EQ(h.Var("t.net.echo"), "みかん");
    EXPECT_EQ(h.Var("t.net.lua"), "x = 1");
    EXPECT_EQ(h.Num("t.net.code"), 200);
    EXPECT_EQ(h.Var("s.result"), kSaveServerRefusal);
    EXPECT_FALSE(test::PathExists(h.GameDir() + "/s21_tile.png"));
    EXPECT_FALSE(test::PathExists(h.GameDir() + "/s21_tile_copy.png"));
    // The save server's refusal is the only error line.
    ASSERT_EQ(h.Errors().size(), 1u);
    EXPECT_NE(h.Errors()[0].find(kSaveServerRefusal), std::string::npos);
    EXPECT_TRUE(h.Engine().rightClickAllowed);
    EXPECT_EQ(h.Engine().rightClickScript, "menu.iet");
    EXPECT_TRUE(h.Engine().keyConfig->GetWheelUp(5));
}

TEST(DemoSystemNetwork, TheHeadlessRunOpensTheRightClickScriptAndMatchesItsFrames) {
    if (!test::HeadlessHarnessBuilt()) GTEST_SKIP() << "quenlow_headless is not built";
    test::TempDir root;
    const std::uint16_t port = test::FreeServerPort();
    ASSERT_NE(port, 0);
    // The input file accepts the save server's refusal.
    const test::DemoSceneRun run = test::RunDemoScene(root, "s20_system.iet", "system_network", "", BootScript(port));
    const std::string& out = run.out;
    const std::string& game = run.game;
    const std::string& output = run.output;
    EXPECT_EQ(run.code, 0) << output;
    EXPECT_NE(output.find("expected log line: "), std::string::npos) << output;
    EXPECT_NE(output.find(kSaveServerRefusal), std::string::npos) << output;
    for (const char* name : {"system.png", "menu.png", "closed.png", "network.png"})
        EXPECT_TRUE(test::PathExists(out + "/" + name)) << name;
    EXPECT_FALSE(test::PathExists(game + "/s21_tile.png"));
    EXPECT_FALSE(test::PathExists(game + "/s21_tile_copy.png"));
}

TEST(DemoSystemNetwork, APortThatAnotherServerHoldsMakesTheDemoTakeTheNextOne) {
    if (!test::HeadlessHarnessBuilt()) GTEST_SKIP() << "quenlow_headless is not built";
    test::TempDir root;
    const std::uint16_t port = test::FreeServerPort();
    ASSERT_NE(port, 0);
    // Another program's web server on the demo's port: it answers, but not
    // with the demo's word.
    std::string pid;
    ASSERT_EQ(test::RunCommand("cd " + test::ShellQuote(root.Path()) + " && (timeout 300 /usr/bin/python3 -m http.server " +
                                   std::to_string(port) +
                                   " --bind 127.0.0.1 >/dev/null 2>&1 & echo $!)",
                               &pid),
              0);
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
        up = test::RunCommand("curl -s -o /dev/null http://127.0.0.1:" + std::to_string(port) + "/") == 0;
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    const test::DemoSceneRun run = up ? test::RunDemoScene(root, "s20_system.iet", "system_network", "", BootScript(port))
                                      : test::DemoSceneRun{};
    ::kill(static_cast<pid_t>(std::atol(pid.c_str())), SIGTERM);
    ASSERT_TRUE(up) << "the other server did not start";
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_NE(run.output.find("cannot listen on 127.0.0.1:" + std::to_string(port)), std::string::npos) << run.output;
    // The network scene ran against the demo's own server, on another port.
    EXPECT_TRUE(test::PathExists(run.out + "/network.png")) << run.output;
}

TEST(DemoSystemNetwork, APortWhoseHolderNeverAnswersIsGivenUpWithinSeconds) {
    if (!test::HeadlessHarnessBuilt()) GTEST_SKIP() << "quenlow_headless is not built";
    // The scenes on a free port: the frames they take.
    long frames = -1;
    {
        test::TempDir root;
        const std::uint16_t port = test::FreeServerPort();
        ASSERT_NE(port, 0);
        const test::DemoSceneRun run = test::RunDemoScene(root, "s20_system.iet", "system_network", "", BootScript(port));
        ASSERT_EQ(run.code, 0) << run.output;
        frames = run.Frames();
        ASSERT_GT(frames, 0) << run.output;
    }
    // Another program on the demo's port that never answers: the demo gives
    // it up after a few seconds (some 180 frames) instead of the HTTP
    // client's 30 (1,800), and goes on to the next port.
    const long bound = frames + 300;
    // It binds as servers do: the port's closed connections of the run
    // before (left waiting out their time) do not keep it off.
    const std::string holder =
        "import socket, sys, time\n"
        "s = socket.socket()\n"
        "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
        "s.bind(('127.0.0.1', int(sys.argv[1])))\n"
        "s.listen(8)\n"
        "print('listening', flush=True)\n"
        "taken = []\n"
        "while True:\n"
        "    if sys.argv[2] == 'accepts':\n"
        "        taken.append(s.accept()[0])\n"
        "    else:\n"
        "        time.sleep(60)\n";
    for (const char* mode : {"listens", "accepts"}) {
        SCOPED_TRACE(std::string("a program that ") + mode + " and never answers");
        test::TempDir root;
        const std::uint16_t port = test::FreeServerPort();
        ASSERT_NE(port, 0);
        test::ChildProcess other;
        ASSERT_TRUE(other.Start({"/usr/bin/python3", "-c", holder, std::to_string(port), mode}));
        std::string line;
        ASSERT_TRUE(other.ReadLine(&line, 10000));
        ASSERT_EQ(line, "listening");
        const test::DemoSceneRun run = test::RunDemoScene(
            root, "s20_system.iet", "system_network", "--max-frames " + std::to_string(bound), BootScript(port));
        EXPECT_EQ(run.code, 0) << run.output;
        EXPECT_LE(run.Frames(), bound) << run.output;
        EXPECT_NE(run.output.find("cannot listen on 127.0.0.1:" + std::to_string(port)), std::string::npos)
            << run.output;
        EXPECT_TRUE(test::PathExists(run.out + "/network.png")) << run.output;
    }
}

// Every file and folder below the folder (links left out), by relative name.
std::set<std::string> FolderListing(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_symlink()) continue;
        names.insert(entry.path().lexically_relative(folder).string() + (entry.is_directory() ? "/" : ""));
    }
    return names;
}

std::string NamesOf(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += " " + name;
    return text;
}

TEST(DemoSystemNetwork, PlayingTheDemoLeavesItsFolderAsItFoundIt) {
    if (!test::HeadlessHarnessBuilt()) GTEST_SKIP() << "quenlow_headless is not built";
    const std::string source = QUENLOW_SOURCE_DIR;
    struct Case {
        const char* name;
        std::string boot;   // main.iet of the game played (empty: the demo's own)
        std::string input;  // the input (empty: the demo's whole play of CI)
    };
    const std::string network = "[jump file=s20_system.iet]\n";
    const std::string toThePage =
        "allow-error " + std::string(kSaveServerRefusal) + "\nfrom demo.scene system\n70 button 1 640 360\n"
        "from demo.scene network\n";
    const Case cases[] = {
        {"played to its end", "", ""},
        {"the window closed on the network page", network, toThePage + "180 close\n"},
        {"quit by the menu on the network page", network,
         toThePage + "180 button 3 640 360\n200 button 1 640 556\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir root;
        const std::string game = root / "game", out = root / "out";
        ASSERT_EQ(test::RunCommand("cp -r " + test::ShellQuote(source + "/games/demo") + " " + test::ShellQuote(game)),
                  0);
        if (!c.boot.empty()) test::WriteFile(game + "/main.iet", c.boot);
        std::string input = source + "/tests/demo/demo.input";
        if (!c.input.empty()) test::WriteFile(input = root / "play.input", c.input);
        const std::uint16_t port = test::FreeServerPort();
        ASSERT_NE(port, 0);
        // The harness plays a copy of the game made in out/game.
        std::string output;
        const int code = test::RunCommand(
            "timeout 300 " + test::ShellQuote(std::string(QUENLOW_BINARY_DIR) + "/quenlow_headless") +
                " --software --copy-game --max-seconds 0 --max-frames 20000 --var demo.port=" + std::to_string(port) +
                " --input " + test::ShellQuote(input) + " --out " + test::ShellQuote(out) + " " +
                test::ShellQuote(game) + " 2>&1",
            &output);
        EXPECT_EQ(code, 0) << output;
        const std::set<std::string> before = FolderListing(game), after = FolderListing(out + "/game");
        std::set<std::string> added, gone;
        for (const std::string& name : after)
            if (!before.count(name)) added.insert(name);
        for (const std::string& name : before)
            if (!after.count(name)) gone.insert(name);
        EXPECT_TRUE(added.empty()) << "left behind:" << NamesOf(added);
        EXPECT_TRUE(gone.empty()) << "gone:" << NamesOf(gone);
    }
}

}  // namespace
}  // namespace quenlow

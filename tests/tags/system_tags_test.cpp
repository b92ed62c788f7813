/*
 * Checks the engine's system tags by running short scripts on an EngineHarness whose fakes log
 * what they are asked to do as plain strings. Most checks search that call log, the logged errors,
 * script variables, or state held by the fake platform, window and dialog. Some tests run to the
 * end and inspect final engine fields; others step frame by frame, using probe.record tags or
 * RunUntil to stop between tags and see the state in between. Plugin tests load shared libraries
 * built beside the tests and copy them into the game directory first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>

#include "foundation/os_helpers.h"
#include "support/engine_harness.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

// Call log entries must match exactly, such as "lua.CallFunction game.ok"; a prefix does not
// count.
bool HasCall(EngineHarness& h, const std::string& call) {
    return std::find(h.Calls().begin(), h.Calls().end(), call) != h.Calls().end();
}

int CountCalls(EngineHarness& h, const std::string& call) {
    return static_cast<int>(std::count(h.Calls().begin(), h.Calls().end(), call));
}

// The window handle is cast straight to the fake window type, which holds only while the harness
// runs on the fake platform.
platform::fake::FakeWindow& GameWindow(EngineHarness& h) {
    return *static_cast<platform::fake::FakeWindow*>(h.Engine().window.GetWindowHandle());
}

}  // namespace

TEST(SystemTags, CallLuaPassesTheBlockAndLogsFailures) {
    EngineHarness h;
    h.WriteScript("main.iet", "[calllua function=game.ok a=1]\n[calllua function=game.bad]\n");
    // Calling game.bad fails with this text, which must then show up in the one logged error.
    h.Lua().failing.insert("game.bad");
    h.Lua().errorText = "attempt to call a nil value";
    ASSERT_FALSE(h.Boot());
    h.RunToEnd();
    EXPECT_TRUE(HasCall(h, "lua.CallFunction game.ok"));
    EXPECT_TRUE(HasCall(h, "lua.CallFunction game.bad"));
    ASSERT_EQ(h.Errors().size(), 1u);
    EXPECT_NE(h.Errors()[0].find("attempt to call a nil value"), std::string::npos);
}

TEST(SystemTags, CallNativeStoresThePluginsAnswer) {
    EngineHarness h;
    // mkdir returns 0 only when the directory is new, so the test relies on a fresh game
    // directory.
    ASSERT_EQ(::mkdir((h.GameDir() + "/plugins").c_str(), 0755), 0);
    for (const char* name : {"testplugin", "nodelete"})
        h.WriteFile(std::string("plugins/") + name + ".so",
                    ReadFile(std::string(QUENLOW_BINARY_DIR) + "/tests/plugins/" + name + ".so"));
    // A .dll suffix on the module name is accepted; a missing method still sets its result to an
    // empty string, and a module path leading out of the plugins directory leaves the result
    // empty.
    h.WriteScript("main.iet",
                  "[callnative module=testplugin.dll method=Echo param=abc result=t.echo]\n"
                  "[callnative module=testplugin method=Missing param=x result=t.missing]\n"
                  "[callnative module=nodelete method=Count param=x result=t.nodelete]\n"
                  "[callnative module=nodelete method=Count param=x result=t.count]\n"
                  "[callnative module=../testplugin method=Echo param=x result=t.outside]\n");
    ASSERT_FALSE(h.Boot());
    h.RunToEnd();
    // Unloads the libraries the run loaded, after the script ends and before the results are
    // checked.
    FreePluginLibraries();
    EXPECT_EQ(h.Var("t.echo"), "echo:abc");
    EXPECT_TRUE(h.HasVar("t.missing"));
    EXPECT_EQ(h.Var("t.missing"), "");
    // Without "Delete" the function runs but its answer is not taken.
    EXPECT_EQ(h.Var("t.nodelete"), "");
    EXPECT_EQ(h.Var("t.count"), "");
    EXPECT_EQ(h.Var("t.outside"), "");
}

TEST(SystemTags, DebugSetsModeLevelLinkAndServer) {
    EngineHarness h;
    // 66560 ends up as port 1024, which is 66560 − 65536; ports 80 and 49152 make no server while
    // 49151 does, so exactly two servers are made, and a debug tag without level keeps the earlier
    // level 4.
    h.WriteScript("main.iet",
                  "[debug mode=2 level=4]\n[debug mode=2]\n[debug mode=0]\n"
                  "[debug server=66560 server_root=web]\n[debug server=80]\n[debug server=49152]\n"
                  "[debug server=49151]\n");
    ASSERT_FALSE(h.Boot());
    h.RunToEnd();
    EXPECT_EQ(h.Engine().debugMode, 0);
    EXPECT_EQ(h.Engine().debugLevel, 4);
    // The two mode=2 tags make the debugger link only once.
    EXPECT_EQ(CountCalls(h, "link.Make"), 1);
    EXPECT_TRUE(h.Engine().debuggerLink != nullptr);  // mode 0 leaves the link
    EXPECT_TRUE(HasCall(h, "server.Make 1024 web"));
    EXPECT_TRUE(HasCall(h, "server.Make 49151 "));
    EXPECT_EQ(std::count_if(h.Calls().begin(), h.Calls().end(),
                            [](const std::string& c) { return c.rfind("server.Make", 0) == 0; }),
              2);
}

TEST(SystemTags, DebugPrintWritesFileLineAndData) {
    HarnessOptions options;
    options.debugLevel = 2;
    EngineHarness h(options);
    h.WriteScript("main.iet", "[nop]\n[debugprint data=見える level=2]\n[debugprint data=hidden level=3]\n"
                              "[debugprint data=zero]\n");
    ASSERT_FALSE(h.Boot());
    h.RunToEnd();
    EXPECT_TRUE(h.Logged("main.iet(2): 見える"));
    EXPECT_TRUE(h.Logged("main.iet(4): zero"));
    EXPECT_FALSE(h.Logged("hidden"));
}

TEST(SystemTags, DebugReloadReadsScriptsAgainWithOrWithoutTheBox) {
    EngineHarness h;
    // dialog=0 reloads without a message box and the plain debugreload shows one; the script still
    // runs past each reload, taking each record exactly once.
    h.WriteScript("main.iet", "[debugreload dialog=0]\n[probe.record n=1]\n[debugreload]\n[probe.record n=2]\n");
    ASSERT_FALSE(h.Boot());
    h.RunToEnd();
    EXPECT_EQ(h.Records().size(), 2u);
    ASSERT_EQ(h.Platform().GetMessageBoxes().size(), 1u);
    EXPECT_EQ(h.Platform().GetMessageBoxes()[0].caption, "デバッグ");
}

TEST(SystemTags, CaptionSetsTheWindowTitleInEveryEncoding) {
    // Encodings 0 and 2 must both yield the same UTF-8 window title.
    for (int encoding : {0, 2}) {
        HarnessOptions options;
        options.encoding = encoding;
        EngineHarness h(options);
        h.WriteScript("main.iet", "[caption data=\"体験版 ver.1\"]\n");
        ASSERT_FALSE(h.Boot());
        h.RunToEnd();
        EXPECT_EQ(GameWindow(h).GetTitle(), "体験版 ver.1") << encoding;
    }
}

TEST(SystemTags, OpenBrowserTakesOnlyWebAddresses) {
    EngineHarness h;
    // Only the https address is opened, passed unchanged with its ;, $ and parentheses; the file:
    // and javascript: addresses each log an error.
    h.WriteScript("main.iet",
                  "[openbrowser url=\"https://example.com/a?b=1;c=$(id)\"]\n"
                  "[openbrowser url=\"file:///etc/passwd\"]\n[openbrowser url=\"javascript:alert(1)\"]\n");
    ASSERT_FALSE(h.Boot());
    h.RunToEnd();
    ASSERT_EQ(h.Platform().GetOpenedUrls().size(), 1u);
    EXPECT_EQ(h.Platform().GetOpenedUrls()[0], "https://example.com/a?b=1;c=$(id)");
    EXPECT_EQ(h.Errors().size(), 2u);
}

TEST(SystemTags, KeyConfigRebindsOneAction) {
    EngineHarness h;
    // Of role 3's keys 136 and 13, only 13 stays a key while wheel-up is turned on; role 4 with no
    // keys ends with an empty set; keys without a role logs the error.
    h.WriteScript("main.iet", "[keyconfig role=3 keys=\"136,13\"]\n[keyconfig role=4]\n[keyconfig keys=1]\n");
    ASSERT_FALSE(h.Boot());
    h.RunToEnd();
    CQuenlowKeyConfig& keys = *h.Engine().keyConfig;
    EXPECT_TRUE(keys.GetWheelUp(3));
    EXPECT_FALSE(keys.GetWheelDown(3));
    EXPECT_EQ(keys.GetKeys(3), (std::set<std::int32_t>{13}));
    EXPECT_TRUE(keys.GetKeys(4).empty());
    ASSERT_EQ(h.Errors().size(), 1u);
    EXPECT_NE(h.Errors()[0].find("roleパラメータが必要です。"), std::string::npos);
}

TEST(SystemTags, MouseMovesHidesAndAutoHides) {
    EngineHarness h;
    h.WriteScript("main.iet", "[mouse left=100]\n[probe.wait time=50]\n[mouse left=40 top=30 hide=1]\n"
                              "[probe.wait time=50]\n[mouse hide=0 autohide=500]\n[probe.wait time=1000]\n");
    ASSERT_FALSE(h.Boot());
    // The cursor starts at 7,7 so a [mouse] with only left can be seen to leave it in place.
    h.Platform().SetScreenCursorPos(7, 7);
    h.Frame();
    int x = 0, y = 0;
    h.Platform().GetScreenCursorPos(x, y);
    EXPECT_EQ(x, 7);  // only left: no move
    h.RunUntil([&] { return h.Engine().cursorState == 1; }, 20);
    EXPECT_LT(h.Platform().GetCursorDisplayCount(), 0);
    // autohide=500 shows the cursor again and resets cursorState to 0; once no movement follows,
    // the cursor is hidden again.
    h.RunUntil([&] { return h.Engine().cursorHideDelay == 500; }, 20);
    EXPECT_GE(h.Platform().GetCursorDisplayCount(), 0);
    EXPECT_EQ(h.Engine().cursorState, 0);
    h.Frames(40);  // 640 ms without movement
    EXPECT_LT(h.Platform().GetCursorDisplayCount(), 0);
}

TEST(SystemTags, RClickAndAvoidSettings) {
    EngineHarness h;
    // Each probe.record lets the test stop after one group of tags: a bare rclick gives allowed 1
    // and rclick.iet, the next sets 0 and menu.iet, and a bare avoid clears the image and button
    // set before it.
    h.WriteScript("main.iet", "[rclick]\n[probe.record]\n[probe.wait time=20]\n[rclick allow=0 file=menu.iet]\n"
                              "[probe.record]\n[probe.wait time=20]\n[avoid file=boss.png windowbutton=2]\n"
                              "[probe.record]\n[probe.wait time=20]\n[avoid]\n");
    ASSERT_FALSE(h.Boot());
    CQuenlow& e = h.Engine();
    h.RunUntil([&] { return h.Records().size() == 1; });
    EXPECT_EQ(e.rightClickAllowed, 1);
    EXPECT_EQ(e.rightClickScript, "rclick.iet");
    h.RunUntil([&] { return h.Records().size() == 2; });
    EXPECT_EQ(e.rightClickAllowed, 0);
    EXPECT_EQ(e.rightClickScript, "menu.iet");
    h.RunUntil([&] { return h.Records().size() == 3; });
    EXPECT_EQ(e.avoidImage, "boss.png");
    EXPECT_EQ(e.avoidWindowButton, 2);
    h.RunToEnd();
    EXPECT_EQ(e.avoidImage, "");
    EXPECT_EQ(e.avoidWindowButton, 0);
}

TEST(SystemTags, DialogWaitsForTheAnswerAndCutsTheText) {
    // Runs once for OK and once for cancel: the button variable gets 1 or 0, and in both cases the
    // typed text is cut to textfieldsize 3 characters, so あいうえお becomes あいう, counted in
    // characters, not bytes.
    for (bool accepted : {true, false}) {
        EngineHarness h;
        h.WriteScript("main.iet", "[dialog title=名前 message=\"入力してください\" varname=t.button "
                                  "textfield=t.name textfieldsize=3]\n[probe.record n=after]\n");
        ASSERT_FALSE(h.Boot());
        h.Frame();
        EXPECT_EQ(h.Status(), CQuenlow::STATUS_DIALOG);
        EXPECT_TRUE(HasCall(h, "dialog.Show 名前 | 入力してください | input"));
        // Three more frames without an answer take no record: the script stays in the dialog state
        // until Answer.
        h.Frames(3);
        EXPECT_TRUE(h.Records().empty());
        h.Dialog().Answer(accepted, "あいうえお");
        h.RunToEnd();
        EXPECT_EQ(h.Num("t.button"), accepted ? 1 : 0);
        EXPECT_EQ(h.Var("t.name"), "あいう");
        EXPECT_EQ(h.Records().size(), 1u);
    }
}

TEST(SystemTags, DialogDuringTheFastForwardDoesNothing) {
    EngineHarness h;
    h.WriteScript("main.iet", "[dialog message=x varname=t.button]\n");
    ASSERT_FALSE(h.Boot());
    // A nonzero fastForwardTarget makes the dialog tag show nothing, keep the status and leave
    // t.button unset.
    h.Engine().fastForwardTarget = 1000;
    h.Frame();
    EXPECT_FALSE(HasCall(h, "dialog.Show  | x"));
    EXPECT_NE(h.Status(), CQuenlow::STATUS_DIALOG);
    EXPECT_FALSE(h.HasVar("t.button"));
}

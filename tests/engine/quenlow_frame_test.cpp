/*
 * Frame-level tests of the engine loop through EngineHarness, whose clock the comments show
 * advancing 16 ms a frame. They drive boot, frames, clicks and keys, and check fakes that append
 * to one shared call log. Covered: wait deadlines, including across the 32-bit clock wrap; the
 * fixed order of one frame's steps; command, control and fast-forward skipping; auto mode;
 * right-click, hide and backlog; handlers queued during a transition; seeded randomness; and
 * shutdown. InOrder checks the order of chosen calls within that log.
 */
#include <gtest/gtest.h>

#include "support/demo_main.h"
#include "support/engine_harness.h"

using namespace quenlow;
using namespace quenlow::test;

TEST(EngineFrame, BootRunsTheScriptToItsEnd) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.record n=1]\n[probe.record n=2]\n");
    ASSERT_FALSE(h.Boot());
    EXPECT_EQ(h.Caret().file, "main.iet");
    // For a script without waits RunToEnd is expected to return exactly 1. With a timed wait it is
    // only expected to be above 0.
    EXPECT_EQ(h.RunToEnd(), 1);
    ASSERT_EQ(h.Records().size(), 2u);
    EXPECT_EQ(h.Records()[1].GetParam("n"), "2");
}

// The first frame records n=1 and enters the wait. The second record needs the wait's time to
// pass.
TEST(EngineFrame, TimedWaitEndsAfterItsTime) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.record n=1]\n[probe.wait time=100]\n[probe.record n=2]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    EXPECT_EQ(h.Records().size(), 1u);
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_WAITING);
    EXPECT_GT(h.RunToEnd(), 0);
    EXPECT_EQ(h.Records().size(), 2u);
}

// Runs the demo game's first scenes for up to 2000 frames, clicking through each click wait with
// ClickThroughDemo. Any engine error fails the test and prints the first one.
TEST(EngineFrame, TheDemoGameRunsToItsEnd) {
    EngineHarness h;
    h.CopyDemoGame();
    h.WriteScript("main.iet", DemoMainFirstScenesOnly());
    ASSERT_FALSE(h.Boot());
    // Its click waits take a click each (a frame with the button up between).
    int frames = 0;
    for (; frames < 2000 && !h.Ended(); ++frames) {
        if (h.Status() == CQuenlow::STATUS_CLICK_WAIT) ClickThroughDemo(h);
        h.Frame();
    }
    EXPECT_TRUE(h.Ended());
    EXPECT_TRUE(h.Errors().empty()) << h.Errors().front();
}

#include "graphics/layer_set.h"
#include "graphics/tween.h"
#include "graphics/tween_registry.h"

namespace {

// The positions of the wanted calls in the log, in the log's order; missing
// ones are left out, so the result equals wanted when all came in order.
std::vector<std::string> InOrder(const CallLog& calls, const std::vector<std::string>& wanted) {
    // Walks the log once and moves to the next wanted name only on a match. For wanted {a, b} and
    // log {b, a, b}: the first b is skipped, a matches, then b matches, giving {a, b}.
    std::vector<std::string> found;
    std::size_t next = 0;
    for (const std::string& call : calls)
        if (next < wanted.size() && call == wanted[next]) found.push_back(wanted[next++]);
    return found;
}

}  // namespace

// Sets up every participant of a frame: a tween, deferred calls, a debugger link and server in
// debugMode 2, the enter-frame Lua hook and a queued log line. The first frame only lets the newly
// registered tween join. The log is then cleared and the deferred call and log line queued again,
// so the measured second frame shows its own order.
TEST(EngineFrame, StepsRunInOrder) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.wait input=1]\n");
    ASSERT_FALSE(h.Boot());
    CQuenlow& e = h.Engine();
    e.debugMode = 2;
    auto link = std::make_shared<FakeDebuggerLink>(h.Calls());
    e.debuggerLink = link;
    e.debugServer = std::make_shared<FakeDebugServer>(h.Calls());
    e.hookNames[CQuenlow::HOOK_ENTER_FRAME] = "onEnterFrame";
    e.variables->SetNumber("s.bgmvol", 500);
    e.Log(3, "queued");
    e.deferredCalls.push_back([&] { h.Calls().push_back("deferred"); });
    RegisterTween(std::make_unique<TTween<float>>([&](float) { h.Calls().push_back("tween"); }, 0.0f, 1.0f, 1000, 0));
    h.Frame();  // the tween joins
    h.ClearCalls();
    e.deferredCalls.push_back([&] { h.Calls().push_back("deferred"); });
    e.Log(3, "queued");
    h.Frame();
    const std::vector<std::string> wanted = {"tween",         "stage.UpdateLayers", "music.UpdateAll",
                                             "effects.UpdateAll", "link.Send",      "link.Poll",
                                             "server.Poll",   "deferred",           "lua.CallFunction onEnterFrame"};
    EXPECT_EQ(InOrder(h.Calls(), wanted), wanted);
    ASSERT_FALSE(link->messages.empty());
    // Built with length 8 so the string holds "queued", a newline and the NUL. It is compared with
    // the end of the link's last message.
    const std::string tail("queued\n", 8);  // with its terminating zero
    EXPECT_EQ(link->messages.back().substr(link->messages.back().size() - tail.size()), tail);
    EXPECT_TRUE(e.traceText.empty());
}

// Guards set before a frame are still set while the stage updates layers, seen through the
// onUpdateLayers hook, and are zero when the frame ends. The second part posts the same unforced
// click handler twice in one frame: only the first call enters. A forced one enters anyway.
TEST(EngineFrame, HandlerGuardsAreClearedRightAfterTheLayerUpdate) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.wait input=1]\n*a\n[probe.record]\n[probe.return]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    CQuenlow& e = h.Engine();
    e.handlerGuards = {1, 1};
    std::array<std::uint8_t, 2> seenInLayers{};
    h.Stage().onUpdateLayers = [&] { seenInLayers = e.handlerGuards; };
    h.Frame();
    EXPECT_EQ(seenInLayers, (std::array<std::uint8_t, 2>{1, 1}));
    EXPECT_EQ(e.handlerGuards, (std::array<std::uint8_t, 2>{0, 0}));
    // One click per frame; a forced one always passes.
    h.Stage().onUpdateLayers = nullptr;
    CScriptBlock handler("h");
    handler.params = {{"label", "a"}, {"call", "1"}};
    e.PostHandler(CQuenlow::EVENT_CLICK, false, handler);
    e.PostHandler(CQuenlow::EVENT_CLICK, false, handler);
    EXPECT_EQ(e.callStack.size(), 1u);
    e.PostHandler(CQuenlow::EVENT_CLICK, true, handler);
    EXPECT_EQ(e.callStack.size(), 2u);
}

// A thousand blocks without waits all run in a single frame, and reaching the end makes the forced
// end save.
TEST(EngineFrame, AThousandBlocksRunInOneFrame) {
    EngineHarness h;
    std::string script;
    for (int i = 0; i < 1000; ++i) script += "[probe.record]\n";
    h.WriteScript("main.iet", script);
    ASSERT_FALSE(h.Boot());
    h.Frame();
    EXPECT_EQ(h.Records().size(), 1000u);
    EXPECT_TRUE(h.Ended());
    EXPECT_EQ(h.SaveData().saves.back().force, true);
}

// Worked timing: the first frame is at t0+16 with deadline t0+66. RunUntil's frames fall at t0+32,
// 48, 64 and 80. Only the fourth is past the deadline, so frames is 4. The record runs in that
// same frame, the fifth overall.
TEST(EngineFrame, AWaitThatEndsRunsTheNextBlockInThatFrame) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.wait time=50]\n[probe.record]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();  // t0 + 16: the wait begins, deadline t0 + 66
    const int frames = h.RunUntil([&] { return !h.Records().empty(); });
    EXPECT_EQ(frames, 4);  // t0 + 80 is the first frame after the deadline
    EXPECT_EQ(h.RecordFrames()[0], 5);
    EXPECT_TRUE(h.Ended());
}

// Both starts, one far from the wrap and one 256 ms before it, must need the same frame count. 62
// frames give 992 ms, short of 1000. 63 frames give 1008 ms, so the wait ends on the 63rd. The
// frame limit of 500 stops a wait that never ends.
TEST(EngineFrame, WaitsAcrossTheClockWrapTakeTheSameFrames) {
    std::vector<int> frames;
    for (std::uint32_t start : {100000u, 0xFFFFFF00u}) {
        HarnessOptions options;
        options.startTime = start;
        EngineHarness h(options);
        h.WriteScript("main.iet", "[probe.wait time=1000]\n[probe.record]\n");
        ASSERT_FALSE(h.Boot());
        h.Frame();
        frames.push_back(h.RunUntil([&] { return !h.Records().empty(); }, 500));
    }
    EXPECT_EQ(frames[0], 63);
    EXPECT_EQ(frames[1], 63);
}

// 0xFFFFFC18 + 1000 wraps to exactly 0, and MakeDeadline gives 1 instead. With 999 the sum is
// 0xFFFFFFFF and is returned unchanged.
TEST(EngineFrame, ADeadlineNeverComesOutAsZero) {
    EngineHarness h;
    h.Engine().frameTime = 0xFFFFFC18u;  // 1000 ms before the wrap
    EXPECT_EQ(h.Engine().MakeDeadline(1000), 1u);
    EXPECT_EQ(h.Engine().MakeDeadline(999), 0xFFFFFFFFu);
}

// While text is still showing (showDone false), the first click only finishes the text, setting
// s.clickskip to 1 and keeping the click wait. After a frame, a second click ends the wait and the
// record runs.
TEST(EngineFrame, AClickDuringTextOnlyCompletesIt) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.wait input=1]\n[probe.record]\n");
    ASSERT_FALSE(h.Boot());
    h.Text().showDone = false;
    h.Frame();
    ASSERT_EQ(h.Status(), CQuenlow::STATUS_CLICK_WAIT);
    h.Click();
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_CLICK_WAIT);
    EXPECT_EQ(h.Text().finishCount, 1);
    EXPECT_EQ(h.Num("s.clickskip"), 1);
    EXPECT_TRUE(h.Records().empty());
    h.Frame();
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_CLICK_WAIT);
    h.Click();
    EXPECT_EQ(h.Records().size(), 1u);
}

// s.automodewait is 100 ms. While the channel of the voice named in autoModeVoices reports playing
// once, 20 frames (320 ms) pass without ending the click wait. Once the same channel reports
// looping, the next frame ends it.
TEST(EngineFrame, AutoModeEndsClickWaitsAfterItsDelayUnlessAVoicePlaysOnce) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.wait input=1]\n[probe.record]\n");
    ASSERT_FALSE(h.Boot());
    CQuenlow& e = h.Engine();
    e.variables->SetNumber("s.automodewait", 100);
    e.SetAutoMode(true, true);
    EXPECT_EQ(h.Num("s.status.automode"), 1);
    e.autoModeVoices = {"v"};
    e.soundEffectChannels["v"] = 3;
    h.Effects().playStates[3] = ISoundManager::STATE_PLAYING_ONCE;
    h.Frames(20);
    EXPECT_TRUE(h.Records().empty());
    h.Effects().playStates[3] = ISoundManager::STATE_LOOPING;
    h.Frame();
    EXPECT_EQ(h.Records().size(), 1u);
}

// caret.SetStatus into loading keeps the timed wait as its previous status. No value passed to
// SetScriptStatus changes either status, and later frames do not leave loading.
TEST(EngineFrame, TheLoadingStateCannotBeLeftBySetScriptStatus) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.wait time=10000]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    CQuenlow& e = h.Engine();
    e.caret.SetStatus(CQuenlow::STATUS_LOADING);
    ASSERT_EQ(e.caret.status, CQuenlow::STATUS_LOADING);
    EXPECT_EQ(e.caret.previousStatus, CQuenlow::STATUS_WAITING);
    for (int state : {0, 1, 3, 14}) e.SetScriptStatus(state);
    EXPECT_EQ(e.caret.status, CQuenlow::STATUS_LOADING);
    EXPECT_EQ(e.caret.previousStatus, CQuenlow::STATUS_WAITING);
    h.Frames(3);
    EXPECT_EQ(e.caret.status, CQuenlow::STATUS_LOADING);
}

// With command skip on and skipUnread 1, the two frames pass the click wait without any save to
// autosave.dat and reach the stop. With skipping off, entering a click wait writes an unforced
// save to autosave.dat.
TEST(EngineFrame, NoAutoSaveWhileSkipping) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.wait input=1]\n[probe.state state=3]\n");
    ASSERT_FALSE(h.Boot());
    CQuenlow& e = h.Engine();
    e.autoSaveMode = 2;
    e.skipUnread = 1;
    e.SetCommandSkip(true, false);
    h.Frame();
    h.Frame();
    for (const auto& save : h.SaveData().saves) EXPECT_NE(save.slot, "autosave.dat");
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_STOPPED);
    e.SetCommandSkip(false, false);
    e.SetScriptStatus(CQuenlow::STATUS_CLICK_WAIT);
    ASSERT_FALSE(h.SaveData().saves.empty());
    EXPECT_EQ(h.SaveData().saves.back().slot, "autosave.dat");
    EXPECT_FALSE(h.SaveData().saves.back().force);
}

// In a transition, the forced handlers wait in queuedHandlers instead of running. The click ends
// the transition with one flip and counts as a click skip. In the next frame each handler is
// called and returns in the order posted, before the script goes on to "after".
TEST(EngineFrame, HandlersQueuedDuringATransitionRunInQueueOrder) {
    EngineHarness h;
    h.WriteScript("main.iet",
                  "[probe.state state=2]\n[probe.record n=after]\n*a\n[probe.record n=a]\n[probe.return]\n"
                  "*b\n[probe.record n=b]\n[probe.return]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    ASSERT_EQ(h.Status(), CQuenlow::STATUS_TRANSITION);
    CQuenlow& e = h.Engine();
    for (const char* label : {"a", "b"}) {
        CScriptBlock handler("h");
        handler.params = {{"label", label}, {"call", "1"}};
        e.PostHandler(CQuenlow::EVENT_CLICK, true, handler);
    }
    EXPECT_EQ(e.queuedHandlers.size(), 2u);
    EXPECT_TRUE(h.Records().empty());
    h.Click();  // ends the transition; the handlers start in the next frame
    EXPECT_EQ(h.Stage().flips, 1);
    h.Frame();
    EXPECT_EQ(h.Num("s.clickskip"), 1);
    ASSERT_GE(h.Records().size(), 3u);
    EXPECT_EQ(h.Records()[0].GetParam("n"), "a");
    EXPECT_EQ(h.Records()[1].GetParam("n"), "b");
    EXPECT_EQ(h.Records()[2].GetParam("n"), "after");
}

// A jump loop that never waits must not hang the frame. After the frame the script has not ended
// and is still running.
TEST(EngineFrame, AScriptThatNeverWaitsGivesTheFrameUp) {
    EngineHarness h;
    h.WriteScript("main.iet", "*loop\n[probe.jump label=loop]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    EXPECT_FALSE(h.Ended());
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_RUNNING);
}

// Both the negative and the too-large index in sub.iet count as the end of sub. The caret returns
// to main and records "back", and the script ends. "never" in sub is not run.
TEST(EngineFrame, ACaretIndexOutsideTheFileIsItsEnd) {
    for (std::int32_t index : {-5, 1000}) {
        EngineHarness h;
        h.WriteScript("main.iet", "[probe.call file=sub]\n[probe.record n=back]\n");
        h.WriteScript("sub.iet", "[probe.record n=sub]\n[probe.wait input=1]\n[probe.record n=never]\n");
        ASSERT_FALSE(h.Boot());
        h.Frame();
        h.Caret().index = index;
        h.Caret().SetStatus(CQuenlow::STATUS_RUNNING);
        h.Frame();
        ASSERT_EQ(h.Records().size(), 2u);
        EXPECT_EQ(h.Records()[1].GetParam("n"), "back");
        EXPECT_TRUE(h.Ended());
    }
}

// Reaching the end of main.iet makes one forced save with an empty slot. Later frames do not
// repeat it, and the previous status stays running.
TEST(EngineFrame, TheScriptEndsAtTheEndOfTheOutermostFile) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.record]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    EXPECT_TRUE(h.Ended());
    EXPECT_EQ(h.Caret().previousStatus, CQuenlow::STATUS_RUNNING);
    ASSERT_EQ(h.SaveData().saves.size(), 1u);
    EXPECT_TRUE(h.SaveData().saves[0].force);
    EXPECT_EQ(h.SaveData().saves[0].slot, "");
    h.Frames(2);
    EXPECT_EQ(h.SaveData().saves.size(), 1u);
}

// Only block 0 is marked read. The skip passes its click wait and stops at block 1, the first
// unread block, and the record there still runs. Afterwards blocks 0 to 2 are all marked.
// s.status.alreadyread is 0 because block 2 was not read before.
TEST(EngineFrame, CommandSkipStopsAtUnreadBlocks) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.wait input=1]\n[probe.record]\n[probe.wait input=1]\n");
    ASSERT_FALSE(h.Boot());
    CQuenlow& e = h.Engine();
    e.readMarks["main.iet"] = {0};
    e.SetCommandSkip(true, false);
    h.Frames(2);  // block 0 read: skipped through; block 1 unread: skip ends
    EXPECT_FALSE(e.commandSkip);
    EXPECT_EQ(h.Num("s.status.commandskip"), 0);
    EXPECT_EQ(h.Records().size(), 1u);
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_CLICK_WAIT);
    EXPECT_EQ(e.readMarks["main.iet"], (std::set<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(h.Num("s.status.alreadyread"), 0);
}

// The commandskipout handler may move the caret: the unread block that stopped
// the skip is marked in its own file, and the block the handler points at runs.
TEST(EngineFrame, ACommandSkipHandlerThatMovesTheCaretRunsItsTarget) {
    // The read marks expected per file. The block marked 4 lands in whichever file the handler's
    // label is looked up in.
    const struct {
        const char* file;
        std::set<std::int32_t> mainMarks;
        std::set<std::int32_t> otherMarks;
    } cases[] = {
        {"", {0, 1, 4}, {}},         // the label in the same file
        {"other.iet", {0, 1}, {4}},  // the label in another file
    };
    for (const auto& c : cases) {
        EngineHarness h;
        // The same script is written to both files, so *away exists in either and the handler's
        // target index is the same.
        const char* script =
            "[probe.wait input=1]\n[probe.record n=skipped]\n[probe.wait input=1]\n*away\n"
            "[probe.record n=away]\n[probe.wait input=1]\n";
        h.WriteScript("main.iet", script);
        h.WriteScript("other.iet", script);
        ASSERT_FALSE(h.Boot());
        CQuenlow& e = h.Engine();
        CScriptBlock handler("setoncommandskipout", "label", "away");
        if (*c.file) handler.params["file"] = c.file;
        e.handlerBlocks[CQuenlow::HANDLER_COMMANDSKIP_OUT] = handler;
        e.readMarks["main.iet"] = {0};
        e.SetCommandSkip(true, false);
        h.Frames(2);
        EXPECT_FALSE(e.commandSkip) << c.file;
        ASSERT_EQ(h.Records().size(), 1u) << c.file;
        EXPECT_EQ(h.Records()[0].GetParam("n"), "away") << c.file;
        EXPECT_EQ(h.Caret().file, *c.file ? c.file : "main.iet");
        EXPECT_EQ(h.Status(), CQuenlow::STATUS_CLICK_WAIT) << c.file;
        EXPECT_EQ(e.readMarks["main.iet"], c.mainMarks) << c.file;
        EXPECT_EQ(e.readMarks["other.iet"], c.otherMarks) << c.file;
        EXPECT_TRUE(h.Errors().empty()) << c.file;
    }
}

// A right click at the click wait enters rclick.iet. Its own call leaves two entries on the stack
// while rightClickDepth is 1. A second right click unwinds both and jumps to *leave. That records
// "leave" and returns to main's click wait, and the last save has an empty slot.
TEST(EngineFrame, RightClickScriptIsCalledAndLeftThroughItsLeaveLabel) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.wait input=1]\n[probe.record n=main]\n");
    h.WriteScript("rclick.iet",
                  "[probe.call label=menu]\n*menu\n[probe.wait input=1]\n*leave\n[probe.record n=leave]\n"
                  "[probe.return]\n");
    ASSERT_FALSE(h.Boot());
    CQuenlow& e = h.Engine();
    e.rightClickAllowed = 1;
    h.Frame();
    h.Click(platform::VK_RBUTTON);
    EXPECT_TRUE(e.inRightClick);
    EXPECT_EQ(e.rightClickDepth, 1);
    EXPECT_EQ(e.callStack.size(), 2u);
    h.Frame();
    h.Click(platform::VK_RBUTTON);  // action 2: unwind and jump to *leave
    EXPECT_FALSE(e.inRightClick);
    EXPECT_EQ(e.callStack.size(), 0u);
    ASSERT_EQ(h.Records().size(), 1u);
    EXPECT_EQ(h.Records()[0].GetParam("n"), "leave");
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_CLICK_WAIT);
    EXPECT_EQ(h.SaveData().saves.back().slot, "");
}

TEST(EngineFrame, LeavingTheRightClickScriptStopsWhenNothingIsLeftToReturnTo) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.wait input=1]\n");
    h.WriteScript("rclick.iet", "[probe.wait input=1]\n*leave\n[probe.return]\n");
    ASSERT_FALSE(h.Boot());
    CQuenlow& e = h.Engine();
    e.rightClickAllowed = 1;
    h.Frame();
    h.Click(platform::VK_RBUTTON);
    ASSERT_TRUE(e.inRightClick);
    // Leaving the right-click script returns only as far as the stack allows. It ends with an
    // empty stack rather than failing.
    e.rightClickDepth = 5;  // more than the calls (a Lua script changed the stack)
    h.Frame();
    h.Click(platform::VK_RBUTTON);  // returns until the stack is empty, then stops
    EXPECT_TRUE(e.callStack.empty());
}

// Without rclick.iet a right click logs one error, does not set inRightClick and leaves the click
// wait.
TEST(EngineFrame, AMissingRightClickScriptIsReportedAndNotEntered) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.wait input=1]\n");
    ASSERT_FALSE(h.Boot());
    h.Engine().rightClickAllowed = 1;
    h.Frame();
    h.Click(platform::VK_RBUTTON);
    EXPECT_FALSE(h.Engine().inRightClick);
    EXPECT_EQ(h.Errors().size(), 1u);
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_CLICK_WAIT);
}

// With hiding allowed, a space key hides the message window. The hidein handler runs and returns
// into the hidden status. Dragging is suspended, links are disabled and the text is shown with the
// single hide transition. After 70 frames (1120 ms) "face" is fully transparent. A return key
// shows the window again, and the next frame runs the hideout handler and goes back to the click
// wait.
TEST(EngineFrame, HidingTheMessageWindowAndShowingItAgain) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.wait input=1]\n*in\n[probe.record n=in]\n[probe.return]\n*out\n"
                              "[probe.record n=out]\n[probe.return]\n");
    ASSERT_FALSE(h.Boot());
    CQuenlow& e = h.Engine();
    e.hideAllowed = 1;
    e.handlerBlocks[CQuenlow::HANDLER_HIDE_IN].params = {{"label", "in"}, {"call", "1"}};
    e.handlerBlocks[CQuenlow::HANDLER_HIDE_OUT].params = {{"label", "out"}, {"call", "1"}};
    e.textTransitions[CQuenlow::TRANSITION_HIDE][""].push_back(CTextTweenInfo{2, false, 0, -1.0f, 300, 0, false, 0, true});
    auto layer = h.Stage().AddLayer("face");
    e.hideLayers = {"face"};
    h.Frame();
    h.Click(platform::VK_SPACE);
    h.Frame();  // the hidein handler runs and returns into state 5
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_HIDDEN);
    EXPECT_TRUE(h.Stage().dragSuspended);
    EXPECT_FALSE(h.Text().linksEnabled);
    ASSERT_FALSE(h.Text().shownWith.empty());
    EXPECT_EQ(h.Text().shownWith.back().size(), 1u);
    h.Frames(70);  // the fade-out of "face" runs 1000 ms
    EXPECT_FLOAT_EQ(layer->GetAlpha(), 0.0f);
    // The hidein handler was called; its return came back into state 5.
    ASSERT_EQ(h.Records().size(), 1u);
    EXPECT_EQ(h.Records()[0].GetParam("n"), "in");
    h.Click(platform::VK_RETURN);  // any key shows it again
    EXPECT_FALSE(h.Stage().dragSuspended);
    EXPECT_TRUE(h.Text().linksEnabled);
    h.Frame();
    ASSERT_EQ(h.Records().size(), 2u);
    EXPECT_EQ(h.Records()[1].GetParam("n"), "out");
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_CLICK_WAIT);
}

// With an empty log the up key does not open the backlog. With entries it opens the page view and
// enters the backlog status. Down turns a page forward without leaving. Escape closes it and
// restores the click wait.
TEST(EngineFrame, TheBacklogOpensPagesAndCloses) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.wait input=1]\n");
    ASSERT_FALSE(h.Boot());
    CQuenlow& e = h.Engine();
    e.backlogAllowed = 1;
    h.Frame();
    h.Backlog().emptyLog = true;
    h.Click(platform::VK_UP);
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_CLICK_WAIT);
    h.Backlog().emptyLog = false;
    h.Frame();
    h.Click(platform::VK_UP);
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_BACKLOG);
    EXPECT_TRUE(h.Backlog().open);
    h.Click(platform::VK_DOWN);
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_BACKLOG);
    h.Click(platform::VK_ESCAPE);
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_CLICK_WAIT);
    EXPECT_FALSE(h.Backlog().open);
    const std::vector<std::string> wanted = {"backlog.OpenPageView", "backlog.TurnPage forward",
                                             "backlog.ClosePageView"};
    EXPECT_EQ(InOrder(h.Calls(), wanted), wanted);
}

TEST(EngineFrame, RequestsOfExecActAtTheNextWait) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.wait input=1]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    // The request is reset to 0 once it acts, so it hides only once.
    h.Engine().hideRequested = 1;  // hiding is not allowed, the request still acts
    h.Frame();
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_HIDDEN);
    EXPECT_EQ(h.Engine().hideRequested, 0);
}

// With a video running and videoSkipMode 1, a click in state 7 skips the movie, counts as a click
// skip and sets running. State 8 holds across frames until the HTTP fake reports finished. Two
// more frames then reach the record.
TEST(EngineFrame, MovieAndHttpStatesEndWithTheirParts) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.state state=7]\n[probe.state state=8]\n[probe.record]\n");
    ASSERT_FALSE(h.Boot());
    CQuenlow& e = h.Engine();
    h.Stage().videoRunning = true;
    e.videoSkipMode = 1;
    h.Frame();
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_MOVIE);
    h.Click();  // skips the movie
    EXPECT_EQ(h.Num("s.clickskip"), 1);
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_RUNNING);
    h.Frame();
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_HTTP);
    h.Frame();
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_HTTP);
    h.Http().finished = true;
    h.Frame();
    h.Frame();
    EXPECT_EQ(h.Records().size(), 1u);
}

TEST(EngineFrame, KeyHandlersRunOnTheirKeys) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.state state=3]\n*key\n[probe.record]\n[probe.return]\n");
    ASSERT_FALSE(h.Boot());
    CQuenlow& e = h.Engine();
    // keyHandlers is indexed by key code. Pressing 'K' while stopped calls *key, and its return
    // comes back into the stop.
    e.keyHandlers['K'].params = {{"label", "key"}, {"call", "1"}};
    h.Frame();
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_STOPPED);
    h.Click('K');
    h.Frame();
    EXPECT_EQ(h.Records().size(), 1u);
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_STOPPED);  // the call returned into the stop
}

// With a target of 5, one frame passes the first click wait, the 5000 ms wait and the next click
// wait. It records n=1 and n=2 but not n=3 and resets the target to 0. The state is written and
// then restored once, and only after that is the debug-skip-out hook called.
TEST(EngineFrame, FastForwardPassesWaitsUpToItsTarget) {
    EngineHarness h;
    h.WriteScript("main.iet",
                  "[probe.wait input=1]\n[probe.wait time=5000]\n[probe.record n=1]\n[probe.wait input=1]\n"
                  "[probe.record n=2]\n[probe.wait input=1]\n[probe.record n=3]\n");
    ASSERT_FALSE(h.Boot());
    CQuenlow& e = h.Engine();
    e.hookNames[CQuenlow::HOOK_DEBUG_SKIP_OUT] = "skipped";
    e.fastForwardTarget = 5;
    h.Frame();
    EXPECT_EQ(e.fastForwardTarget, 0);
    EXPECT_EQ(h.Records().size(), 2u);
    EXPECT_EQ(h.SaveData().restores, 1);
    const std::vector<std::string> wanted = {"save.WriteState", "save.Restore", "lua.CallHook skipped"};
    EXPECT_EQ(InOrder(h.Calls(), wanted), wanted);
}

TEST(EngineFrame, FastForwardEndsAtAStop) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.record]\n[probe.state state=3]\n[probe.record]\n");
    ASSERT_FALSE(h.Boot());
    // Even with a target of 100, the stop ends fast-forward after the first record, and the target
    // returns to 0.
    h.Engine().fastForwardTarget = 100;
    h.Frame();
    EXPECT_EQ(h.Engine().fastForwardTarget, 0);
    EXPECT_EQ(h.Records().size(), 1u);
}

TEST(EngineFrame, FastForwardGivesTheFrameUpWhereItCannotGoOn) {
    // States a fast-forward cannot pass, and text that will not finish.
    for (const char* script : {"[probe.state state=9]\n[probe.record]\n", "[probe.state state=5]\n[probe.record]\n",
                               "transition", "[probe.wait input=1]\n[probe.record]\n"}) {
        // The cases: states 9 and 5, a transition that returns into a transition, and a click wait
        // whose text never finishes (showDone false, stubborn true). In each, two frames run no
        // record and the target stays non-zero.
        SCOPED_TRACE(script);
        EngineHarness h;
        const bool transition = std::string(script) == "transition";
        h.WriteScript("main.iet", transition ? "[probe.record]\n" : script);
        ASSERT_FALSE(h.Boot());
        // A transition entered from a transition: ending it returns into it.
        if (transition) h.Caret().status = h.Caret().previousStatus = CQuenlow::STATUS_TRANSITION;
        h.Text().showDone = false;
        h.Text().stubborn = true;
        h.Engine().fastForwardTarget = 100;
        h.Frame();  // returns
        h.Frame();
        EXPECT_TRUE(h.Records().empty());
        EXPECT_NE(h.Engine().fastForwardTarget, 0);
    }
}

TEST(EngineFrame, SameSeedAndInputGiveTheSameRun) {
    auto run = [](std::uint32_t seed) {
        HarnessOptions options;
        options.seed = seed;
        EngineHarness h(options);
        CQuenlow& e = h.Engine();
        // Registers a probe.random tag that stores NextRandom() in the variable named by its name
        // param. The run is then a function of the seed alone.
        e.tagTable["probe.random"] = [&e](CScriptBlock& block, bool) {
            e.variables->SetNumber(block.GetParam("name"), e.NextRandom());
        };
        h.WriteScript("main.iet",
                      "[probe.random name=a]\n[probe.wait input=1]\n[probe.random name=b]\n[probe.wait time=40]\n"
                      "[probe.random name=c]\n");
        EXPECT_FALSE(h.Boot());
        h.Frame();
        h.Click();
        h.RunToEnd();
        std::map<std::string, std::string> variables;
        e.variables->ToMap(variables);
        return std::make_pair(variables, h.Log());
    };
    // Equal seeds give equal variables and logs. Another seed changes the variables. Each value
    // drawn lies between 0 and 65535.
    const auto first = run(42);
    EXPECT_EQ(run(42), first);
    EXPECT_NE(run(43).first, first.first);
    for (const char* name : {"a", "b", "c"}) {
        const int value = std::stoi(first.first.at(name));
        EXPECT_GE(value, 0);
        EXPECT_LE(value, 65535);
    }
}

TEST(EngineFrame, TheEnterFrameHookThatFailsIsReportedOnce) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.wait input=1]\n");
    ASSERT_FALSE(h.Boot());
    // Over three frames the failing hook gives exactly one error, written as "[Lua] onEnterFrame",
    // the hook name and the Lua error text.
    h.Engine().hookNames[CQuenlow::HOOK_ENTER_FRAME] = "tick";
    h.Lua().failing.insert("tick");
    h.Lua().errorText = "oops";
    h.Frames(3);
    ASSERT_EQ(h.Errors().size(), 1u);
    EXPECT_EQ(h.Errors()[0], "[Lua] onEnterFrame tick: oops");
}

TEST(EngineFrame, TheAvoidScreenHoldsTheScript) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.wait time=10]\n[probe.record]\n");
    ASSERT_FALSE(h.Boot());
    CQuenlow& e = h.Engine();
    // SetAvoid(true) shows avoidImage, mutes music and effects, sets s.status.avoid, and holds the
    // script for 10 frames (160 ms) although its wait is only 10 ms. SetAvoid(false) undoes all of
    // it, and the next frame runs the record.
    e.avoidImage = "cover.png";
    h.Frame();
    e.SetAvoid(true);
    EXPECT_EQ(h.Stage().avoidImage, "cover.png");
    EXPECT_TRUE(h.Music().muted);
    EXPECT_TRUE(h.Effects().muted);
    EXPECT_EQ(h.Num("s.status.avoid"), 1);
    h.Frames(10);
    EXPECT_TRUE(h.Records().empty());
    e.SetAvoid(false);
    EXPECT_FALSE(h.Music().muted);
    EXPECT_EQ(h.Stage().avoidImage, "");
    h.Frame();
    EXPECT_EQ(h.Records().size(), 1u);
}

TEST(EngineFrame, DestroyingTheEngineSendsExitLastOnlyWithALink) {
    // The link outlives the harness, so its messages can be read after the engine is destroyed.
    // There are two, and "EXIT" with its NUL (length 5) is the last.
    std::shared_ptr<FakeDebuggerLink> link;
    {
        EngineHarness h;
        link = std::make_shared<FakeDebuggerLink>(h.Calls());
        h.Engine().debuggerLink = link;
        h.Engine().debugMode = 2;
        h.Engine().Log(1, "bye");
        h.Frame();
    }
    ASSERT_EQ(link->messages.size(), 2u);
    EXPECT_EQ(link->messages.back(), std::string("EXIT", 5));
    EngineHarness without;  // destroyed without a link: nothing to send, nothing fails
}

TEST(EngineFrame, TheCursorHidesAfterItsDelayAndBootShowsIt) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.wait input=1]\n");
    // The cursor is hidden before boot, and boot must show it again. With a delay of 100 ms from
    // the last mouse move, 6 frames (96 ms) keep it shown. The seventh (112 ms) hides it and
    // zeroes lastMouseMove.
    h.Platform().ShowCursor(false);
    ASSERT_FALSE(h.Boot());
    EXPECT_GE(h.Platform().GetCursorDisplayCount(), 0);
    CQuenlow& e = h.Engine();
    e.cursorHideDelay = 100;
    e.lastMouseMove = h.Clock().Now();
    h.Frames(6);  // 96 ms
    EXPECT_GE(h.Platform().GetCursorDisplayCount(), 0);
    h.Frame();
    EXPECT_LT(h.Platform().GetCursorDisplayCount(), 0);
    EXPECT_EQ(e.lastMouseMove, 0u);
}

TEST(EngineFrame, ModeKeysSwitchSkippingAndAutoMode) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.wait input=1]\n*in\n[probe.record n=in]\n[probe.return]\n*out\n"
                              "[probe.record n=out]\n[probe.return]\n");
    ASSERT_FALSE(h.Boot());
    CQuenlow& e = h.Engine();
    e.handlerBlocks[CQuenlow::HANDLER_CONTROLSKIP_IN].params = {{"label", "in"}, {"call", "1"}};
    e.handlerBlocks[CQuenlow::HANDLER_CONTROLSKIP_OUT].params = {{"label", "out"}, {"call", "1"}};
    h.Frame();
    // Holding control turns control skip on, sets its status variable and runs the controlskipin
    // handler. Releasing it turns the skip off again.
    h.SetKeyDown(platform::VK_CONTROL, true);
    h.Frame();
    EXPECT_TRUE(e.controlSkip);
    EXPECT_EQ(h.Num("s.status.controlskip"), 1);
    EXPECT_TRUE(e.IsSkipping());
    h.SetKeyDown(platform::VK_CONTROL, false);
    h.Frame();
    EXPECT_FALSE(e.controlSkip);
    EXPECT_EQ(h.Num("s.status.controlskip"), 0);
    ASSERT_GE(h.Records().size(), 1u);
    EXPECT_EQ(h.Records()[0].GetParam("n"), "in");

    // Command skip on with its key, off with any key (that frame ends there).
    e.skipUnread = 1;
    // Runs until a click wait, at most 50 frames, so command skip starts from a wait. Any key,
    // here down, then ends the skip within that click.
    h.SetKeyDown(platform::VK_CONTROL, false);
    h.RunUntil([&] { return h.Status() == CQuenlow::STATUS_CLICK_WAIT; }, 50);
    e.SetCommandSkip(true, false);
    EXPECT_EQ(h.Num("s.status.commandskip"), 1);
    h.Click(platform::VK_DOWN);
    EXPECT_FALSE(e.commandSkip);

    // Auto mode: 'A' switches it on only when allowed; any key ends it.
    e.SetScriptStatus(CQuenlow::STATUS_CLICK_WAIT);
    // 'A' does nothing while auto mode is not allowed. Once allowed it switches auto mode on, and
    // a later space ends it and clears s.status.automode.
    h.Click('A');
    EXPECT_FALSE(e.autoMode);
    e.autoModeAllowed = 1;
    h.Frame();
    h.Click('A');
    EXPECT_TRUE(e.autoMode);
    h.Frame();
    h.Click(platform::VK_SPACE);
    EXPECT_FALSE(e.autoMode);
    EXPECT_EQ(h.Num("s.status.automode"), 0);
}

// Forbidding skipping switches both skips off and clears their status variables. Afterwards
// SetCommandSkip(true, false) is refused, while a second argument of true switches it on.
// SetAutoMode with its second argument false is refused, and true switches it on.
TEST(Modes, ForbiddingSkipSwitchesBothSkipsOff) {
    EngineHarness h;
    CQuenlow& e = h.Engine();
    e.SetCommandSkip(true, false);
    e.SetControlSkip(true);
    e.SetSkipAllowed(false);
    EXPECT_FALSE(e.commandSkip);
    EXPECT_FALSE(e.controlSkip);
    EXPECT_EQ(h.Num("s.status.commandskip"), 0);
    EXPECT_EQ(h.Num("s.status.controlskip"), 0);
    e.SetCommandSkip(true, false);
    EXPECT_FALSE(e.commandSkip);
    e.SetCommandSkip(true, true);
    EXPECT_TRUE(e.commandSkip);
    e.SetAutoMode(true, false);
    EXPECT_FALSE(e.autoMode);
    e.SetAutoMode(true, true);
    EXPECT_TRUE(e.autoMode);
}

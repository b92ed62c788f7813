/*
 * Checks the mode tags, the exec commands and the avoid screen by writing scripts into an
 * EngineHarness, booting it, then advancing frames or sending clicks and reading engine fields,
 * status variables and recorded probe blocks. Boot and Jump return false on success. kHandlers,
 * CallInOut and RecordedValues work together so that entering or leaving a mode leaves "in" or
 * "out" in the records.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "graphics/layer_set.h"
#include "support/engine_harness.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

using Strings = std::vector<std::string>;

// Returns the n parameter of each recorded probe.record block in record order, so a test can
// compare the labels passed through, e.g. {"in", "out"}.
Strings RecordedValues(EngineHarness& h) {
    Strings values;
    for (const CScriptBlock& block : h.Records()) values.push_back(block.GetParam("n"));
    return values;
}

// Handler blocks that call the labels "in" and "out" of main.iet.
const char kHandlers[] = "*in\n[probe.record n=in]\n[probe.return]\n*out\n[probe.record n=out]\n[probe.return]\n";

// Points the two handler blocks at the labels in and out of kHandlers. Switching a mode on and
// then off is expected to leave {"in", "out"}.
void CallInOut(CQuenlow& e, CQuenlow::HANDLER in, CQuenlow::HANDLER out) {
    e.handlerBlocks[in].params = {{"label", "in"}, {"call", "1"}};
    e.handlerBlocks[out].params = {{"label", "out"}, {"call", "1"}};
}

}  // namespace

// The 'A' key toggles auto mode only after an automode tag allowed it, while exec command=automode
// sets it either way. In again.iet, exec without mode turns it on even though it is already on,
// and mode=0 turns it off. A bare [automode] leaves it allowed, so the last 'A' click at the click
// wait turns it on.
TEST(ModeTags, AutoModeKeyWaitsForTheTagButExecDoesNot) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.wait input=1]\n[exec command=automode]\n"
                              "[probe.set name=a value=$s.status.automode]\n[probe.return]\n");
    h.WriteScript("again.iet", "[exec command=automode]\n[probe.set name=b value=$s.status.automode]\n"
                               "[exec command=automode mode=0]\n[probe.set name=c value=$s.status.automode]\n"
                               "[automode]\n[probe.wait input=1]\n");
    ASSERT_FALSE(h.Boot());
    CQuenlow& e = h.Engine();
    h.Frame();
    h.Click('A');  // not allowed before any automode tag
    EXPECT_FALSE(e.autoMode);
    h.Click(platform::VK_RETURN);
    EXPECT_EQ(h.Var("a"), "1");  // exec ignores the allowed setting
    // A true second argument gets past the allowed check, so auto mode is already on when
    // again.iet runs its exec.
    e.SetAutoMode(true, true);
    ASSERT_FALSE(e.Jump("", "again.iet"));
    h.Frame();
    EXPECT_EQ(h.Var("b"), "1");  // without mode: on, not toggled
    EXPECT_EQ(h.Var("c"), "0");
    EXPECT_TRUE(e.autoModeAllowed);
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_CLICK_WAIT);
    h.Click('A');
    EXPECT_TRUE(e.autoMode);
}

TEST(ModeTags, ForbiddingAutoModeEndsItWithItsHandler) {
    EngineHarness h;
    h.WriteScript("main.iet", std::string("[automode layer=icon]\n[probe.wait time=10000]\n[automode allow=0]\n"
                                          "[probe.wait time=10000]\n[exit]\n") + kHandlers);
    ASSERT_FALSE(h.Boot());
    CQuenlow& e = h.Engine();
    CallInOut(e, CQuenlow::HANDLER_AUTOMODE_IN, CQuenlow::HANDLER_AUTOMODE_OUT);
    // Added hidden after boot, so its visibility shows only what SetAutoMode and the allow=0 tag
    // do.
    auto icon = h.Stage().AddLayer("icon");
    icon->SetVisible(false);
    h.Frame();
    // Accepted because the first frame ran [automode]; false keeps the allowed check.
    e.SetAutoMode(true, false);
    EXPECT_TRUE(icon->GetVisible());
    h.Frames(2);
    // A deadline of now ends the 10000 ms wait on the next frame without real time passing.
    h.Caret().waitDeadline = h.Engine().MakeDeadline(0);
    h.Frames(2);
    EXPECT_FALSE(e.autoMode);
    EXPECT_FALSE(e.autoModeAllowed);
    EXPECT_FALSE(icon->GetVisible());
    EXPECT_EQ(h.Num("s.status.automode"), 0);
    EXPECT_EQ(RecordedValues(h), (Strings{"in", "out"}));
    // While auto mode is forbidden a plain request is refused, and only the forced one (true)
    // turns it on.
    e.SetAutoMode(true, false);
    EXPECT_FALSE(e.autoMode);
    e.SetAutoMode(true, true);
    EXPECT_TRUE(e.autoMode);
}

// An option left out of a later automode tag keeps its value. syncse is split on commas, and an
// empty syncse gives one empty entry. Icon settings are kept per message layer, with "" as the key
// used by the first frame.
TEST(ModeTags, AutoModeSettings) {
    EngineHarness h;
    h.WriteScript("main.iet", "[automode layer=icon stopbyclick=0 stopbystop=0 syncse=voice,se2]\n"
                              "[probe.wait time=10000]\n[automode]\n[automode stopbyclick=1 syncse=]\n");
    ASSERT_FALSE(h.Boot());
    CQuenlow& e = h.Engine();
    h.Frame();
    EXPECT_FALSE(e.autoModeStopByClick);
    EXPECT_FALSE(e.autoModeStopByStop);
    EXPECT_EQ(e.autoModeVoices, (Strings{"voice", "se2"}));
    EXPECT_TRUE(e.iconRecords[""].on);
    EXPECT_EQ(e.iconRecords[""].layer, "icon");
    // The icon of another message layer is its own.
    e.messageLayer = "other";
    // The last two tags run with messageLayer set to other, so their icon state lands under that
    // key and the entry for "" stays on.
    h.Caret().waitDeadline = h.Engine().MakeDeadline(0);
    h.RunToEnd();
    EXPECT_FALSE(e.iconRecords["other"].on);
    EXPECT_TRUE(e.iconRecords[""].on);
    EXPECT_TRUE(e.autoModeStopByClick);
    EXPECT_FALSE(e.autoModeStopByStop);  // absent: unchanged
    EXPECT_EQ(e.autoModeVoices, (Strings{""}));
}

// [skip allow=0] ends a running command skip through its out handler, yet exec command=skip still
// switches it. Counting: the first switch gives in and allow=0 gives out. a gives in and b gives
// out. The first mode=1 gives in, the second adds nothing, and mode=0 gives out, so there are 3 of
// each.
TEST(ModeTags, SkipAndExecSkip) {
    EngineHarness h;
    h.WriteScript("main.iet", std::string("[probe.wait input=1]\n[skip allow=0 unread=1]\n[probe.wait time=10000]\n"
                                          "[exec command=skip]\n[probe.set name=a value=$s.status.commandskip]\n"
                                          "[exec command=skip]\n[probe.set name=b value=$s.status.commandskip]\n"
                                          "[exec command=skip mode=1]\n[exec command=skip mode=1]\n"
                                          "[probe.set name=c value=$s.status.commandskip]\n[exec command=skip mode=0]\n"
                                          "[skip]\n[exit]\n") +
                              kHandlers);
    ASSERT_FALSE(h.Boot());
    CQuenlow& e = h.Engine();
    CallInOut(e, CQuenlow::HANDLER_COMMANDSKIP_IN, CQuenlow::HANDLER_COMMANDSKIP_OUT);
    h.Frame();
    e.skipUnread = 1;  // unread blocks would end the skip at once
    e.SetCommandSkip(true, false);  // allowed after boot
    // The handler runs; skipping ends the click wait.
    EXPECT_GT(h.RunUntil([&] { return !e.skipAllowed; }, 10), 0);
    EXPECT_FALSE(e.commandSkip);
    EXPECT_EQ(h.Num("s.status.commandskip"), 0);
    EXPECT_TRUE(e.skipUnread);
    h.Caret().waitDeadline = h.Engine().MakeDeadline(0);
    h.RunToEnd();
    EXPECT_EQ(h.Var("a"), "1");  // forced on while skipping is forbidden
    EXPECT_EQ(h.Var("b"), "0");  // toggled off
    EXPECT_EQ(h.Var("c"), "1");
    EXPECT_FALSE(e.commandSkip);
    EXPECT_TRUE(e.skipAllowed);
    EXPECT_TRUE(e.skipUnread);  // absent: unchanged
    // in (the first switch), out (forbidden), then in/out of each exec switch.
    Strings records = RecordedValues(h);
    EXPECT_EQ(std::count(records.begin(), records.end(), "in"), 3);
    EXPECT_EQ(std::count(records.begin(), records.end(), "out"), 3);
}

// Lists given to hide and backlog hide are stored as sets. Backlog messagelayer=log creates that
// layer without making it current. In the second half, hide allow=0 keeps hideLayers and a bare
// [alreadyread] turns tracking back on. The last backlog tag names no allow and no layer, leaving
// backlog allowed and its icon off. Only clear=1 calls backlog.Clear.
TEST(ModeTags, HideAlreadyReadAndBacklogSettings) {
    EngineHarness h;
    h.WriteScript("main.iet",
                  "[hide window=face,name]\n[alreadyread mode=0]\n"
                  "[backlog includefont=0 messagelayer=log layer=blicon hide=face]\n[probe.wait time=10000]\n"
                  "[hide allow=0]\n[alreadyread]\n[backlog allow=0 clear=0]\n[backlog clear=1]\n");
    ASSERT_FALSE(h.Boot());
    CQuenlow& e = h.Engine();
    // Taken before the first frame, when log does not exist yet, to show the backlog tag does not
    // move text output.
    IMessageText* current = h.Stage().GetCurrentMessageLayer();
    EXPECT_EQ(h.Stage().FindMessageLayer("log"), nullptr);
    h.Frame();
    EXPECT_TRUE(e.hideAllowed);
    EXPECT_EQ(e.hideLayers, (std::set<std::string>{"face", "name"}));
    EXPECT_FALSE(e.readTracking);
    EXPECT_TRUE(e.backlogAllowed);
    EXPECT_FALSE(e.backlogIncludesStyle);
    EXPECT_EQ(e.backlogMessageLayer, "log");
    EXPECT_NE(h.Stage().FindMessageLayer("log"), nullptr);  // made, but text still goes where it went
    EXPECT_EQ(h.Stage().GetCurrentMessageLayer(), current);
    EXPECT_TRUE(e.backlogIconRecords[""].on);
    EXPECT_EQ(e.backlogIconRecords[""].layer, "blicon");
    EXPECT_EQ(e.backlogHideLayers, (std::set<std::string>{"face"}));
    EXPECT_EQ(std::count(h.Calls().begin(), h.Calls().end(), "backlog.Clear"), 0);
    h.Caret().waitDeadline = h.Engine().MakeDeadline(0);
    h.RunToEnd();
    EXPECT_FALSE(e.hideAllowed);
    EXPECT_EQ(e.hideLayers, (std::set<std::string>{"face", "name"}));  // absent: kept
    EXPECT_TRUE(e.readTracking);
    EXPECT_TRUE(e.backlogAllowed);  // the last tag has no allow: true
    EXPECT_FALSE(e.backlogIconRecords[""].on);
    EXPECT_EQ(std::count(h.Calls().begin(), h.Calls().end(), "backlog.Clear"), 1);
}

// For both hide and backlog, exec in auto mode pauses one frame first, so the next block has not
// run and the status is WAITING. The following blocks then run, and the request is served at the
// next wait. The third frame therefore shows the served status with both request flags clear.
TEST(ModeTags, ExecRequestsPauseOneFrameAndActAtTheNextWait) {
    struct Case {
        const char* command;
        std::int32_t served;
    };
    // Each command paired with the status left once its request is served.
    const Case cases[] = {{"hide", CQuenlow::STATUS_HIDDEN}, {"backlog", CQuenlow::STATUS_BACKLOG}};
    for (const Case& c : cases) {
        EngineHarness h;
        h.WriteScript("main.iet", std::string("[exec command=") + c.command +
                                      "]\n[probe.record n=after]\n[probe.wait input=1]\n");
        ASSERT_FALSE(h.Boot());
        CQuenlow& e = h.Engine();
        e.SetAutoMode(true, true);
        h.Frame();
        EXPECT_EQ(h.Status(), CQuenlow::STATUS_WAITING) << c.command;
        EXPECT_TRUE(RecordedValues(h).empty());
        // Leaving auto mode keeps the pause's deadline: it still ends.
        e.SetAutoMode(false, false);
        EXPECT_NE(h.Caret().waitDeadline, 0u);
        h.Frame();
        EXPECT_EQ(RecordedValues(h), (Strings{"after"})) << c.command;
        h.Frame();
        EXPECT_EQ(h.Status(), c.served) << c.command;
        EXPECT_FALSE(e.hideRequested || e.backlogRequested);
    }
}

// exec command=rclick enters rclick.iet although rightClickAllowed is false. There the same
// command leaves again through the label leave, so only menu and leave are recorded and main is
// back at its click wait.
TEST(ModeTags, ExecRightClickEntersAndLeavesTheRightClickScript) {
    EngineHarness h;
    h.WriteScript("main.iet", "[exec command=rclick]\n[probe.wait input=1]\n[probe.record n=main]\n");
    h.WriteScript("rclick.iet", "[probe.record n=menu]\n[exec command=rclick]\n[probe.wait input=1]\n"
                                "*leave\n[probe.record n=leave]\n[probe.return]\n");
    ASSERT_FALSE(h.Boot());
    CQuenlow& e = h.Engine();
    EXPECT_FALSE(e.rightClickAllowed);
    h.Frames(3);  // the pause, the wait, the request served although right click is not allowed
    EXPECT_TRUE(e.inRightClick);
    h.Frames(3);  // inside, the request leaves it
    EXPECT_EQ(RecordedValues(h), (Strings{"menu", "leave"}));
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_CLICK_WAIT);
}

TEST(ModeTags, ExecMinimizeTwiceRestoresTheWindow) {
    EngineHarness h;
    h.WriteScript("main.iet", "[exec command=minimize]\n[probe.set name=x value=1]\n[exec command=minimize]\n"
                              "[exec command=nothing]\n");
    ASSERT_FALSE(h.Boot());
    platform::IWindow* window = h.Window().GetWindowHandle();
    ASSERT_NE(window, nullptr);
    // The replaced probe.set handler runs between the two minimize commands, so it sees the window
    // state after the first one only.
    h.Engine().tagTable["probe.set"] = [&](CScriptBlock&, bool) { EXPECT_TRUE(window->IsMinimized()); };
    h.RunToEnd();
    EXPECT_FALSE(window->IsMinimized());
}

// SetAvoid(true) mutes the music, and booting again must clear the avoid state and s.status.avoid.
TEST(ModeTags, BootEndsTheAvoidScreen) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.wait input=1]\n");
    ASSERT_FALSE(h.Boot());
    CQuenlow& e = h.Engine();
    e.avoidImage = "avoid.png";
    e.SetAvoid(true);
    EXPECT_TRUE(h.Music().muted);
    ASSERT_FALSE(h.Boot());
    EXPECT_FALSE(e.avoid);
    EXPECT_EQ(h.Num("s.status.avoid"), 0);
}

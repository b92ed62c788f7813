/*
 * Tests of the engine's caret and the script flow built on it: writing and reading a caret through
 * CSerializer, then jumps, calls, returns, handler blocks, status changes, the glyph shown at
 * waits, and dialog and IME callbacks. The serializer tests need no engine. The rest boot an
 * EngineHarness on small scripts of probe tags, step frames and clicks, and read the engine's
 * public fields. Throughout, Boot, Jump, Call, Return and RunHandler return false on success and
 * true on failure.
 */
#include <gtest/gtest.h>

#include "foundation/babel.h"
#include "graphics/layer_set.h"
#include "support/engine_harness.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

// Writes the object under id 1, loads the finished bytes into a second serializer and reads them
// into a default-constructed T under the same id. Anything the object does not write therefore
// comes back at its default, which is how the deadline check below works. T needs a default
// constructor. The argument is non-const because Serialize is a non-const member, as Old below
// shows.
template <class T>
T RoundTrip(T& object) {
    CSerializer writer;
    writer.WriteObject(object, 1);
    CSerializer reader;
    reader.Load(writer.Finish());
    T copy;
    reader.ReadObject(copy, 1);
    return copy;
}

}  // namespace

// Each case sets a status, a previous status and the time-wait flag, then gives the integers
// expected after a round trip. Wait flags and the deadline are never carried, whatever was set:
// the copy has no wait flags and a zero deadline. The queue and the current block must still
// compare equal.
TEST(Caret, WaitsSaveAsRunningAndModalStatesAsTheirPrevious) {
    struct Case {
        std::int32_t status, previous;
        bool timeFlag;
        std::int32_t savedStatus, savedPrevious;
    };
    const Case cases[] = {
        {CQuenlow::STATUS_WAITING, 0, true, 0, 4},  // a timed wait resumes running
        {CQuenlow::STATUS_BACKLOG, 1, false, 1, 1},  // the backlog resumes the click wait
        {CQuenlow::STATUS_CLICK_WAIT, 0, false, 1, 0},
        {CQuenlow::STATUS_STOPPED, 1, false, 3, 1},
        {CQuenlow::STATUS_ENDED, 3, false, 3, 3},
    };
    for (const Case& c : cases) {
        CQuenlow::CCaret caret("main.iet", 7);
        caret.status = c.status;
        caret.previousStatus = c.previous;
        caret.waitTime = c.timeFlag;
        caret.waitDeadline = 5000;
        // A queued block and a current block, so the round trip is seen to keep both beside the
        // status remapping.
        caret.queue.push_back(CScriptBlock("print", "data", "x", 3));
        caret.block = CScriptBlock("wait", 9);
        const CQuenlow::CCaret read = RoundTrip(caret);
        EXPECT_EQ(read.status, c.savedStatus);
        EXPECT_EQ(read.previousStatus, c.savedPrevious);
        EXPECT_EQ(read.file, "main.iet");
        EXPECT_EQ(read.index, 7);
        EXPECT_FALSE(read.HasWaitFlags());
        EXPECT_EQ(read.waitDeadline, 0u);  // not written
        ASSERT_EQ(read.queue.size(), 1u);
        EXPECT_EQ(read.queue[0], caret.queue[0]);
        EXPECT_EQ(read.block, caret.block);
    }
}

// Writes a caret's fields by hand as an ISerializable with no Deserialize: status 4 under id 1,
// the file under id 3 and a deadline of 1234 under id 5. Reading it into a CCaret keeps the 1234.
// Status 4 also comes back as 4, so the remapping in the first test happens while writing, not
// while reading. The value under id 4 is not checked.
TEST(Caret, OlderDataMayCarryADeadline) {
    CSerializer writer;
    struct Old : ISerializable {
        void Serialize(CSerializer& s) override {
            s.WriteInt(4, 1);
            s.WriteString("a.iet", 3);
            s.WriteInt(2, 4);
            s.WriteInt(1234, 5);
        }
        void Deserialize(CSerializer&) override {}
    } old;
    writer.WriteObject(old, 1);
    CSerializer reader;
    reader.Load(writer.Finish());
    CQuenlow::CCaret caret;
    reader.ReadObject(caret, 1);
    EXPECT_EQ(caret.status, 4);
    EXPECT_EQ(caret.file, "a.iet");
    EXPECT_EQ(caret.waitDeadline, 1234u);
}

// Each field of a glyph record and of an icon record is checked after a round trip. The line
// coordinate is negative, so sign handling is covered. The two on-flags differ, so a swap of the
// line and page fields would show.
TEST(Caret, GlyphAndIconRecordsRoundTrip) {
    CQuenlow::CGlyphInfo glyph;
    glyph.mode = 1;
    glyph.lineOn = true;
    glyph.pageOn = false;
    glyph.lineLayer = "line";
    glyph.pageLayer = "page";
    glyph.linePosition = TPoint<int>(-3, 4);
    glyph.pagePosition = TPoint<int>(50, 60);
    const CQuenlow::CGlyphInfo g = RoundTrip(glyph);
    EXPECT_EQ(g.mode, 1);
    EXPECT_TRUE(g.lineOn);
    EXPECT_FALSE(g.pageOn);
    EXPECT_EQ(g.lineLayer, "line");
    EXPECT_EQ(g.pageLayer, "page");
    EXPECT_EQ(g.linePosition.x, -3);
    EXPECT_EQ(g.linePosition.y, 4);
    EXPECT_EQ(g.pagePosition.x, 50);
    EXPECT_EQ(g.pagePosition.y, 60);
    CQuenlow::CIconInfo icon;
    icon.on = 1;
    icon.layer = "auto";
    const CQuenlow::CIconInfo i = RoundTrip(icon);
    EXPECT_EQ(i.on, 1);
    EXPECT_EQ(i.layer, "auto");
}

// The first frame leaves the caret in a click wait at the first block. The three failing jumps
// must leave file, index, status and queue exactly as they were. Labels are given without '*':
// "*start" fails even though main.iet defines *start. A file name without ".iet" is still found
// ("other" reaches other.iet).
TEST(Jump, FindsLabelsAndLeavesTheCaretAloneOnFailure) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.wait input=1]\n*start\n[probe.record]\n");
    h.WriteScript("other.iet", "[probe.record]\n*there\n[probe.record]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    CQuenlow& e = h.Engine();
    // A queued block, so a failed jump can be seen to keep the queue and a successful one to clear
    // it.
    e.caret.queue.push_back(CScriptBlock("x"));
    const CQuenlow::CCaret before = e.caret;
    EXPECT_TRUE(e.Jump("*start", ""));
    EXPECT_TRUE(e.Jump("nolabel", ""));
    EXPECT_TRUE(e.Jump("", "nofile"));
    EXPECT_EQ(e.caret.file, before.file);
    EXPECT_EQ(e.caret.index, before.index);
    EXPECT_EQ(e.caret.status, CQuenlow::STATUS_CLICK_WAIT);
    EXPECT_EQ(e.caret.queue.size(), 1u);

    // A successful jump moves to the label's index, sets both status and previous status to
    // running and empties the queue.
    EXPECT_FALSE(e.Jump("start", ""));
    EXPECT_EQ(e.caret.file, "main.iet");
    EXPECT_EQ(e.caret.index, 1);
    EXPECT_EQ(e.caret.status, CQuenlow::STATUS_RUNNING);
    EXPECT_EQ(e.caret.previousStatus, CQuenlow::STATUS_RUNNING);
    EXPECT_TRUE(e.caret.queue.empty());
    EXPECT_FALSE(e.Jump("", "other"));
    EXPECT_EQ(e.caret.file, "other.iet");
    EXPECT_EQ(e.caret.index, 0);
    EXPECT_FALSE(e.Jump("there", "other.iet"));
    EXPECT_EQ(e.caret.index, 1);
}

// The script stops itself with state=3 at index 1. A call to an unknown label pushes nothing,
// neither caret nor variable scope. A successful call pushes one of each and sets running. Return
// brings back the stopped status and index 1 and pops the scope. A second Return, with nothing
// left on the stack, fails.
TEST(Call, PushesACaretAndAScopeAndReturnRestoresThem) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.state state=3]\n*sub\n[probe.record]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    CQuenlow& e = h.Engine();
    EXPECT_TRUE(e.Call("missing", ""));
    EXPECT_TRUE(e.callStack.empty());
    EXPECT_EQ(e.variables->GetScopeCount(), 0u);
    EXPECT_FALSE(e.Call("sub", ""));
    EXPECT_EQ(e.callStack.size(), 1u);
    EXPECT_EQ(e.variables->GetScopeCount(), 1u);
    EXPECT_EQ(e.caret.status, CQuenlow::STATUS_RUNNING);
    EXPECT_FALSE(e.Return());
    EXPECT_EQ(e.caret.status, CQuenlow::STATUS_STOPPED);  // back into the stop
    EXPECT_EQ(e.caret.index, 1);
    EXPECT_EQ(e.variables->GetScopeCount(), 0u);
    EXPECT_TRUE(e.Return());
}

// The block's params choose what RunHandler does. "call" of "0" with a label jumps and pushes
// nothing. An empty "call" calls and pushes one caret. A block with no params fails. One with only
// an unknown param succeeds. A label that does not exist fails and logs exactly one error.
TEST(RunHandler, CallsJumpsAndRunsTags) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.state state=3]\n*x\n[probe.record n=x]\n[probe.return]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    CQuenlow& e = h.Engine();

    CScriptBlock jump("any");
    jump.params = {{"call", "0"}, {"label", "x"}};
    EXPECT_FALSE(e.RunHandler(jump));
    EXPECT_TRUE(e.callStack.empty());
    EXPECT_EQ(e.caret.index, 1);

    // The stack and scope are undone by hand after the call, so the later cases start with no call
    // pending.
    e.caret.SetStatus(CQuenlow::STATUS_STOPPED);
    CScriptBlock call("any");
    call.params = {{"call", ""}, {"label", "x"}};
    EXPECT_FALSE(e.RunHandler(call));
    EXPECT_EQ(e.callStack.size(), 1u);
    e.callStack.clear();
    e.variables->PopScope();

    EXPECT_TRUE(e.RunHandler(CScriptBlock("any")));
    CScriptBlock nothing("any", "other", "1");
    EXPECT_FALSE(e.RunHandler(nothing));
    CScriptBlock missing("any", "label", "nowhere");
    EXPECT_TRUE(e.RunHandler(missing));
    EXPECT_EQ(h.Errors().size(), 1u);
}

// A "handler" param naming a tag makes PostHandler push the current caret at once and leave an
// empty caret (file ""). The next frame runs that tag with every param of the block, "handler"
// included, then returns to main.iet in its stopped status with no scope left. The variable the
// script set before stopping is still "1".
TEST(RunHandler, AHandlerTagRunsOnAFreshCaretAndComesBack) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.set name=local value=1]\n[probe.state state=3]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    CQuenlow& e = h.Engine();
    CScriptBlock handler("ignored");
    handler.params = {{"handler", "probe.record"}, {"extra", "2"}};
    e.PostHandler(CQuenlow::EVENT_CLICK, false, handler);
    EXPECT_EQ(e.callStack.size(), 1u);
    EXPECT_EQ(e.caret.file, "");
    h.Frame();
    ASSERT_EQ(h.Records().size(), 1u);
    EXPECT_EQ(h.Records()[0].GetParam("extra"), "2");
    EXPECT_EQ(h.Records()[0].GetParam("handler"), "probe.record");
    EXPECT_EQ(e.caret.file, "main.iet");
    EXPECT_EQ(e.caret.status, CQuenlow::STATUS_STOPPED);
    EXPECT_EQ(h.Var("local"), "1");
    EXPECT_EQ(e.variables->GetScopeCount(), 0u);
}

// While avoid is non-zero, even a forced posted handler neither moves the caret nor waits in
// queuedHandlers.
TEST(PostHandler, NothingRunsWhileTheAvoidScreenIsOn) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.state state=3]\n*x\n[probe.record]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    h.Engine().avoid = 1;
    h.Engine().PostHandler(CQuenlow::EVENT_CLICK, true, CScriptBlock("h", "label", "x"));
    EXPECT_EQ(h.Caret().index, 1);
    EXPECT_TRUE(h.Engine().queuedHandlers.empty());
}

// The click-wait hooks are Lua calls by name. The in-hook is made to fail: it is reported once and
// its name is cleared, so it is never tried again. The out-hook runs each time a click leaves a
// click wait, giving two calls for two clicks, and leaving the timed wait between them adds none.
TEST(Status, HooksRunAtClickWaitsAndAFailingOneIsDropped) {
    EngineHarness h;
    h.WriteScript("main.iet",
                  "[probe.wait input=1]\n[probe.wait time=10]\n[probe.wait input=1]\n[probe.record]\n");
    ASSERT_FALSE(h.Boot());
    CQuenlow& e = h.Engine();
    e.hookNames[CQuenlow::HOOK_CLICK_WAIT_IN] = "in";
    e.hookNames[CQuenlow::HOOK_CLICK_WAIT_OUT] = "out";
    h.Lua().failing.insert("in");
    h.Frame();
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_CLICK_WAIT);
    EXPECT_EQ(h.Errors().size(), 1u);
    EXPECT_TRUE(e.hookNames[CQuenlow::HOOK_CLICK_WAIT_IN].empty());
    h.Click();  // out runs (1 -> 0); then the timed wait
    h.RunUntil([&] { return h.Status() == CQuenlow::STATUS_CLICK_WAIT; });
    h.Click();
    int outs = 0;
    for (const std::string& call : h.Calls()) outs += call == "lua.CallHook out";
    EXPECT_EQ(outs, 2);  // not after the timed wait (4 -> 0)
    EXPECT_EQ(h.Errors().size(), 1u);
}

// SetScriptStatus remembers only one earlier status. After click wait then dialog, restoring gives
// the click wait. After movie then http, restoring gives movie, and a second restore changes
// nothing, because the one remembered level was used up.
TEST(Status, RestoreKeepsOneLevel) {
    EngineHarness h;
    CQuenlow& e = h.Engine();
    e.SetScriptStatus(CQuenlow::STATUS_CLICK_WAIT);
    e.SetScriptStatus(CQuenlow::STATUS_DIALOG);
    e.RestoreScriptStatus();
    EXPECT_EQ(e.caret.status, CQuenlow::STATUS_CLICK_WAIT);
    e.SetScriptStatus(CQuenlow::STATUS_MOVIE);
    e.SetScriptStatus(CQuenlow::STATUS_HTTP);
    e.RestoreScriptStatus();
    EXPECT_EQ(e.caret.status, CQuenlow::STATUS_MOVIE);
    e.RestoreScriptStatus();
    EXPECT_EQ(e.caret.status, CQuenlow::STATUS_MOVIE);
}

// Entering the ended status with autoSaveMode 2 makes exactly one save: forced, with an empty slot
// name.
TEST(Status, EndingWritesTheGlobalFilesOnly) {
    EngineHarness h;
    h.Engine().autoSaveMode = 2;
    h.Engine().SetScriptStatus(CQuenlow::STATUS_ENDED);
    ASSERT_EQ(h.SaveData().saves.size(), 1u);
    EXPECT_TRUE(h.SaveData().saves[0].force);
    EXPECT_EQ(h.SaveData().saves[0].slot, "");
}

// The glyph record under the key "" names a line layer and a page layer, both hidden beforehand.
// At the click wait the line layer is shown and its name becomes glyphName. The click hides it. At
// the next wait, followed by rp, the page layer is shown instead of the line layer.
TEST(Glyph, ALayerOfItsOwnIsShownAndHidden) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.wait input=1]\n[probe.record]\n[probe.wait input=1]\n[rp]\n");
    ASSERT_FALSE(h.Boot());
    auto line = h.Stage().AddLayer("line");
    auto page = h.Stage().AddLayer("page");
    line->SetVisible(false);
    page->SetVisible(false);
    CQuenlow::CGlyphInfo glyph;
    glyph.lineOn = glyph.pageOn = true;
    glyph.lineLayer = "line";
    glyph.pageLayer = "page";
    h.Engine().glyphRecords[""] = glyph;
    h.Frame();
    h.Frame();
    EXPECT_TRUE(line->GetVisible());
    EXPECT_EQ(h.Engine().glyphName, "line");
    h.Click();
    EXPECT_FALSE(line->GetVisible());
    h.Frame();
    EXPECT_TRUE(page->GetVisible());  // the next block is rp
    EXPECT_FALSE(line->GetVisible());
}

// Only the line glyph is on. A wait followed by rp shows nothing and leaves glyphName empty: the
// line glyph does not stand in for the missing page glyph.
TEST(Glyph, APageWithoutItsGlyphShowsNone) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.wait input=1]\n[rp]\n");
    ASSERT_FALSE(h.Boot());
    auto line = h.Stage().AddLayer("line");
    line->SetVisible(false);
    CQuenlow::CGlyphInfo glyph;
    glyph.lineOn = true;
    glyph.lineLayer = "line";
    h.Engine().glyphRecords[""] = glyph;
    h.Frames(2);
    EXPECT_FALSE(line->GetVisible());
    EXPECT_EQ(h.Engine().glyphName, "");
}

// With mode 1 the glyph layer leaves the stage root, becomes a child of the engine's glyphLayer at
// linePosition (12, 34), and glyphLayer becomes the text's tail. The click reverses all of it:
// back under the root, hidden, and no tail.
TEST(Glyph, AFollowingGlyphMovesBehindTheTextAndBack) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.wait input=1]\n[probe.record]\n");
    ASSERT_FALSE(h.Boot());
    auto layer = h.Stage().AddLayer("mark");
    layer->SetVisible(false);
    CQuenlow::CGlyphInfo glyph;
    glyph.mode = 1;
    glyph.lineOn = true;
    glyph.lineLayer = "mark";
    glyph.linePosition = TPoint<int>(12, 34);
    h.Engine().glyphRecords[""] = glyph;
    h.Frames(2);
    auto root = h.Stage().GetRootLayer();
    EXPECT_EQ(root->FindChild("mark"), nullptr);
    EXPECT_EQ(h.Engine().glyphLayer->FindChild("mark"), layer);
    EXPECT_TRUE(layer->GetVisible());
    EXPECT_FLOAT_EQ(layer->GetLeft(), 12.0f);
    EXPECT_FLOAT_EQ(layer->GetTop(), 34.0f);
    EXPECT_EQ(h.Text().GetTail().get(), static_cast<IDisplayObject*>(h.Engine().glyphLayer.get()));
    h.Click();
    EXPECT_EQ(root->FindChild("mark"), layer);
    EXPECT_EQ(h.Engine().glyphLayer->FindChild("mark"), nullptr);
    EXPECT_FALSE(layer->GetVisible());
    EXPECT_EQ(h.Text().GetTail(), nullptr);
}

// With encoding option 0 the answer is expected converted by babel::Utf8ToSjis, and textFieldSize
// 2 keeps the first two of the four characters. The button index goes to varName. Touch input is
// enabled again, and the click wait set before the dialog is restored.
TEST(Callbacks, DialogAnswersAreStoredInTheScriptsEncoding) {
    HarnessOptions options;
    options.encoding = 0;
    EngineHarness h(options);
    CQuenlow& e = h.Engine();
    e.SetScriptStatus(CQuenlow::STATUS_CLICK_WAIT);
    e.SetScriptStatus(CQuenlow::STATUS_DIALOG);
    e.dialogTexts.varName = "button";
    e.dialogTexts.textFieldVar = "name";
    e.dialogTexts.textFieldSize = 2;
    e.touch->SetDisabled(true);
    e.OnDialogDone(1, "山田太郎");
    EXPECT_EQ(h.Num("button"), 1);
    EXPECT_EQ(h.Var("name"), babel::Utf8ToSjis("山田"));
    EXPECT_FALSE(e.touch->IsDisabled());
    EXPECT_EQ(e.caret.status, CQuenlow::STATUS_CLICK_WAIT);
}

// OnImeText stores the text in imeVariable at once. OnImeDone ends the waiting status, but the IME
// object survives until the next frame frees it. Ime's destructor sets gone, which is how the test
// sees when that happens.
TEST(Callbacks, TheImeObjectsGoInTheNextFrame) {
    EngineHarness h;
    CQuenlow& e = h.Engine();
    struct Ime : IImeInput {
        explicit Ime(bool& gone) : gone_(gone) {}
        ~Ime() override { gone_ = true; }
        bool& gone_;
    };
    bool gone = false;
    e.ime = std::make_unique<Ime>(gone);
    e.imeVariable = "typed";
    e.SetScriptStatus(CQuenlow::STATUS_WAITING);
    e.OnImeText("abc");
    EXPECT_EQ(h.Var("typed"), "abc");
    e.OnImeDone();
    EXPECT_FALSE(gone);
    EXPECT_EQ(e.caret.status, CQuenlow::STATUS_RUNNING);
    h.Frame();
    EXPECT_TRUE(gone);
    EXPECT_EQ(e.ime, nullptr);
}

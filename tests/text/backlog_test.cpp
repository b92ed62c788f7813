// The backlog: recording pages, rendering entries, the scrolling view, the
// page view, emptying and persistence.
#include "text/backlog.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/save_data.h"
#include "foundation/sha1.h"
#include "graphics/layer.h"
#include "support/backlog_support.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {


// Copies the pairs into the block's param map in order, so a repeated key keeps its last value.
CScriptBlock Block(const std::string& name, std::vector<std::pair<std::string, std::string>> params = {}) {
    CScriptBlock block(name);
    for (auto& [key, value] : params) block.params[key] = value;
    return block;
}

// A dynamic_cast on a reference throws std::bad_cast if the engine's backlog is not a CBackLog.
CBackLog& BacklogOf(EngineHarness& h) { return dynamic_cast<CBackLog&>(*h.Engine().backlog); }

CScriptBlock Print(const std::string& text) { return Block("print", {{"data", text}}); }

// size is narrowed to uint8_t. top is set to 7 so that tests can see a stored style's top does not
// reach a rendered entry: StylesKeptWithAndWithoutIncludeFont expects 0.
CFontProperty Style(int size) {
    CFontProperty style;
    style.property.size = static_cast<std::uint8_t>(size);
    style.property.top = 7;
    return style;
}

// A message layer of the real stage.
CLinkableTextLayer& Layer(EngineHarness& h, const std::string& name = "") {
    // Null if the stage has no message layer of that name or if it is not a CLinkableTextLayer.
    // The EXPECT records that case as a failure.
    auto* layer = dynamic_cast<CLinkableTextLayer*>(h.Engine().stage->FindMessageLayer(name));
    EXPECT_NE(layer, nullptr);
    return *layer;
}

// A page of `lines` lines: the text goes into the message layer "" (which
// gives the page its box) and the page is recorded.
void AddPage(EngineHarness& h, int index, int lines, const std::string& annotation = "") {
    // The layer is cleared first so the recorded box covers only this page's lines, and cleared
    // again afterwards so the next page starts empty.
    CLinkableTextLayer& layer = Layer(h);
    layer.ClearNow();
    std::vector<CScriptBlock> blocks;
    for (int i = 0; i < lines; ++i) {
        const std::string text = "ページ" + std::to_string(index) + "の" + std::to_string(i) + "行目";
        layer.AddText(text.c_str(), nullptr);
        blocks.push_back(Print(text));
        // rt goes between lines, not after the last one, to match the NewLine calls. The blocks
        // therefore describe the same layout as the text just written.
        if (i + 1 < lines) {
            layer.NewLine(false);
            blocks.push_back(Block("rt"));
        }
    }
    // Records with no styles and include-font on. The annotation goes to the page and to its print
    // blocks.
    BacklogOf(h).Record({}, blocks, true, annotation, "");
    layer.ClearNow();
}

// Builds one alpha tween of the given time. Tests tell effects apart by that time.
TextTweenList Tweens(int time) {
    CTextTweenInfo t;
    t.kind = CTextTweenInfo::KIND_ALPHA;
    t.time = time;
    t.diff = -1;
    return {t};
}

int CharCount(CLinkableTextLayer& layer) { return layer.GetCharCounter(); }

}  // namespace

// ---- recording -----------------------------------------------------------------------------------

TEST(BackLogRecording, AHundredAndTwoPagesLeaveTheNewestHundredAndOne) {
    // 102 records against a limit of 101 pages drop the first, page 0. The parallel fontStacks and
    // blockLists shrink together with pages.
    EngineHarness h(BacklogOptions(false));
    CBackLog& log = InstallBacklog(h);
    for (int i = 0; i < 102; ++i) log.Record({}, {Print("p")}, true, "page " + std::to_string(i), "");
    ASSERT_EQ(log.GetPageCount(), 101u);
    EXPECT_EQ(log.fontStacks.size(), 101u);
    EXPECT_EQ(log.blockLists.size(), 101u);
    EXPECT_EQ(log.pages.front().annotation, "page 1");
    EXPECT_EQ(log.pages.back().annotation, "page 101");
}

TEST(BackLogRecording, APageWithoutTextIsNotKept) {
    EngineHarness h(BacklogOptions(false));
    CBackLog& log = InstallBacklog(h);
    // rt, font and scein add no text, so a page with no print block is discarded, as is a page
    // with no blocks at all.
    log.Record({Style(20)}, {Block("rt"), Block("font", {{"size", "30"}}), Block("scein")}, true, "", "");
    log.Record({}, {}, true, "", "");
    EXPECT_EQ(log.GetPageCount(), 0u);
}

TEST(BackLogRecording, StylesKeptWithAndWithoutIncludeFont) {
    struct Case {
        const char* what;
        std::vector<CScriptBlock> blocks;
        bool include;
        std::vector<int> keptSizes;             // the page's style stack
        std::vector<std::string> keptNames;     // the page's block names
        int endSize;                            // the entry's style after rendering
    };
    // The style stack at recording time, innermost last: 30 is the current style, and 20 and 10
    // are the earlier ones.
    const std::deque<CFontProperty> start = {Style(10), Style(20), Style(30)};
    // A page keeps the current style plus one earlier style for each /font that closes a font
    // opened before the page. One such /font keeps {20, 30}, two keep all three, and extra closes
    // cannot keep more than the stack holds. A /font that matches a font opened inside the page
    // counts for nothing. Without include-font the page keeps no styles and only its print blocks.
    const std::vector<Case> cases = {
        {"no closing", {Print("a"), Block("font", {{"size", "40"}}), Print("b"), Block("/font")}, true, {30},
         {"print", "font", "print", "/font"}, 30},
        {"one earlier font closed",
         {Print("a"), Block("/font"), Print("b")}, true, {20, 30}, {"print", "/font", "print"}, 20},
        {"two earlier fonts closed",
         {Print("a"), Block("/font"), Print("b"), Block("/font"), Print("c")}, true, {10, 20, 30},
         {"print", "/font", "print", "/font", "print"}, 10},
        {"more closed than kept", {Print("a"), Block("/font"), Block("/font"), Block("/font"), Block("/font")}, true,
         {10, 20, 30}, {"print", "/font", "/font", "/font", "/font"}, 10},
        {"inner pair does not count",
         {Block("font", {{"size", "44"}}), Print("a"), Block("/font"), Block("/font"), Print("b")}, true, {20, 30},
         {"font", "print", "/font", "/font", "print"}, 20},
        {"without include-font",
         {Block("fontinit"), Print("a"), Block("font", {{"size", "40"}}), Print("b"), Block("/font")}, false, {},
         {"print", "print"}, -1},
    };
    for (const Case& c : cases) {
        EngineHarness h(BacklogOptions(true));
        CBackLog& log = InstallBacklog(h);
        log.Record(start, c.blocks, c.include, "", "");
        ASSERT_EQ(log.GetPageCount(), 1u) << c.what;
        std::vector<int> sizes;
        for (const CFontProperty& style : log.fontStacks[0]) sizes.push_back(style.property.size);
        EXPECT_EQ(sizes, c.keptSizes) << c.what;
        std::vector<std::string> names;
        for (const CScriptBlock& b : log.blockLists[0]) names.push_back(b.name);
        EXPECT_EQ(names, c.keptNames) << c.what;
        auto entry = std::dynamic_pointer_cast<CLinkableTextLayer>(log.templateLayer->Clone(true));
        // templateSize is read before rendering, so that the case without include-font, which
        // keeps no styles, can expect the template's own size.
        const int templateSize = entry->property.size;
        log.RenderEntry(log.fontStacks[0], log.blockLists[0], true, entry);
        // endSize is the style after every block has been replayed. top is 0 even though Style set
        // it to 7.
        EXPECT_EQ(entry->property.size, c.endSize < 0 ? templateSize : c.endSize) << c.what;
        EXPECT_EQ(entry->property.top, 0.0f) << c.what;
    }
}

TEST(BackLogRecording, TheAnnotationReachesEveryPrint) {
    EngineHarness h(BacklogOptions(false));
    CBackLog& log = InstallBacklog(h);
    // The page's annotation is copied into each print block and replaces the "old" one there. rt
    // gets no annotation.
    log.Record({}, {Print("a"), Block("rt"), Block("print", {{"data", "b"}, {"annotation", "old"}})}, false,
               "chapter 2", "");
    ASSERT_EQ(log.GetPageCount(), 1u);
    EXPECT_EQ(log.pages[0].annotation, "chapter 2");
    for (const CScriptBlock& b : log.blockLists[0]) {
        if (b.name == "print") {
            EXPECT_EQ(b.GetParam("annotation"), "chapter 2");
        } else {
            EXPECT_FALSE(b.HasParam("annotation"));
        }
    }
    // An empty annotation adds no parameter.
    log.Record({}, {Print("c")}, false, "", "");
    EXPECT_FALSE(log.blockLists[1][0].HasParam("annotation"));
}

TEST(BackLogRecording, ThePageBoxIsTheTextOfTheMessageLayer) {
    EngineHarness h(BacklogOptions(true));
    InstallBacklog(h);
    h.WriteScript("main.iet", "[probe.wait time=100000000]\n");
    ASSERT_FALSE(h.Boot());
    CLinkableTextLayer& layer = Layer(h);
    // Text is written straight into the window layer, and Record then takes its box from what that
    // layer shows.
    layer.AddText("あいう", nullptr);
    layer.NewLine(false);
    layer.AddText("え", nullptr);
    TPolygonList polygons;
    // GetBoundsPolygon with the identity matrix gives the text's outline. The minimum and maximum
    // over all outer points form the expected box.
    layer.GetBoundsPolygon(polygons, CMatrix2D(), true);
    ASSERT_FALSE(polygons.empty());
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (const TPolygon& p : polygons)
        for (const TPoint<float>& q : p.outer())
            x0 = std::min(x0, q.x), y0 = std::min(y0, q.y), x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
    BacklogOf(h).Record({}, {Print("あいう"), Block("rt"), Print("え")}, true, "", "");
    const CBackLog::CPage& page = BacklogOf(h).pages.at(0);
    EXPECT_EQ(page.x0, x0);
    EXPECT_EQ(page.y0, y0);
    EXPECT_EQ(page.x1, x1);
    EXPECT_EQ(page.y1, y1);
    EXPECT_LT(page.y0, page.y1);
}

// ---- entries ---------------------------------------------------------------------------------------

TEST(BackLogEntries, TheTemplateIsEmptiedOfTheWindowsTextEffectsAndLinks) {
    // A message layer with text, a running effect and a link when the
    // backlog is made.
    EngineHarness h(BacklogOptions(true));
    InstallBacklog(h);
    CLinkableTextLayer& window = Layer(h);
    window.BeginLink([] {});
    window.AddText("リンク", nullptr);
    window.EndLink();
    window.AddText("本文", nullptr);
    window.ShowText(Tweens(100000), false);
    ASSERT_GT(window.GetCharCounter(), 0);
    // The backlog is built only now, from the window in this state, so its template must carry
    // none of the window's text, link or running tween.
    CBackLog fresh(MakeEngineBacklogHost(h.Engine()));
    ASSERT_NE(fresh.templateLayer, nullptr);
    CLinkableTextLayer& t = *fresh.templateLayer;
    EXPECT_EQ(t.GetCharCounter(), 0);
    EXPECT_TRUE(t.links.empty());
    EXPECT_TRUE(t.showTweenIds.empty());
    EXPECT_TRUE(t.clearingLines.empty());
    // A cleared layer still has one line, and that line has no blocks.
    ASSERT_EQ(t.lines.size(), 1u);
    EXPECT_TRUE(t.lines[0]->blocks.empty());
    // Its style is the window's.
    EXPECT_EQ(t.property.size, window.property.size);
    // An entry rendered from it holds only its own page.
    auto entry = std::dynamic_pointer_cast<CLinkableTextLayer>(t.Clone(true));
    fresh.RenderEntry({}, {Print("あ")}, true, entry);
    EXPECT_EQ(entry->GetCharCounter(), 1);
    EXPECT_TRUE(entry->links.empty());
}

TEST(BackLogEntries, WithoutATextLayerTheTemplateIsAFreshDefaultLayer) {
    EngineHarness h(BacklogOptions(false));
    InstallBacklog(h);  // the fake stage's message layers are no text layers
    ASSERT_NE(BacklogOf(h).templateLayer, nullptr);
    EXPECT_EQ(BacklogOf(h).templateLayer->GetCharCounter(), 0);
    EXPECT_EQ(BacklogOf(h).templateLayer->property.size, CTextProperty().size);
}

TEST(BackLogEntries, RubyIsReplayedAndAnUnclosedRubyShowsNoBase) {
    EngineHarness h(BacklogOptions(true));
    CBackLog& log = InstallBacklog(h);
    struct Case {
        std::vector<CScriptBlock> blocks;
        int chars;
    };
    // chars counts ruby characters too. Case 0 is あ, かん, 漢 and い, giving 5. An unclosed ruby shows
    // neither the ruby nor its base, leaving only あ, giving 1. A stray /ruby is ignored. link,
    // scein and fontinit add nothing.
    const std::vector<Case> cases = {
        {{Print("あ"), Block("ruby", {{"text", "かん"}}), Print("漢"), Block("/ruby"), Print("い")}, 5},
        {{Print("あ"), Block("ruby", {{"text", "かん"}}), Print("漢字")}, 1},
        {{Print("あ"), Block("/ruby"), Print("い")}, 2},
        {{Block("ruby", {{"text", "x"}}), Block("ruby", {{"text", "y"}}), Print("a"), Block("/ruby")}, 2},
        {{Print("あ"), Block("link"), Block("scein"), Block("fontinit"), Print("い")}, 2},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto entry = std::dynamic_pointer_cast<CLinkableTextLayer>(log.templateLayer->Clone(true));
        log.RenderEntry({}, cases[i].blocks, true, entry);
        // The counter counts ruby characters too.
        EXPECT_EQ(CharCount(*entry), cases[i].chars) << i;
    }
}

namespace {

// True only if there is at least one link character and every link character has a highlight with
// a click handler.
bool Clickable(CLinkableTextLayer& layer) {
    bool any = false;
    for (const auto& link : layer.links)
        for (CLinkableTextLayer::CLinkableOneChar* c : link->characters) {
            if (!c->highlight || !c->highlight->GetHandler(ILayer::EVENT_CLICK)) return false;
            any = true;
        }
    return any;
}

}  // namespace

TEST(BackLogEntries, ClickingAVoiceLineReplaysItAndKeepsTheLinks) {
    HarnessOptions options = BacklogOptions(true);
    options.realSound = true;
    EngineHarness h(options);
    InstallBacklog(h);
    // sox writes a one-second 440 Hz stereo tone as voice1.wav, the file that the voice block
    // names as voice1.
    ASSERT_EQ(RunCommand("sox -n -r 44100 -c 2 -b 16 -e signed-integer voice1.wav synth 1 sine 440 vol 0.5"), 0);
    h.WriteScript("main.iet", "[probe.wait time=100000000]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    CBackLog& log = BacklogOf(h);
    // id names the sound-effect channel that the replay uses. color styles the spoken line, and
    // the entry drops that style again at /voice.
    const CScriptBlock voice = Block("voice", {{"id", "v"}, {"file", "voice1"}, {"color", "0xff0000"}});
    log.Record({Style(20)}, {Print("地の文"), voice, Print("「声」"), Block("/voice"), Print("おわり")}, true, "", "");
    const auto blocksBefore = log.blockLists[0];
    const auto effectsBefore = h.SaveData().SoundEffectRecords();
    auto entry = std::dynamic_pointer_cast<CLinkableTextLayer>(log.templateLayer->Clone(true));
    log.RenderEntry(log.fontStacks[0], log.blockLists[0], true, entry);
    // The link spans the three characters of 「声」, the text inside the voice pair.
    ASSERT_EQ(entry->links.size(), 1u);
    EXPECT_EQ(entry->links[0]->characters.size(), 3u);
    // The style of the spoken line ends with it.
    EXPECT_NE(entry->property.color, 0xff0000u);
    ASSERT_TRUE(Clickable(*entry));
    // Rendering alone plays nothing, so there is no channel v yet.
    EXPECT_EQ(h.Engine().soundEffectChannels.count("v"), 0u);

    // A click: the layer's links go off, the handler runs.
    entry->DisableLinks();
    EXPECT_FALSE(Clickable(*entry));
    // The handler turns the links back on and starts voice1 on channel v. Neither the page's
    // blocks nor the save data's sound-effect records change, so a replay leaves no trace in a
    // save.
    entry->links[0]->handler();
    EXPECT_TRUE(Clickable(*entry));
    ASSERT_EQ(h.Engine().soundEffectChannels.count("v"), 1u);
    EXPECT_NE(h.RealEffects().GetPlayState(h.Engine().soundEffectChannels["v"]), 0);
    EXPECT_EQ(log.blockLists[0], blocksBefore);
    EXPECT_EQ(h.SaveData().SoundEffectRecords(), effectsBefore);
    EXPECT_TRUE(h.Errors().empty());
}

TEST(BackLogEntries, AVoiceLinkOfAReleasedEntryIsSafeToClick) {
    EngineHarness h(BacklogOptions(true));
    CBackLog& log = InstallBacklog(h);
    log.Record({}, {Block("voice", {{"id", "v"}, {"file", "v.ogg"}}), Print("声"), Block("/voice")}, true, "", "");
    auto entry = std::dynamic_pointer_cast<CLinkableTextLayer>(log.templateLayer->Clone(true));
    log.RenderEntry(log.fontStacks[0], log.blockLists[0], true, entry);
    ASSERT_EQ(entry->links.size(), 1u);
    // The handler is copied out so that it outlives the entry.
    std::function<void()> handler = entry->links[0]->handler;
    entry.reset();  // released in the frame of the click
    handler();      // plays the voice and touches no layer
    SUCCEED();
}

// ---- the scrolling view ------------------------------------------------------------------------

namespace {

// Binds the backlog as the layer "backlog" and shows it.
void Bind(EngineHarness& h, std::vector<std::pair<std::string, std::string>> extra = {}) {
    // bind=1 attaches the backlog as the layer. Extra params, such as margins, ride on the same
    // tag, and flip then shows the layer.
    CScriptBlock bind = Block("backloglayer", {{"bind", "1"}});
    for (auto& [k, v] : extra) bind.params[k] = v;
    h.Engine().ExecuteTag(false, bind);
    h.Engine().ExecuteTag(false, CScriptBlock("flip"));
}

// Exactly the pages whose placed box meets the 800 x 600 screen (touching
// counts) hold entries.
::testing::AssertionResult EntriesMatchTheScreen(CBackLog& log) {
    // Adding top to a placed box's y gives its screen position, while x is not scrolled. All four
    // comparisons include the edge, so a box that touches 0, 800 or 600 counts as visible.
    const float top = log.GetTop();
    for (std::size_t i = 0; i < log.pages.size(); ++i) {
        const CBackLog::CPage& p = log.pages[i];
        const bool meets =
            p.placedX0 <= 800 && p.placedX1 >= 0 && p.placedY0 + top <= 600 && p.placedY1 + top >= 0;
        if (meets != (p.entry != nullptr))
            return ::testing::AssertionFailure() << "page " << i << " meets " << meets << " at top " << top
                                                 << " box " << p.placedY0 << ".." << p.placedY1;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(BackLogScrolling, AHundredAndOnePagesTopToBottomAndBack) {
    EngineHarness h(BacklogOptions(true));
    BootWaiting(h);
    // Pages get 1 + i % 3 lines, so heights of 1, 2 and 3 lines repeat and the range code meets
    // pages of unequal size.
    for (int i = 0; i < 101; ++i) AddPage(h, i, 1 + i % 3);
    CBackLog& log = BacklogOf(h);
    Bind(h);
    h.Frame();
    // Pages taller than the screen give a negative scrollLimit. Binding starts there, at the
    // newest end, where page 100 is the last one shown.
    ASSERT_LT(log.scrollLimit, 0.0f);
    EXPECT_EQ(log.GetTop(), log.scrollLimit);
    EXPECT_EQ(log.lastShown, 100);
    ASSERT_TRUE(EntriesMatchTheScreen(log));
    int frames = 0;
    // The view moves up 40 pixels per frame until top reaches 0, and after every frame entries
    // must exist for exactly the visible pages. Entries are therefore made and released as pages
    // enter and leave the screen.
    while (log.GetTop() < 0) {
        log.SetTop(log.GetTop() + 40);
        h.Frame();
        ASSERT_TRUE(EntriesMatchTheScreen(log)) << "frame " << frames;
        ++frames;
    }
    EXPECT_EQ(log.firstShown, 0);
    EXPECT_GT(frames, 20);
    while (log.GetTop() > log.scrollLimit) {
        log.SetTop(log.GetTop() - 40);
        h.Frame();
        ASSERT_TRUE(EntriesMatchTheScreen(log)) << "frame " << frames;
        ++frames;
    }
    EXPECT_EQ(log.lastShown, 100);
    // Jumps: the range finds the first visible page.
    for (float to : {0.0f, log.scrollLimit, log.scrollLimit / 2, 0.0f}) {
        log.SetTop(to);
        h.Frame();
        ASSERT_TRUE(EntriesMatchTheScreen(log)) << to;
    }
    EXPECT_TRUE(h.Errors().empty());
}

TEST(BackLogScrolling, TopIsClampedOnlyWhenPagesAreTallerThanTheScreen) {
    EngineHarness h(BacklogOptions(true));
    CBackLog& log = BootWaiting(h);
    for (int i = 0; i < 3; ++i) AddPage(h, i, 1);
    Bind(h);
    h.Frame();
    // Three one-line pages fit on the screen, so scrollLimit is not negative and every SetTop,
    // however far, leaves top at 0.
    EXPECT_GE(log.scrollLimit, 0.0f);
    for (float v : {-100.0f, 50.0f, -1e9f}) {
        log.SetTop(v);
        EXPECT_EQ(log.GetTop(), 0.0f);
    }
    EXPECT_EQ(log.firstShown, 0);
    EXPECT_EQ(log.lastShown, 2);

    // 57 more two-line pages exceed the screen, and Bind is run again before the next frame.
    for (int i = 3; i < 60; ++i) AddPage(h, i, 2);
    Bind(h);
    h.Frame();
    ASSERT_LT(log.scrollLimit, 0.0f);
    log.SetTop(100);
    EXPECT_EQ(log.GetTop(), 0.0f);
    // top is clamped to the range from scrollLimit to 0, and NaN also ends at scrollLimit.
    log.SetTop(-1e9f);
    EXPECT_EQ(log.GetTop(), log.scrollLimit);
    log.SetTop(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(log.GetTop(), log.scrollLimit);
}

TEST(BackLogScrolling, MarginsSetWithTheBindingApplyToItsLayout) {
    EngineHarness h(BacklogOptions(true));
    CBackLog& log = BootWaiting(h);
    for (int i = 0; i < 3; ++i) AddPage(h, i, 1);
    Bind(h, {{"set_margin_top", "30"}, {"set_margin_middle", "5"}, {"set_margin_bottom", "2"}});
    h.Frame();
    // set_margin_top puts page 0 at 30. Each following page sits at the previous offset plus its
    // height plus the middle margin, with the height counted as y1 - y0 + 1. For example, a box
    // from y0 0 to y1 19 puts page 1 at 30 + 20 + 5 = 55.
    EXPECT_EQ(log.pages[0].offset, 30.0f);
    const float h0 = log.pages[0].y1 - log.pages[0].y0 + 1;
    EXPECT_EQ(log.pages[1].offset, 30.0f + h0 + 5.0f);
}

// ---- view range rules ----------------------------------------------------------------------------

TEST(BackLogRange, EmptyingOrDroppingKeepsTheRangeOnExistingPages) {
    EngineHarness h(BacklogOptions(true));
    CBackLog& log = BootWaiting(h);
    for (int i = 0; i < 101; ++i) AddPage(h, i, 2);
    Bind(h);
    h.Frame();
    // Scrolled to the top, the range starts at page 0.
    log.SetTop(0);
    h.Frame();
    ASSERT_EQ(log.firstShown, 0);
    const std::int32_t last = log.lastShown;
    const std::string firstName = log.pages[1].annotation;
    // A new page drops the oldest: the range names the same pages.
    AddPage(h, 101, 1, "new");
    EXPECT_EQ(log.GetPageCount(), 101u);
    EXPECT_EQ(log.firstShown, 0);
    // Indices shift down by one when page 0 is dropped: firstShown, already 0, stays 0, and
    // lastShown falls by one.
    EXPECT_EQ(log.lastShown, last - 1);
    // After the next frame the range is rebuilt, but it must still lie within the 101 pages.
    h.Frame();
    EXPECT_GE(log.firstShown, 0);
    EXPECT_LE(log.lastShown, 100);
    // `backloglayer clear` keeps the pages while the range is open.
    h.Engine().ExecuteTag(false, Block("backloglayer", {{"clear", "1"}}));
    EXPECT_EQ(log.GetPageCount(), 101u);
    // `backlog clear` closes the range first.
    h.Engine().ExecuteTag(false, Block("backlog", {{"clear", "1"}}));
    EXPECT_EQ(log.GetPageCount(), 0u);
    EXPECT_EQ(log.firstShown, -1);
    EXPECT_EQ(log.lastShown, -1);
    // Two more frames do not reopen the range on the emptied backlog.
    h.Frames(2);
    EXPECT_EQ(log.firstShown, -1);
    EXPECT_TRUE(h.Errors().empty());
}

TEST(BackLogRange, DroppingTheOnlyShownPageClosesTheRange) {
    EngineHarness h(BacklogOptions(true));
    CBackLog& log = InstallBacklog(h);
    for (int i = 0; i < 101; ++i) log.Record({}, {Print("x")}, true, "", "");
    // The range is set by hand to page 0 alone. The next record drops that page, so nothing is
    // left to show.
    log.firstShown = log.lastShown = 0;
    log.Record({}, {Print("y")}, true, "", "");
    EXPECT_EQ(log.firstShown, -1);
    EXPECT_EQ(log.lastShown, -1);
}

// ---- the page view -------------------------------------------------------------------------------

namespace {

// A message layer that keeps the effects of each show and clear.
class PageText : public CNullMessageText {
public:
    // Records tween lists and texts instead of drawing, so tests can tell from its time which
    // effect each show and each clear used.
    void ShowText(const TextTweenList& tweens, bool) override { shown.push_back(tweens); }
    void Clear(const TextTweenList& tweens) override { cleared.push_back(tweens); }
    std::int32_t AddText(const char* text, std::size_t*) override {
        texts.push_back(text);
        return 0;
    }
    std::vector<TextTweenList> shown, cleared;
    std::vector<std::string> texts;
};

// A stage whose "backlog" message layer is a PageText until Reset.
class PageStage : public CNullStage {
public:
    // Returns the current PageText for "backlog" and the null stage's answer for any other name.
    // After Reset, a layer held from before is no longer what the stage returns.
    IMessageText* FindMessageLayer(const std::string& name) override {
        if (name == "backlog" && text) return text.get();
        return CNullStage::FindMessageLayer(name);
    }
    void Reset() { text = std::make_shared<PageText>(); }
    std::shared_ptr<PageText> text = std::make_shared<PageText>();
};

struct PageViewFixture {
    // The PageStage becomes the engine's stage before InstallBacklog runs.
    PageViewFixture() : h(BacklogOptions(false)) {
        h.Engine().stage = stage;
        log = &InstallBacklog(h);
    }
    EngineHarness h;
    std::shared_ptr<PageStage> stage = std::make_shared<PageStage>();
    CBackLog* log = nullptr;
};

}  // namespace

TEST(BackLogPageView, OpenOlderNewerAndPastTheNewestEachWithItsEffects) {
    PageViewFixture f;
    CBackLog& log = *f.log;
    PageText& layer = *f.stage->text;
    // With no pages, OpenPageView returns true and opens nothing.
    EXPECT_TRUE(log.OpenPageView(layer));  // nothing to show
    for (int i = 0; i < 3; ++i) log.Record({}, {Print("p" + std::to_string(i))}, true, "", "");
    // Each effect gets its own time, 1 to 4, so the asserts can tell them apart. Down is used when
    // turning to an older page and up when turning to a newer one; in is for the show and out for
    // the clear.
    log.downIn = Tweens(1);
    log.downOut = Tweens(2);
    log.upIn = Tweens(3);
    log.upOut = Tweens(4);
    auto shownTime = [&] { return layer.shown.back().front().time; };
    auto clearedTime = [&] { return layer.cleared.back().front().time; };

    // Opening shows the newest page, index 2, with downIn.
    ASSERT_FALSE(log.OpenPageView(layer));
    EXPECT_EQ(log.firstShown, 2);
    EXPECT_EQ(shownTime(), 1);
    EXPECT_EQ(layer.texts.back(), "p2");
    // The two flags of TurnPage are older and newer. With neither set it does nothing and returns
    // false; a return of true means the view is to close.
    EXPECT_FALSE(log.TurnPage(false, false));
    EXPECT_FALSE(log.TurnPage(true, false));
    EXPECT_EQ(log.firstShown, 1);
    EXPECT_EQ(layer.texts.back(), "p1");
    EXPECT_EQ(clearedTime(), 2);
    EXPECT_EQ(shownTime(), 1);
    EXPECT_FALSE(log.TurnPage(true, false));
    const std::size_t shows = layer.shown.size();
    EXPECT_FALSE(log.TurnPage(true, false));  // nothing older
    EXPECT_EQ(layer.shown.size(), shows);
    EXPECT_EQ(log.firstShown, 0);
    // Turning newer clears with upOut (time 4) and shows with upIn (time 3).
    EXPECT_FALSE(log.TurnPage(false, true));
    EXPECT_EQ(log.firstShown, 1);
    EXPECT_EQ(clearedTime(), 4);
    EXPECT_EQ(shownTime(), 3);
    EXPECT_FALSE(log.TurnPage(false, true));
    EXPECT_TRUE(log.TurnPage(false, true));  // past the newest
    const std::size_t clears = layer.cleared.size();
    // Closing clears the layer once more with upOut and resets firstShown to -1. Any turn after
    // that returns true.
    log.ClosePageView();
    EXPECT_EQ(layer.cleared.size(), clears + 1);
    EXPECT_EQ(clearedTime(), 4);
    EXPECT_EQ(log.firstShown, -1);
    EXPECT_FALSE(log.IsPageViewOpen());
    EXPECT_TRUE(log.TurnPage(true, false));
}

TEST(BackLogPageView, APageViewWhosePageWentClosesAtTheNextTurn) {
    struct Case {
        const char* what;
        std::function<void(CBackLog&)> empty;
    };
    const std::vector<Case> cases = {
        {"backlog clear", [](CBackLog& log) { log.Clear(); }},
        {"oldest page dropped",
         [](CBackLog& log) {
             for (int i = 0; i < 101; ++i) log.Record({}, {Print("n")}, true, "", "");
         }},
    };
    for (const Case& c : cases) {
        PageViewFixture f;
        CBackLog& log = *f.log;
        for (int i = 0; i < 3; ++i) log.Record({}, {Print("p")}, true, "", "");
        ASSERT_FALSE(log.OpenPageView(*f.stage->text));
        EXPECT_FALSE(log.TurnPage(true, false));
        EXPECT_FALSE(log.TurnPage(true, false));
        ASSERT_EQ(log.firstShown, 0);
        // Either way page 0, the one shown, is gone: Clear empties the log, and 101 new records
        // push all three old pages out.
        c.empty(log);
        // The next turn, even one with no direction, reports that the view must close.
        EXPECT_TRUE(log.TurnPage(false, false)) << c.what;
        log.ClosePageView();
        EXPECT_FALSE(log.IsPageViewOpen()) << c.what;
    }
}

TEST(BackLogPageView, ALayerMadeAnewByABootIsNotTouched) {
    PageViewFixture f;
    CBackLog& log = *f.log;
    log.Record({}, {Print("p")}, true, "", "");
    std::shared_ptr<PageText> old = f.stage->text;
    ASSERT_FALSE(log.OpenPageView(*old));
    f.stage->Reset();  // the old layer is no longer the stage's
    EXPECT_TRUE(log.TurnPage(true, false));
    log.ClosePageView();
    // The old layer received no clear, either from the turn or from ClosePageView.
    EXPECT_TRUE(old->cleared.empty());
    EXPECT_FALSE(log.IsPageViewOpen());
}

// ---- persistence ---------------------------------------------------------------------------------

namespace {

struct TweenExtension {
    // Registers the save data's tween-info serializer as a CSerializer extension for as long as
    // the object lives. Tests that write or read the backlog's effect lists create one first.
    TweenExtension() { CSerializer::AddExtension(extension); }
    ~TweenExtension() { CSerializer::RemoveExtension(extension); }
    std::shared_ptr<CSaveData::CTweenInfoSerializer> extension = std::make_shared<CSaveData::CTweenInfoSerializer>();
};

std::shared_ptr<CMemory> Write(ISerializable& object, bool sequential) {
    CSerializer s;
    s.SetSequential(sequential);
    // Sequential mode writes the object under id 0 and the other mode under 9. Read uses the same
    // mode and id.
    s.WriteObject(object, sequential ? 0 : 9);
    return s.Finish();
}

void Read(ISerializable& object, std::shared_ptr<CMemory> blob, bool sequential) {
    CSerializer s;
    s.SetSequential(sequential);
    s.Load(std::move(blob));
    s.ReadObject(object, sequential ? 0 : 9);
}

void Fill(CBackLog& log, int pages) {
    for (int i = 0; i < pages; ++i) {
        // Styles, colours, annotations (on odd pages only) and boxes vary with i, so a field that
        // is lost or read into the wrong page shows up in ExpectSame.
        std::deque<CFontProperty> styles = {Style(10 + i % 7), Style(20 + i % 5)};
        styles.back().property.color = 0x102030u + static_cast<std::uint32_t>(i);
        log.Record(styles,
                   {Print("ページ" + std::to_string(i)), Block("/font"), Block("ruby", {{"text", "よみ"}}),
                    Print("字"), Block("/ruby"), Block("voice", {{"id", "v"}, {"file", "v" + std::to_string(i)}})},
                   true, i % 2 ? "note " + std::to_string(i) : "", "");
        log.pages.back().x0 = static_cast<float>(i);
        log.pages.back().x1 = static_cast<float>(i) + 100.5f;
        log.pages.back().y1 = 10.5f * static_cast<float>(i);
    }
    log.downIn = Tweens(11);
    log.upOut = Tweens(44);
    // randomDelay is set on one tween so that the flag takes part in the round trip.
    log.upOut.back().randomDelay = true;
}

void ExpectSame(CBackLog& a, CBackLog& b) {
    ASSERT_EQ(a.pages.size(), b.pages.size());
    for (std::size_t i = 0; i < a.pages.size(); ++i) {
        EXPECT_EQ(a.pages[i].annotation, b.pages[i].annotation);
        EXPECT_EQ(a.pages[i].x0, b.pages[i].x0);
        EXPECT_EQ(a.pages[i].y0, b.pages[i].y0);
        EXPECT_EQ(a.pages[i].x1, b.pages[i].x1);
        EXPECT_EQ(a.pages[i].y1, b.pages[i].y1);
        ASSERT_EQ(a.fontStacks[i].size(), b.fontStacks[i].size());
        for (std::size_t k = 0; k < a.fontStacks[i].size(); ++k)
            EXPECT_EQ(a.fontStacks[i][k].ToText(), b.fontStacks[i][k].ToText());
        EXPECT_EQ(a.blockLists[i], b.blockLists[i]);
    }
    EXPECT_EQ(a.downIn, b.downIn);
    EXPECT_EQ(a.downOut, b.downOut);
    EXPECT_EQ(a.upIn, b.upIn);
    EXPECT_EQ(a.upOut, b.upOut);
}

}  // namespace

TEST(BackLogPersistence, ZeroAndAHundredAndOnePagesRoundTripInBothModes) {
    TweenExtension extension;
    EngineHarness h(BacklogOptions(false));
    InstallBacklog(h);
    for (int pages : {0, 101}) {
        for (bool sequential : {false, true}) {
            CBackLog source(MakeEngineBacklogHost(h.Engine()));
            Fill(source, pages);
            CBackLog back(MakeEngineBacklogHost(h.Engine()));
            // back starts with three pages of its own and a different downOut. The read must
            // therefore replace the pages and every effect list rather than merge them, and with 0
            // pages it must end empty.
            Fill(back, 3);
            back.downOut = Tweens(99);
            Read(back, Write(source, sequential), sequential);
            ExpectSame(source, back);
            EXPECT_EQ(back.GetPageCount(), static_cast<std::size_t>(pages));
        }
    }
    EXPECT_TRUE(h.Errors().empty());
}

TEST(BackLogPersistence, TheBytesWrittenAreThoseOfEarlierVersions) {
    // Saves written before must stay byte for byte what this version
    // writes (the field directory's order included): SHA-1 of 101 pages.
    TweenExtension extension;
    EngineHarness h(BacklogOptions(false));
    InstallBacklog(h);
    CBackLog source(MakeEngineBacklogHost(h.Engine()));
    Fill(source, 101);
    const auto digest = [](const std::shared_ptr<CMemory>& m) {
        std::string hex;
        for (std::uint8_t b : Sha1(m->GetData(), m->GetSize())) {
            hex += "0123456789abcdef"[b >> 4];
            hex += "0123456789abcdef"[b & 15];
        }
        return hex;
    };
    // The digests cover the bytes written for Fill(source, 101) in each mode. Any change in field
    // ids, field order or encoding changes them.
    EXPECT_EQ(digest(Write(source, false)), "bad236a99cb9c32892e5fb8d9b00fca8905ed169");
    EXPECT_EQ(digest(Write(source, true)), "b0d5b0d6a05d8862e438fb26d3ad2a84c2c27a5f");
}

TEST(BackLogPersistence, ReadingKeepsTheViewStateAndNoEntries) {
    TweenExtension extension;
    EngineHarness h(BacklogOptions(false));
    InstallBacklog(h);
    CBackLog source(MakeEngineBacklogHost(h.Engine()));
    Fill(source, 4);
    CBackLog back(MakeEngineBacklogHost(h.Engine()));
    // marginTop is not among the stored fields, so the value set before reading survives.
    back.marginTop = 12;
    Read(back, Write(source, false), false);
    EXPECT_EQ(back.marginTop, 12.0f);
    // After a read the range is closed, no page has an entry and every offset is 0, so the view
    // has to lay the pages out again before showing them.
    EXPECT_EQ(back.firstShown, -1);
    for (const CBackLog::CPage& p : back.pages) {
        EXPECT_EQ(p.entry, nullptr);
        EXPECT_EQ(p.offset, 0.0f);
    }
}

namespace {

// Writes the backlog's fields as a damaged or foreign file might hold them.
struct Stored : ISerializable {
    std::function<void(CSerializer&)> write;
    // Serialize runs the given writer, which lets a test put any fields and counts into the
    // stream. Deserialize does nothing.
    void Serialize(CSerializer& s) override { write(s); }
    void Deserialize(CSerializer&) override {}
};

void Pages(CSerializer& s, const std::vector<std::array<float, 4>>& boxes) {
    // Field 7 holds the page count followed by one object per page. Each page object holds x0, y0,
    // x1 and y1 under ids 0 to 3 and the annotation string under 4.
    s.MarkField(7, false);
    s.WriteCount(static_cast<std::uint32_t>(boxes.size()));
    for (const auto& b : boxes) {
        Stored page;
        page.write = [&](CSerializer& w) {
            for (std::uint32_t k = 0; k < 4; ++k) w.WriteFloat(b[k], k);
            w.WriteString("a", 4);
        };
        s.WriteObject(page, 0);
    }
}

void Lists(CSerializer& s, std::uint32_t id, std::size_t count, bool styles) {
    // Writes count lists under the given field id, each holding one element: one style, written
    // under id 1 in these tests, or one print block, under id 2.
    s.MarkField(id, false);
    s.WriteCount(static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        s.WriteCount(1);
        if (styles) {
            CFontProperty style = Style(15);
            s.WriteObject(style, 0);
        } else {
            CScriptBlock block = Print("t" + std::to_string(i));
            s.WriteObject(block, 0);
        }
    }
}

}  // namespace

TEST(BackLogPersistence, StoredBacklogsAreReadSafely) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::function<void(CSerializer&)> write;
        std::size_t pages;
        std::size_t styledPages;  // pages whose style stack is not empty
        bool logged;
    };
    // The page count follows pages and block lists: the smaller count is kept, and when either is
    // missing nothing is kept. Missing style stacks are filled in as empty. Every mismatch is
    // logged. Counts with no data behind them leave an empty backlog without an error.
    const std::vector<Case> cases = {
        {"all equal", [](CSerializer& s) { Pages(s, {{0, 0, 1, 1}, {0, 0, 1, 1}}), Lists(s, 1, 2, true), Lists(s, 2, 2, false); },
         2, 2, false},
        {"fewer block lists",
         [](CSerializer& s) { Pages(s, {{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}}), Lists(s, 1, 3, true), Lists(s, 2, 2, false); },
         2, 2, true},
        {"fewer style stacks",
         [](CSerializer& s) { Pages(s, {{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}}), Lists(s, 1, 1, true), Lists(s, 2, 3, false); },
         3, 1, true},
        {"no style stacks", [](CSerializer& s) { Pages(s, {{0, 0, 1, 1}, {0, 0, 1, 1}}), Lists(s, 2, 2, false); }, 2, 0, true},
        {"no pages", [](CSerializer& s) { Lists(s, 1, 2, true), Lists(s, 2, 2, false); }, 0, 0, true},
        {"no block lists", [](CSerializer& s) { Pages(s, {{0, 0, 1, 1}}), Lists(s, 1, 1, true); }, 0, 0, true},
        {"huge counts",
         [](CSerializer& s) {
             s.MarkField(7, false);
             s.WriteCount(0xFFFFFFFFu);
             s.MarkField(1, false);
             s.WriteCount(0x7FFFFFFFu);
             s.MarkField(2, false);
             s.WriteCount(0x10000000u);
         },
         0, 0, false},
    };
    for (const Case& c : cases) {
        EngineHarness h(BacklogOptions(false));
        CBackLog& log = InstallBacklog(h);
        // Each case starts with one old page, so a count of 0 afterwards shows that reading
        // replaced it.
        log.Record({}, {Print("old")}, true, "", "");
        Stored stored;
        stored.write = c.write;
        Read(log, Write(stored, false), false);
        EXPECT_EQ(log.pages.size(), c.pages) << c.what;
        EXPECT_EQ(log.fontStacks.size(), c.pages) << c.what;
        EXPECT_EQ(log.blockLists.size(), c.pages) << c.what;
        std::size_t styled = 0;
        for (const auto& stack : log.fontStacks) styled += !stack.empty();
        EXPECT_EQ(styled, c.styledPages) << c.what;
        EXPECT_EQ(!h.Errors().empty(), c.logged) << c.what;
    }
    // Boxes: non-finite values read 0, inverted sides are swapped.
    EngineHarness h(BacklogOptions(false));
    CBackLog& log = InstallBacklog(h);
    Stored stored;
    stored.write = [&](CSerializer& s) {
        Pages(s, {{nan, inf, -inf, 5}, {9, 8, 3, 2}});
        Lists(s, 1, 2, true);
        Lists(s, 2, 2, false);
    };
    Read(log, Write(stored, false), false);
    ASSERT_EQ(log.pages.size(), 2u);
    // NaN, inf and -inf all read as 0, which gives 0, 0, 0, 5. In the second box, x 9 and 3 become
    // 3 and 9, and y 8 and 2 become 2 and 8.
    EXPECT_EQ(std::vector<float>({log.pages[0].x0, log.pages[0].y0, log.pages[0].x1, log.pages[0].y1}),
              std::vector<float>({0, 0, 0, 5}));
    EXPECT_EQ(std::vector<float>({log.pages[1].x0, log.pages[1].y0, log.pages[1].x1, log.pages[1].y1}),
              std::vector<float>({3, 2, 9, 8}));
}

TEST(BackLogPersistence, AFileWithoutTheBacklogLeavesItUnchanged) {
    EngineHarness h(BacklogOptions(false));
    CBackLog& log = InstallBacklog(h);
    log.Record({}, {Print("kept")}, true, "", "");
    log.downIn = Tweens(5);
    Stored stored;
    // Only an int under field 40 is written and none of the backlog's fields, so both the page and
    // downIn stay as they were.
    stored.write = [](CSerializer& s) { s.WriteInt(1, 40); };
    Read(log, Write(stored, false), false);
    EXPECT_EQ(log.GetPageCount(), 1u);
    EXPECT_EQ(log.downIn, Tweens(5));
}

TEST(BackLogPersistence, QueriesSaturate) {
    EngineHarness h(BacklogOptions(false));
    CBackLog& log = InstallBacklog(h);
    log.Record({}, {Print("p")}, true, "", "");
    struct Case {
        float value;
        std::int32_t expected;
    };
    // scrollLimit and the page's offset are read back as int32 variables. Values beyond the range
    // clamp to its ends, NaN reads 0, and fractions are cut toward zero, so -12.75 gives -12.
    for (const Case& c : std::vector<Case>{{-1e20f, std::numeric_limits<std::int32_t>::min()},
                                           {1e20f, std::numeric_limits<std::int32_t>::max()},
                                           {std::numeric_limits<float>::quiet_NaN(), 0},
                                           {-12.75f, -12}}) {
        log.scrollLimit = c.value;
        log.pages[0].offset = c.value;
        // One backloglayer tag answers both queries, and page chooses which page's offset
        // get_page_offset reports.
        h.Engine().ExecuteTag(false, Block("backloglayer", {{"get_scroll_max", "t.max"}, {"page", "0"},
                                                            {"get_page_offset", "t.off"}}));
        EXPECT_EQ(h.Num("t.max"), c.expected) << c.value;
        EXPECT_EQ(h.Num("t.off"), c.expected) << c.value;
    }
}

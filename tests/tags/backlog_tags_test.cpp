// The backlog tags `writebacklog` and `backloglayer`, pages recorded by `rp`
// through the real backlog, and the backlog in save slots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/layer_set.h"
#include "graphics/render_test_support.h"
#include "stage/stage.h"
#include "support/backlog_support.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

// The real stage is used by default and real save data only when asked for; both flags pass
// straight to BacklogOptions.
HarnessOptions Options(bool realStage = true, bool realSaveData = false) {
    return BacklogOptions(realStage, realSaveData);
}

// A reference dynamic_cast throws std::bad_cast when the installed backlog is another type.
CBackLog& BacklogOf(EngineHarness& h) { return dynamic_cast<CBackLog&>(*h.Engine().backlog); }

CScriptBlock BlockOf(const std::string& name, std::vector<std::pair<std::string, std::string>> params) {
    CScriptBlock block(name);
    for (auto& [key, value] : params) block.params[key] = value;
    return block;
}

void RunTag(EngineHarness& h, const std::string& name, std::vector<std::pair<std::string, std::string>> params) {
    h.Engine().ExecuteTag(false, BlockOf(name, std::move(params)));
}

// Page i holds one print block with data p<i> and the annotation note <i>.
void Record(CBackLog& log, int pages) {
    for (int i = 0; i < pages; ++i)
        log.Record({}, {CScriptBlock("print", "data", "p" + std::to_string(i))}, true, "note " + std::to_string(i), "");
}

}  // namespace

TEST(BacklogTags, WriteBacklogFlag) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> params;
        int expected;
    };
    const std::vector<Case> cases = {{{}, 0}, {{{"mode", "1"}}, 1}, {{{"mode", ""}}, 1}, {{{"mode", "0"}}, 0},
                                     {{{"mode", "yes"}}, 1}};
    EngineHarness h(Options(false));
    InstallBacklog(h);
    for (const Case& c : cases) {
        // writeBacklog is seeded to the opposite of the expected value, so a tag that changes
        // nothing fails. The cases show that a missing mode clears the flag while an empty mode
        // sets it.
        h.Engine().writeBacklog = c.expected ? 0 : 1;
        RunTag(h, "writebacklog", c.params);
        EXPECT_EQ(h.Engine().writeBacklog, c.expected) << c.params.size();
    }
}

TEST(BacklogTags, BacklogLayerFlagsAndName) {
    struct Case {
        const char* name;
        std::string value;
        int expected;
    };
    // Any non-zero value reads as 1 and an empty value as 0, unlike writebacklog's empty mode.
    const std::vector<Case> cases = {{"write", "", 0},       {"write", "0", 0},       {"write", "1", 1},
                                     {"includefont", "", 0}, {"includefont", "0", 0}, {"includefont", "2", 1}};
    EngineHarness h(Options(false));
    InstallBacklog(h);
    for (const Case& c : cases) {
        RunTag(h, "backloglayer", {{c.name, c.value}});
        const int got = std::string(c.name) == "write" ? h.Engine().writeBacklog : h.Engine().backlogIncludesStyle;
        EXPECT_EQ(got, c.expected) << c.name << "=" << c.value;
    }
    RunTag(h, "backloglayer", {{"id", "log"}});
    EXPECT_EQ(h.Engine().backlogMessageLayer, "log");
}

TEST(BacklogTags, BindAddsTheLayerOnlyWithPagesAndUnbindReleasesEntries) {
    EngineHarness h(Options());
    BootWaiting(h);
    auto root = h.Engine().stage->GetRootLayer();
    RunTag(h, "backloglayer", {{"bind", "1"}});
    // With no pages recorded, bind adds no layer.
    EXPECT_EQ(root->FindChild("backlog"), nullptr);
    Record(BacklogOf(h), 2);
    RunTag(h, "backloglayer", {{"bind", "1"}, {"get_displayed_page_min", "t.min"}, {"get_displayed_page_max", "t.max"}});
    EXPECT_NE(root->FindChild("backlog"), nullptr);
    // The displayed range stays -1 until a flip and a frame have laid the pages out.
    EXPECT_EQ(h.Num("t.min"), -1);
    RunTag(h, "flip", {});
    h.Frame();
    RunTag(h, "backloglayer", {{"get_displayed_page_min", "t.min"}, {"get_displayed_page_max", "t.max"},
                            {"get_scroll_max", "t.scroll"}});
    EXPECT_EQ(h.Num("t.min"), 0);
    EXPECT_EQ(h.Num("t.max"), 1);
    EXPECT_GT(h.Num("t.scroll"), 0);
    // After layout the second page has an entry; unbinding below must release every one of them.
    EXPECT_NE(BacklogOf(h).pages[1].entry, nullptr);
    RunTag(h, "backloglayer", {{"bind", "0"}, {"get_displayed_page_min", "t.min"}});
    EXPECT_EQ(root->FindChild("backlog"), nullptr);
    EXPECT_EQ(h.Num("t.min"), -1);
    for (const CBackLog::CPage& p : BacklogOf(h).pages) EXPECT_EQ(p.entry, nullptr);
    EXPECT_TRUE(h.Errors().empty());
}

// A load replays the records of every layer: those of the scrolling layer
// must go with it, or each later load reports a layer that is not there.
TEST(BacklogTags, UnbindingDropsTheLayersRecords) {
    EngineHarness h(Options());
    InstallBacklog(h);
    h.WriteScript("main.iet", "[probe.wait time=100000000]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    Record(BacklogOf(h), 2);
    RunTag(h, "backloglayer", {{"bind", "1"}});
    // Moving the layer gives it a layer record in the save data, which unbinding must remove.
    RunTag(h, "lyprop", {{"id", "backlog"}, {"top", "-120"}});
    EXPECT_EQ(h.Engine().saveData->LayerRecords().count("backlog"), 1u);
    RunTag(h, "backloglayer", {{"bind", "0"}});
    EXPECT_EQ(h.Engine().saveData->LayerRecords().count("backlog"), 0u);
    EXPECT_TRUE(h.Errors().empty());
}

TEST(BacklogTags, ClearAndQueries) {
    EngineHarness h(Options());
    CBackLog& log = BootWaiting(h);
    Record(log, 5);
    RunTag(h, "backloglayer", {{"get_page_size", "t.size"}, {"page", "0"}, {"get_page_annotation", "t.note"},
                            {"get_page_offset", "t.offset"}});
    EXPECT_EQ(h.Num("t.size"), 5);
    EXPECT_EQ(h.Var("t.note"), "note 0");
    EXPECT_EQ(h.Num("t.offset"), 0);
    // -1 and 5 lie outside the five pages and leave the variable alone, while x9 is read as page
    // 0.
    for (const char* page : {"-1", "5", "x9"}) {
        h.Engine().variables->SetString("t.other", "unset");
        RunTag(h, "backloglayer", {{"page", page}, {"get_page_annotation", "t.other"}});
        EXPECT_EQ(h.Var("t.other"), page == std::string("x9") ? "note 0" : "unset") << page;
    }
    // With a range open, clear keeps the pages; closed, it empties them.
    RunTag(h, "backloglayer", {{"bind", "1"}});
    RunTag(h, "flip", {});
    h.Frame();
    // The range is open here, so clear keeps all five pages.
    RunTag(h, "backloglayer", {{"clear", ""}, {"get_page_size", "t.size"}});
    EXPECT_EQ(h.Num("t.size"), 5);
    RunTag(h, "backloglayer", {{"bind", "0"}});
    // Once unbound, clear=0 empties the backlog.
    RunTag(h, "backloglayer", {{"clear", "0"}, {"get_page_size", "t.size"}});
    EXPECT_EQ(h.Num("t.size"), 0);
}

TEST(BacklogTags, RpRecordsPagesThatTheBuiltInsRead) {
    EngineHarness h(Options());
    InstallBacklog(h);
    // writebacklog without mode turns recording off, so よまれない never becomes a page, and the final
    // empty rp adds none, leaving two pages.
    h.WriteScript("main.iet",
                  "[var name=s.backlog.annotation data=\"第一章\"]\n"
                  "ひとつめ[rp]\n"
                  "[writebacklog]\nよまれない[rp]\n[writebacklog mode=1]\n"
                  "[font size=30]ふたつめ[/font][rp]\n"
                  "[rp]\n"
                  "[var name=t.size system=get_backlog_size]\n"
                  "[backloglayer page=1 get_page_annotation=t.note]\n");
    ASSERT_FALSE(h.Boot());
    h.RunToEnd();
    CBackLog& log = BacklogOf(h);
    ASSERT_EQ(log.GetPageCount(), 2u);
    EXPECT_EQ(h.Num("t.size"), 2);
    EXPECT_EQ(h.Var("t.note"), "第一章");
    std::vector<std::string> names;
    for (const CScriptBlock& b : log.blockLists[1]) names.push_back(b.name);
    // The second page keeps its font tags around the text, and its print block carries the
    // annotation taken from s.backlog.annotation.
    EXPECT_EQ(names, (std::vector<std::string>{"font", "print", "/font"}));
    EXPECT_EQ(log.blockLists[1][1].GetParam("annotation"), "第一章");
    // A page with a vertical extent shows that it was laid out.
    EXPECT_LT(log.pages[0].y0, log.pages[0].y1);
}

TEST(BacklogTags, TheBacklogGoesWithASaveSlot) {
    EngineHarness h(Options(true, true));
    InstallBacklog(h);
    h.WriteScript("main.iet",
                  "[scetween mode=add type=backlog_down_in param=alpha diff=-255 time=300]\n"
                  "いち[rp]\nに[rp]\n[save file=slot.dat]\nさん[rp]\n[probe.state state=3]\n");
    ASSERT_FALSE(h.Boot());
    h.Frames(5);
    CBackLog& log = BacklogOf(h);
    ASSERT_EQ(log.GetPageCount(), 3u);
    // The scetween entry for backlog_down_in is held by the backlog.
    ASSERT_EQ(log.downIn.size(), 1u);
    log.marginTop = 9;
    // The slot was saved after two pages, so the load must drop the third.
    h.Engine().ExecuteTag(false, BlockOf("load", {{"file", "slot.dat"}}));
    ASSERT_EQ(log.GetPageCount(), 2u);
    EXPECT_EQ(log.blockLists[1][0].GetParam("data"), "に");
    // The down-in tween survives the load, unlike the margin set above.
    EXPECT_EQ(log.downIn.size(), 1u);
    EXPECT_EQ(log.marginTop, 0.0f);  // a load starts a new backlog
    RunTag(h, "var", {{"name", "t.size"}, {"system", "get_backlog_size"}});
    EXPECT_EQ(h.Num("t.size"), 2);
    EXPECT_TRUE(h.Errors().empty());
}

TEST(BacklogTags, APageViewLooksAsTheMessageWindowDidBeforeItsRp) {
    EngineHarness h(Options());
    InstallBacklog(h);
    h.WriteScript("main.iet",
                  "[font left=40 top=60 width=700 height=400 size=28 rubysize=12]\n"
                  "まえのページ[rp]\n"
                  "あいう[ruby text=かんじ]漢字[/ruby]と[font color=0xff6633 size=36]色[/font]の文。[rt]\n"
                  "[font color=0x66ccff]二行目の[ruby text=よみ]読[/ruby]み[/font][probe.wait time=100000000]\n");
    ASSERT_FALSE(h.Boot());
    h.Frames(3);
    TempDir out;
    // Draws the stage, snapshots it and writes the snapshot as a PNG in the temporary folder.
    auto capture = [&](const std::string& name) {
        h.RealStage().DrawFrame();
        h.RealStage().TakeSnapshot();
        WritePngFile(out.Path() + "/" + name, h.RealStage().GetSnapshot());
    };
    // The window is captured before rp, which then records this page as the newest of two.
    capture("window.png");
    h.Engine().ExecuteTag(false, CScriptBlock("rp"));
    CBackLog& log = BacklogOf(h);
    ASSERT_EQ(log.GetPageCount(), 2u);
    IMessageText* view = h.Engine().stage->FindMessageLayer("backlog");
    ASSERT_NE(view, nullptr);
    // OpenPageView shows that page in the backlog message layer; the test expects false from it.
    ASSERT_FALSE(log.OpenPageView(*view));
    h.Frame();
    capture("pageview.png");
    log.ClosePageView();
    h.Frame();
    capture("empty.png");
    EXPECT_TRUE(h.Errors().empty());
    // Only the pixel comparisons need ImageMagick's compare; the checks above run without it.
    if (!HaveProgram("compare")) GTEST_SKIP() << "ImageMagick is not installed";
    auto differing = [&](const std::string& a, const std::string& b) {
        std::string result;
        // compare -metric AE prints the count of differing pixels on standard error, merged here,
        // so identical pictures give 0.
        RunCommand("compare -metric AE " + ShellQuote(out.Path() + "/" + a) + " " + ShellQuote(out.Path() + "/" + b) +
                       " null: 2>&1",
                   &result);
        return result;
    };
    EXPECT_EQ(differing("window.png", "pageview.png"), "0");
    // The closed view must differ, which shows the captures are not all one picture.
    EXPECT_NE(differing("window.png", "empty.png"), "0");
}

/*
 * Tests the font tags, which keep a stack of styles for each message layer in styleStacks and set
 * the text layer's style from its top. The FontTags fixture adds a [snap] tag that saves the
 * current text style and the current layer's stack size, so a script can sample both at chosen
 * points. Run writes main.iet, boots and runs it to the end, and RecordedNames shows which tags
 * layer "" kept for replay. The last tests replay a page onto saved stacks and check the default
 * face in each text encoding.
 */
#include <gtest/gtest.h>

#include "foundation/babel.h"
#include "support/engine_harness.h"
#include "support/test_util.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

// Logged, but not counted as an error, when /font finds no style above the base to return to.
const char kNotice[] = "対になるfontタグが見つかりません。";

// A harness whose scripts can take snapshots of the current layer's style
// and of its style stack ([snap]).
class FontTags : public ::testing::Test {
protected:
    explicit FontTags(HarnessOptions options = {}) : h(options) {
        // Registered before Run boots, so every test's scripts can use [snap]; styles[i] and
        // stackSizes[i] come from the same snap.
        h.Engine().tagTable["snap"] = [this](CScriptBlock&, bool) {
            styles.push_back(h.Text().GetTextStyle());
            stackSizes.push_back(Stack().size());
        };
    }
    // Looked up by the current messageLayer on each call, so it follows layer changes made during
    // a run.
    std::deque<CFontProperty>& Stack() { return h.Engine().styleStacks[h.Engine().messageLayer]; }
    void Run(const std::string& script) {
        h.WriteScript("main.iet", script);
        ASSERT_FALSE(h.Boot());
        // A failing ASSERT here returns from Run only; the test goes on to its own checks.
        ASSERT_GE(h.RunToEnd(), 0);
    }
    std::vector<std::string> RecordedNames() {
        std::vector<std::string> names;
        for (const CScriptBlock& block : h.SaveData().PageRecord("")) names.push_back(block.name);
        return names;
    }

    EngineHarness h;
    std::vector<CTextProperty> styles;
    std::vector<std::size_t> stackSizes;
};

}  // namespace

TEST_F(FontTags, BootGivesTheDefaultAndBacklogLayersOneDefaultStyle) {
    Run("[fontdefault size=30][font size=40]\n");
    // Boot(true) discards what the run set: the fontdefault size 30 and the pushed size 40.
    ASSERT_FALSE(h.Engine().Boot(true));
    EXPECT_EQ(h.Engine().defaultStyle.property.size, 24);
    // After boot only the default layer "" and "backlog" have stacks, each holding one default
    // property.
    ASSERT_EQ(h.Engine().styleStacks.size(), 2u);
    for (const char* name : {"", "backlog"}) {
        ASSERT_EQ(h.Engine().styleStacks[name].size(), 1u) << name;
        EXPECT_EQ(h.Engine().styleStacks[name].front().ToText(), CFontProperty().ToText());
    }
}

TEST_F(FontTags, FontChangesTheStyleAndSlashFontReturns) {
    Run("[font color=ff0000]\n[snap]\n[/font]\n[snap]\n");
    ASSERT_EQ(styles.size(), 2u);
    EXPECT_EQ(styles[0].color, 0xFF0000u);
    EXPECT_EQ(styles[0].size, 24);  // everything else inherited
    EXPECT_EQ(styles[1].color, 0xFFFFFFu);
    // The font pushed a second entry and /font popped it; both tags are kept in the page record.
    EXPECT_EQ(stackSizes, (std::vector<std::size_t>{2, 1}));
    EXPECT_EQ(RecordedNames(), (std::vector<std::string>{"font", "/font"}));
}

TEST_F(FontTags, TwoFontsAndOneSlashFontLeaveTheFirst) {
    Run("[font size=30]\n[font size=40 color=00ff00]\n[/font]\n[snap]\n");
    EXPECT_EQ(styles[0].size, 30);
    EXPECT_EQ(styles[0].color, 0xFFFFFFu);
    EXPECT_EQ(stackSizes[0], 2u);
}

TEST_F(FontTags, StackZeroReplacesTheTop) {
    // stack=0 overwrote the size-30 entry with size 40, so the stack still has two entries.
    Run("[font size=30]\n[font size=40 stack=0]\n[snap]\n[/font]\n[snap]\n");
    EXPECT_EQ(styles[0].size, 40);
    EXPECT_EQ(stackSizes[0], 2u);
    EXPECT_EQ(styles[1].size, 24);  // below the replaced top, not the style before it
}

TEST_F(FontTags, AnyOtherStackValuePushes) {
    // Only the exact text "0" replaces; "1", "00" and an empty value each push, so the base plus
    // three gives four.
    Run("[font size=30 stack=1]\n[font size=40 stack=00]\n[font size=50 stack=]\n[snap]\n");
    EXPECT_EQ(stackSizes[0], 4u);
}

TEST_F(FontTags, StackZeroAfterFontInitReplacesTheBase) {
    // fontinit leaves only the base, and stack=0 then overwrites the base itself, so /font finds
    // nothing to pop and size 30 stays.
    Run("[fontinit]\n[font size=30 stack=0]\n[/font]\n[snap]\n");
    EXPECT_EQ(styles[0].size, 30);
    EXPECT_EQ(stackSizes[0], 1u);
    EXPECT_TRUE(h.Logged(kNotice));
    EXPECT_TRUE(h.Errors().empty());
    // The /font that found nothing to pop is left out of the page record.
    EXPECT_EQ(RecordedNames(), (std::vector<std::string>{"fontinit", "font"}));
}

TEST_F(FontTags, FontDefaultCountsFromTheNextFontInit) {
    // fontdefault changes nothing at once: the snap before fontinit still shows 24. fontinit then
    // rebuilds the base from the new default (size 30, face msg) and drops the pushed color.
    Run("[fontdefault size=30 face=msg]\n[snap]\n[font color=123456]\n[fontinit]\n[snap]\n");
    EXPECT_EQ(styles[0].size, 24);
    EXPECT_EQ(styles[1].size, 30);
    EXPECT_EQ(styles[1].face, "msg");
    EXPECT_EQ(styles[1].color, 0xFFFFFFu);
    EXPECT_EQ(stackSizes[1], 1u);
    EXPECT_EQ(Stack().front().property.size, 30);
    EXPECT_EQ(RecordedNames(), (std::vector<std::string>{"font", "fontinit"}));  // fontdefault is not recorded
}

TEST_F(FontTags, SlashFontAtTheBaseChangesNothing) {
    Run("[font size=30 stack=0]\n[/font]\n[snap]\n[/font]\n[snap]\n");
    EXPECT_EQ(styles[0].size, 30);
    EXPECT_EQ(styles[1].size, 30);
    // Both /font tags hit the base: each logs the notice, the stack stays at one and neither is
    // recorded.
    EXPECT_EQ(stackSizes, (std::vector<std::size_t>{1, 1}));
    EXPECT_EQ(RecordedNames(), (std::vector<std::string>{"font"}));
    std::size_t notices = 0;
    for (const std::string& line : h.Log()) notices += line.find(kNotice) != std::string::npos;
    EXPECT_EQ(notices, 2u);
}

TEST_F(FontTags, AFontWithoutParametersPushesACopy) {
    Run("[font color=abcdef]\n[font]\n[snap]\n[/font]\n[snap]\n");
    EXPECT_EQ(stackSizes, (std::vector<std::size_t>{3, 2}));
    // The copy has the same style as the entry it was pushed from.
    EXPECT_EQ(CFontProperty(styles[0]).ToText(), CFontProperty(styles[1]).ToText());
}

TEST_F(FontTags, EachMessageLayerHasItsOwnStack) {
    // Switches the engine's message layer and the stage's selected layer together.
    h.Engine().tagTable["probe.layer"] = [this](CScriptBlock& block, bool) {
        h.Engine().messageLayer = block.GetParam("name");
        h.Stage().Select(block.GetParam("name"));
    };
    Run("[font size=30]\n[probe.layer name=other]\n[/font]\n[font size=40]\n[snap]\n[probe.layer name=]\n[snap]\n");
    EXPECT_TRUE(h.Logged(kNotice));  // "other" had no stack: nothing to return to
    EXPECT_EQ(styles[0].size, 40);
    // The first font on "other" leaves its stack at one entry, apart from layer "", which still
    // has two.
    EXPECT_EQ(stackSizes[0], 1u);
    EXPECT_EQ(styles[1].size, 30);
    EXPECT_EQ(stackSizes[1], 2u);
    // Only the font on "other" was recorded there; the failing /font was not.
    EXPECT_EQ(h.SaveData().PageRecord("other").size(), 1u);
}

TEST_F(FontTags, ReplayingThePageRebuildsStackAndStyle) {
    // The page starts with one pushed style; its record then holds the tags.
    h.Engine().tagTable["probe.pagestart"] = [this](CScriptBlock&, bool) {
        // Saves the stacks as they stand here, with the size-20 style pushed, and empties the page
        // record so it holds only the tags that follow.
        h.SaveData().FontStackRecords() = h.Engine().styleStacks;
        h.SaveData().PageRecord("").clear();
    };
    Run("[font size=20]\n[probe.pagestart]\n[font color=ff0000]\n[font size=36 stack=0]\n[/font]\n"
        "[font face=msg style=bold,shadow]\n[/font]\n[/font]\n[font kerning=2]\n[fontinit]\n[font xscale=50]\n");
    const std::string stack = [&] {
        std::string text;
        for (const CFontProperty& p : Stack()) text += p.ToText() + "\n";
        return text;
    }();
    const std::string style = CFontProperty(h.Text().GetTextStyle()).ToText();
    const std::vector<CScriptBlock> page = h.SaveData().PageRecord("");
    EXPECT_EQ(page.size(), 9u);  // the failing /font is not recorded

    // A load: the stacks from the page's start, each layer's style from its
    // top, then the page's blocks replayed.
    CQuenlow& engine = h.Engine();
    engine.styleStacks = h.SaveData().FontStackRecords();
    h.Text().SetTextStyle(CTextProperty());
    // The style is reset, then set from the top of layer "" as restored from the page's start.
    h.Text().SetTextStyle(engine.styleStacks[""].back().property);
    EXPECT_EQ(engine.styleStacks[""].size(), 2u);
    // Each block runs as a replay, which must rebuild the same stack and style as the live run.
    for (const CScriptBlock& block : page) engine.ExecuteTag(true, block);
    std::string rebuilt;
    for (const CFontProperty& p : Stack()) rebuilt += p.ToText() + "\n";
    EXPECT_EQ(rebuilt, stack);
    EXPECT_EQ(CFontProperty(h.Text().GetTextStyle()).ToText(), style);
    EXPECT_EQ(h.SaveData().PageRecord("").size(), page.size());  // replays record nothing
}

TEST(FontTagsEncoding, TheDefaultFaceIsInTheGamesEncoding) {
    const std::string utf8 = "\xEF\xBC\xAD\xEF\xBC\xB3 \xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF";
    for (int encoding : {0, 1, 2}) {
        HarnessOptions options;
        options.encoding = encoding;
        EngineHarness h(options);
        h.WriteScript("main.iet", "[font size=30]\n[fontinit]\n");
        ASSERT_FALSE(h.Boot());
        ASSERT_GE(h.RunToEnd(), 0);
        // For encodings 0, 1 and 2 the face after fontinit, and the default style's ruby face,
        // must equal the fixed UTF-8 name converted into that encoding.
        EXPECT_EQ(h.Text().GetTextStyle().face, babel::Utf8ToMode(utf8, encoding)) << encoding;
        EXPECT_EQ(h.Engine().defaultStyle.property.rubyface, babel::Utf8ToMode(utf8, encoding)) << encoding;
    }
}

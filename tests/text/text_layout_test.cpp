/*
 * Checks line breaking in AddText and AddBlock over the box font, where body characters are 20 px,
 * ASCII is 10 px and each block is 30 px high, so every expectation is in whole pixels. A table
 * covers wrapping, page filling, hanging and pulled-down closers and carried openers. Separate
 * tests cover the character counter, bracket indents, join sets and run limits, truncated
 * characters, the default no-break sets, ruby placement, alignment and the geometry of a new
 * layer. LinesOf renders the resulting lines for comparison.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/babel.h"
#include "text/font_test_support.h"
#include "text/text_layer_support.h"

using namespace quenlow;
using test::BoxLayer;
using test::LinesOf;

namespace {

// One row of the edge-case table: the layer size and hung flag, the text, the expected LinesOf
// picture, AddText's result and, for a negative result, the byte offset expected in rest.
struct LayoutCase {
    const char* name;
    float width, height;
    bool hung;
    const char* text;
    const char* lines;      // LinesOf after AddText
    std::int32_t result;    // AddText's result
    std::size_t rest;       // with -1 / -2: the byte offset handed back
};

// Box font: body characters 20 px (ASCII 10 px), block height 30 (ruby row
// 10 + body 20).
const LayoutCase kCases[] = {
    {"exact fit stays", 60, 300, true, "あいう", "あ|い|う", 3, 0},
    {"one pixel over wraps", 59, 300, true, "あいう", "あ|い/う", 3, 0},
    {"letters make words", 300, 300, true, "Hello, world", "Hello|,| |world", 12, 0},
    {"digits stand alone", 300, 300, true, "ABC123", "ABC|1|2|3", 6, 0},
    {"height reached fits", 60, 60, true, "あいうえおか", "あ|い|う/え|お|か", 6, 0},
    {"one line more is full", 60, 60, true, "あいうえおかき", "あ|い|う/え|お|か", -2, 18},
    {"one pixel short of the second line", 60, 59, true, "あいうえ", "あ|い|う", -2, 9},
    {"full stop hangs", 60, 300, true, "あいう。", "あ|い|う|。/", 4, 0},
    {"full stop pulls a block down", 60, 300, false, "あいう。", "あ|い/う|。", 4, 0},
    {"two closers pull two blocks down", 60, 300, false, "あい」。", "あ/い|」|。", 4, 0},
    {"an opener left at the line's end goes down too", 80, 300, false, "いう（あ）", "い|う/（|あ|）", 5, 0},
    {"an opener left at the end goes down after a hung closer", 80, 300, true, "いう（あ）。", "い|う/（|あ|）|。", 6, 0},
    {"openers left at the end go down together", 80, 300, false, "い「（あ）", "い/「|（|あ|）", 5, 0},
    {"opening bracket goes down with the next block", 60, 300, true, "あい「う", "あ|い/「|う", 4, 0},
    {"a line keeps its last block", 20, 300, true, "「あ", "「/あ", 2, 0},
    {"line feed: no hanging after it", 60, 300, true, "あいう\n。", "あ|い|う/。", 4, 0},
    {"block wider than the layer", 25, 300, true, "aaaaa", "", -1, 0},
    {"carry back when the page is full", 60, 30, true, "あい「う", "あ|い|「", -2, 9},
    {"pull-down refused when the page is full", 60, 30, false, "あいう。", "あ|い|う", -2, 9},
};

}  // namespace

TEST(TextLayout, EdgeCases) {
    test::TextModeScope mode(TEXT_MODE_UTF8);
    for (const LayoutCase& c : kCases) {
        SCOPED_TRACE(c.name);
        auto layer = BoxLayer(c.width, c.height);
        layer->property.hung = c.hung;
        // 12345 is a sentinel: when the result is negative, rest must have been overwritten with
        // the case's offset.
        std::size_t rest = 12345;
        // Each kana is 3 bytes in UTF-8. Rest 18 hands back the seventh character after six filled
        // the two 30 px lines of a 60 px page, and rest 9 hands back the fourth. Width 59 fits
        // only two 20 px blocks, height 59 fits only one line, and "aaaaa" is one 50 px word in a
        // 25 px layer, giving -1.
        EXPECT_EQ(layer->AddText(c.text, &rest), c.result);
        if (c.result < 0) {
            EXPECT_EQ(rest, c.rest);
        }
        EXPECT_EQ(LinesOf(*layer, c.text), c.lines);
    }
}

TEST(TextLayout, FailedBlocksPutTheCounterBack) {
    test::TextModeScope mode(TEXT_MODE_UTF8);
    auto layer = BoxLayer(60, 30);
    // An empty text adds nothing and returns the counter, 0.
    EXPECT_EQ(layer->AddText("", nullptr), 0);
    // The result is the character counter after the call, as AddBlock("う") returning 3 below
    // shows.
    EXPECT_EQ(layer->AddText("あい", nullptr), 2);
    // うえおか is one 80 px block in a 60 px layer, so the result is -1 and the counter stays at 2.
    EXPECT_EQ(layer->AddBlock("うえおか", ""), -1);
    EXPECT_EQ(layer->GetCharCounter(), 2);
    EXPECT_EQ(layer->AddBlock("う", ""), 3);
    // The single 30 px line of this page already holds three 20 px blocks, so え gives -2 and the
    // counter stays at 3.
    EXPECT_EQ(layer->AddBlock("え", ""), -2);
    EXPECT_EQ(layer->GetCharCounter(), 3);
    // Two body characters with a three-character reading make five.
    auto ruby = BoxLayer(300, 300);
    EXPECT_EQ(ruby->AddBlock("漢字", "かんじ"), 5);
    // A line feed first: a new line and no block, whatever follows.
    EXPECT_EQ(ruby->AddBlock("\nあ", ""), 5);
    EXPECT_EQ(ruby->lines.size(), 2u);
    EXPECT_TRUE(ruby->lines[1]->blocks.empty());
}

TEST(TextLayout, BracketIndents) {
    test::TextModeScope mode(TEXT_MODE_UTF8);
    struct Case {
        const char* name;
        float width;
        std::int32_t limit;
        bool nesting;
        const char* text;
        const char* lines;
    };
    const Case cases[] = {
        {"lines start after the bracket until it closes", 60, 0, false, "「あいうえおか」きくけ",
         "「|あ|い/_|う|え/_|お|か|」/_|き|く/け"},
        {"limit: the line holds too much already", 60, 1, false, "あ「いうえお", "あ|「|い/う|え|お"},
        {"limit reached exactly", 60, 2, false, "あ「いうえおか", "あ|「|い/_|う/_|え/_|お/_|か"},
        {"a bracket goes down with the next block", 60, 0, false, "「あ「いうえおかき",
         "「|あ/_|「|い/_|う|え/_|お|か/_|き"},
        {"a second bracket without nesting", 100, 0, false, "「あ「いうえおか", "「|あ|「|い|う/_|え|お|か"},
        {"a second bracket nests", 100, 0, true, "「あ「いうえおか", "「|あ|「|い|う/_|え|お/_|か"},
        {"an indent too deep for the next block ends", 60, 0, false, "あ「いabcd", "あ|「|い/abcd"},
        {"a carry never leaves only the spacer", 60, 0, false, "「あい「abcd", "「|あ|い/_|「/_|abcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A height of 3000 keeps the page from filling, so only width and indents decide the
        // breaks. Three blocks fit in 60 px, and the "_" spacer of an indented line takes 20 px of
        // them.
        auto layer = BoxLayer(c.width, 3000);
        // Arguments are the bracket pairs, the limit and whether a bracket inside an open one
        // indents further. Where the bracket follows あ, limit 1 keeps no indent while limit 2
        // indents every later line.
        layer->SetIndentPairs({{"「", "」"}}, c.limit, c.nesting);
        EXPECT_GE(layer->AddText(c.text, nullptr), 0);
        EXPECT_EQ(LinesOf(*layer, c.text), c.lines);
    }
}

TEST(TextLayout, LinesWithoutHeightStillEnd) {
    // Negative spacing makes every line 0 px high or less: the page never
    // fills, and a bracket carried over and over must not loop.
    test::TextModeScope mode(TEXT_MODE_UTF8);
    auto layer = BoxLayer(60, 100);
    layer->property.spacebottom = -40;
    layer->SetIndentPairs({{"「", "」"}}, 0, false);
    const std::string text = "「あい「abcdかきく";
    // 11 counts every character: 「, あ, い, 「, the four letters and か, き, く.
    EXPECT_EQ(layer->AddText(text.c_str(), nullptr), 11);
    EXPECT_EQ(LinesOf(*layer, text), "「|あ|い/_|「/_|abcd/_|か|き/_|く");
}

TEST(TextLayout, JoinSetsAndLongRuns) {
    test::TextModeScope mode(TEXT_MODE_UTF8);
    auto layer = BoxLayer(100000, 300);
    layer->SetJoinChars({"a", "b"});
    // a and b are in the join set, so "ab" is one block, while c stands alone.
    EXPECT_EQ(layer->AddText("abc", nullptr), 3);
    EXPECT_EQ(LinesOf(*layer, "abc"), "ab|c");

    layer = BoxLayer(100000, 300);
    layer->SetJoinChars({"―", "…"});
    EXPECT_EQ(layer->AddText("あ――…い", nullptr), 5);
    // A run of join characters, here ―, ― and …, forms one block between the kana.
    EXPECT_EQ(LinesOf(*layer, "あ――…い"), "あ|――…|い");

    // Runs longer than 1023 bytes are cut at character boundaries.
    layer = BoxLayer(1000000, 300);
    layer->SetJoinChars({"あ"});
    std::string kana;
    for (int i = 0; i < 700; ++i) kana += "あ";
    EXPECT_EQ(layer->AddText(kana.c_str(), nullptr), 700);
    // 700 kana of 3 bytes make 2100 bytes, and 1023 bytes hold exactly 341 of them, giving blocks
    // of 341, 341 and 18 characters.
    ASSERT_EQ(layer->lines[0]->blocks.size(), 3u);
    EXPECT_EQ(layer->lines[0]->blocks[0]->chars.size(), 341u);
    EXPECT_EQ(layer->lines[0]->blocks[1]->chars.size(), 341u);
    layer = BoxLayer(1000000, 300);
    const std::string letters(2100, 'x');
    EXPECT_EQ(layer->AddText(letters.c_str(), nullptr), 2100);
    ASSERT_EQ(layer->lines[0]->blocks.size(), 3u);
    // One-byte letters split into 1023, 1023 and 54.
    EXPECT_EQ(layer->lines[0]->blocks[0]->chars.size(), 1023u);
}

TEST(TextLayout, TextEndsInsideACharacter) {
    // A lead byte whose following bytes would cross the NUL is one character
    // of the bytes present.
    for (int mode : {TEXT_MODE_SJIS, TEXT_MODE_UTF8}) {
        test::TextModeScope scope(mode);
        auto layer = BoxLayer(1000, 300);
        // The z bytes past the NUL are outside the text, so the result counts only a and the
        // cut-off character, each a block of its own.
        const char text[] = {'a', static_cast<char>(mode == TEXT_MODE_SJIS ? 0x82 : 0xF8), '\0', 'z', 'z', 'z', 'z'};
        EXPECT_EQ(layer->AddText(text, nullptr), 2) << mode;
        ASSERT_EQ(layer->lines[0]->blocks.size(), 2u);
    }
}

TEST(TextLayout, DefaultKinsokuOfEveryEncoding) {
    const std::string full = "。", open = "「";
    for (int mode : {TEXT_MODE_SJIS, TEXT_MODE_EUC, TEXT_MODE_UTF8}) {
        SCOPED_TRACE(mode);
        // The UTF-8 samples are converted into each mode's own bytes, so every encoding's default
        // sets are looked up in its own spelling.
        const std::string stop = mode == TEXT_MODE_UTF8 ? full : babel::Utf8ToMode(full, mode);
        const std::string bracket = mode == TEXT_MODE_UTF8 ? open : babel::Utf8ToMode(open, mode);
        EXPECT_EQ(CTextLayer::DefaultNoBreakBefore(mode).count(stop), 1u);
        EXPECT_EQ(CTextLayer::DefaultNoBreakAfter(mode).count(bracket), 1u);
        EXPECT_EQ(CTextLayer::DefaultNoBreakBefore(mode).count(")"), 1u);
        // Each of the three encodings has 26 no-break-before and 10 no-break-after entries.
        EXPECT_EQ(CTextLayer::DefaultNoBreakBefore(mode).size(), 26u);
        EXPECT_EQ(CTextLayer::DefaultNoBreakAfter(mode).size(), 10u);
    }
}

TEST(TextLayout, RubyWiderThanItsBase) {
    test::TextModeScope mode(TEXT_MODE_UTF8);
    auto layer = BoxLayer(300, 300);
    layer->AddBlock("字", "あいう");  // ruby 3 x 10 px over 20 px
    const auto& block = *layer->lines[0]->blocks[0];
    // Three 10 px ruby characters make 30 px, which is wider than the 20 px body. The block
    // therefore takes 30 px and centres the body at (30 - 20) / 2 = 5, and the third ruby
    // character sits at 20.
    EXPECT_EQ(block.width, 30);
    EXPECT_EQ(block.chars[0]->x, 5);
    EXPECT_EQ(block.rubyChars[2]->x, 20);
    // The 10 px ruby row, with no spacing, sits above the body, so the body y is 10 and the ruby y
    // is 0.
    EXPECT_EQ(block.chars[0]->y, 10);
    EXPECT_EQ(block.rubyChars[0]->y, 0);
    // A narrower ruby spreads with equal gaps.
    layer->AddBlock("漢字", "か");  // 10 px over 40 px: gap 15
    EXPECT_EQ(layer->lines[0]->blocks[1]->rubyChars[0]->x, 15);
}

TEST(TextLayout, AlignmentAndEqualize) {
    test::TextModeScope mode(TEXT_MODE_UTF8);
    struct Case {
        std::int32_t align;
        float x0, x2;
    };
    // Three 20 px blocks take 60 px of a 100 px line. Align 1 shifts them by 20 and align 2 by 40,
    // while align 3 spreads the 40 px left over into two 20 px gaps, putting block 2 at 80.
    for (const Case& c : {Case{0, 0, 40}, Case{1, 20, 60}, Case{2, 40, 80}, Case{3, 0, 80}}) {
        auto layer = BoxLayer(100, 300);
        layer->property.align = c.align;
        layer->AddText("あいう", nullptr);
        layer->LayoutLines();
        EXPECT_EQ(layer->lines[0]->blocks[0]->x, c.x0) << c.align;
        EXPECT_EQ(layer->lines[0]->blocks[2]->x, c.x2) << c.align;
    }
    // Equalize with one block is left-aligned.
    auto layer = BoxLayer(100, 300);
    layer->property.align = 3;
    layer->AddText("あ", nullptr);
    layer->LayoutLines();
    EXPECT_EQ(layer->lines[0]->blocks[0]->x, 0);
}

TEST(TextLayout, GeometryOfANewLayer) {
    test::TextModeScope mode(TEXT_MODE_UTF8);
    auto layer = BoxLayer(100, 300);
    EXPECT_EQ(layer->lines.size(), 1u);
    // A new layer already has one empty line but no width or height.
    EXPECT_EQ(layer->GetTextWidth(), 0);
    EXPECT_EQ(layer->GetTextHeight(), 0);
    layer->AddText("あい\nう", nullptr);
    // The width is that of the widest line, あい, at 40 px, not the 60 px of all the text.
    EXPECT_EQ(layer->GetTextWidth(), 40);
    layer->LayoutLines();
    // After LayoutLines, two 30 px lines give 60, and the second starts at 30.
    EXPECT_EQ(layer->GetTextHeight(), 60);
    EXPECT_EQ(layer->lines[1]->GetTop(), 30);
}

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/babel.h"
#include "foundation/strings.h"
#include "support/japanese_text.h"
#include "text/font_test_support.h"
#include "text/text_layer_support.h"

using namespace quenlow;

namespace {

struct Placed {
    std::vector<std::string> lines;   // each line's characters, joined
    std::vector<float> widths;        // each line's width
    std::string all;                  // every character in page order
    int pages = 0;
    bool ruleBroken = false;
    std::string broken;
};

// The characters of a text in a mode.
std::vector<std::string> CharsOf(const std::string& text, int mode) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        int following = 0;
        std::size_t n = 1;
        if (IsLeadByte(static_cast<unsigned char>(text[i]), &following, mode))
            while (following-- > 0 && i + n < text.size()) ++n;
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

// Feeds text to a narrow layer as `print` does: after each -2 the page is
// read out and cleared and the rest goes on from the block that failed.
Placed PlaceOnPages(const std::string& text, int mode) {
    test::TextModeScope scope(mode);
    auto layer = test::BoxLayer(200, 150);
    const std::vector<std::string> chars = CharsOf(text, mode);
    Placed placed;
    std::size_t offset = 0;
    // The characters of the text by the counter they were made with, per page.
    std::size_t pageStart = 0;
    auto readPage = [&] {
        ++placed.pages;
        std::vector<std::string> pageChars;
        for (std::string& c : CharsOf(text.substr(pageStart), mode))
            if (c != "\n") pageChars.push_back(std::move(c));
        for (const auto& line : layer->lines) {
            std::string row;
            std::vector<std::string> rowChars;
            for (const auto& b : line->blocks)
                for (const auto& c : b->chars) {
                    rowChars.push_back(pageChars.at(static_cast<std::size_t>(c->index)));
                    row += rowChars.back();
                }
            if (rowChars.empty()) continue;
            // A line may end in a no-break-after character only when it is
            // the line's only block, and begin with a no-break-before one
            // only after a line feed or when nothing could be pulled down.
            if (line->blocks.size() > 1 && (line->blocks.back()->flags & CTextLayer::FLAG_NO_BREAK_AFTER)) {
                placed.ruleBroken = true;
                placed.broken = row;
            }
            placed.lines.push_back(row);
            placed.widths.push_back(line->width);
            placed.all += row;
        }
    };
    while (offset < text.size()) {
        std::size_t rest = 0;
        const std::int32_t result = layer->AddText(text.c_str() + offset, &rest);
        if (result == -1) {
            ADD_FAILURE() << "a block wider than the layer";
            break;
        }
        if (result != -2) break;
        if (rest == 0 && layer->GetCharCounter() == 0) {
            ADD_FAILURE() << "an empty page refuses text";
            break;
        }
        readPage();
        pageStart = offset + rest;
        offset += rest;
        layer->ClearNow();
    }
    readPage();
    (void)chars;
    return placed;
}

std::string WithoutLineFeeds(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '\n') out += c;
    return out;
}

}  // namespace

TEST(TextPages, ManualPagesComeOutWholeInBothEncodings) {
    std::string utf8 = test::JapaneseText(12000);
    if (utf8.empty()) GTEST_SKIP() << "no Japanese manual pages";
    // What CP932 can hold, so that both encodings carry the same text.
    const std::string sjis = test::Iconv(utf8, "CP932", "UTF-8");
    utf8 = test::Iconv(sjis, "UTF-8", "CP932");
    // Tabs and other controls are characters of their own; keep it simple.
    std::string cleanUtf8;
    for (char c : utf8)
        if (c == '\n' || static_cast<unsigned char>(c) >= 0x20) cleanUtf8 += c;
    const std::string cleanSjis = test::Iconv(cleanUtf8, "CP932", "UTF-8");

    const Placed a = PlaceOnPages(cleanUtf8, TEXT_MODE_UTF8);
    const Placed b = PlaceOnPages(cleanSjis, TEXT_MODE_SJIS);
    EXPECT_GT(a.pages, 10);
    EXPECT_EQ(a.all, WithoutLineFeeds(cleanUtf8));
    EXPECT_EQ(b.all, WithoutLineFeeds(cleanSjis));
    EXPECT_FALSE(a.ruleBroken) << a.broken;
    EXPECT_FALSE(b.ruleBroken);
    EXPECT_EQ(a.pages, b.pages);
    EXPECT_EQ(a.widths, b.widths);
    ASSERT_EQ(a.lines.size(), b.lines.size());
    for (std::size_t i = 0; i < a.lines.size(); ++i)
        ASSERT_EQ(a.lines[i], test::Iconv(b.lines[i], "UTF-8", "CP932")) << i;
}

#include <gtest/gtest.h>

#include "foundation/babel.h"

using namespace quenlow::babel;

TEST(Utf8ToWide, ValidText) {
    EXPECT_EQ(Utf8ToWide(""), u"");
    EXPECT_EQ(Utf8ToWide("a\xC3\xA9\xE3\x81\x82"), u"a\u00E9\u3042");
    EXPECT_EQ(Utf8ToWide("\xF0\x9F\x98\x80"), std::u16string({0xD83D, 0xDE00}));
    EXPECT_EQ(Utf8ToWide(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(Utf8ToWide, MalformedInputBecomesQuestionMarks) {
    struct {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"\x80", u"?"},                       // stray continuation byte
        {"\xC0\xAF", u"?"},                   // overlong '/'
        {"\xC0\x80", u"?"},                   // overlong NUL
        {"\xE0\x80\xAF", u"?"},               // overlong '/' in three bytes
        {"\xED\xA0\x80", u"?"},               // encoded surrogate
        {"\xF4\x90\x80\x80", u"?"},           // above U+10FFFF
        {"\xFE", u"?"},
        {"\xC3" "A", u"?A"},                  // a lead byte does not swallow the next character
        {"\xE3\x81", u"??"},                  // incomplete at the end: one per byte
        {"\xE3\x81" "Z", u"?Z"},
    };
    for (auto& c : cases) EXPECT_EQ(Utf8ToWide(c.in), c.out) << c.in.size();
}

TEST(WideToUtf8, PairsAndLoneSurrogates) {
    EXPECT_EQ(WideToUtf8(std::u16string({0xD83D, 0xDE00})), "\xF0\x9F\x98\x80");
    EXPECT_EQ(WideToUtf8(u"\u3042"), "\xE3\x81\x82");
    EXPECT_EQ(WideToUtf8(std::u16string({0xD83D})), "?");
    EXPECT_EQ(WideToUtf8(std::u16string({0xD83D, u'a'})), "?a");
    EXPECT_EQ(WideToUtf8(std::u16string({0xDE00, u'b'})), "?b");
}

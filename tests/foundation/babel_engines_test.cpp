// The engines between byte encodings and UTF-16: one character at a time, the
// incomplete tail, and the replacement rules.
#include <gtest/gtest.h>

#include "foundation/babel.h"

#include <random>

using namespace quenlow::babel;

namespace {
std::u16string W(std::initializer_list<char16_t> units) { return std::u16string(units); }
}  // namespace

TEST(Engines, EmptyInputGivesEmptyOutput) {
    EXPECT_EQ(AnsiToWide(""), u"");
    EXPECT_EQ(WideToAnsi(u""), "");
    EXPECT_EQ(SjisToWide(""), u"");
    EXPECT_EQ(WideToSjis(u""), "");
    EXPECT_EQ(EucToWide(""), u"");
    EXPECT_EQ(WideToEuc(u""), "");
    EXPECT_EQ(Utf16LeToWide(""), u"");
    EXPECT_EQ(WideToUtf16Be(u""), "");
}

TEST(Engines, ShiftJisToUnicode) {
    struct {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"\x82\xA0", u"\u3042"},
        {"\x81\x5F", u"\uFF3C"},
        {"\x87\x40", u"\u2460"},
        {"\xF0\x40", u"?"},                  // user-defined area
        {"\x82", u"?"},                      // a lone final lead byte, at flush
        {"\x82\x0A", u"?\n"},                // a bad trail byte starts the next character
        {"\xB1", u"\uFF71"},                 // half-width katakana
        {"\xFD\x80\xA0", W({0xFD, 0x80, 0xA0})},
        {"\x81\x7F", u"?\x7F"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (auto& c : cases) EXPECT_EQ(SjisToWide(c.in), c.out) << c.in;
}

TEST(Engines, UnicodeToShiftJis) {
    struct {
        std::u16string in;
        std::string out;
    } cases[] = {
        {u"\u2252", "\x81\xE0"}, {u"\u2160", "\x87\x54"}, {u"\u7E8A", "\xED\x40"}, {u"\u301C", "\x81\x60"},
        {u"\u00A5", "?"},        {u"\uE000", ""},         {u"\uFF71", "\xB1"},      {W({0xD83D, 0xDE00}), "??"},
        {std::u16string(u"x\0", 2), std::string("x\0", 2)},
    };
    for (auto& c : cases) EXPECT_EQ(WideToSjis(c.in), c.out);
}

TEST(Engines, EucJpBothWays) {
    EXPECT_EQ(EucToWide("\x8E\xB1"), u"\uFF71");
    EXPECT_EQ(EucToWide("\x8F\xB0\xA1"), u"\u4E02");
    EXPECT_EQ(EucToWide("\xAD\xF0"), u"?");
    EXPECT_EQ(EucToWide("\xA4\xA2"), u"\u3042");
    EXPECT_EQ(WideToEuc(u"\u2460"), "\xAD\xA1");
    EXPECT_EQ(WideToEuc(u"\u4E02"), "\x8F\xB0\xA1");
    EXPECT_EQ(WideToEuc(u"\uFF71"), "\x8E\xB1");
    EXPECT_EQ(WideToEuc(u"\uE000a"), "a");
    // Pending tails become one "?" per byte.
    EXPECT_EQ(EucToWide("a\xA4"), u"a?");
    EXPECT_EQ(EucToWide("\x8F\xB0"), u"??");
    // A byte below 0x80 never belongs to a multibyte character.
    EXPECT_EQ(EucToWide("\xA4\n"), u"?\n");
    EXPECT_EQ(EucToWide("\x8F[a"), u"?[a");
    EXPECT_EQ(EucToWide("\x8F\xB0]"), u"?]");
}

TEST(Engines, AsciiAndUtf16Bytes) {
    EXPECT_EQ(AnsiToWide("\xE3\x81\x82"), u"???");
    EXPECT_EQ(AnsiToWide("ab"), u"ab");
    EXPECT_EQ(WideToAnsi(u"\u00E9a\uE123"), "?a");
    EXPECT_EQ(Utf16LeToWide(std::string("A\0\x42\x30", 4)), u"A\u3042");
    EXPECT_EQ(Utf16BeToWide(std::string("\0A\x30\x42", 4)), u"A\u3042");
    EXPECT_EQ(Utf16LeToWide(std::string("A\0B", 3)), u"A?");
    EXPECT_EQ(WideToUtf16Le(u"abc"), std::string("a\0b\0c\0", 6));
    EXPECT_EQ(WideToUtf16Be(u"\u3042"), "\x30\x42");
}

TEST(Engines, TranslateKeepsTheIncompleteTailUntilFlush) {
    sjis_cp932_to_unicode_engine e;
    e.untranslated = "a\x82";
    e.translate();
    EXPECT_EQ(e.translated, u"a");
    EXPECT_EQ(e.untranslated, "\x82");
    e.untranslated += "\xA0";
    e.translate();
    EXPECT_EQ(e.translated, u"a\u3042");
    EXPECT_TRUE(e.untranslated.empty());
    e.clear();
    EXPECT_TRUE(e.translated.empty());

    WORD_to_unicode_engine w;
    w.untranslated = std::string("A\0B", 3);
    w.translate();
    EXPECT_EQ(w.untranslated, "B");
    w.flush();
    EXPECT_EQ(w.translated, u"A?");
    EXPECT_TRUE(w.untranslated.empty());
}

TEST(Engines, LongTextCrossesChunkBoundaries) {
    std::string sjis;
    std::u16string wide;
    for (int i = 0; i < 5000; ++i) {
        sjis += (i % 3) ? "\x82\xA0" : "x\xB1";
        wide += (i % 3) ? u"\u3042" : u"x\uFF71";
    }
    EXPECT_EQ(SjisToWide(sjis), wide);
    EXPECT_EQ(WideToSjis(wide), sjis);
    EXPECT_EQ(EucToWide(WideToEuc(wide)), wide);
    EXPECT_EQ(Utf8ToWide(WideToUtf8(wide)), wide);
    EXPECT_EQ(SjisToUtf8(sjis), WideToUtf8(wide));
    EXPECT_EQ(Utf8ToSjis(WideToUtf8(wide)), sjis);
}

// The one-pass Shift_JIS <-> UTF-8 conversions give what the two engines
// through UTF-16 give, on any bytes.
TEST(Engines, OnePassConversionsMatchTheTwoEngines) {
    std::mt19937 random(11);
    std::vector<std::string> texts = {"", "\x82", "\xE3\x81", "\xF0\x9F\x98\x80", "\xED\xA0\x80", "\xC0\x80",
                                      "\xE3\x81" "a", "\xEF\xBF\xBF", "\xEE\x80\x80", "\xC2\xA5"};
    const char pool[] = "\x00\x41\x7F\x80\x81\x82\x9F\xA0\xA1\xDF\xE0\xE3\xEF\xF0\xF4\xF8\xFC\xFD\xFF\x40\xBF\x5C";
    for (int i = 0; i < 2000; ++i) {
        std::string t(random() % 12, '\0');
        for (char& c : t) c = (random() % 3) ? pool[random() % (sizeof pool - 1)] : static_cast<char>(random());
        texts.push_back(t);
    }
    for (const std::string& t : texts) {
        EXPECT_EQ(SjisToUtf8(t), WideToUtf8(SjisToWide(t))) << t.size();
        EXPECT_EQ(Utf8ToSjis(t), WideToSjis(Utf8ToWide(t))) << t.size();
    }
}

// Long texts: runs of ASCII of every length around the sixteen-byte steps,
// Japanese text and stray bytes, against the two engines.
TEST(Engines, OnePassConversionsMatchTheTwoEnginesOnLongTexts) {
    std::mt19937 random(29);
    const std::string pieces[] = {"\x82\xA0", "\x83\x5C", "\xB1", "\xE3\x81\x82", "\xE3\x82\xBD", "\xEF\xBD\xB1",
                                  "\xE2\x80\xBE", "\xC2\xA5", "\xEE\x80\x80", "\x81", "\xE3", "\x80", "\xFF"};
    for (int trial = 0; trial < 400; ++trial) {
        std::string t;
        while (t.size() < static_cast<std::size_t>(random() % 300)) {
            const int what = static_cast<int>(random() % 4);
            if (what == 0) {
                t += std::string(random() % 40, static_cast<char>('a' + random() % 26));
            } else if (what == 1) {
                t += pieces[random() % (sizeof pieces / sizeof pieces[0])];
            } else if (what == 2) {
                t += static_cast<char>(random());
            } else {
                for (int k = 0; k < 17; ++k) t += static_cast<char>(random() % 128);
            }
        }
        ASSERT_EQ(SjisToUtf8(t), WideToUtf8(SjisToWide(t))) << trial;
        ASSERT_EQ(Utf8ToSjis(t), WideToSjis(Utf8ToWide(t))) << trial;
    }
}

// Runs of double-byte characters and of three-byte sequences of every length
// around the steps the conversions take them in, each ended by every kind of
// break (a stray or cut character, an overlong form, a surrogate, a private
// use character, ASCII, the end of the text), against the two engines.
TEST(Engines, OnePassConversionsMatchTheTwoEnginesOnRunsOfCharacters) {
    const std::string runs[] = {"\x82\xA0", "\x88\x9F", "\xE3\x81\x82", "\xE6\xBC\xA2"};
    const std::string breaks[] = {"",           "\x82",        "\x82\x20",     "\x82\x7F",  "\xE3\x81",
                                  "\xE3\x81 ",  "\xE0\x80\x80", "\xED\xA0\x80", "\xEE\x80\x80", "\xEF\xBF\xBF",
                                  "\xF0\x9F\x98\x80", "\xB1",  "a",            "\xFD",      "\xC2\xA5"};
    for (const std::string& unit : runs) {
        for (int length = 0; length <= 20; ++length) {
            std::string run;
            for (int k = 0; k < length; ++k) run += unit;
            for (const std::string& end : breaks) {
                for (const std::string& t : {run + end, run + end + run, end + run}) {
                    ASSERT_EQ(SjisToUtf8(t), WideToUtf8(SjisToWide(t))) << length;
                    ASSERT_EQ(Utf8ToSjis(t), WideToSjis(Utf8ToWide(t))) << length;
                }
            }
        }
    }
}

/*
 * Tests CIni, a parser of sectioned key=value text, mostly through a table of grammar cases.
 * ParseIn builds a fresh CIni with a chosen encoding mode, parses one text and returns the section
 * map, which is compared with the expected map. Further tests check that a second Parse drops
 * earlier content, that a CIni takes the global text mode when it is constructed, and that the
 * typed lookups return parsed values or their defaults. Atoi32 is tested on its own for sign,
 * whitespace and clamping at the 32-bit limits.
 */
#include "foundation/ini.h"

#include <gtest/gtest.h>

#include "foundation/numbers.h"
#include "foundation/text_mode.h"

using namespace quenlow;

namespace {
using Sections = CIni::Sections;

// The encoding is set before Parse so that lead and trail bytes are recognised while parsing. In
// Grammar, each expected map begins with the unnamed section "", even when no key comes before the
// first header.
Sections ParseIn(int mode, const std::string& text) {
    CIni ini;
    ini.SetEncoding(mode);
    ini.Parse(text);
    return ini.GetSections();
}
}  // namespace

// The mode numbers follow the case names: 2 for the UTF-8 cases, 1 for EUC-JP and 0 for the
// Shift_JIS and plain ASCII ones.
TEST(CIni, Grammar) {
    struct Case {
        const char* what;
        int mode;
        std::string text;
        Sections expected;
    } cases[] = {
        {"section with CR LF and trailing blank", 0, "[WINDOWS]\r\nWIDTH = 1024 \r\n",
         {{"", {}}, {"WINDOWS", {{"WIDTH", "1024"}}}}},
        {"value keeps inner blanks, ';' and '\\'", 0, "A=x ; y\\z\n", {{"", {{"A", "x ; y\\z"}}}}},
        {"escaped '=' in a key", 0, "A\\=B=1\n", {{"", {{"A=B", "1"}}}}},
        {"no trailing LF", 0, "[S]\nK=v", {{"", {}}, {"S", {{"K", "v"}}}}},
        {"blanks inside the brackets stay", 0, "[ My Section ]\nK=1\n", {{"", {}}, {" My Section ", {{"K", "1"}}}}},
        {"line without '=' runs into the next key", 0, "abc\nW=1\n", {{"", {{"abc\nW", "1"}}}}},
        {"repeated section keeps its last occurrence", 0, "[S]\nA=1\nB=2\n[T]\nC=3\n[S]\nA=9\n",
         {{"", {}}, {"S", {{"A", "9"}}}, {"T", {{"C", "3"}}}}},
        {"repeated key replaces", 0, "K=1\nK=2\n", {{"", {{"K", "2"}}}}},
        {"final empty header makes an empty section", 0, "K=1\n[END]", {{"", {{"K", "1"}}}, {"END", {}}}},
        {"comments are whole lines", 0, "  ; note=1\nK=v ; not a comment\n", {{"", {{"K", "v ; not a comment"}}}}},
        {"empty value at the end", 0, "K=", {{"", {{"K", ""}}}}},
        {"key without '=' at the end", 0, "LONE", {{"", {{"LONE", ""}}}}},
        {"'=' and '\\' start a key between lines", 0, "=a=1\n\\b=2\n", {{"", {{"=a", "1"}, {"\\b", "2"}}}}},
        {"escape in a section name", 0, "[a\\]b]\nK=1\n", {{"", {}}, {"a]b", {{"K", "1"}}}}},
        {"LF inside a section name", 0, "[a\nb]\n", {{"", {}}, {"a\nb", {}}}},
        {"unterminated header", 0, "K=1\n[OPEN", {{"", {{"K", "1"}}}, {"OPEN", {}}}},
        {"backslash before the end ends the text", 0, "K=1\nAB\\", {{"", {{"K", "1"}, {"AB", ""}}}}},
        {"empty text", 0, "", {{"", {}}}},
        {"text ends at its first NUL", 0, std::string("A=1\nB=2\0C=3\n", 12), {{"", {{"A", "1"}, {"B", "2"}}}}},
        // Shift_JIS: the trail byte 0x5C of "\x95\x5C" is not an escape, and a
        // trail byte '=' or ']' does not end a key or a section name.
        {"Shift_JIS trail bytes", 0, "[\x95\x5D]\n\x95\x5C=\x83\x3D\n", {{"", {}}, {"\x95\x5D", {{"\x95\x5C", "\x83\x3D"}}}}},
        {"Shift_JIS text read as UTF-8 splits at the trail byte", 2, "\x83\x3D" "1\n",
         {{"", {{"\x83", "1"}}}}},
        {"multibyte character cut by the NUL ends the text", 0, "K=\x82", {{"", {{"K", ""}}}}},
        {"UTF-8 section and key", 2, "[\xE8\xA8\xAD\xE5\xAE\x9A]\n\xE5\xB9\x85 = \xE5\xA4\xA7\n",
         {{"", {}}, {"\xE8\xA8\xAD\xE5\xAE\x9A", {{"\xE5\xB9\x85", "\xE5\xA4\xA7"}}}}},
        {"multibyte character skipped whole in a comment", 0, ";\x81\x0A\nK=1\n", {{"", {{"K", "1"}}}}},
        {"EUC-JP", 1, "\xA4\xA2=\xA4\xA4\n", {{"", {{"\xA4\xA2", "\xA4\xA4"}}}}},
    };
    // Each failure is labelled with the case's what text. Worked case: "abc\nW=1\n" gives the key
    // "abc\nW", because a key is read up to the first unescaped '=' and takes the LF with it. The
    // NUL case passes an explicit length of 12, so the bytes after the NUL do reach Parse and must
    // be ignored.
    for (const Case& c : cases) EXPECT_EQ(ParseIn(c.mode, c.text), c.expected) << c.what;
}

// After the second Parse, section A from the first text is gone, so GetString returns "" for it,
// just as it does for any missing key.
TEST(CIni, ParseReplacesEarlierContent) {
    CIni ini;
    ini.Parse("[A]\nK=1\n");
    ini.Parse("[B]\nK=2\n");
    EXPECT_EQ(ini.GetString("A", "K"), "");
    EXPECT_EQ(ini.GetString("B", "K"), "2");
}

// The global mode is saved and restored so later tests see it unchanged. Each CIni keeps the mode
// that was current when it was constructed, not the mode current when it is queried.
TEST(CIni, CopiesTheTextModeWhenMade) {
    const int saved = GetTextEncodingMode();
    SetTextEncodingMode(TEXT_MODE_UTF8);
    CIni utf8;
    SetTextEncodingMode(TEXT_MODE_SJIS);
    CIni sjis;
    SetTextEncodingMode(saved);
    EXPECT_EQ(utf8.GetEncoding(), TEXT_MODE_UTF8);
    EXPECT_EQ(sjis.GetEncoding(), TEXT_MODE_SJIS);
}

TEST(CIni, Lookups) {
    CIni ini;
    ini.Parse(
        "[WINDOWS]\nWIDTH=1024px\nEMPTY=\nFLAG=0\nON=2\nBIG=99999999999\nNEG=-99999999999\nWORD=abc\n"
        "[FONT]\nSIZE=24\nCOLOR_32=1\n");
    EXPECT_EQ(ini.GetString("WINDOWS", "WIDTH"), "1024px");
    EXPECT_EQ(ini.GetString("WINDOWS", "MISSING"), "");
    EXPECT_EQ(ini.GetString("windows", "WIDTH"), "");  // names are case-sensitive
    EXPECT_EQ(ini.GetStringOr("WINDOWS", "EMPTY", "d"), "");
    EXPECT_EQ(ini.GetStringOr("WINDOWS", "MISSING", "d"), "d");
    EXPECT_EQ(ini.GetStringOr("NOPE", "WIDTH", "d"), "d");
    // GetIntOr treats an empty value as absent, so EMPTY returns 7 just as MISSING does. A present
    // non-numeric value such as "abc" gives 0 instead of the default. "1024px" keeps its leading
    // digits, and out-of-range values clamp to the 32-bit limits.
    EXPECT_EQ(ini.GetIntOr("WINDOWS", "WIDTH", 7), 1024);
    EXPECT_EQ(ini.GetIntOr("WINDOWS", "EMPTY", 7), 7);
    EXPECT_EQ(ini.GetIntOr("WINDOWS", "MISSING", 7), 7);
    EXPECT_EQ(ini.GetIntOr("WINDOWS", "WORD", 7), 0);
    EXPECT_EQ(ini.GetIntOr("WINDOWS", "BIG", 7), 2147483647);
    EXPECT_EQ(ini.GetIntOr("WINDOWS", "NEG", 7), -2147483647 - 1);
    // GetBoolOr follows the same rule: an empty value keeps the default. In these cases a present
    // value is true only when it reads as a nonzero number, so "2" is true and "0" and "abc" are
    // false.
    EXPECT_TRUE(ini.GetBoolOr("WINDOWS", "EMPTY", true));
    EXPECT_FALSE(ini.GetBoolOr("WINDOWS", "FLAG", true));
    EXPECT_TRUE(ini.GetBoolOr("WINDOWS", "ON", false));
    EXPECT_FALSE(ini.GetBoolOr("WINDOWS", "WORD", true));
    // GetFontInt and GetFontColor32 read from the FONT section. A missing size gives 0, and
    // COLOR_32 with an empty value reads as false.
    EXPECT_EQ(ini.GetFontInt("SIZE"), 24);
    EXPECT_EQ(ini.GetFontInt("MISSING"), 0);
    EXPECT_TRUE(ini.GetFontColor32());
    CIni none;
    none.Parse("[FONT]\nCOLOR_32=\n");
    EXPECT_FALSE(none.GetFontColor32());
}

// Atoi32 skips leading whitespace and takes one optional sign, which must be directly followed by
// decimal digits. It stops at the first other character, so "- 8" is 0, "0x1F" stops at the x, and
// "1,000" and "1.5" both give 1. Values beyond the 32-bit range clamp to the nearest limit.
TEST(Atoi32, WindowsLongRules) {
    struct Case {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"0", 0},
        {"42", 42},
        {"  \t\n-17xyz", -17},
        {"+8", 8},
        {"- 8", 0},
        {"abc", 0},
        {"", 0},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"-2147483649", -2147483647 - 1},
        {"99999999999999999999999999999999", 2147483647},
        {"-99999999999999999999999999999999", -2147483647 - 1},
        {"0x1F", 0},
        {"1,000", 1},
        {"1.5", 1},
        {"000000000000000000000012", 12},
    };
    for (const Case& c : cases) EXPECT_EQ(Atoi32(c.text), c.value) << c.text;
    // The cast gives nullptr the const char* type; a null pointer must read as 0.
    EXPECT_EQ(Atoi32(static_cast<const char*>(nullptr)), 0);
}

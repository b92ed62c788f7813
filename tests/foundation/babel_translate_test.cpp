// The translation facade: the chains between encoding codes, checked on small
// cases, on real text against iconv and nkf, and for valid UTF-8 results.
#include <gtest/gtest.h>
#include <iconv.h>

#include <random>

#include "foundation/babel.h"
#include "support/japanese_text.h"
#include "support/test_util.h"

using namespace quenlow;
using namespace quenlow::babel;

namespace {

// Assertions compare the hex forms rather than the raw strings, so a failing case prints readable
// bytes instead of control characters.
std::string Hex(const std::string& s) { return test::HexOf(s.data(), s.size()); }

// Strict UTF-8 as glibc's iconv reads it.
bool IsValidUtf8(const std::string& text) {
    // Valid means glibc's iconv can read the whole text as UTF-8 and write it as UTF-16LE. If the
    // converter cannot be opened, the function returns false, so every validity check fails rather
    // than passing unnoticed.
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // Each UTF-8 byte yields at most two UTF-16 bytes, so a buffer of twice the input size plus 16
    // never runs out of room. For a 3-byte input that is 22 bytes. Any failure can then come only
    // from the input.
    std::string out(text.size() * 2 + 16, '\0');
    // POSIX iconv takes a non-const char** and moves the pointer forward, not the bytes, so the
    // const_cast does not change the text.
    char* in = const_cast<char*>(text.data());
    std::size_t left = text.size();
    char* op = out.data();
    std::size_t room = out.size();
    // The call must succeed and also consume every input byte. An incomplete sequence at the end
    // also makes iconv return -1, so it counts as invalid.
    bool ok = iconv(cd, &in, &left, &op, &room) != static_cast<std::size_t>(-1) && left == 0;
    iconv_close(cd);
    return ok;
}

}  // namespace

// Each row gives the input bytes, the source and target codes, and the exact expected bytes. The
// rows cover characters the target cannot hold becoming '?', an odd trailing UTF-16 byte becoming
// '?', and pairs without a chain (same code, enc_none, enc_utf32be) returning the input unchanged.
TEST(TranslateEncoding, Cases) {
    struct {
        std::string text;
        int from, to;
        std::string out;
    } cases[] = {
        {"\xE3\x81\x82", enc_utf8, enc_sjis, "\x82\xA0"},
        {"\x82\xA0", enc_sjis, enc_utf8, "\xE3\x81\x82"},
        {"\x82\xA0", enc_sjis, enc_utf16le, "\x42\x30"},
        {std::string("A\0B\0", 4), enc_utf16le, enc_utf8, "AB"},
        {std::string("\0A", 2), enc_utf16be, enc_utf16le, std::string("A\0", 2)},
        {std::string("A\0B", 3), enc_utf16le, enc_utf8, "A?"},
        {"\xB1", enc_sjis, enc_iso2022jp, "\x1B$B\x25\x22\x1B(B"},
        {"\xE9", enc_ansi, enc_utf16le, std::string("?\0", 2)},
        {"\xE9", enc_ansi, enc_sjis, "\xE9"},  // no chain: copied
        {"\x82\xA0", enc_sjis, enc_sjis, "\x82\xA0"},
        {"\x82\xA0", enc_utf32be, enc_sjis, "\x82\xA0"},
        {"\x82\xA0", enc_none, enc_euc, "\x82\xA0"},
        {"\x1B$B\x30\x21\x1B(B", enc_jis, enc_utf8, "\xE4\xBA\x9C"},
        {"\x1B$B\x30\x21\x1B(B", enc_iso2022jp, enc_sjis, "\x88\x9F"},
        {"\x1B$B\x30\x21\x1B(Ba", enc_iso2022jp, enc_ansi, "?a"},
        {"\x1B$(D\x30\x21\x1B(B", enc_jis, enc_utf16be, "\x4E\x02"},
        {"\xE4\xB8\x82", enc_utf8, enc_jis, "\x1B$(D\x30\x21\x1B(B"},
        {"\xE4\xB8\x82", enc_utf8, enc_iso2022jp, "?"},
        {"\xA4\xA2", enc_euc, enc_jis, "\x1B$B\x24\x22\x1B(B"},
        {std::string("\x30\x42", 2), enc_utf16be, enc_jis, "\x1B$B\x24\x22\x1B(B"},
        {"a\xE3\x81\x82", enc_utf8, enc_ansi, "a?"},
    };
    // The failure message names the input and both codes, so a failing row can be picked out of
    // the table.
    for (auto& c : cases)
        EXPECT_EQ(Hex(TranslateEncoding(c.text, c.from, c.to)), Hex(c.out))
            << Hex(c.text) << " " << c.from << " -> " << c.to;
    EXPECT_EQ(ConvertEncoding("\x82\xA0", enc_sjis, enc_euc), "\xA4\xA2");
}

// Whatever the bytes and the source code, a conversion to UTF-8 gives valid UTF-8.
TEST(TranslateEncoding, ResultsInUtf8AreAlwaysValid) {
    // The fixed seed 7 gives the same random texts on every run, so a failure reproduces.
    std::mt19937 random(7);
    std::vector<std::string> texts = {"\xE9t\xE9", "\xC0\xAF", "\xED\xA0\x80", "\x82", "\x1B$B\x7F\x7F"};
    // 300 random texts of 0 to 39 bytes each, because random() % 40 sets the length, follow the
    // hand-picked ones.
    for (int i = 0; i < 300; ++i) {
        std::string t(random() % 40, '\0');
        for (char& c : t) c = static_cast<char>(random());
        texts.push_back(t);
    }
    for (const std::string& text : texts) {
        // Every source code from 0 to 12 is tried, including those with no chain to UTF-8. For
        // every pair, the inner check bounds the result at 8 bytes per input byte plus 8, which is
        // 320 bytes for a 39-byte text.
        for (int from = 0; from <= 12; ++from) {
            const std::string out = TranslateEncoding(text, from, enc_utf8);
            EXPECT_TRUE(IsValidUtf8(out)) << Hex(text) << " from " << from << " gave " << Hex(out);
            // Every other pair takes any bytes too.
            for (int to = 0; to <= 12; ++to) EXPECT_LE(TranslateEncoding(text, from, to).size(), text.size() * 8 + 8);
        }
    }
    // Valid UTF-8 that merely passes through is left as it is.
    EXPECT_EQ(TranslateEncoding("\xE3\x81\x82", enc_utf8, enc_utf8), "\xE3\x81\x82");
    // Passing through still checks the text: an unmappable byte from enc_ansi and an invalid byte
    // inside UTF-8 both become '?', while valid bytes such as 'a' are kept.
    EXPECT_EQ(TranslateEncoding("\xE9", enc_ansi, enc_utf8), "?");
    EXPECT_EQ(TranslateEncoding("a\xFF", enc_utf8, enc_utf8), "a?");
}

// Real Japanese text: every conversion agrees with iconv (or nkf for JIS),
// and every chain comes back to the same text.
TEST(TranslateEncoding, RealTextAgreesWithIconvAndNkf) {
    const std::vector<std::string> pages = test::JapaneseManualPages();
    if (pages.empty()) GTEST_SKIP() << "the Japanese manual pages (manpages-ja) are not installed";
    std::string utf8;
    // Every seventh page is read, and reading stops once about 300000 bytes are collected.
    for (std::size_t p = 0; p < pages.size() && utf8.size() < 300000; p += 7)
        utf8 += test::ReadManualPage(pages[p]);
    // Only what every Japanese encoding can hold.
    utf8 = test::Iconv(test::Iconv(utf8, "CP932", "UTF-8"), "UTF-8", "CP932");
    // The EUC-JP round trip runs on the CP932-filtered text, so the result is what both passes
    // keep.
    utf8 = test::Iconv(test::Iconv(utf8, "EUC-JP", "UTF-8"), "UTF-8", "EUC-JP");
    // After filtering, more than 100000 bytes must remain, or the comparisons would cover too
    // little text.
    ASSERT_GT(utf8.size(), 100000u);
    // The references are CP932 and EUC-JP-MS, so enc_sjis and enc_euc must match these variants
    // byte for byte.
    const std::string sjis = test::Iconv(utf8, "CP932", "UTF-8");
    const std::string euc = test::Iconv(utf8, "EUC-JP-MS", "UTF-8");
    EXPECT_EQ(TranslateEncoding(utf8, enc_utf8, enc_sjis), sjis);
    // Each pair is checked in both directions. Coming back to UTF-8 must give the filtered text
    // exactly.
    EXPECT_EQ(TranslateEncoding(sjis, enc_sjis, enc_utf8), utf8);
    EXPECT_EQ(TranslateEncoding(utf8, enc_utf8, enc_euc), euc);
    EXPECT_EQ(TranslateEncoding(euc, enc_euc, enc_utf8), utf8);
    EXPECT_EQ(TranslateEncoding(sjis, enc_sjis, enc_euc), euc);
    EXPECT_EQ(TranslateEncoding(euc, enc_euc, enc_sjis), sjis);
    EXPECT_EQ(TranslateEncoding(utf8, enc_utf8, enc_utf16be), test::Iconv(utf8, "UTF-16BE", "UTF-8"));
    EXPECT_EQ(TranslateEncoding(sjis, enc_sjis, enc_utf16le), test::Iconv(utf8, "UTF-16LE", "UTF-8"));
    // iconv gives no JIS reference here, so the JIS form made from Shift_JIS becomes the baseline.
    // The other sources must produce it, and it must convert back to each of them.
    const std::string jis = TranslateEncoding(sjis, enc_sjis, enc_jis);
    EXPECT_EQ(TranslateEncoding(euc, enc_euc, enc_jis), jis);
    EXPECT_EQ(TranslateEncoding(utf8, enc_utf8, enc_jis), jis);
    EXPECT_EQ(TranslateEncoding(jis, enc_jis, enc_utf8), utf8);
    EXPECT_EQ(TranslateEncoding(jis, enc_jis, enc_sjis), sjis);
    EXPECT_EQ(TranslateEncoding(jis, enc_jis, enc_euc), euc);
    EXPECT_EQ(TranslateEncoding(jis, enc_jis, enc_utf16be), test::Iconv(utf8, "UTF-16BE", "UTF-8"));
    // The comparison with nkf runs only when the program is installed. Otherwise JIS is checked
    // only for consistency.
    if (test::HaveProgram("nkf")) {
        test::TempDir dir;
        test::WriteFile(dir / "sjis", sjis);
        std::string nkfJis, nkfIso;
        // The two runs differ only in -x versus -X. The first output must equal enc_jis and the
        // second enc_iso2022jp.
        test::RunCommand("nkf --ic=CP932 --oc=ISO-2022-JP -x " + test::ShellQuote(dir / "sjis"), &nkfJis);
        test::RunCommand("nkf --ic=CP932 --oc=ISO-2022-JP -X " + test::ShellQuote(dir / "sjis"), &nkfIso);
        EXPECT_TRUE(jis == nkfJis) << "JIS differs from nkf's";
        InitEncodingTables();
        EXPECT_TRUE(TranslateEncoding(sjis, enc_sjis, enc_iso2022jp) == nkfIso) << "ISO-2022-JP differs from nkf's";
    }
}

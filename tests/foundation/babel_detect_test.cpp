// Encoding detection: the rules on small texts, then real Japanese text in
// every encoding, compared with nkf --guess and uchardet.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <tuple>

#include "foundation/babel.h"
#include "support/japanese_text.h"
#include "support/test_util.h"

using namespace quenlow;
using namespace quenlow::babel;

namespace {
// Each int is narrowed to one char, so B({0xEF, 0xBB}) gives the bytes EF BB and a 0 puts a real
// NUL byte into the string.
std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}
}  // namespace

// Each case is detected with an 8192-byte limit, and together the cases fix the order of the
// rules. FF FE followed by two zero bytes is UTF-32LE rather than UTF-16LE. Text without a byte
// order mark is taken as UTF-16 or UTF-32 from where its zero bytes fall. ESC ( J alone does not
// make a text JIS.
TEST(DetectEncoding, Rules) {
    const std::string konnichiwa = "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF";
    // UTF-8 sequences beginning EF BD; the last case expects these raw bytes to be reported as
    // Shift_JIS, not UTF-8.
    const std::string kana = "\xEF\xBD\xB1\xEF\xBD\xB2\xEF\xBD\xB3\xEF\xBD\xB4\xEF\xBD\xB5";
    struct {
        std::string text;
        int code;
    } cases[] = {
        {"", enc_none},
        {B({0xEF, 0xBB, 0xBF, 0x41}), enc_utf8},
        {B({0xFF, 0xFE, 0x41, 0x00}), enc_utf16le},
        {B({0xFF, 0xFE, 0x00, 0x00}), enc_utf32le},
        {B({0x00, 0x00, 0xFE, 0xFF}), enc_utf32be},
        {B({0xFE, 0xFF, 0x00, 0x41}), enc_utf16be},
        {B({0x41, 0x00, 0x42, 0x00}), enc_utf16le},
        {B({0x00, 0x41, 0x00, 0x42}), enc_utf16be},
        {B({0x41, 0x00, 0x00, 0x00, 0x42, 0x00, 0x00, 0x00}), enc_utf16le},
        {B({0x00, 0x00, 0x00, 0x41}), enc_utf32be},
        {"plain text", enc_ansi},
        {"a \x1B$B text", enc_jis},
        {"a \x0F text", enc_jis},
        {"only \x1B(J here", enc_ansi},
        {konnichiwa, enc_utf8},
        {Utf8ToSjis(konnichiwa), enc_sjis},
        {WideToEuc(Utf8ToWide(konnichiwa)), enc_euc},
        {Utf8ToSjis(kana), enc_sjis},
        {WideToEuc(Utf8ToWide(kana)), enc_euc},
        {kana, enc_sjis},
    };
    for (auto& c : cases) EXPECT_EQ(DetectEncoding(c.text, 8192), c.code) << test::HexOf(c.text.data(), c.text.size());
    // With a limit of zero even plain ASCII text gives enc_none.
    EXPECT_EQ(DetectEncoding("abc", 0), enc_none);
}

TEST(DetectEncoding, LooksOnlyAtTheLimitAndTheScoredStretch) {
    const std::string japanese = Utf8ToSjis("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87");
    // 100 ASCII bytes come before the Shift_JIS text, so the limit decides whether any Japanese
    // byte is seen.
    std::string text(100, 'a');
    text += japanese;
    EXPECT_EQ(DetectEncoding(text, 8192), enc_sjis);
    // A limit of exactly 100 stops before the first Shift_JIS byte.
    EXPECT_EQ(DetectEncoding(text, 100), enc_ansi);
    EXPECT_EQ(DetectEncoding(text, 103), enc_sjis);  // the first two bytes of a character
    // Japanese text far behind a first stray 8-bit byte is not scored: 0xFD 'A'
    // is one error for each analyser, the three values tie, and a tie without
    // line breaks or charset names is Shift_JIS.
    std::string late = "\xFD" "A" + std::string(400, 'b') + WideToEuc(Utf8ToWide("\xE6\x97\xA5\xE6\x9C\xAC"));
    EXPECT_EQ(DetectEncoding(late, 8192), enc_sjis);
    // With a trailing LF the tie goes to EUC-JP, and with CRLF it stays Shift_JIS. A charset name
    // decides it outright, and a text naming both euc-jp and sjis comes out EUC-JP.
    EXPECT_EQ(DetectEncoding(late + "\n", 8192), enc_euc);
    EXPECT_EQ(DetectEncoding(late + "\r\n", 8192), enc_sjis);
    EXPECT_EQ(DetectEncoding(late + " charset=UTF-8", 8192), enc_utf8);
    EXPECT_EQ(DetectEncoding(late + " euc-jp or sjis", 8192), enc_euc);
}

namespace {

struct Encoded {
    const char* iconvName;
    int code;
    const char* name;
};

// Every sampled page is converted into each of these nine encodings.
const Encoded kEncodings[] = {
    {"ASCII", enc_ansi, "ASCII"},          {"CP932", enc_sjis, "Shift_JIS"},  {"ISO-2022-JP", enc_jis, "ISO-2022-JP"},
    {"EUC-JP-MS", enc_euc, "EUC-JP"},       {"UTF-8", enc_utf8, "UTF-8"},      {"UTF-16BE", enc_utf16be, "UTF-16BE"},
    {"UTF-16LE", enc_utf16le, "UTF-16LE"}, {"UTF-32BE", enc_utf32be, "UTF-32BE"},
    {"UTF-32LE", enc_utf32le, "UTF-32LE"},
};

}  // namespace

// Manual pages in every encoding are recognised; nkf's and uchardet's
// guesses on the same files are printed beside ours.
TEST(DetectEncoding, RealJapaneseTextInEveryEncoding) {
    const std::vector<std::string> pages = test::JapaneseManualPages();
    if (pages.empty()) GTEST_SKIP() << "the Japanese manual pages (manpages-ja) are not installed";
    const bool nkf = test::HaveProgram("nkf"), uchardet = test::HaveProgram("uchardet");
    test::TempDir dir;
    std::vector<std::pair<std::string, std::string>> samples;  // file, encoding name
    // Spreads about 24 samples over the pages: with 1000 pages the step is 1000 / 24 + 1 = 42,
    // taking pages 0, 42, ..., 966. The + 1 keeps the step at least 1 when there are fewer than 24
    // pages.
    const std::size_t step = pages.size() / 24 + 1;
    for (std::size_t p = 0; p < pages.size(); p += step) {
        const std::string utf8 = test::RunningText(test::ReadManualPage(pages[p]));
        if (utf8.size() < 64) continue;
        for (const Encoded& e : kEncodings) {
            const std::string text = test::Iconv(utf8, e.iconvName, "UTF-8");
            if (text.empty()) continue;
            EXPECT_EQ(DetectEncoding(text, 8192), e.code) << pages[p] << " in " << e.iconvName;
            // Files are named by sample index, which keeps the names unique, and are written so
            // the outside tools read exactly the bytes that were checked.
            std::string file = dir / (std::to_string(samples.size()) + ".txt");
            test::WriteFile(file, text);
            samples.emplace_back(file, e.name);
        }
    }
    EXPECT_GT(samples.size(), 100u);
    // What the outside detectors say about the same files, one run each.
    std::string files;
    for (auto& s : samples) files += " " + test::ShellQuote(s.first);
    std::map<std::string, std::string> nkfSays, uchardetSays;
    // Each tuple holds whether the tool is installed, its command and the map to fill. A missing
    // tool leaves its map empty, so its guesses print as empty text.
    for (auto [tool, command, says] : {std::make_tuple(nkf, "nkf --guess", &nkfSays),
                                       std::make_tuple(uchardet, "uchardet", &uchardetSays)}) {
        if (!tool) continue;
        std::string out;
        test::RunCommand(std::string(command) + files + " 2>/dev/null", &out);
        // Each output line is split at its first ": ", and the part before it becomes the key that
        // is later looked up with the path from samples.
        std::size_t pos = 0;
        while (pos < out.size()) {
            std::size_t end = out.find('\n', pos);
            if (end == std::string::npos) end = out.size();
            std::string line = out.substr(pos, end - pos);
            pos = end + 1;
            std::size_t colon = line.find(": ");
            if (colon != std::string::npos) (*says)[line.substr(0, colon)] = line.substr(colon + 2);
        }
    }
    // Counts files per printed line of label and both guesses. operator[] gives an empty guess for
    // a file a tool did not report, and the map prints the lines in sorted order.
    std::map<std::string, int> table;
    for (auto& s : samples)
        ++table[s.second + ": nkf " + nkfSays[s.first] + ", uchardet " + uchardetSays[s.first]];
    std::printf("outside guesses (ours were all right):\n");
    for (auto& [what, count] : table) std::printf("  %s (%d files)\n", what.c_str(), count);
}

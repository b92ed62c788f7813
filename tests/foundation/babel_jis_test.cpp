// The engines between Shift_JIS, EUC-JP, JIS and ISO-2022-JP: the edge cases,
// the mended faults, and every code against nkf.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "foundation/babel.h"
#include "support/test_util.h"

using namespace quenlow;
using namespace quenlow::babel;

namespace {

const std::string ESC = "\x1B";
const std::string KANJI = ESC + "$B";
const std::string ASCII = ESC + "(B";
const std::string KANA = ESC + "(I";
const std::string X0212 = ESC + "$(D";

std::string HexBytes(const std::string& s) { return test::HexOf(s.data(), s.size()); }

// Runs nkf over the lines; one output line per input line.
std::vector<std::string> Nkf(const std::string& options, const std::vector<std::string>& lines) {
    // Each line is written with a newline and the output is cut at each newline, so results line
    // up with the inputs only while nkf keeps one line break per line. Text after the last newline
    // is dropped.
    test::TempDir dir;
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    test::WriteFile(dir / "in", text);
    std::string out;
    test::RunCommand("nkf " + options + " " + test::ShellQuote(dir / "in"), &out);
    std::vector<std::string> result;
    std::size_t start = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\n') {
            result.push_back(out.substr(start, i - start));
            start = i + 1;
        }
    }
    return result;
}

// Packs a code of up to three bytes, most significant first: 0x82A0 gives 82 A0, 0x8FB0A1 gives 8F
// B0 A1 and 0xB1 gives the single byte B1.
std::string Code(unsigned code) {
    std::string s;
    if (code > 0xFFFF) s.push_back(static_cast<char>(code >> 16));
    if (code > 0xFF) s.push_back(static_cast<char>(code >> 8));
    s.push_back(static_cast<char>(code));
    return s;
}

// Every two-byte pattern Shift_JIS can form, then the single-byte kana 0xA1-0xDF. The leads are
// 0x81-0x9F and 0xE0-0xFC, and the trails are 0x40-0xFC without 0x7F. That is 60 leads by 188
// trails plus 63 bytes, 11343 codes.
std::vector<unsigned> SjisCodes() {
    std::vector<unsigned> codes;
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
        if (lead >= 0xA0 && lead <= 0xDF) continue;
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail)
            if (trail != 0x7F) codes.push_back((lead << 8) | trail);
    }
    for (unsigned b = 0xA1; b <= 0xDF; ++b) codes.push_back(b);
    return codes;
}

// Compares our conversion of each code with nkf's; differences that a rule
// accepts are counted per rule, others are printed and fail.
struct Rule {
    const char* why;
    std::function<bool(unsigned code, const std::string& ours, const std::string& nkf)> holds;
    // How many differences the rule accepted; Compare fails the test if this stays zero.
    int seen = 0;
};

// Runs ours on each input and compares it with nkf's line at the same index, with codes[i] naming
// the code behind inputs[i]. A difference goes to the first rule that holds, so order matters when
// rules overlap. Any other difference is printed, the first 20 or all of them when JIS_DIFFS is
// set, and fails. A rule that accepted nothing also fails, so every listed exception is still in
// use.
void Compare(const std::vector<unsigned>& codes, const std::vector<std::string>& inputs,
             const std::vector<std::string>& reference, const std::function<std::string(const std::string&)>& ours,
             std::vector<Rule>& rules) {
    // ASSERT returns only from Compare, so a line-count mismatch with nkf stops this comparison
    // while the calling test goes on.
    ASSERT_EQ(inputs.size(), reference.size());
    int unexplained = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string mine = ours(inputs[i]);
        if (mine == reference[i]) continue;
        bool ok = false;
        for (Rule& rule : rules) {
            if (rule.holds(codes[i], mine, reference[i])) {
                ++rule.seen;
                ok = true;
                break;
            }
        }
        if (!ok && ++unexplained <= (std::getenv("JIS_DIFFS") ? 100000 : 20))
            std::printf("  %X: ours %s, nkf %s\n", codes[i], HexBytes(mine).c_str(), HexBytes(reference[i]).c_str());
    }
    EXPECT_EQ(unexplained, 0);
    for (const Rule& rule : rules) EXPECT_GT(rule.seen, 0) << "no difference left for: " << rule.why;
}

}  // namespace

// A two-byte run opens with the JIS X 0208 escape and closes with the ASCII one, also before a
// newline, and kana use ESC ( I. A user-defined or cut character becomes ? with no escape. Rows
// 89-92 do not round-trip: SjisToEuc takes ED40 to F9A1, and EucToSjis returns F9A1 as FA5C.
// EUC-JP's JIS X 0212 codes become ? in Shift_JIS but keep their own escape in JIS.
TEST(JisEngines, Writers) {
    struct {
        std::function<std::string(const std::string&)> f;
        std::string in, out;
    } cases[] = {
        {SjisToJis, "\x82\xA0", KANJI + "\x24\x22" + ASCII},
        {SjisToJis, "A\x82\xA0", "A" + KANJI + "\x24\x22" + ASCII},
        {SjisToJis, "\xB1", KANA + "\x31" + ASCII},
        {SjisToJis, "\x82\xA0\x82\xA2\n", KANJI + "\x24\x22\x24\x24" + ASCII + "\n"},
        {SjisToJis, "\xFA\x40", KANJI + "\x7C\x71" + ASCII},
        {SjisToJis, "\xF0\x40" "a", "?a"},            // user-defined area
        {SjisToJis, "\x82\x0A", "?\n"},
        {SjisToJis, "\x82", "?"},
        {SjisToJis, "", ""},
        {SjisToEuc, "\xB1", "\x8E\xB1"},
        {SjisToEuc, "\xFA\x40", "\xFC\xF1"},
        {SjisToEuc, "\xED\x40", "\xF9\xA1"},
        {SjisToEuc, "\xFA\x54", "\xA2\xCC"},
        {SjisToEuc, "\xFA\x4A", "\xAD\xB5"},
        {SjisToEuc, "\xF5\x40\xFD", "??"},
        {EucToSjis, "\xFC\xF1", "\xFA\x40"},
        {EucToSjis, "\xF9\xA1", "\xFA\x5C"},
        {EucToSjis, "\x8F\xB0\xA1", "?"},
        {EucToSjis, "\x8E\xB1\xA4\xA2", "\xB1\x82\xA0"},
        {EucToSjis, "\xA4\n\x8E" "a", "?\n?a"},
        {EucToSjis, "\x90\xA1" "b", "?b"},
        {EucToJis, "\x8F\xB0\xA1", X0212 + "\x30\x21" + ASCII},
        {EucToJis, "\x8E\xB1" "x", KANA + "\x31" + ASCII + "x"},
        {EucToJis, "\xA4\xA2\xA4", KANJI + "\x24\x22" + ASCII + "?"},
    };
    for (auto& c : cases) EXPECT_EQ(HexBytes(c.f(c.in)), HexBytes(c.out)) << HexBytes(c.in);
}

// ESC ( J switches back to single bytes just as ESC ( B does. SO and SI shift kana in and out, and
// a final SO run needs no SI. JIS X 0212 has no Shift_JIS form and gives ?, and an unfinished
// escape gives one ? per byte.
TEST(JisEngines, Readers) {
    struct {
        std::function<std::string(const std::string&)> f;
        std::string in, out;
    } cases[] = {
        {JisToSjis, KANJI + "\x30\x21" + ASCII, "\x88\x9F"},
        {JisToSjis, ESC + "$@\x30\x21", "\x30\x21"},  // an unknown escape leaves the state
        {JisToSjis, "\x0E\x31\x0F" "A", "\xB1" "A"},
        {JisToSjis, "\x0E\x31", "\xB1"},                 // a last kana by locking shift
        {JisToSjis, KANJI + "\x79\x21", "\xFA\x5C"},
        {JisToSjis, X0212 + "\x30\x21", "?"},
        {JisToSjis, KANJI + "\x30", "?"},                // cut short
        {JisToSjis, KANJI + "\x30\x21" + ESC + "(J" + "ab", "\x88\x9F" "ab"},
        {JisToEuc, KANJI + "\x30\x21" + ESC + "(J" + "ab", "\xB0\xA1" "ab"},
        {JisToEuc, X0212 + "\x30\x21", "\x8F\xB0\xA1"},
        {JisToEuc, KANA + "\x31", "\x8E\xB1"},
        {JisToEuc, ESC + "$", "??"},
        {JisToEuc, "", ""},
        // A control byte inside a two-byte state is a character of its own.
        {JisToSjis, KANJI + "\x30\x21\n\x30\x21", "\x88\x9F\n\x88\x9F"},
        {JisToSjis, KANJI + "\x30\n\x30\x21", "?\n\x88\x9F"},
        {JisToEuc, KANJI + "\x30\r\n", "?\r\n"},
        {JisToSjis, KANA + "\x31\n\x32", "\xB1\n\xB2"},
        // Only valid ranges convert.
        {JisToSjis, "\x82\xA0", "??"},
        {JisToSjis, KANA + "\x60", "?"},
        {JisToEuc, KANJI + "\x30\x80", "??"},
    };
    for (auto& c : cases) EXPECT_EQ(HexBytes(c.f(c.in)), HexBytes(c.out)) << HexBytes(c.in);
}

// Half-width kana become JIS X 0208 katakana. A kana followed by the voiced mark joins into one
// character when that form exists: 36 5E gives 25 2C. Otherwise the mark becomes a character of
// its own: 36 5F gives 25 2B 21 2C. Kana shifted in by SO fold the same way. JIS X 0212 becomes ?,
// and the writer returns to ASCII before each newline.
TEST(JisEngines, Iso2022jpFoldsHalfWidthKana) {
    InitEncodingTables();
    InitEncodingTables();  // a second call changes nothing
    struct {
        std::string in, out;
    } cases[] = {
        {KANA + "\x36\x5E" + ASCII, KANJI + "\x25\x2C" + ASCII},
        {KANA + "\x36\x5F", KANJI + "\x25\x2B\x21\x2C" + ASCII},
        {KANA + "\x36", KANJI + "\x25\x2B" + ASCII},
        {KANA + "\x4A\x5F\x33\x5E", KANJI + "\x25\x51\x25\x74" + ASCII},
        {"\x0E\x21\x26\x0F" "a", KANJI + "\x21\x23\x25\x72" + ASCII + "a"},
        {KANJI + "\x30\x21\n\x30\x21" + ASCII, KANJI + "\x30\x21" + ASCII + "\n" + KANJI + "\x30\x21" + ASCII},
        {X0212 + "\x30\x21" + ASCII + "a", "?a"},
        {KANA + "\x60", "?"},
        {"", ""},
    };
    for (auto& c : cases) EXPECT_EQ(HexBytes(JisToIso2022jp(c.in)), HexBytes(c.out)) << HexBytes(c.in);
    // TranslateEncoding from Shift_JIS reaches the same folding, with the kana byte B1 coming out
    // as the cell 25 22.
    EXPECT_EQ(HexBytes(TranslateEncoding("\xB1", enc_sjis, enc_iso2022jp)), HexBytes(KANJI + "\x25\x22" + ASCII));
}

// translate alone leaves the writer in the JIS X 0208 state and the reader in the kana state.
// clear must bring shift_state, and for the reader output_state too, back to jis_ascii, so a
// reused engine starts like a new one.
TEST(JisEngines, ClearResetsTheShiftState) {
    sjis_to_jis_engine w;
    w.untranslated = "\x82\xA0";
    w.translate();
    EXPECT_EQ(w.shift_state, jis_x0208);
    w.clear();
    EXPECT_EQ(w.shift_state, jis_ascii);
    EXPECT_TRUE(w.translated.empty());
    jis_to_iso2022jp_engine r;
    r.untranslated = KANA + "\x31";
    r.translate();
    EXPECT_EQ(r.shift_state, jis_kana);
    r.clear();
    EXPECT_EQ(r.shift_state, jis_ascii);
    EXPECT_EQ(r.output_state, jis_ascii);
}

// Converts every Shift_JIS code with nkf, keeping half-width kana (-x), and compares SjisToJis
// with the result. The two rules accept ? where nkf writes something, for the user-defined area
// and for codes from FC4C on.
TEST(JisAgainstNkf, EveryShiftJisCodeToJisAndBack) {
    if (!test::HaveProgram("nkf")) GTEST_SKIP() << "nkf is not installed";
    std::vector<unsigned> codes = SjisCodes();
    std::vector<std::string> inputs;
    for (unsigned code : codes) inputs.push_back(Code(code));
    const std::vector<std::string> jis = Nkf("--ic=CP932 --oc=ISO-2022-JP -x", inputs);
    std::vector<Rule> rules = {
        {"the user-defined area has no JIS code",
         [](unsigned code, const std::string& ours, const std::string&) {
             return code >= 0xF040 && code <= 0xF9FC && ours == "?";
         }},
        {"IBM extension codes outside the table are not characters",
         [](unsigned code, const std::string& ours, const std::string&) {
             return code >= 0xFC4C && ours == "?";
         }},
    };
    Compare(codes, inputs, jis, SjisToJis, rules);

    // Back: nkf's JIS read by our reader against nkf's own reading.
    std::vector<unsigned> backCodes;
    std::vector<std::string> backInputs;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (jis[i].find("\x1B$B") == std::string::npos && jis[i].find("\x1B(I") == std::string::npos) continue;
        // Index 3 is the first byte after the three-byte escape.
        if (static_cast<unsigned char>(jis[i][3]) > 0x7E) continue;  // nkf's bytes for the user-defined area
        backCodes.push_back(codes[i]);
        backInputs.push_back(jis[i]);
    }
    // nkf's own reading of its JIS lines is the reference for JisToSjis. backCodes keeps each
    // line's Shift_JIS code for printing and for the rule's range check.
    const std::vector<std::string> sjis = Nkf("--ic=ISO-2022-JP --oc=CP932 -x", backInputs);
    std::vector<Rule> backRules = {
        {"cells of rows 89-92 without an IBM extension code give ?",
         [](unsigned code, const std::string& ours, const std::string&) {
             return code >= 0xED40 && code <= 0xEEFC && ours == "?";
         }},
    };
    Compare(backCodes, backInputs, sjis, JisToSjis, backRules);
}

// Each half-width kana is tried alone, followed by the voiced mark, followed by the semi-voiced
// mark, and with 'A' between it and the voiced mark. For 0xB6 that gives B6, B6 DE, B6 DF and B6
// 41 DE. -X makes nkf fold kana to full width, and no difference is accepted.
TEST(JisAgainstNkf, HalfWidthKanaFoldIntoIso2022jp) {
    if (!test::HaveProgram("nkf")) GTEST_SKIP() << "nkf is not installed";
    InitEncodingTables();
    std::vector<unsigned> codes;
    for (unsigned k = 0xA1; k <= 0xDF; ++k) {
        codes.push_back(k);
        codes.push_back((k << 8) | 0xDE);  // with the voiced sound mark
        codes.push_back((k << 8) | 0xDF);  // with the semi-voiced sound mark
        codes.push_back((k << 16) | 0x4100 | 0xDE);
    }
    std::vector<std::string> inputs;
    for (unsigned code : codes) inputs.push_back(Code(code));
    const std::vector<std::string> iso = Nkf("--ic=CP932 --oc=ISO-2022-JP -X", inputs);
    std::vector<Rule> none;
    Compare(codes, inputs, iso, [](const std::string& s) { return TranslateEncoding(s, enc_sjis, enc_iso2022jp); },
            none);
}

// Every EUC-JP code: the 94 by 94 two-byte cells, the same cells after 0x8F as JIS X 0212, and
// 0x8E with the kana 0xA1-0xDF, 17735 codes in all.
TEST(JisAgainstNkf, EveryEucCodeToJisAndBack) {
    if (!test::HaveProgram("nkf")) GTEST_SKIP() << "nkf is not installed";
    std::vector<unsigned> codes;
    for (unsigned a = 0xA1; a <= 0xFE; ++a)
        for (unsigned b = 0xA1; b <= 0xFE; ++b) {
            codes.push_back((a << 8) | b);
            codes.push_back(0x8F0000 | (a << 8) | b);
        }
    for (unsigned b = 0xA1; b <= 0xDF; ++b) codes.push_back(0x8E00 | b);
    std::vector<std::string> inputs;
    for (unsigned code : codes) inputs.push_back(Code(code));
    const std::vector<std::string> jis = Nkf("--ic=EUC-JP --oc=ISO-2022-JP -x", inputs);
    std::vector<Rule> rules = {
        {"JIS X 0212 rows 85-94 (user-defined) keep their code; nkf drops them",
         [](unsigned code, const std::string& ours, const std::string& nkf) {
             // 0x8FF5A1 is the first cell of row 85, since 0xF5 - 0xA0 = 0x55 = 85. Our output
             // must begin with the JIS X 0212 escape where nkf gives an empty line.
             return code >= 0x8FF5A1 && nkf.empty() && ours.compare(0, 4, X0212) == 0;
         }},
    };
    Compare(codes, inputs, jis, EucToJis, rules);
    // nkf's JIS lines become the input here, so line i still belongs to codes[i] as long as nkf
    // kept one line per code.
    const std::vector<std::string> euc = Nkf("--ic=ISO-2022-JP --oc=EUC-JP -x", jis);
    std::vector<Rule> backRules = {
        {"JIS X 0212 codes stay as they are; nkf turns some into two-byte codes",
         [](unsigned code, const std::string& ours, const std::string& nkf) {
             // code > 0xFFFF picks the three-byte JIS X 0212 codes. Ours must give back exactly
             // the original bytes where nkf gives two bytes.
             return code > 0xFFFF && ours == Code(code) && nkf.size() == 2;
         }},
    };
    Compare(codes, jis, euc, JisToEuc, backRules);
}

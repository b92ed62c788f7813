// Every code of the Shift_JIS and EUC-JP tables, both directions, against
// glibc's iconv. The differences that our tables keep on purpose are listed
// below; anything else that differs fails.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "foundation/babel.h"

using namespace quenlow::babel;

namespace {

// Owns one iconv descriptor. ok() is false when iconv_open returned (iconv_t)-1, and the
// destructor closes only a descriptor that opened.
class IconvCodec {
public:
    IconvCodec(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~IconvCodec() {
        if (ok()) iconv_close(cd_);
    }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    // False when the input does not convert whole.
    bool Convert(const std::string& in, std::string& out) {
        // Resets the conversion state, so no conversion starts in a shift state left by the
        // previous input.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        // Each input here is one code, so its output fits in 64 bytes; output that did not fit
        // would make iconv fail and Convert return false.
        char buf[64];
        char* ip = const_cast<char*>(in.data());
        std::size_t il = in.size();
        char* op = buf;
        std::size_t ol = sizeof buf;
        if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) || il != 0) return false;
        // The final call with no input writes any closing shift sequence into the buffer.
        if (iconv(cd_, nullptr, nullptr, &op, &ol) == static_cast<std::size_t>(-1)) return false;
        out.assign(buf, op);
        return true;
    }

private:
    iconv_t cd_;
};

std::u16string FromUtf16Le(const std::string& bytes) {
    std::u16string s;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        s.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return s;
}

std::string ToUtf16Le(char16_t u) { return std::string{static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)}; }

// Each byte becomes two upper-case hex digits with no separator: "?" gives "3F", matching the
// strings the rule helpers expect from encoders.
std::string UpperHex(const std::string& s) {
    std::string out;
    char buf[4];
    for (unsigned char c : s) {
        std::snprintf(buf, sizeof buf, "%02X", c);
        out += buf;
    }
    return out;
}

// Each unit becomes four hex digits, with units separated by spaces: u"?" gives "003F" and a
// surrogate pair gives "D83D DE00".
std::string Hex16(const std::u16string& s) {
    std::string out;
    char buf[8];
    for (char16_t c : s) {
        std::snprintf(buf, sizeof buf, "%s%04X", out.empty() ? "" : " ", c);
        out += buf;
    }
    return out;
}

std::string Bytes(unsigned code) {
    std::string s;
    if (code > 0xFFFF) s.push_back(static_cast<char>(code >> 16));
    if (code > 0xFF) s.push_back(static_cast<char>(code >> 8));
    s.push_back(static_cast<char>(code));
    return s;
}

// 60 lead bytes by 188 trail bytes, 11280 codes; single bytes are left out, and the decoding test
// adds all 256 itself.
std::vector<unsigned> SjisTwoByteCodes() {
    std::vector<unsigned> codes;
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
        if (lead >= 0xA0 && lead <= 0xDF) continue;
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail)
            if (trail != 0x7F) codes.push_back((lead << 8) | trail);
    }
    return codes;
}

// A difference from iconv that our tables keep on purpose.
struct Allowed {
    const char* why;
    // Inclusive bounds: a byte code such as 0x8FB0A1 in decoding tests, a UTF-16 value in encoding
    // tests.
    unsigned first, last;  // the code (or character) range it covers
    // Whether our result is the one the rule wants, given the code and iconv's answer.
    bool (*holds)(unsigned code, const std::string& ours, const std::string& ref);
    int seen = 0;
};

// Checks one difference against the list; prints it when no rule covers it.
bool Covered(std::vector<Allowed>& rules, unsigned code, const std::string& ours, const std::string& ref,
             int& unexplained) {
    for (Allowed& rule : rules) {
        if (code >= rule.first && code <= rule.last && rule.holds(code, ours, ref)) {
            ++rule.seen;
            return true;
        }
    }
    if (++unexplained <= 20) std::printf("  %X: ours %s, iconv %s\n", code, ours.c_str(), ref.c_str());
    return false;
}

void ExpectEveryRuleUsed(const std::vector<Allowed>& rules) {
    for (const Allowed& rule : rules) EXPECT_GT(rule.seen, 0) << "no difference left for: " << rule.why;
}

// Accepts both forms of ?: "003F" from Hex16 in decoding tests and "3F" from UpperHex in encoding
// tests.
bool IsQuestion(unsigned, const std::string& ours, const std::string&) { return ours == "003F" || ours == "3F"; }
bool IsNothing(unsigned, const std::string& ours, const std::string&) { return ours.empty(); }
// Wants the code itself as one character: byte 0xFD decoding to U+00FD gives "00FD".
bool KeepsValue(unsigned code, const std::string& ours, const std::string&) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", code);
    return ours == buf;
}

// An empty result reads as 0, which fails the range checks the rules apply after it.
unsigned HexValue(const std::string& hex) { return hex.empty() ? 0 : static_cast<unsigned>(std::stoul(hex, nullptr, 16)); }

// The JIS row and cell of an EUC-JP code as a Shift_JIS code.
unsigned EucToSjisCode(unsigned euc) {
    unsigned j1 = (euc >> 8) - 0x80, j2 = (euc & 0xFF) - 0x80;
    unsigned s1 = ((j1 - 0x21) >> 1) + 0x81 + (j1 >= 0x5F ? 0x40 : 0);
    unsigned s2 = (j1 & 1) ? j2 + 0x1F + (j2 >= 0x60 ? 1 : 0) : j2 + 0x7E;
    return (s1 << 8) | s2;
}

}  // namespace

// Decodes every two-byte code and every single byte with both ours and iconv's CP932, and an iconv
// failure counts as ?. mapped counts two-byte codes and kana bytes 0xA1-0xDF that give something
// other than ?, and it must reach 7787.
TEST(SjisTable, EveryCodeToUnicodeAgreesWithIconv) {
    IconvCodec ref("UTF-16LE", "CP932");
    if (!ref.ok()) GTEST_SKIP() << "iconv has no CP932";
    std::vector<Allowed> rules = {
        {"the user-defined area has no mapping", 0xF040, 0xF9FC, IsQuestion},
        {"bytes outside code page 932 keep their value", 0x80, 0x80, KeepsValue},
        {"bytes outside code page 932 keep their value", 0xA0, 0xA0, KeepsValue},
        {"bytes outside code page 932 keep their value", 0xFD, 0xFF, KeepsValue},
    };
    std::vector<unsigned> codes = SjisTwoByteCodes();
    for (unsigned b = 0; b < 0x100; ++b) codes.push_back(b);
    int unexplained = 0, mapped = 0;
    for (unsigned code : codes) {
        const std::string in = Bytes(code);
        std::string r;
        const std::u16string expected = ref.Convert(in, r) ? FromUtf16Le(r) : u"?";
        const std::u16string ours = SjisToWide(in);
        if ((code > 0xFF || (code >= 0xA1 && code <= 0xDF)) && ours != u"?") ++mapped;
        if (ours != expected) Covered(rules, code, Hex16(ours), Hex16(expected), unexplained);
    }
    EXPECT_EQ(unexplained, 0);
    EXPECT_EQ(mapped, 7787);
    ExpectEveryRuleUsed(rules);
}

// Encodes every BMP character from U+0080, skipping lone surrogates, and an iconv failure counts
// as ?. 7396 characters must get a code.
TEST(SjisTable, EveryCharacterFromUnicodeAgreesWithIconv) {
    IconvCodec ref("CP932", "UTF-16LE");
    if (!ref.ok()) GTEST_SKIP() << "iconv has no CP932";
    std::vector<Allowed> rules = {
        {"private-use characters are dropped", 0xE000, 0xF8FF, IsNothing},
        {"no best fit for the yen sign", 0xA5, 0xA5, IsQuestion},
        {"no best fit for the overline", 0x203E, 0x203E, IsQuestion},
        {"the NEC-selected IBM extension wins over the IBM extension", 0x2170, 0xFFE4,
         [](unsigned u, const std::string& ours, const std::string& ref) {
             unsigned o = HexValue(ours), r = HexValue(ref);
             return o >= 0xED40 && o <= 0xEEFC && r >= 0xFA40 && r <= 0xFC4B &&
                    SjisToWide(Bytes(r)) == std::u16string(1, static_cast<char16_t>(u));
         }},
    };
    int unexplained = 0, mapped = 0;
    for (unsigned u = 0x80; u <= 0xFFFF; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF) continue;
        std::string r;
        const std::string expected = ref.Convert(ToUtf16Le(static_cast<char16_t>(u)), r) ? r : "?";
        const std::string ours = WideToSjis(std::u16string(1, static_cast<char16_t>(u)));
        if (!ours.empty() && ours != "?") ++mapped;
        if (ours != expected) Covered(rules, u, UpperHex(ours), UpperHex(expected), unexplained);
    }
    EXPECT_EQ(unexplained, 0);
    EXPECT_EQ(mapped, 7396);
    ExpectEveryRuleUsed(rules);
    // The seven one-way entries.
    const std::pair<char16_t, unsigned> oneWay[] = {{0x00A2, 0x8191}, {0x00A3, 0x8192}, {0x00AC, 0x81CA},
                                                    {0x2014, 0x815C}, {0x2016, 0x8161}, {0x2212, 0x817C},
                                                    {0x301C, 0x8160}};
    for (auto [u, code] : oneWay) {
        EXPECT_EQ(WideToSjis(std::u16string(1, u)), Bytes(code)) << std::hex << unsigned(u);
        EXPECT_NE(SjisToWide(Bytes(code)), std::u16string(1, u));
    }
}

// Decoding is checked against EUC-JP-MS for one- and two-byte codes and against plain EUC-JP for
// three-byte codes after 0x8F. If any of the three converters fails to open, the test is skipped.
TEST(EucTable, EveryCodeToUnicodeAgreesWithIconv) {
    IconvCodec ms("UTF-16LE", "EUC-JP-MS");
    IconvCodec plain("UTF-16LE", "EUC-JP");
    IconvCodec cp932("UTF-16LE", "CP932");
    if (!ms.ok() || !plain.ok() || !cp932.ok()) GTEST_SKIP() << "iconv lacks EUC-JP-MS, EUC-JP or CP932";
    std::vector<Allowed> rules = {
        {"a lone lead byte 0x90-0x9F waits for its second byte", 0x90, 0x9F, IsQuestion},
        {"0xA0 keeps its value", 0xA0, 0xA0, KeepsValue},
        {"row-13 copies of row-2 symbols have no mapping", 0xADF0, 0xADF2, IsQuestion},
        {"row-13 copies of row-2 symbols have no mapping", 0xADF5, 0xADF7, IsQuestion},
        {"row-13 copies of row-2 symbols have no mapping", 0xADFA, 0xADFC, IsQuestion},
        {"the user-defined rows 85-88 have no mapping", 0xF5A1, 0xF8FE, IsQuestion},
        {"the user-defined rows 93-94 have no mapping", 0xFDA1, 0xFEFE, IsQuestion},
        {"0xFCFB repeats the row-2 not sign and has no mapping", 0xFCFB, 0xFCFB, IsQuestion},
        {"rows 89-92 hold code page 932's NEC-selected IBM extension", 0xF9A1, 0xFCFE,
         [](unsigned code, const std::string& ours, const std::string&) {
             // The EUC-JP cell must decode as code page 932 decodes the same cell in Shift_JIS, so
             // 0xF9A1 must match 0xED40.
             return ours == Hex16(SjisToWide(Bytes(EucToSjisCode(code))));
         }},
        {"JIS X 0212 0x2237 is the tilde of the standard mapping", 0x8FA2B7, 0x8FA2B7,
         [](unsigned, const std::string& ours, const std::string&) { return ours == "007E"; }},
    };
    // All single bytes, every two-byte cell A1A1-FEFE together with its 0x8F three-byte twin, and
    // 0x8E with each byte up to 0xFE.
    std::vector<unsigned> codes;
    for (unsigned b = 0; b < 0x100; ++b) codes.push_back(b);
    for (unsigned a = 0xA1; a <= 0xFE; ++a)
        for (unsigned b = 0xA1; b <= 0xFE; ++b) {
            codes.push_back((a << 8) | b);
            codes.push_back(0x8F0000 | (a << 8) | b);
        }
    for (unsigned b = 0xA1; b <= 0xFE; ++b) codes.push_back(0x8E00 | b);
    int unexplained = 0, twoByte = 0, threeByte = 0;
    for (unsigned code : codes) {
        const std::string in = Bytes(code);
        std::string r;
        IconvCodec& ref = code > 0xFFFF ? plain : ms;
        const std::u16string expected = ref.Convert(in, r) ? FromUtf16Le(r) : u"?";
        const std::u16string ours = EucToWide(in);
        // The 0x8E kana lie between 0xFF and 0xFFFF, so they are counted as two-byte codes.
        if (ours != u"?") {
            if (code > 0xFFFF) ++threeByte;
            else if (code > 0xFF) ++twoByte;
        }
        if (ours != expected) Covered(rules, code, Hex16(ours), Hex16(expected), unexplained);
    }
    EXPECT_EQ(unexplained, 0);
    EXPECT_EQ(twoByte, 7389);
    EXPECT_EQ(threeByte, 6067);
    ExpectEveryRuleUsed(rules);
}

// Encodes every BMP character except surrogates against iconv's EUC-JP-MS, then decodes each code
// we give to check that it returns the same character.
TEST(EucTable, EveryCharacterFromUnicodeAgreesWithIconv) {
    IconvCodec ms("EUC-JP-MS", "UTF-16LE");
    if (!ms.ok()) GTEST_SKIP() << "iconv has no EUC-JP-MS";
    // These ranges are the seven one-way Shift_JIS characters plus U+00A5 and U+203E, for which
    // ours must be ?.
    auto oneWay = [](unsigned, const std::string& ours, const std::string&) { return ours == "3F"; };
    std::vector<Allowed> rules = {
        {"C1 controls have no EUC-JP code", 0x80, 0x9F, IsQuestion},
        {"private-use characters are dropped", 0xE000, 0xF8FF, IsNothing},
        // The table is the exact inverse of the decoding tables: no one-way entries.
        {"no one-way entry", 0xA2, 0xA3, oneWay},
        {"no one-way entry", 0xA5, 0xA5, oneWay},
        {"no one-way entry", 0xAC, 0xAC, oneWay},
        {"no one-way entry", 0x2014, 0x2014, oneWay},
        {"no one-way entry", 0x2016, 0x2016, oneWay},
        {"no one-way entry", 0x203E, 0x203E, oneWay},
        {"no one-way entry", 0x2212, 0x2212, oneWay},
        {"no one-way entry", 0x301C, 0x301C, oneWay},
        {"rows 89-92 win over JIS X 0212 and the three-byte IBM extension", 0x2170, 0xFFE4,
         [](unsigned u, const std::string& ours, const std::string&) {
             // Our code must lie in rows 89-92, 0xF9A1-0xFCFE, and decode back to the character.
             unsigned o = HexValue(ours);
             return o >= 0xF9A1 && o <= 0xFCFE && EucToWide(Bytes(o)) == std::u16string(1, static_cast<char16_t>(u));
         }},
    };
    int unexplained = 0;
    for (unsigned u = 0x80; u <= 0xFFFF; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF) continue;
        std::string r;
        const std::string expected = ms.Convert(ToUtf16Le(static_cast<char16_t>(u)), r) ? r : "?";
        const std::string ours = WideToEuc(std::u16string(1, static_cast<char16_t>(u)));
        if (ours != expected) Covered(rules, u, UpperHex(ours), UpperHex(expected), unexplained);
        // Every character that has a code comes back from it.
        if (!ours.empty() && ours != "?") {
            EXPECT_EQ(EucToWide(ours), std::u16string(1, static_cast<char16_t>(u))) << u;
        }
    }
    EXPECT_EQ(unexplained, 0);
    ExpectEveryRuleUsed(rules);
}

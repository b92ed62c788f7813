/*
 * Checks the multibyte-aware string helpers against fixed cases and, where the tools are
 * installed, against openssl, base64 and python3. The helpers covered are lead-byte detection,
 * token splitting, character walking, case change and replacement, number formatting, URL and
 * Base64 coding, and HMAC-SHA1. Most helpers take an integer mode that picks how bytes group into
 * characters. Tests on mode 0 show that a trail byte equal to an ASCII separator is never taken
 * for that separator. The tool tests run shell commands through test support helpers and skip or
 * drop their extra checks when a program is missing.
 */
#include "foundation/strings.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/test_util.h"

using namespace quenlow;

namespace {
// Collects SplitTokens output into a fresh vector, so each case sees only its own tokens.
std::vector<std::string> Split(const std::string& text, const char* delimiter, const char* escapes, int mode) {
    std::vector<std::string> out;
    SplitTokens(text.c_str(), out, delimiter, escapes, mode);
    return out;
}
using V = std::vector<std::string>;
}  // namespace

TEST(LeadByte, RuleByMode) {
    struct Case {
        unsigned char byte;
        int mode;
        bool lead;
        int following;
    } cases[] = {
        {0x81, 0, true, 1}, {0x9F, 0, true, 1}, {0xA0, 0, false, 0}, {0xDF, 0, false, 0}, {0xE0, 0, true, 1},
        {0xFC, 0, true, 1}, {0xFD, 0, false, 0}, {0x8E, 0, true, 1},  {0x8E, 1, true, 1},  {0xA0, 1, false, 0},
        {0xA1, 1, true, 1}, {0xF4, 1, true, 1},  {0xF5, 1, false, 0}, {0x41, 2, false, 0}, {0xC3, 2, true, 1},
        {0xE3, 2, true, 2}, {0xF0, 2, true, 3},  {0x80, 2, true, 0},  {0x81, 5, false, 0},
    };
    // Each case checks the return value. For a lead byte it also checks the count of following
    // bytes, for example 0xE3 in mode 2 announces two and 0x80 in mode 2 is a lead with none.
    for (const Case& c : cases) {
        // The sentinel -7 shows that a non-lead byte, including any byte in the unlisted mode 5,
        // leaves the output count untouched.
        int following = -7;
        EXPECT_EQ(IsLeadByte(c.byte, &following, c.mode), c.lead) << std::hex << int(c.byte) << " mode " << c.mode;
        if (c.lead) {
            EXPECT_EQ(following, c.following) << std::hex << int(c.byte);
        } else {
            EXPECT_EQ(following, -7);
        }
    }
}

TEST(SplitTokens, TrailByteIsNotASeparatorInShiftJis) {
    const std::string text = "\x83\x5C\x5C";
    // In mode 0, 0x83 takes the first 0x5C as its trail byte, so only the second backslash splits,
    // giving the character and then an empty tail.
    EXPECT_EQ(Split(text, "\\", nullptr, 0), (V{"\x83\x5C", ""}));
    // In mode 2, 0x83 claims no trail byte, so both 0x5C bytes split, giving three tokens.
    EXPECT_EQ(Split(text, "\\", nullptr, 2), (V{"\x83", "", ""}));
}

TEST(SplitTokens, Cases) {
    // Empty text still yields one empty token rather than none.
    EXPECT_EQ(Split("", ",", nullptr, 0), (V{""}));
    EXPECT_EQ(Split("a,,b", ",", nullptr, 0), (V{"a", "", "b"}));
    // The escape makes the next delimiter literal and is itself dropped, while a lone escape at
    // the end of the text simply vanishes.
    EXPECT_EQ(Split("a\\,b", ",", "\\", 0), (V{"a,b"}));
    EXPECT_EQ(Split("a,b\\", ",", "\\", 0), (V{"a", "b"}));
    // A delimiter at the very end yields a final empty token.
    EXPECT_EQ(Split("a::b::", "::", nullptr, 0), (V{"a", "b", ""}));
    // A delimiter cut short by the end of the text still counts.
    EXPECT_EQ(Split("a::b:", "::", nullptr, 0), (V{"a", "b", ""}));
    // An escaped line feed: the escape goes, the line feed stays.
    EXPECT_EQ(Split("a\\\nb", ",", "\\", 0), (V{"a\nb"}));
    // An escaped multibyte character is taken whole, even when its trail
    // byte is the delimiter.
    EXPECT_EQ(Split("x\\\x83\x2C" "y,z", ",", "\\", 0), (V{"x\x83\x2Cy", "z"}));
    // The list is appended to.
    std::vector<std::string> out{"keep"};
    SplitString("p,q", out, ",", 0);
    EXPECT_EQ(out, (V{"keep", "p", "q"}));
}

TEST(CharWalk, BytePositionsAdvanceAndScan) {
    // The cases show what position each byte holds in its character. In mode 2, byte 0 of the
    // two-byte character gives 1, byte 1 gives 2, the single-byte 'a' at byte 2 gives 0, the third
    // byte of a three-byte character gives 3, and the end of the text gives -1.
    EXPECT_EQ(CharBytePosition("\xC3\xA9" "a", 2, 2), 0);
    EXPECT_EQ(CharBytePosition("\xC3\xA9" "a", 0, 2), 1);
    EXPECT_EQ(CharBytePosition("\xC3\xA9" "a", 1, 2), 2);
    EXPECT_EQ(CharBytePosition("\xE3\x81\x82", 2, 2), 3);
    EXPECT_EQ(CharBytePosition("ab", 2, 0), -1);
    // Three characters in mode 0 are two two-byte characters plus 'x', so five bytes are kept. A
    // count past the end returns the whole text.
    EXPECT_EQ(AdvanceChars("\x82\xA0\x82\xA2xyz", 3, 0), "\x82\xA0\x82\xA2x");
    EXPECT_EQ(AdvanceChars("ab", 5, 0), "ab");
    std::string before;
    const char* text = "\x83\x5C" "a\\b";
    // The 0x5C trail of 0x83 is skipped, so the hit is the real backslash at byte 3, and the bytes
    // before it are copied into before.
    const char* hit = ScanToChar(text, '\\', &before, 0);
    EXPECT_EQ(hit - text, 3);
    EXPECT_EQ(before, "\x83\x5C" "a");
    // When the character is absent, the result points at the terminating NUL, and a null before
    // pointer is accepted.
    EXPECT_EQ(*ScanToChar("abc", 'z', nullptr, 0), '\0');
}

TEST(CaseAndReplace, LeaveMultibyteCharactersAlone) {
    // The trail byte 0x61 looks like 'a' but belongs to 0x82, so only the standalone 'a' is
    // raised.
    EXPECT_EQ(ToUpperMultiByte("\x82\x61" "a", 0), "\x82\x61" "A");
    EXPECT_EQ(ToLowerMultiByte("AB\x83\x41", 0), "ab\x83\x41");
    EXPECT_EQ(ToUpperMultiByte("\xC3\xA9z", 2), "\xC3\xA9Z");
    EXPECT_EQ(ReplaceAll("a,b", ",", "\\,", 0), "a\\,b");
    // Inserted text is not searched again, so each of the three 'a' becomes "aa" once. An empty
    // pattern leaves the text unchanged.
    EXPECT_EQ(ReplaceAll("aaa", "a", "aa", 0), "aaaaaa");
    EXPECT_EQ(ReplaceAll("abc", "", "x", 0), "abc");
    // 0x83 0x41 is one character; its trail byte 'A' is not replaced.
    EXPECT_EQ(ReplaceAll("\x83" "AA", "A", "b", 0), "\x83" "Ab");
}

TEST(NumberTexts, Formats) {
    EXPECT_EQ(IntToString(-42), "-42");
    EXPECT_EQ(UInt16ToString(65535), "65535");
    EXPECT_EQ(IntToHexString(255, true, false), "0xff");
    EXPECT_EQ(IntToHexString(255, true, true), "0xFF");
    // With no prefix and upper case, -1 prints as its 32-bit two's-complement form.
    EXPECT_EQ(IntToHexString(-1, false, true), "FFFFFFFF");
    EXPECT_EQ(IntToHexString(171, false, false), "ab");
}

TEST(UrlCoding, EncodeAndDecode) {
    // A space becomes %20 rather than '+', '~' is kept, and bytes above 0x7F and '/' become
    // upper-case %XX.
    EXPECT_EQ(UrlEncode("a b~"), "a%20b~");
    EXPECT_EQ(UrlEncode("\x82\xA0/"), "%82%A0%2F");
    EXPECT_EQ(UrlDecode("a+b%41"), "a bA");
    // Only '%' followed by two hexadecimal digits decodes.
    EXPECT_EQ(UrlDecode("100%"), "100%");
    // Incomplete or non-hex escapes are copied literally, while a lower-case escape such as %2f
    // still decodes.
    EXPECT_EQ(UrlDecode("%4"), "%4");
    EXPECT_EQ(UrlDecode("%zz%2f"), "%zz/");
}

TEST(Base64, RfcVectors) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"}};
    // Output is padded with '=' to a multiple of four characters, so one input byte gives two
    // characters plus two pads.
    for (auto& c : cases) EXPECT_EQ(Base64Encode(c.in, std::strlen(c.in)), c.out);
}

TEST(HmacSha1, ShortKeyGivesNothingAndAgreesWithOpenssl) {
    // Keys shorter than 20 bytes yield an empty string instead of a MAC.
    EXPECT_EQ(HmacSha1Base64(std::string(19, 'k'), "message"), "");
    const std::string key(20, '\x0b');
    std::string mac = HmacSha1Base64(key, "Hi There");
    // A 20-byte SHA-1 digest makes seven Base64 groups, 7 × 4 = 28 characters, and since 20 mod 3
    // = 2 there is exactly one trailing '='.
    ASSERT_EQ(mac.size(), 28u);
    EXPECT_EQ(mac.back(), '=');
    // RFC 2202, test case 1.
    EXPECT_EQ(mac, "thcxhlUFcmTii8C2+zeMjvFGvgA=");
    // A key longer than the block is hashed first (RFC 2202, test case 6).
    EXPECT_EQ(HmacSha1Base64(std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First"),
              "qkrl4VJy0A6VcFY3zoo7Ve1AIRI=");
    // Without openssl this extra comparison is silently skipped, and the fixed vectors still run.
    if (test::HaveProgram("openssl")) {
        std::string out;
        std::string longKey = "a key of some length, more than twenty bytes";
        test::RunCommand("printf %s " + test::ShellQuote("the message") + " | openssl dgst -sha1 -hmac " +
                             test::ShellQuote(longKey) + " -binary | base64",
                         &out);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        EXPECT_EQ(HmacSha1Base64(longKey, "the message"), out);
    }
}

TEST(CaseAndReplace, ReplaceAllWalksLongTextsOnce) {
    std::string text, expected;
    // 20000 repetitions make a 60000-byte text. In mode 0 every 0x5C that trails 0x83 must stay
    // and only the separate backslash becomes '/'.
    for (int i = 0; i < 20000; ++i) {
        text += "\x83\x5C\\";  // the trail byte 0x5C is no separator
        expected += "\x83\x5C/";
    }
    EXPECT_EQ(ReplaceAll(text, "\\", "/", 0), expected);
    // In mode 2 both 0x5C bytes stand alone and are replaced.
    EXPECT_EQ(ReplaceAll("\x83\x5C\\", "\x5C", "/", 2), "\x83//");
}

// RFC 2202's HMAC-SHA1 cases, against openssl where it is installed.
TEST(HmacSha1, Rfc2202CasesAgreeWithOpenssl) {
    struct {
        std::string key, message, expected;
    } cases[] = {
        {std::string(20, '\x0b'), "Hi There", "thcxhlUFcmTii8C2+zeMjvFGvgA="},
        {"Jefe", "what do ya want for nothing?", ""},  // shorter than 20 bytes
        {std::string(20, '\xaa'), std::string(50, '\xdd'), "El1zQrmsEc2Ro5r0iqF7T2PxddM="},
        {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19",
         std::string(50, '\xcd'), "TJAH9AJiUMa8hBT5v1DIbC1yNdo="},
        {std::string(20, '\x0c'), "Test With Truncation", "TBoDQktV4H/n8nvh1Yu5MkqaWgQ="},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First", "qkrl4VJy0A6VcFY3zoo7Ve1AIRI="},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "6OmdD0UjfXhta7qnllx4CLv/GpE="},
    };
    const bool openssl = test::HaveProgram("openssl") && test::HaveProgram("base64");
    test::TempDir dir;
    for (auto& c : cases) {
        EXPECT_EQ(HmacSha1Base64(c.key, c.message), c.expected);
        if (!openssl || c.expected.empty()) continue;
        // The message goes through a file and the key as hex, so binary bytes such as 0xdd or 0x01
        // never pass through shell quoting.
        test::WriteFile(dir / "message", c.message);
        std::string out;
        test::RunCommand("openssl dgst -sha1 -mac HMAC -macopt hexkey:" + test::HexOf(c.key.data(), c.key.size()) +
                             " -binary " + test::ShellQuote(dir / "message") + " | base64",
                         &out);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        // This compares openssl with the expected table, checking the fixed vectors themselves
        // rather than HmacSha1Base64.
        EXPECT_EQ(out, c.expected);
    }
}

TEST(Base64, AgreesWithTheBase64Tool) {
    if (!test::HaveProgram("base64")) GTEST_SKIP() << "base64 is not installed";
    test::TempDir dir;
    // Sizes 56 to 59 straddle 57 bytes, which encode to exactly 76 characters, the width at which
    // base64 wraps by default. -w0 keeps the tool's output on one line.
    for (int n : {0, 1, 2, 3, 4, 5, 56, 57, 58, 59, 200}) {
        std::string bytes;
        // i * 37 + 11 is truncated to char, so longer inputs cover many different byte values.
        for (int i = 0; i < n; ++i) bytes.push_back(static_cast<char>(i * 37 + 11));
        test::WriteFile(dir / "in", bytes);
        std::string out;
        test::RunCommand("base64 -w0 " + test::ShellQuote(dir / "in"), &out);
        EXPECT_EQ(Base64Encode(bytes.data(), bytes.size()), out) << n;
    }
}

// UrlEncode against python's urllib.parse.quote(s, safe='-._~') on every byte.
TEST(UrlCoding, EncodeAgreesWithPython) {
    if (!test::HaveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
    std::vector<std::string> texts = {"a b~", "key=value&x=1", "\xE3\x81\x82/\x82\xA0", "-._~!*'();:@+$,/?#[]"};
    std::string all;
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    texts.push_back(all);
    std::string args;
    // Texts travel to python as hex arguments, so every byte reaches it unchanged through the
    // shell.
    for (const std::string& text : texts) args += " " + test::HexOf(text.data(), text.size());
    std::string out;
    test::RunCommand("python3 -c 'import sys, urllib.parse\n"
                     "for a in sys.argv[1:]: print(urllib.parse.quote(bytes.fromhex(a), safe=\"-._~\"))'" + args,
                     &out);
    std::size_t pos = 0;
    for (const std::string& text : texts) {
        // Python prints one quoted line per argument in order. The ASSERT stops the loop if fewer
        // lines came back than texts were sent.
        std::size_t end = out.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        const std::string quoted = out.substr(pos, end - pos);
        pos = end + 1;
        EXPECT_EQ(UrlEncode(text), quoted) << text;
        // Decoding python's quoting must give back the original bytes exactly.
        EXPECT_EQ(UrlDecode(quoted), text);
    }
}

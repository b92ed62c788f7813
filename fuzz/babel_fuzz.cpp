// Every code conversion, DetectEncoding and the chains between encoding
// codes. A result in UTF-8 must be valid UTF-8.
#include <cstdlib>

#include "foundation/babel.h"
#include "fuzz/support/fuzz_support.h"

using namespace quenlow;
using namespace quenlow::babel;

namespace {

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool IsValidUtf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned c = *p++;
        if (c < 0x80) continue;
        // Bytes from 0x80 to 0xC1 get -1: continuation bytes cannot start a character, and 0xC0
        // and 0xC1 could only start overlong two-byte forms.
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : -1;
        if (more < 0 || c > 0xF4 || end - p < more) return false;
        // The mask keeps the lead's payload bits. For E2 82 AC, 2 becomes 2<<6|0x02 = 0x82, then
        // 0x82<<6|0x2C = 0x20AC, which is at least 0x800 and so passes.
        unsigned code = c & (0x3F >> more);
        for (int i = 0; i < more; ++i, ++p) {
            if ((*p & 0xC0) != 0x80) return false;
            code = code << 6 | (*p & 0x3F);
        }
        // The two-byte minimum is already enforced by the 0xC2 cut above. Here three- and
        // four-byte overlongs, surrogates, and values past 0x10FFFF from an F4 lead are rejected.
        if ((more == 2 && code < 0x800) || (more == 3 && code < 0x10000) || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
    }
    return true;
}

void Check(const std::string& utf8) {
    // Aborting makes the fuzzer record the input as a crash.
    if (!IsValidUtf8(utf8)) std::abort();
}

// Eleven codes, so each nibble of the second byte is taken modulo 11 below.
constexpr int kCodes[] = {enc_none, enc_ansi, enc_sjis, enc_jis, enc_euc, enc_iso2022jp,
                          enc_utf8, enc_utf16be, enc_utf16le, enc_utf32be, enc_utf32le};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogs();
    InitEncodingTables();
    return 0;
}

// The first byte chooses the conversion, the second the encoding codes of the
// chains; the rest is the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Inputs under two bytes lack the two control bytes, and the 64 KiB cap bounds the time each
    // run can take.
    if (size < 2 || size > 65536) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    // Nibbles 11 to 15 wrap to 0 to 4, so a low nibble of 13 picks kCodes[2], enc_sjis.
    const int from = kCodes[(data[1] & 15) % 11];
    const int to = kCodes[(data[1] >> 4) % 11];
    // There are 13 named cases, so 13 to 15 also reach the detection case.
    switch (data[0] % 16) {
        case 0: Check(WideToUtf8(Utf8ToWide(text))); break;
        case 1:
            // The UTF-8 mode passes text through as it is (file names are bytes).
            if (data[1] % 3 != 2) Check(ModeToUtf8(text, data[1] % 3));
            // Results that are not UTF-8 are discarded; the call only has to return without
            // crashing.
            Utf8ToMode(text, data[1] % 3);
            break;
        case 2: Check(SjisToUtf8(text)); Utf8ToSjis(text); break;
        case 3: Check(WideToUtf8(SjisToWide(text))); WideToSjis(Utf8ToWide(text)); break;
        case 4: Check(WideToUtf8(EucToWide(text))); WideToEuc(Utf8ToWide(text)); break;
        case 5: Check(WideToUtf8(AnsiToWide(text))); WideToAnsi(Utf8ToWide(text)); break;
        case 6: Check(WideToUtf8(Utf16LeToWide(text))); WideToUtf16Le(Utf16BeToWide(text)); break;
        case 7: Check(WideToUtf8(Utf16BeToWide(text))); WideToUtf16Be(Utf16LeToWide(text)); break;
        case 8: SjisToEuc(text); EucToSjis(text); break;
        case 9: SjisToJis(text); EucToJis(text); break;
        case 10: JisToSjis(text); JisToEuc(text); JisToIso2022jp(text); break;
        case 11: {
            std::string result = TranslateEncoding(text, from, to);
            if (to == enc_utf8) Check(result);
            break;
        }
        case 12: {
            std::string result = ConvertEncoding(text, from, to);
            if (to == enc_utf8) Check(result);
            break;
        }
        default: {
            // A zero second byte lets detection look at the whole text. Otherwise the limit is a
            // multiple of 64 from 64 to 16320.
            const int detected = DetectEncoding(text, data[1] == 0 ? text.size() : data[1] * 64u);
            Check(ConvertEncoding(text, detected, enc_utf8));
            break;
        }
    }
    return 0;
}

// Guessing the encoding of a text: byte-order marks, NUL patterns, ISO 2022
// escapes, then a short stretch scored as Shift_JIS, EUC-JP and UTF-8 against
// the weights of common Japanese characters.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "foundation/babel.h"
#include "foundation/tables/babel_tables.h"

namespace quenlow::babel {

namespace {

using tables::kWeightByEuc;
using tables::kWeightBySjis;
using tables::kWeightByUnicode;

// An error costs as much as the heaviest character weighs.
constexpr std::int64_t kErrorPenalty = 395578;
// How many bytes from the first 8-bit byte are scored.
constexpr std::size_t kScoredBytes = 256;

// Running tally for one candidate encoding. score sums the table weights of the characters decoded
// so far, errors counts malformed bytes, and state and code hold a character still being assembled
// across calls. Value() subtracts kErrorPenalty per error.
struct Analyser {
    std::int32_t errors = 0;
    std::int64_t score = 0;
    std::int32_t state = 0;
    std::uint32_t code = 0;
    std::int64_t Value() const { return score - errors * kErrorPenalty; }
};

// State 0 means no lead byte is pending. A byte in 0x81-0x9F or from 0xE0 becomes the pending
// lead, and any other byte is scored on its own. In state 1, a trail byte is scored together with
// the lead, so 0x82 then 0xA0 looks up 0x82A0. NUL or a byte from 0xFD counts an error and resets
// the state, whichever state it arrives in.
void SjisByte(Analyser& a, unsigned char b) {
    if (b == 0x00 || b >= 0xFD) {
        ++a.errors;
        a.state = 0;
    } else if (a.state == 0) {
        a.code = b;
        if ((b >= 0x81 && b <= 0x9F) || b >= 0xE0) {
            a.state = 1;
        } else {
            a.score += kWeightBySjis(b);
        }
    } else {
        if ((b >= 0x40 && b <= 0x7E) || b >= 0x80) {
            a.score += kWeightBySjis((a.code << 8) | b);
        } else {
            ++a.errors;
        }
        a.state = 0;
    }
}

// State 1 waits for the second byte of a pair. After 0x8F, the state counts up from -2 so that the
// next two bytes pass unscored. In state 0, bytes that start nothing are neither scored nor
// errors, so plain ASCII adds nothing. A second byte below 0x80 is an error, but the pair is still
// consumed.
void EucByte(Analyser& a, unsigned char b) {
    if (b == 0x00) {
        ++a.errors;
        a.state = 0;
    } else if (a.state == 0) {
        a.code = b;
        if (b == 0x8E || (b >= 0x90 && b <= 0x9F) || b >= 0xA1) {
            a.state = 1;
        } else if (b == 0x8F) {
            a.state = -2;
        }
    } else if (a.state > 0) {
        if (b < 0x80) {
            ++a.errors;
        } else {
            a.score += kWeightByEuc((a.code << 8) | b);
        }
        a.state = 0;
    } else {
        ++a.state;  // the two bytes after 0x8F are not scored
    }
}


// State holds minus the number of continuation bytes still owed. A lead of length 3 sets it to -2
// and keeps its low four bits in code. Each continuation byte shifts in six more bits, and the
// character is scored when the state reaches 0. A lead of length 1 leaves state 0 unscored. An
// unexpected byte is dropped, not reread as a lead.
void Utf8Byte(Analyser& a, unsigned char b) {
    static const unsigned char masks[] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
    if (b == 0x00) {
        ++a.errors;
        a.state = 0;
    } else if (a.state == 0) {
        int len = Utf8SequenceLength(b);
        if (len == 0) {
            ++a.errors;
        } else {
            a.code = b & masks[len];
            a.state = 1 - len;
        }
    } else if (b >= 0x80 && b <= 0xBF) {
        a.code = (a.code << 6) | (b & 0x3F);
        if (++a.state == 0) a.score += kWeightByUnicode(a.code);
    } else {
        ++a.errors;
        a.state = 0;
    }
}

bool Contains(std::string_view w, std::string_view needle) { return w.find(needle) != std::string_view::npos; }

}  // namespace

// Only the first min(size, limit) bytes are examined. The tests run in a fixed order and the first
// that matches decides the result.
int DetectEncoding(const char* data, std::size_t size, std::size_t limit) {
    const std::size_t n = size < limit ? size : limit;
    if (n == 0) return enc_none;
    const std::string_view w(data, n);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);

    // Byte-order marks.
    if (n >= 4 && p[0] == 0x00 && p[1] == 0x00 && p[2] == 0xFE && p[3] == 0xFF) return enc_utf32be;
    // This must come before the UTF-16LE test, because FF FE 00 00 also begins with FF FE.
    if (n >= 4 && p[0] == 0xFF && p[1] == 0xFE && p[2] == 0x00 && p[3] == 0x00) return enc_utf32le;
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return enc_utf8;
    if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) return enc_utf16be;
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) return enc_utf16le;

    // Two zero bytes in a row at an offset that suits UTF-32.
    std::size_t zeros = w.find(std::string_view("\0\0", 2));
    if (zeros != std::string_view::npos) {
        if (zeros % 4 == 0) return enc_utf32be;
        if (zeros % 4 == 2) return enc_utf32le;
    }

    // ISO 2022 escapes.
    if (Contains(w, "\x1B$B") || Contains(w, "\x1B(I") || Contains(w, "\x1B$(D")) return enc_jis;

    // first stops at the first NUL, SI, ESC or 8-bit byte. If no such byte appears, the text is
    // plain 7-bit.
    std::size_t first = 0;
    while (first < n) {
        unsigned char c = p[first];
        if (c == 0x00 || c == 0x0F || c == 0x1B || c >= 0x80) break;
        ++first;
    }
    if (first == n) return enc_ansi;

    // Example: first 10 gives start 8 and end min(n, 264). Offsets stay absolute, so the parity
    // used for the NUL counts is that of the whole text.
    const std::size_t start = first & ~std::size_t(3);
    const std::size_t end = n < start + kScoredBytes ? n : start + kScoredBytes;
    Analyser sjis, euc, utf8;
    std::size_t high = 0, evenZeros = 0, oddZeros = 0;
    for (std::size_t i = start; i < end; ++i) {
        unsigned char b = p[i];
        SjisByte(sjis, b);
        EucByte(euc, b);
        Utf8Byte(utf8, b);
        if (b >= 0x80) ++high;
        if (b == 0x00) ++((i & 1) ? oddZeros : evenZeros);
    }
    // Any NUL in the window means UTF-16. More zeros at even offsets, ties included, chooses
    // big-endian.
    if (evenZeros + oddZeros > 0) return evenZeros >= oddZeros ? enc_utf16be : enc_utf16le;
    // The SI search covers all n bytes, not just the scored window.
    if (high == 0) return std::memchr(data, 0x0F, n) ? enc_jis : enc_ansi;

    // UTF-8 must strictly beat the best of the other two. Example: s equal to u picks Shift_JIS,
    // and s equal to e with u lower picks EUC-JP.
    const std::int64_t s = sjis.Value(), e = euc.Value(), u = utf8.Value();
    if (!(s == e && e == u)) {
        if (e < s) return u > s ? enc_utf8 : enc_sjis;
        return u > e ? enc_utf8 : enc_euc;
    }

    // A tie: line breaks, then the charset names the text mentions.
    if (std::memchr(data, '\n', n)) return Contains(w, "\r\n") || Contains(w, "\n\r") ? enc_sjis : enc_euc;
    if (std::memchr(data, '\r', n)) return enc_sjis;
    auto firstOf = [&](std::initializer_list<std::string_view> names) {
        std::size_t best = std::string_view::npos;
        for (std::string_view name : names) best = std::min(best, w.find(name));
        return best;
    };
    const std::size_t npos = std::string_view::npos;
    const std::size_t uPos = w.find("UTF-8");
    const std::size_t sPos = firstOf({"Shift_JIS", "shift_jis", "sjis", "Shift-JIS", "shift-jis", "SJIS"});
    const std::size_t ePos = firstOf({"EUC", "euc"});
    // The name mentioned earliest wins. If no name is mentioned, the result is Shift_JIS.
    if (uPos != npos && (sPos == npos || uPos < sPos) && (ePos == npos || uPos < ePos)) return enc_utf8;
    if (sPos != npos && (ePos == npos || sPos < ePos)) return enc_sjis;
    if (ePos != npos) return enc_euc;
    return enc_sjis;
}

}  // namespace quenlow::babel

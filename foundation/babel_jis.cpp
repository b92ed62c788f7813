// The engines between Shift_JIS, EUC-JP, 7-bit JIS and ISO-2022-JP.
//
// Only well-formed characters convert; anything else becomes "?". A byte below
// 0x80 is never taken as part of an EUC-JP multibyte character, and a control
// byte (or a blank) inside a shift state of JIS is a character of its own.
#include <atomic>
#include <mutex>

#include "foundation/babel.h"
#include "foundation/babel_chunk.h"
#include "foundation/tables/babel_tables.h"

namespace quenlow::babel {

namespace {

using tables::kEucToIbm;
using tables::kIbmToEuc;
using tables::kKanaToFullWidth;

// ESC starts a designation, read by ReadEscape. SO and SI enter and leave the jis_kana_so state in
// both JIS readers.
constexpr unsigned char ESC = 0x1B;
constexpr unsigned char SO = 0x0E;
constexpr unsigned char SI = 0x0F;

inline bool IsSjisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
inline bool IsSjisTrail(unsigned char c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }
inline bool IsEucLead(unsigned char c) { return c == 0x8E || (c >= 0x90 && c <= 0x9F) || c >= 0xA1; }
// The range for both bytes of a JIS X 0208 pair and for the last two bytes of the 0x8F form.
// IsJisByte is the same range without the high bit.
inline bool IsEucByte(unsigned char c) { return c >= 0xA1 && c <= 0xFE; }
inline bool IsJisByte(unsigned char c) { return c >= 0x21 && c <= 0x7E; }
// Kana in the 7-bit sets. Adding 0x80 gives the 8-bit range 0xA1-0xDF.
inline bool IsKana(unsigned char c) { return c >= 0x21 && c <= 0x5F; }
// Controls and the blank stand for themselves in every shift state.
inline bool IsControl(unsigned char c) { return c <= 0x20 || c == 0x7F; }

// Shift_JIS lead and trail byte to the JIS X 0208 row and cell bytes.
inline void SjisToJisBytes(unsigned s1, unsigned s2, unsigned& j1, unsigned& j2) {
    // Leads above 0x9F subtract 0xB0, which closes the gap left by 0xA0-0xDF. Example: 0x88 0x9F
    // gives j1 = 2*(0x88-0x70)-1 = 0x2F, plus 1 because the trail is at least 0x9F, so 0x30. It
    // gives j2 = 0x9F-0x7E = 0x21, so the result is 0x30 0x21.
    j1 = 2 * (s1 - (s1 <= 0x9F ? 0x70 : 0xB0)) - 1;
    if (s2 >= 0x9F) ++j1;
    if (s2 <= 0x7E) {
        j2 = s2 - 0x1F;
    } else if (s2 <= 0x9E) {
        j2 = s2 - 0x20;
    } else {
        j2 = s2 - 0x7E;
    }
}

inline void JisToSjisBytes(unsigned j1, unsigned j2, unsigned& s1, unsigned& s2) {
    // Two rows share a lead byte. Example: 0x30 0x21 gives s1 = (0x0F >> 1) + 0x81 = 0x88, and
    // since the row is even, s2 = 0x21 + 0x7E = 0x9F. Rows from 0x5F add 0x40, so 0x5F lands on
    // 0xE0. Odd rows add one more from cell 0x60 to step over 0x7F.
    s1 = ((j1 - 0x21) >> 1) + 0x81;
    if (j1 >= 0x5F) s1 += 0x40;
    if (j1 & 1) {
        s2 = j2 + 0x1F + (j2 >= 0x60 ? 1 : 0);
    } else {
        s2 = j2 + 0x7E;
    }
}

// The voiced-mark maps: JIS X 0201 kana 0x21-0x5F to the JIS X 0208 code of
// the voiced or semi-voiced character, 0 for none. Empty until
// InitEncodingTables fills them.
std::uint16_t gVoiced[63];
// Both arrays are indexed by the kana byte minus 0x21, so their 63 entries cover 0x21 through
// 0x5F.
std::uint16_t gSemiVoiced[63];
// Stored with release after both arrays are filled, and loaded with acquire before they are read.
// A reader that sees true therefore sees every entry. While it is false, jis_to_iso2022jp_engine
// folds no sound marks.
std::atomic<bool> gVoicedReady{false};
std::once_flag gVoicedOnce;

struct KanaPair {
    unsigned char kana;
    std::uint16_t code;
};
constexpr KanaPair kVoicedPairs[] = {
    {0x33, 0x2574},                                                    // ｳ ヴ
    {0x36, 0x252C}, {0x37, 0x252E}, {0x38, 0x2530}, {0x39, 0x2532}, {0x3A, 0x2534},  // ｶ-ｺ
    {0x3B, 0x2536}, {0x3C, 0x2538}, {0x3D, 0x253A}, {0x3E, 0x253C}, {0x3F, 0x253E},  // ｻ-ｿ
    {0x40, 0x2540}, {0x41, 0x2542}, {0x42, 0x2545}, {0x43, 0x2547}, {0x44, 0x2549},  // ﾀ-ﾄ
    {0x4A, 0x2550}, {0x4B, 0x2553}, {0x4C, 0x2556}, {0x4D, 0x2559}, {0x4E, 0x255C},  // ﾊ-ﾎ
};
constexpr KanaPair kSemiVoicedPairs[] = {
    {0x4A, 0x2551}, {0x4B, 0x2554}, {0x4C, 0x2557}, {0x4D, 0x255A}, {0x4E, 0x255D},  // ﾊ-ﾎ
};
// Adding or removing a voiced pair fails to compile until this count is changed too.
static_assert(sizeof kVoicedPairs / sizeof kVoicedPairs[0] == 21);

// Writes the escape sequence that enters a shift state.
template <class Out>
void WriteEscape(Out& out, int state) {
    // The jis_x0212 designation is four bytes, written as two pairs. A state with no case writes
    // nothing.
    switch (state) {
    case jis_ascii:
        out.Put(ESC), out.Put2('(', 'B');
        break;
    case jis_x0208:
        out.Put(ESC), out.Put2('$', 'B');
        break;
    case jis_kana:
        out.Put(ESC), out.Put2('(', 'I');
        break;
    case jis_x0212:
        out.Put2(ESC, '$'), out.Put2('(', 'D');
        break;
    default:
        break;
    }
}

template <class Out>
inline void Enter(Out& out, std::int32_t& state, int wanted) {
    // An escape is written only when the set changes, so a run of characters in one set shares one
    // escape.
    if (state != wanted) {
        WriteEscape(out, wanted);
        state = wanted;
    }
}

// Reads an escape sequence at in[0..left). Returns the bytes it takes, 0 when
// it is cut short by the end of the text; sets state when it names one.
// Unknown sequences take three bytes and leave the state as it is.
std::size_t ReadEscape(const unsigned char* in, std::size_t left, std::int32_t& state) {
    // A return of 0 makes the caller stop, which keeps the ESC and the bytes after it for the next
    // call. "(B" and "(J" both select ASCII. "$(" followed by anything other than 'D' consumes
    // three bytes, and the fourth byte is read as data.
    if (left < 3) return 0;
    unsigned char a = in[1], b = in[2];
    if (a == '(' && (b == 'B' || b == 'J')) {
        state = jis_ascii;
    } else if (a == '$' && b == 'B') {
        state = jis_x0208;
    } else if (a == '(' && b == 'I') {
        state = jis_kana;
    } else if (a == '$' && b == '(') {
        if (left < 4) return 0;
        if (in[3] == 'D') {
            state = jis_x0212;
            return 4;
        }
    }
    return 3;
}

// How an EUC-JP character at in[0..left) is built. kind: 0 ASCII, 1 kana
// (0x8E xx), 2 JIS X 0208 pair, 3 JIS X 0212 (0x8F xx xx), -1 bad (len bytes
// become one "?"); len 0 means the character is cut short by the end.
struct EucChar {
    int kind;
    std::size_t len;
};

// Example: 0x8E 0xE0 gives {-1, 2}, one "?" for both bytes. A lead in 0x90-0x9F is taken as a lead
// but always ends as kind -1. 0x8F with a trailing byte outside 0xA1-0xFE gives {-1, 3}.
inline EucChar ReadEuc(const unsigned char* in, std::size_t left) {
    unsigned char b = in[0];
    if (b < 0x80) return {0, 1};
    if (b == 0x8F) {
        if (left >= 2 && in[1] < 0x80) return {-1, 1};
        if (left >= 3 && in[2] < 0x80) return {-1, 2};
        if (left < 3) return {0, 0};
        return {IsEucByte(in[1]) && IsEucByte(in[2]) ? 3 : -1, 3};
    }
    if (!IsEucLead(b)) return {-1, 1};
    if (left < 2) return {0, 0};
    unsigned char c = in[1];
    if (c < 0x80) return {-1, 1};
    if (b == 0x8E) return {c >= 0xA1 && c <= 0xDF ? 1 : -1, 2};
    return {b >= 0xA1 && IsEucByte(c) ? 2 : -1, 2};
}

}  // namespace

void InitEncodingTables() {
    // call_once fills the arrays once, however often or concurrently this is called. The flag is
    // stored last.
    std::call_once(gVoicedOnce, [] {
        for (const KanaPair& p : kVoicedPairs) gVoiced[p.kana - 0x21] = p.code;
        for (const KanaPair& p : kSemiVoicedPairs) gSemiVoiced[p.kana - 0x21] = p.code;
        gVoicedReady.store(true, std::memory_order_release);
    });
}

// Leads from 0xFA go through kIbmToEuc, and leads 0xF0-0xF9 give one "?" for both bytes. Other
// pairs go through SjisToJisBytes with the high bit set, so 0x88 0x9F becomes 0xB0 0xA1.
// Half-width kana gain a 0x8E prefix.
void sjis_to_euc_engine::translate() {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(untranslated.data());
    const std::size_t n = untranslated.size();
    std::size_t i = 0;
    {
        ChunkOut<bbl_string> out(translated);
        while (i < n) {
            out.Room();
            unsigned char b = in[i];
            if (b < 0x80) {
                out.Put(static_cast<char>(b));
                ++i;
            } else if (IsSjisLead(b)) {
                if (i + 1 >= n) break;
                unsigned char t = in[i + 1];
                if (!IsSjisTrail(t)) {
                    out.Put('?');
                    ++i;
                } else if (b >= 0xFA) {
                    std::uint16_t e = kIbmToEuc((b << 8) | t);
                    if (e) {
                        out.Put2(static_cast<char>(e >> 8), static_cast<char>(e));
                    } else {
                        out.Put('?');
                    }
                    i += 2;
                } else if (b >= 0xF0) {
                    out.Put('?');  // user-defined area: no EUC-JP code
                    i += 2;
                } else {
                    unsigned j1, j2;
                    SjisToJisBytes(b, t, j1, j2);
                    out.Put2(static_cast<char>(j1 | 0x80), static_cast<char>(j2 | 0x80));
                    i += 2;
                }
            } else if (b >= 0xA1 && b <= 0xDF) {
                out.Put2(static_cast<char>(0x8E), static_cast<char>(b));
                ++i;
            } else {
                out.Put('?');  // 0x80, 0xA0, 0xFD-0xFF
                ++i;
            }
        }
    }
    untranslated.erase(0, i);
}

// ReadEuc decides how many bytes make the next character. Kana drop the 0x8E prefix. Kind 3 and
// bad bytes both become a single "?" covering ch.len bytes.
void euc_to_sjis_engine::translate() {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(untranslated.data());
    const std::size_t n = untranslated.size();
    std::size_t i = 0;
    {
        ChunkOut<bbl_string> out(translated);
        while (i < n) {
            out.Room();
            EucChar ch = ReadEuc(in + i, n - i);
            if (ch.len == 0) break;
            switch (ch.kind) {
            case 0:
                out.Put(static_cast<char>(in[i]));
                break;
            case 1:
                out.Put(static_cast<char>(in[i + 1]));
                break;
            case 2: {
                unsigned code = (in[i] << 8) | in[i + 1];
                // Codes in this range are converted through kEucToIbm instead of by arithmetic. A
                // result of 0 gives "?".
                if (code >= 0xF9A1 && code <= 0xFCFE) {
                    std::uint16_t s = kEucToIbm(code);
                    if (s) {
                        out.Put2(static_cast<char>(s >> 8), static_cast<char>(s));
                    } else {
                        out.Put('?');
                    }
                } else {
                    unsigned s1, s2;
                    JisToSjisBytes(in[i] & 0x7F, in[i + 1] & 0x7F, s1, s2);
                    out.Put2(static_cast<char>(s1), static_cast<char>(s2));
                }
                break;
            }
            default:  // JIS X 0212 has no Shift_JIS code; bad bytes
                out.Put('?');
                break;
            }
            i += ch.len;
        }
    }
    untranslated.erase(0, i);
}

// shift_state belongs to the engine and outlives each call, so a chunk that continues in the same
// set writes no new escape. Every "?" is written in the ASCII set.
void sjis_to_jis_engine::translate() {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(untranslated.data());
    const std::size_t n = untranslated.size();
    std::size_t i = 0;
    {
        ChunkOut<bbl_string> out(translated);
        while (i < n) {
            out.Room();
            unsigned char b = in[i];
            if (b < 0x80) {
                Enter(out, shift_state, jis_ascii);
                out.Put(static_cast<char>(b));
                ++i;
            } else if (IsSjisLead(b)) {
                if (i + 1 >= n) break;
                unsigned char t = in[i + 1];
                unsigned j1 = 0, j2 = 0;
                // used drops to 1 only for a bad trail byte, which is then read again. Unmapped
                // table codes and user-defined leads consume both bytes for a single "?".
                std::size_t used = 2;
                bool ok = true;
                if (!IsSjisTrail(t)) {
                    ok = false;
                    used = 1;
                } else if (b >= 0xFA) {
                    std::uint16_t e = kIbmToEuc((b << 8) | t);
                    ok = e != 0;
                    // The table yields an EUC-JP code. Clearing bit 7 of each byte gives the JIS
                    // bytes.
                    j1 = (e >> 8) & 0x7F;
                    j2 = e & 0x7F;
                } else if (b >= 0xF0) {
                    ok = false;  // user-defined area
                } else {
                    SjisToJisBytes(b, t, j1, j2);
                }
                if (ok) {
                    Enter(out, shift_state, jis_x0208);
                    out.Put2(static_cast<char>(j1), static_cast<char>(j2));
                } else {
                    Enter(out, shift_state, jis_ascii);
                    out.Put('?');
                }
                i += used;
            } else if (b >= 0xA1 && b <= 0xDF) {
                Enter(out, shift_state, jis_kana);
                // Example: 0xB1 is written as 0x31 in the kana set.
                out.Put(static_cast<char>(b - 0x80));
                ++i;
            } else {
                Enter(out, shift_state, jis_ascii);
                out.Put('?');
                ++i;
            }
        }
    }
    untranslated.erase(0, i);
}

// Each kind selects its set before writing. Kana and pair bytes lose bit 7, and kind 3 drops the
// 0x8F prefix and writes its other two bytes in the jis_x0212 set.
void euc_to_jis_engine::translate() {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(untranslated.data());
    const std::size_t n = untranslated.size();
    std::size_t i = 0;
    {
        ChunkOut<bbl_string> out(translated);
        while (i < n) {
            out.Room();
            EucChar ch = ReadEuc(in + i, n - i);
            if (ch.len == 0) break;
            switch (ch.kind) {
            case 0:
                Enter(out, shift_state, jis_ascii);
                out.Put(static_cast<char>(in[i]));
                break;
            case 1:
                Enter(out, shift_state, jis_kana);
                out.Put(static_cast<char>(in[i + 1] & 0x7F));
                break;
            case 2:
                Enter(out, shift_state, jis_x0208);
                out.Put2(static_cast<char>(in[i] & 0x7F), static_cast<char>(in[i + 1] & 0x7F));
                break;
            case 3:
                Enter(out, shift_state, jis_x0212);
                out.Put2(static_cast<char>(in[i + 1] & 0x7F), static_cast<char>(in[i + 2] & 0x7F));
                break;
            default:
                Enter(out, shift_state, jis_ascii);
                out.Put('?');
                break;
            }
            i += ch.len;
        }
    }
    untranslated.erase(0, i);
}

namespace {

// Closes the shift state of a JIS writer, then one "?" per leftover byte.
template <class Engine>
void FlushWriter(Engine& e) {
    // translate() first converts every whole character. Writing the return escape before the "?"
    // bytes puts them in ASCII and ends the output in the default set. Each leftover byte, such as
    // a lone Shift_JIS lead or a cut-short EUC-JP character, becomes "?".
    e.translate();
    ChunkOut<bbl_string> out(e.translated);
    if (e.shift_state != jis_ascii) {
        WriteEscape(out, jis_ascii);
        e.shift_state = jis_ascii;
    }
    for (std::size_t k = 0; k < e.untranslated.size(); ++k) {
        out.Room();
        out.Put('?');
    }
    e.untranslated.clear();
}

// ToEuc chooses EUC-JP output, and false chooses Shift_JIS. state is the engine's shift_state, so
// designations carry over between calls. Escapes, SO and SI produce no output.
template <bool ToEuc>
void ReadJis(bbl_string& untranslated, bbl_string& translated, std::int32_t& state) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(untranslated.data());
    const std::size_t n = untranslated.size();
    std::size_t i = 0;
    {
        ChunkOut<bbl_string> out(translated);
        bool pending = false;
        // pending stops the loop when a pair's first byte is the last byte. That byte stays in
        // untranslated for the next call, just as a cut-short escape does through break.
        while (i < n && !pending) {
            out.Room();
            unsigned char b = in[i];
            const std::size_t left = n - i;
            if (b == ESC) {
                std::size_t used = ReadEscape(in + i, left, state);
                if (used == 0) break;
                i += used;
                continue;
            }
            if (b == SO || b == SI) {
                state = b == SO ? jis_kana_so : jis_ascii;
                ++i;
                continue;
            }
            // Controls and the blank pass through in every state and leave it unchanged.
            if (IsControl(b)) {
                out.Put(static_cast<char>(b));
                ++i;
                continue;
            }
            switch (state) {
            case jis_x0208:
            case jis_x0212: {
                // Example: in jis_x0208, bytes 0x30 0x21 give EUC-JP 0xB0 0xA1 or Shift_JIS 0x88
                // 0x9F.
                if (!IsJisByte(b)) {
                    out.Put('?');
                    ++i;
                    break;
                }
                if (left < 2) {
                    pending = true;
                    break;
                }
                unsigned char c = in[i + 1];
                if (!IsJisByte(c)) {
                    out.Put('?');  // the second byte is read again
                    ++i;
                    break;
                }
                if (state == jis_x0212) {
                    if (ToEuc) {
                        out.Put(static_cast<char>(0x8F));
                        out.Put2(static_cast<char>(b | 0x80), static_cast<char>(c | 0x80));
                    } else {
                        out.Put('?');
                    }
                } else if (ToEuc) {
                    out.Put2(static_cast<char>(b | 0x80), static_cast<char>(c | 0x80));
                } else {
                    // Adding 0x8080 forms the EUC-JP code, so this range test matches the one in
                    // euc_to_sjis_engine.
                    unsigned code = ((b << 8) | c) + 0x8080;
                    if (code >= 0xF9A1 && code <= 0xFCFE) {
                        std::uint16_t s = kEucToIbm(code);
                        if (s) {
                            out.Put2(static_cast<char>(s >> 8), static_cast<char>(s));
                        } else {
                            out.Put('?');
                        }
                    } else {
                        unsigned s1, s2;
                        JisToSjisBytes(b, c, s1, s2);
                        out.Put2(static_cast<char>(s1), static_cast<char>(s2));
                    }
                }
                i += 2;
                break;
            }
            case jis_kana:
            case jis_kana_so:
                // Bytes outside 0x21-0x5F in a kana state give "?" and consume one byte.
                if (IsKana(b)) {
                    if (ToEuc) {
                        out.Put2(static_cast<char>(0x8E), static_cast<char>(b + 0x80));
                    } else {
                        out.Put(static_cast<char>(b + 0x80));
                    }
                } else {
                    out.Put('?');
                }
                ++i;
                break;
            default:
                // This covers ASCII and any other state value: 7-bit bytes pass through and 8-bit
                // bytes become "?".
                out.Put(b < 0x80 ? static_cast<char>(b) : '?');
                ++i;
                break;
            }
        }
    }
    untranslated.erase(0, i);
}

template <class Engine>
void FlushReader(Engine& e) {
    // A reader has no output escape to close. Leftover bytes, such as a cut-short escape or a lone
    // first byte of a pair, each become "?", and the state returns to ASCII for the next text.
    e.translate();
    e.shift_state = jis_ascii;
    e.translated.append(e.untranslated.size(), '?');
    e.untranslated.clear();
}

}  // namespace

void sjis_to_jis_engine::flush() { FlushWriter(*this); }
void euc_to_jis_engine::flush() { FlushWriter(*this); }
// The state resets along with the buffers, so a reused engine starts its next text in ASCII.
void sjis_to_jis_engine::clear() {
    byte_to_byte_engine::clear();
    shift_state = jis_ascii;
}
void euc_to_jis_engine::clear() {
    byte_to_byte_engine::clear();
    shift_state = jis_ascii;
}

void jis_to_sjis_engine::translate() { ReadJis<false>(untranslated, translated, shift_state); }
void jis_to_euc_engine::translate() { ReadJis<true>(untranslated, translated, shift_state); }
void jis_to_sjis_engine::flush() { FlushReader(*this); }
void jis_to_euc_engine::flush() { FlushReader(*this); }
void jis_to_sjis_engine::clear() {
    byte_to_byte_engine::clear();
    shift_state = jis_ascii;
}
void jis_to_euc_engine::clear() {
    byte_to_byte_engine::clear();
    shift_state = jis_ascii;
}

// Two states are kept. shift_state follows the input's designations as in ReadJis, and
// output_state is the set last written. Kana are widened through kKanaToFullWidth and written in
// jis_x0208, so the output uses only ASCII and JIS X 0208 designations. Sound marks are folded
// only if InitEncodingTables has run.
void jis_to_iso2022jp_engine::translate() {
    const bool fold = gVoicedReady.load(std::memory_order_acquire);
    const unsigned char* in = reinterpret_cast<const unsigned char*>(untranslated.data());
    const std::size_t n = untranslated.size();
    std::size_t i = 0;
    {
        ChunkOut<bbl_string> out(translated);
        while (i < n) {
            out.Room();
            unsigned char b = in[i];
            const std::size_t left = n - i;
            if (b == ESC) {
                std::size_t used = ReadEscape(in + i, left, shift_state);
                if (used == 0) break;
                i += used;
                continue;
            }
            if (b == SO || b == SI) {
                shift_state = b == SO ? jis_kana_so : jis_ascii;
                ++i;
                continue;
            }
            // Controls, and 7-bit bytes in the ASCII state, are written in the ASCII output set.
            if (IsControl(b) || (shift_state == jis_ascii && b < 0x80)) {
                Enter(out, output_state, jis_ascii);
                out.Put(static_cast<char>(b));
                ++i;
                continue;
            }
            if (shift_state == jis_x0208 || shift_state == jis_x0212) {
                if (!IsJisByte(b)) {
                    Enter(out, output_state, jis_ascii);
                    out.Put('?');
                    ++i;
                    continue;
                }
                if (left < 2) break;
                unsigned char c = in[i + 1];
                if (!IsJisByte(c)) {
                    Enter(out, output_state, jis_ascii);
                    out.Put('?');
                    ++i;
                    continue;
                }
                if (shift_state == jis_x0208) {
                    Enter(out, output_state, jis_x0208);
                    out.Put2(static_cast<char>(b), static_cast<char>(c));
                } else {
                    // ISO-2022-JP has no JIS X 0212.
                    Enter(out, output_state, jis_ascii);
                    out.Put('?');
                }
                i += 2;
                continue;
            }
            if ((shift_state == jis_kana || shift_state == jis_kana_so) && IsKana(b)) {
                const int k = b - 0x21;
                const std::uint16_t voiced = fold ? gVoiced[k] : 0;
                const std::uint16_t semi = fold ? gSemiVoiced[k] : 0;
                // Only a kana with a nonzero gVoiced entry waits at the end of a chunk. Any other
                // kana converts at once.
                if (voiced && left < 2) break;  // a sound mark may follow
                unsigned char next = left >= 2 ? in[i + 1] : 0;
                std::uint16_t code = kKanaToFullWidth[k];
                std::size_t used = 1;
                // A following 0x5E takes the gVoiced code, and 0x5F the gSemiVoiced code,
                // consuming both bytes. Otherwise the next byte is converted on its own in the
                // next round.
                if (next == 0x5E && voiced) {
                    code = voiced;
                    used = 2;
                } else if (next == 0x5F && semi) {
                    code = semi;
                    used = 2;
                }
                Enter(out, output_state, jis_x0208);
                out.Put2(static_cast<char>(code >> 8), static_cast<char>(code));
                i += used;
                continue;
            }
            Enter(out, output_state, jis_ascii);
            out.Put('?');
            ++i;
        }
    }
    untranslated.erase(0, i);
}

void jis_to_iso2022jp_engine::flush() {
    translate();
    ChunkOut<bbl_string> out(translated);
    // A kana held back for a possible mark is written with its plain full-width code, because no
    // mark can now follow.
    if ((shift_state == jis_kana || shift_state == jis_kana_so) && untranslated.size() == 1 &&
        IsKana(static_cast<unsigned char>(untranslated[0]))) {
        std::uint16_t code = kKanaToFullWidth[static_cast<unsigned char>(untranslated[0]) - 0x21];
        Enter(out, output_state, jis_x0208);
        out.Put2(static_cast<char>(code >> 8), static_cast<char>(code));
        untranslated.clear();
    }
    // Both states return to ASCII, and any other leftover bytes become "?" in that set.
    shift_state = jis_ascii;
    Enter(out, output_state, jis_ascii);
    for (std::size_t k = 0; k < untranslated.size(); ++k) {
        out.Room();
        out.Put('?');
    }
    untranslated.clear();
}

void jis_to_iso2022jp_engine::clear() {
    byte_to_byte_engine::clear();
    shift_state = jis_ascii;
    // Both states are reset, so the next text neither skips nor repeats an escape.
    output_state = jis_ascii;
}

bbl_string SjisToEuc(const bbl_string& text) { return RunEngine<sjis_to_euc_engine>(text); }
bbl_string EucToSjis(const bbl_string& text) { return RunEngine<euc_to_sjis_engine>(text); }
bbl_string SjisToJis(const bbl_string& text) { return RunEngine<sjis_to_jis_engine>(text); }
bbl_string EucToJis(const bbl_string& text) { return RunEngine<euc_to_jis_engine>(text); }
bbl_string JisToSjis(const bbl_string& text) { return RunEngine<jis_to_sjis_engine>(text); }
bbl_string JisToEuc(const bbl_string& text) { return RunEngine<jis_to_euc_engine>(text); }
bbl_string JisToIso2022jp(const bbl_string& text) { return RunEngine<jis_to_iso2022jp_engine>(text); }

}  // namespace quenlow::babel

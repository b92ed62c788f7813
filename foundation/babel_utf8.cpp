#include "foundation/babel.h"

#include <emmintrin.h>

#include <cstring>
#include <memory>

#include "foundation/babel_chunk.h"
#include "foundation/tables/babel_tables.h"

namespace quenlow::babel {

const bbl_string kNarrowReplacement = "?";
const bbl_wstring kWideReplacement = u"?";

namespace {

// Sequence length announced by a first byte; 0 for a byte that cannot start one.

}  // namespace

// Overlong forms, encoded surrogates, values above U+10FFFF and bytes that
// cannot start a sequence each become one "?". A sequence cut short by a
// byte that is no continuation byte becomes one "?", and the next character
// is not swallowed.
void utf8_to_unicode_engine::translate() {
    static const unsigned char masks[] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
    static const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
    const std::string& in = untranslated;
    const std::size_t n = in.size();
    translated.reserve(translated.size() + n);
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        if (c < 0x80) {
            translated.push_back(c);
            ++i;
            continue;
        }
        int len = Utf8SequenceLength(c);
        if (len == 0) {
            translated.push_back(u'?');
            ++i;
            continue;
        }
        // Check the following bytes that are present.
        std::size_t avail = n - i;
        int valid = 1;  // the lead byte and the continuation bytes after it
        while (valid < len && static_cast<std::size_t>(valid) < avail &&
               (static_cast<unsigned char>(in[i + valid]) & 0xC0) == 0x80)
            ++valid;
        if (valid < len && static_cast<std::size_t>(valid) < avail) {
            // Cut short by a byte that is no continuation: the broken part is
            // one "?" and that byte starts the next character.
            translated.push_back(u'?');
            i += valid;
            continue;
        }
        if (avail < static_cast<std::size_t>(len)) break;  // incomplete tail
        char32_t v = c & masks[len];
        for (int k = 1; k < len; ++k) v = (v << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
        i += len;
        if (v < minimum[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
            translated.push_back(u'?');
        } else if (v >= 0x10000) {
            v -= 0x10000;
            translated.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            translated.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            translated.push_back(static_cast<char16_t>(v));
        }
    }
    untranslated.erase(0, i);
}

// A surrogate without its partner is never written as UTF-8: it becomes "?".
void unicode_to_utf8_engine::translate() {
    const std::u16string& in = untranslated;
    const std::size_t n = in.size();
    translated.reserve(translated.size() + n * 3);
    std::size_t i = 0;
    while (i < n) {
        char32_t u = in[i];
        if (u < 0x80) {
            translated.push_back(static_cast<char>(u));
            ++i;
            continue;
        }
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= n) break;  // wait for the partner
            char32_t next = in[i + 1];
            if (next >= 0xDC00 && next <= 0xDFFF) {
                u = (u - 0xD800) * 0x400 + (next - 0xDC00) + 0x10000;
                i += 2;
            } else {
                translated.push_back('?');
                ++i;
                continue;
            }
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            translated.push_back('?');
            ++i;
            continue;
        } else {
            ++i;
        }
        if (u < 0x800) {
            translated.push_back(static_cast<char>(0xC0 | (u >> 6)));
            translated.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        } else if (u < 0x10000) {
            translated.push_back(static_cast<char>(0xE0 | (u >> 12)));
            translated.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
            translated.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        } else {
            translated.push_back(static_cast<char>(0xF0 | (u >> 18)));
            translated.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
            translated.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
            translated.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        }
    }
    untranslated.erase(0, i);
}

bbl_wstring Utf8ToWide(const bbl_string& text) { return RunEngine<utf8_to_unicode_engine>(text); }
bbl_string WideToUtf8(const bbl_wstring& text) { return RunEngine<unicode_to_utf8_engine>(text); }
namespace {

// Bytes packed as ChunkOut::PutPacked takes them.
inline std::uint32_t Packed1(unsigned char a) { return (1u << 24) | a; }
inline std::uint32_t Packed2(unsigned char a, unsigned char b) { return (2u << 24) | (b << 8) | a; }

// u (below 0x10000) as UTF-8, packed.
std::uint32_t PackedUtf8(char16_t u) {
    if (u < 0x80) return Packed1(static_cast<unsigned char>(u));
    if (u < 0x800) return Packed2(static_cast<unsigned char>(0xC0 | (u >> 6)), static_cast<unsigned char>(0x80 | (u & 0x3F)));
    return (3u << 24) | (static_cast<std::uint32_t>(0x80 | (u & 0x3F)) << 16) |
           (static_cast<std::uint32_t>(0x80 | ((u >> 6) & 0x3F)) << 8) | (0xE0 | (u >> 12));
}

// u as Shift_JIS, packed: "?" for a character that code page 932 lacks,
// nothing (0) for one of the private use area.
std::uint32_t PackedSjis(char16_t u) {
    if (u < 0x80) return Packed1(static_cast<unsigned char>(u));
    const std::uint16_t v = tables::kUnicodeToSjis(u);
    if (v >= 0x100) return Packed2(static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v));
    if (v) return Packed1(static_cast<unsigned char>(v));
    if (u < 0xE000 || u > 0xF8FF) return Packed1('?');
    return 0;
}

// A Shift_JIS lead byte (0x81-0x9F, 0xE0-0xFC).
inline bool IsSjisLead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Index of a Shift_JIS lead byte among the 60.
inline int LeadIndex(unsigned char b) { return b <= 0x9F ? b - 0x81 : b - 0xE0 + 31; }

// The conversion tables in the packed form, made from the code tables at
// first use: every Shift_JIS character as UTF-8 (0 for a trail byte that
// cannot follow), every byte that is no lead byte, and every UTF-16 unit as
// Shift_JIS.
struct PackedTables {
    std::uint32_t sjisPair[60 * 256];
    std::uint32_t sjisSingle[256];
    std::uint32_t unicodeToSjis[0x10000];
    PackedTables() {
        for (int b = 0; b < 256; ++b) {
            const bool lead = IsSjisLead(static_cast<unsigned char>(b));
            if (lead) {
                for (int t = 0; t < 256; ++t) {
                    std::uint32_t& entry = sjisPair[LeadIndex(static_cast<unsigned char>(b)) * 256 + t];
                    if (t < 0x40 || t > 0xFC || t == 0x7F) {
                        entry = 0;
                        continue;
                    }
                    const char16_t u = tables::kSjisToUnicode((b << 8) | t);
                    entry = u ? PackedUtf8(u) : Packed1('?');
                }
                sjisSingle[b] = 0;
            } else if (b >= 0xA1 && b <= 0xDF) {
                sjisSingle[b] = PackedUtf8(tables::kSjisToUnicode(static_cast<std::uint32_t>(b)));
            } else {
                sjisSingle[b] = PackedUtf8(static_cast<char16_t>(b));
            }
        }
        for (std::uint32_t u = 0; u < 0x10000; ++u) unicodeToSjis[u] = PackedSjis(static_cast<char16_t>(u));
        // A surrogate has no Shift_JIS code (the three-byte path relies on it).
        for (std::uint32_t u = 0xD800; u <= 0xDFFF; ++u) unicodeToSjis[u] = Packed1('?');
    }
};

const PackedTables& Packed() {
    static const std::unique_ptr<PackedTables> tables = std::make_unique<PackedTables>();
    return *tables;
}

// A first byte of 0xE0-0xEF at i with its two continuation bytes present.
// The four bytes read at i end at most at the string's terminating NUL.
inline bool IsWholeThreeByteSequence(const unsigned char* in, std::size_t n, std::size_t i) {
    if (i + 2 >= n) return false;
    std::uint32_t w;
    std::memcpy(&w, in + i, 4);
    return (w & 0xC0C0F0u) == 0x8080E0u;  // little-endian: in[i] is the low byte
}

// The number of bytes below 0x80 that start p (at most 16; p has 16 bytes).
inline int AsciiPrefix16(const unsigned char* p) {
    const int mask = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    return mask == 0 ? 16 : __builtin_ctz(static_cast<unsigned>(mask));
}

}  // namespace

// Copies the run of ASCII bytes at i when sixteen bytes are left to test;
// true when it copied any.
template <class Out>
inline bool CopyAsciiRun(const unsigned char* in, std::size_t n, std::size_t& i, Out& out) {
    if (i + 16 > n) return false;
    const int ascii = AsciiPrefix16(in + i);
    if (ascii <= 0) return false;
    out.PutRun16(reinterpret_cast<const char*>(in + i), static_cast<std::size_t>(ascii));
    i += static_cast<std::size_t>(ascii);
    return true;
}

// SjisToWide followed by WideToUtf8 in one pass, without the UTF-16 pivot
// (the characters of code page 932 are never surrogates). Runs of ASCII are
// copied sixteen bytes at a time; runs of double-byte characters go a few
// characters per check of the output's room.
bbl_string SjisToUtf8(const bbl_string& text) {
    const PackedTables& packed = Packed();
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    bbl_string result;
    result.reserve(n + n / 2 + 16);
    ChunkOut<bbl_string> out(result);
    std::size_t i = 0;
    while (i < n) {
        out.Room();
        const unsigned char b = in[i];
        if (b < 0x80) {
            if (!CopyAsciiRun(in, n, i, out)) {
                out.Put(static_cast<char>(b));
                ++i;
            }
            continue;
        }
        if (!IsSjisLead(b)) {
            out.PutPacked(packed.sjisSingle[b]);
            ++i;
            continue;
        }
        // Up to six characters of at most three bytes each fit the room.
        char* o = out.Cursor();
        int k = 0;
        do {
            if (i + 1 >= n) {
                *o++ = '?';  // a lead byte without its trail byte at the end
                i = n;
                break;
            }
            const std::uint32_t entry = packed.sjisPair[LeadIndex(in[i]) * 256 + in[i + 1]];
            if (entry == 0) {
                *o++ = '?';  // a byte that cannot be a trail byte starts the next character
                ++i;
                break;
            }
            o = ChunkOut<bbl_string>::PutPackedAt(o, entry);
            i += 2;
        } while (++k < 6 && i < n && IsSjisLead(in[i]));
        out.MoveTo(o);
    }
    out.Flush();
    return result;
}

// Utf8ToWide followed by WideToSjis in one pass; runs of ASCII are copied
// sixteen bytes at a time.
bbl_string Utf8ToSjis(const bbl_string& text) {
    static const unsigned char masks[] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
    static const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
    const PackedTables& packed = Packed();
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    bbl_string result;
    result.reserve(n);
    ChunkOut<bbl_string> out(result);
    std::size_t i = 0;
    while (i < n) {
        out.Room();
        unsigned char c = in[i];
        if (c < 0x80) {
            if (!CopyAsciiRun(in, n, i, out)) {
                out.Put(static_cast<char>(c));
                ++i;
            }
            continue;
        }
        if (IsWholeThreeByteSequence(in, n, i)) {
            // The common case of Japanese text: whole three-byte sequences,
            // up to eight of them (two bytes out each) per check of the room.
            // Surrogates are "?" in the table; overlong forms are caught here.
            char* o = out.Cursor();
            int k = 0;
            do {
                const char16_t u = static_cast<char16_t>(((in[i] & 0x0F) << 12) | ((in[i + 1] & 0x3F) << 6) |
                                                         (in[i + 2] & 0x3F));
                i += 3;
                if (u < 0x800)
                    *o++ = '?';
                else
                    o = ChunkOut<bbl_string>::PutPackedAt(o, packed.unicodeToSjis[u]);
            } while (++k < 8 && IsWholeThreeByteSequence(in, n, i));
            out.MoveTo(o);
            continue;
        }
        int len = Utf8SequenceLength(c);
        if (len == 0) {
            out.Put('?');
            ++i;
            continue;
        }
        const std::size_t avail = n - i;
        int valid = 1;
        while (valid < len && static_cast<std::size_t>(valid) < avail && (in[i + valid] & 0xC0) == 0x80) ++valid;
        if (valid < len && static_cast<std::size_t>(valid) < avail) {
            out.Put('?');
            i += valid;
            continue;
        }
        if (avail < static_cast<std::size_t>(len)) {
            for (std::size_t k = 0; k < avail; ++k) out.Put('?');  // the incomplete tail
            break;
        }
        char32_t v = c & masks[len];
        for (int k = 1; k < len; ++k) v = (v << 6) | (in[i + k] & 0x3F);
        i += len;
        if (v < minimum[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
            out.Put('?');
        } else if (v >= 0x10000) {
            out.Put2('?', '?');  // a surrogate pair: neither half has a Shift_JIS code
        } else {
            out.PutPacked(packed.unicodeToSjis[v]);
        }
    }
    out.Flush();
    return result;
}

}  // namespace quenlow::babel

namespace quenlow::babel {

bbl_string ModeToUtf8(const bbl_string& text, int mode) {
    switch (mode) {
    case 0:
        return SjisToUtf8(text);
    case 1:
        return WideToUtf8(EucToWide(text));
    default:
        return text;
    }
}

bbl_string Utf8ToMode(const bbl_string& text, int mode) {
    switch (mode) {
    case 0:
        return Utf8ToSjis(text);
    case 1:
        return WideToEuc(Utf8ToWide(text));
    default:
        return text;
    }
}

}  // namespace quenlow::babel

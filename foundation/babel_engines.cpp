// The engines between 7-bit ASCII, Shift_JIS, EUC-JP, UTF-16 bytes and UTF-16.
#include "foundation/babel.h"
#include "foundation/babel_chunk.h"
#include "foundation/tables/babel_tables.h"

namespace quenlow::babel {

namespace {

using tables::kEucToUnicode;
using tables::kJis0212ToUnicode;
using tables::kSjisToUnicode;
using tables::kUnicodeToEuc;
using tables::kUnicodeToSjis;

// The Unicode-to-byte engines write nothing for code points in this range, rather than "?".
inline bool IsPrivateUse(char16_t u) { return u >= 0xE000 && u <= 0xF8FF; }
inline bool IsSjisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
// 0x90-0x9F count as leads here, so a pair starting there goes through the kEucToUnicode lookup.
inline bool IsEucLead(unsigned char c) { return c == 0x8E || (c >= 0x90 && c <= 0x9F) || c >= 0xA1; }

}  // namespace

// All input is consumed, so nothing carries over to the next call. Each byte from 0x80 becomes
// "?".
void ansi_to_unicode_engine::translate() {
    ChunkOut<bbl_wstring> out(translated);
    for (unsigned char c : untranslated) {
        out.Room();
        out.Put(c < 0x80 ? c : u'?');
    }
    untranslated.clear();
}

// Units from 0x80 become "?", except private-use ones, which vanish.
void unicode_to_ansi_engine::translate() {
    ChunkOut<bbl_string> out(translated);
    for (char16_t u : untranslated) {
        out.Room();
        if (u < 0x80) {
            out.Put(static_cast<char>(u));
        } else if (!IsPrivateUse(u)) {
            out.Put('?');
        }
    }
    untranslated.clear();
}

// Only whole characters are converted and erased, so a lead byte at the end of one chunk waits in
// untranslated for the next call. The inner block ends ChunkOut's life, flushing it into
// translated before untranslated is erased under the in pointer.
void sjis_cp932_to_unicode_engine::translate() {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(untranslated.data());
    const std::size_t n = untranslated.size();
    std::size_t i = 0;
    {
        ChunkOut<bbl_wstring> out(translated);
        while (i < n) {
            out.Room();
            unsigned char b = in[i];
            if (b < 0x80) {
                out.Put(b);
                ++i;
            } else if (IsSjisLead(b)) {
                if (i + 1 >= n) break;  // the trail byte has not come yet
                unsigned char t = in[i + 1];
                // Example: 0x82 0x20 gives "?" for the lead and then a space, because only one
                // byte is consumed.
                if (t < 0x40 || t > 0xFC || t == 0x7F) {
                    out.Put(u'?');  // the bad trail byte starts the next character
                    ++i;
                } else {
                    // A table result of 0 means no mapping.
                    char16_t u = kSjisToUnicode((b << 8) | t);
                    out.Put(u ? u : u'?');
                    i += 2;
                }
            } else if (b >= 0xA1 && b <= 0xDF) {
                out.Put(kSjisToUnicode(b));
                ++i;
            } else {
                out.Put(b);  // 0x80, 0xA0, 0xFD-0xFF keep their value
                ++i;
            }
        }
    }
    untranslated.erase(0, i);
}

void unicode_to_sjis_cp932_engine::translate() {
    ChunkOut<bbl_string> out(translated);
    for (char16_t u : untranslated) {
        out.Room();
        if (u < 0x80) {
            out.Put(static_cast<char>(u));
            continue;
        }
        // Results from 0x100 are a pair, written high byte first. A nonzero result below that is
        // one byte, and 0 means unmapped.
        std::uint16_t v = kUnicodeToSjis(u);
        if (v >= 0x100) {
            out.Put2(static_cast<char>(v >> 8), static_cast<char>(v));
        } else if (v) {
            out.Put(static_cast<char>(v));
        } else if (!IsPrivateUse(u)) {
            out.Put('?');
        }
    }
    untranslated.clear();
}

// A byte below 0x80 is never part of an EUC-JP multibyte character: a lead
// byte or 0x8F followed by one gives "?" for the bytes before it, and the
// ASCII byte is read again.
void euc_to_unicode_engine::translate() {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(untranslated.data());
    const std::size_t n = untranslated.size();
    std::size_t i = 0;
    {
        ChunkOut<bbl_wstring> out(translated);
        while (i < n) {
            out.Room();
            unsigned char b = in[i];
            const std::size_t left = n - i;
            if (b < 0x80) {
                out.Put(b);
                ++i;
            } else if (b == 0x8F) {
                // The checks for an ASCII byte come before the length test. So 0x8F 'A' gives "?"
                // then 'A' even at the end of the input, while a lone 0x8F 0xB0 waits for a third
                // byte.
                if (left >= 2 && in[i + 1] < 0x80) {
                    out.Put(u'?');
                    i += 1;
                } else if (left >= 3 && in[i + 2] < 0x80) {
                    out.Put(u'?');
                    i += 2;
                } else {
                    if (left < 3) break;
                    char16_t u = kJis0212ToUnicode((in[i + 1] << 8) | in[i + 2]);
                    out.Put(u ? u : u'?');
                    i += 3;
                }
            } else if (IsEucLead(b)) {
                if (left < 2) break;
                unsigned char t = in[i + 1];
                // The lead alone becomes "?", and the trail byte is read again as the next
                // character.
                if (t < 0x80 || t == 0xFF) {
                    out.Put(u'?');
                    ++i;
                } else {
                    char16_t u = kEucToUnicode((b << 8) | t);
                    out.Put(u ? u : u'?');
                    i += 2;
                }
            } else {
                out.Put(b);  // 0x80-0x8D, 0xA0 keep their value
                ++i;
            }
        }
    }
    untranslated.erase(0, i);
}

void unicode_to_euc_engine::translate() {
    ChunkOut<bbl_string> out(translated);
    for (char16_t u : untranslated) {
        out.Room();
        if (u < 0x80) {
            out.Put(static_cast<char>(u));
            continue;
        }
        // Results above 0xFFFF are three bytes, above 0xFF two, and nonzero below that one, always
        // written high byte first. 0 means unmapped.
        std::uint32_t v = kUnicodeToEuc(u);
        if (v > 0xFFFF) {
            out.Put(static_cast<char>(v >> 16));
            out.Put2(static_cast<char>(v >> 8), static_cast<char>(v));
        } else if (v > 0xFF) {
            out.Put2(static_cast<char>(v >> 8), static_cast<char>(v));
        } else if (v) {
            out.Put(static_cast<char>(v));
        } else if (!IsPrivateUse(u)) {
            out.Put('?');
        }
    }
    untranslated.clear();
}

namespace {

template <bool BigEndian>
void BytesToUnits(bbl_string& untranslated, bbl_wstring& translated) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(untranslated.data());
    // An odd last byte stays in untranslated for the next call. Example: 5 bytes give 2 units and
    // keep 1 byte.
    const std::size_t whole = untranslated.size() & ~std::size_t(1);
    {
        ChunkOut<bbl_wstring> out(translated);
        for (std::size_t i = 0; i < whole; i += 2) {
            out.Room();
            // Example: bytes 0x30 0x42 give 0x3042 big-endian and 0x4230 little-endian.
            out.Put(BigEndian ? static_cast<char16_t>((in[i] << 8) | in[i + 1])
                              : static_cast<char16_t>(in[i] | (in[i + 1] << 8)));
        }
    }
    untranslated.erase(0, whole);
}

template <bool BigEndian>
void UnitsToBytes(bbl_wstring& untranslated, bbl_string& translated) {
    ChunkOut<bbl_string> out(translated);
    // Each unit becomes two bytes as it is, with no pairing of surrogates.
    for (char16_t u : untranslated) {
        out.Room();
        if (BigEndian) {
            out.Put2(static_cast<char>(u >> 8), static_cast<char>(u));
        } else {
            out.Put2(static_cast<char>(u), static_cast<char>(u >> 8));
        }
    }
    untranslated.clear();
}

}  // namespace

// The WORD engines use little-endian order and the cross_WORD engines big-endian.
void WORD_to_unicode_engine::translate() { BytesToUnits<false>(untranslated, translated); }
void cross_WORD_to_unicode_engine::translate() { BytesToUnits<true>(untranslated, translated); }
void unicode_to_WORD_engine::translate() { UnitsToBytes<false>(untranslated, translated); }
void unicode_to_cross_WORD_engine::translate() { UnitsToBytes<true>(untranslated, translated); }

bbl_wstring SjisToWide(const bbl_string& text) { return RunEngine<sjis_cp932_to_unicode_engine>(text); }
bbl_string WideToSjis(const bbl_wstring& text) { return RunEngine<unicode_to_sjis_cp932_engine>(text); }
bbl_wstring EucToWide(const bbl_string& text) { return RunEngine<euc_to_unicode_engine>(text); }
bbl_string WideToEuc(const bbl_wstring& text) { return RunEngine<unicode_to_euc_engine>(text); }
bbl_wstring AnsiToWide(const bbl_string& text) { return RunEngine<ansi_to_unicode_engine>(text); }
bbl_string WideToAnsi(const bbl_wstring& text) { return RunEngine<unicode_to_ansi_engine>(text); }
bbl_wstring Utf16LeToWide(const bbl_string& bytes) { return RunEngine<WORD_to_unicode_engine>(bytes); }
bbl_string WideToUtf16Le(const bbl_wstring& text) { return RunEngine<unicode_to_WORD_engine>(text); }
bbl_wstring Utf16BeToWide(const bbl_string& bytes) { return RunEngine<cross_WORD_to_unicode_engine>(bytes); }
bbl_string WideToUtf16Be(const bbl_wstring& text) { return RunEngine<unicode_to_cross_WORD_engine>(text); }

}  // namespace quenlow::babel

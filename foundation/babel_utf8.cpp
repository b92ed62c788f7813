#include "foundation/babel.h"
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

inline void PutUtf8(ChunkOut<bbl_string>& out, char16_t u) {
    if (u < 0x80) {
        out.Put(static_cast<char>(u));
    } else if (u < 0x800) {
        out.Put2(static_cast<char>(0xC0 | (u >> 6)), static_cast<char>(0x80 | (u & 0x3F)));
    } else {
        out.Put(static_cast<char>(0xE0 | (u >> 12)));
        out.Put2(static_cast<char>(0x80 | ((u >> 6) & 0x3F)), static_cast<char>(0x80 | (u & 0x3F)));
    }
}

inline void PutSjis(ChunkOut<bbl_string>& out, char16_t u) {
    if (u < 0x80) {
        out.Put(static_cast<char>(u));
        return;
    }
    std::uint16_t v = tables::kUnicodeToSjis(u);
    if (v >= 0x100) {
        out.Put2(static_cast<char>(v >> 8), static_cast<char>(v));
    } else if (v) {
        out.Put(static_cast<char>(v));
    } else if (u < 0xE000 || u > 0xF8FF) {
        out.Put('?');
    }
}

}  // namespace

// SjisToWide followed by WideToUtf8 in one pass, without the UTF-16 pivot
// (the characters of code page 932 are never surrogates).
bbl_string SjisToUtf8(const bbl_string& text) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    bbl_string result;
    result.reserve(n + n / 2 + 16);
    ChunkOut<bbl_string> out(result);
    std::size_t i = 0;
    while (i < n) {
        out.Room();
        unsigned char b = in[i];
        if (b < 0x80) {
            out.Put(static_cast<char>(b));
            ++i;
        } else if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) {
            if (i + 1 >= n) {
                out.Put('?');  // a lead byte without its trail byte at the end
                break;
            }
            unsigned char t = in[i + 1];
            if (t < 0x40 || t > 0xFC || t == 0x7F) {
                out.Put('?');
                ++i;
            } else {
                char16_t u = tables::kSjisToUnicode((b << 8) | t);
                if (u) {
                    PutUtf8(out, u);
                } else {
                    out.Put('?');
                }
                i += 2;
            }
        } else if (b >= 0xA1 && b <= 0xDF) {
            PutUtf8(out, tables::kSjisToUnicode(b));
            ++i;
        } else {
            PutUtf8(out, b);
            ++i;
        }
    }
    out.Flush();
    return result;
}

// Utf8ToWide followed by WideToSjis in one pass.
bbl_string Utf8ToSjis(const bbl_string& text) {
    static const unsigned char masks[] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
    static const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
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
            out.Put(static_cast<char>(c));
            ++i;
            continue;
        }
        if (c >= 0xE0 && c <= 0xEF && i + 2 < n && (in[i + 1] & 0xC0) == 0x80 && (in[i + 2] & 0xC0) == 0x80) {
            // The common case of Japanese text: a whole three-byte sequence.
            char16_t u = static_cast<char16_t>(((c & 0x0F) << 12) | ((in[i + 1] & 0x3F) << 6) | (in[i + 2] & 0x3F));
            i += 3;
            if (u < 0x800 || (u >= 0xD800 && u <= 0xDFFF)) {
                out.Put('?');
            } else {
                PutSjis(out, u);
            }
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
            PutSjis(out, static_cast<char16_t>(v));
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

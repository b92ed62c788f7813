/*
 * Turns one row of 8-bit luma, chroma and optional alpha into blue, green, red, alpha bytes,
 * either through lookup tables or, in builds with SSE2, sixteen pixels at a time using the same
 * integer arithmetic. MakeTables builds the tables once, behind GetYuvTables, and
 * ConvertYuvRowTable walks a row pixel by pixel with them. ConvertYuvRowSse2 first aligns a row
 * that starts on the second pixel of a chroma pair by converting one pixel with the tables. It
 * then runs whole 16-pixel blocks and hands the remaining pixels to the table form. ConvertYuvRow
 * is chosen at compile time from the __SSE2__ macro.
 */
#include "media/yuv_to_argb.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quenlow {

namespace {

// Each term table holds its coefficient times the sample plus a constant that already includes
// half a unit for rounding. At the neutral sample 128, redV, greenU and blueU are 32768 and greenV
// is 0, so every term shifts down to 0 and the pixel keeps its luma.
YuvTables MakeTables() {
    YuvTables tables{};
    for (int i = 0; i < 256; ++i) {
        tables.redV[i] = 91881 * i - 11728000;
        tables.greenU[i] = 2919552 - 22553 * i;
        tables.greenV[i] = 5990656 - 46802 * i;
        tables.blueU[i] = 116130 * i - 14831872;
    }
    // Index 0 stands for -512, so index 500 gives 0, index 700 gives 188 and index 1000 gives 255.
    for (int i = 0; i < 1280; ++i) {
        int value = i - 512;
        tables.clamp[i] = static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
    }
    return tables;
}

}  // namespace

const YuvTables& GetYuvTables() {
    // A function-local static is initialised only once, even when first calls race, so both
    // conversion paths share one set of tables.
    static const YuvTables tables = MakeTables();
    return tables;
}

void ConvertYuvRowTable(const YuvRow& row, std::uint8_t* out, int width) {
    const YuvTables& t = GetYuvTables();
    // Offsetting by 512 lets a negative sum index the table directly: Y 10 plus a blue term of
    // -227 reads clamp[-217], which is 0.
    const std::uint8_t* clamp = t.clamp + 512;
    const int shift = row.chromaShift;
    for (int x = 0; x < width; ++x) {
        // With shift 1 and phase 1, pixel 0 reads chroma 0 and pixel 1 reads chroma 1; with phase
        // 0, pixels 0 and 1 both read chroma 0.
        const int c = (x + row.phase) >> shift;
        const int y = row.y[x];
        const int u = row.u[c];
        const int v = row.v[c];
        out[0] = clamp[y + (t.blueU[u] >> 16)];
        // The two green terms are summed before one shift, and only greenU carries the rounding
        // half, so the sum is rounded once.
        out[1] = clamp[y + ((t.greenU[u] + t.greenV[v]) >> 16)];
        out[2] = clamp[y + (t.redV[v] >> 16)];
        out[3] = row.alpha ? row.alpha[x] : 255;
        out += 4;
    }
}

#if defined(__SSE2__)

namespace {

// The three terms for eight chroma pairs (U - 128 and V - 128 as 16-bit
// values). Each coefficient above 32767 is split into a multiple of 65536,
// which the shift turns into a plain multiple of the difference, and a rest
// that fits a 16-bit multiply:
//   91881 = 65536 + 26345, -46802 = -65536 + 18734, 116130 = 131072 - 14942.
inline void ChromaTerms(__m128i du, __m128i dv, __m128i& red, __m128i& green, __m128i& blue) {
    // Each constant packs two 16-bit multipliers, the low half for U - 128 and the high half for V
    // - 128, matching the pairs the unpack steps build, so one madd yields the sum of both
    // products per chroma value.
    const __m128i kRed = _mm_set1_epi32(26345 << 16);
    const __m128i kGreen = _mm_set1_epi32((18734 << 16) | (-22553 & 0xFFFF));
    const __m128i kBlue = _mm_set1_epi32(-14942 & 0xFFFF);
    // kHalf is the rounding half that the tables carry in their constants, which keeps this path
    // byte for byte equal to the table form.
    const __m128i kHalf = _mm_set1_epi32(32768);
    const __m128i lo = _mm_unpacklo_epi16(du, dv);
    const __m128i hi = _mm_unpackhi_epi16(du, dv);
    auto term = [&](__m128i k) {
        __m128i a = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(lo, k), kHalf), 16);
        __m128i b = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(hi, k), kHalf), 16);
        // Before the whole multiples are added back, each partial term stays within about 81
        // either way, so the saturating pack never alters a value.
        return _mm_packs_epi32(a, b);
    };
    // The added dv, the subtracted dv and the added 2·du carry no fraction, so adding them after
    // the shift gives exactly what the full coefficient would.
    red = _mm_add_epi16(term(kRed), dv);
    green = _mm_sub_epi16(term(kGreen), dv);
    blue = _mm_add_epi16(term(kBlue), _mm_add_epi16(du, du));
}

// Only the low eight bytes are used; the result spans -128 to 127, as the 16-bit multiplies need.
inline __m128i Centred(__m128i bytes8) {
    return _mm_sub_epi16(_mm_unpacklo_epi8(bytes8, _mm_setzero_si128()), _mm_set1_epi16(128));
}

// 16 pixels from 16 luma bytes and 16 terms of each colour (two registers).
inline void StorePixels(std::uint8_t* out, __m128i y, __m128i alpha, __m128i redLo, __m128i redHi, __m128i greenLo,
                        __m128i greenHi, __m128i blueLo, __m128i blueHi) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i yLo = _mm_unpacklo_epi8(y, zero);
    const __m128i yHi = _mm_unpackhi_epi8(y, zero);
    // The saturating pack to unsigned bytes performs the clamp to 0..255 that the table form does
    // with its clamp table.
    const __m128i r = _mm_packus_epi16(_mm_add_epi16(yLo, redLo), _mm_add_epi16(yHi, redHi));
    const __m128i g = _mm_packus_epi16(_mm_add_epi16(yLo, greenLo), _mm_add_epi16(yHi, greenHi));
    const __m128i b = _mm_packus_epi16(_mm_add_epi16(yLo, blueLo), _mm_add_epi16(yHi, blueHi));
    // Interleaving b with g and r with alpha, then interleaving those 16-bit pairs with each
    // other, gives blue, green, red, alpha for each pixel in order: 64 bytes for 16 pixels.
    const __m128i bgLo = _mm_unpacklo_epi8(b, g);
    const __m128i bgHi = _mm_unpackhi_epi8(b, g);
    const __m128i raLo = _mm_unpacklo_epi8(r, alpha);
    const __m128i raHi = _mm_unpackhi_epi8(r, alpha);
    auto* dst = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(dst + 0, _mm_unpacklo_epi16(bgLo, raLo));
    _mm_storeu_si128(dst + 1, _mm_unpackhi_epi16(bgLo, raLo));
    _mm_storeu_si128(dst + 2, _mm_unpacklo_epi16(bgHi, raHi));
    _mm_storeu_si128(dst + 3, _mm_unpackhi_epi16(bgHi, raHi));
}

}  // namespace

void ConvertYuvRowSse2(const YuvRow& row, std::uint8_t* out, int width) {
    // A local copy, so the alignment step can move u, v and phase without touching the caller's
    // row.
    YuvRow r = row;
    int x = 0;
    if (r.chromaShift && r.phase && width > 0) {
        // The first pixel ends a chroma pair: after it the pairs line up.
        ConvertYuvRowTable(r, out, 1);
        x = 1;
        r.u += 1;
        r.v += 1;
        r.phase = 0;
    }
    const __m128i opaque = _mm_set1_epi8(static_cast<char>(0xFF));
    const std::uint8_t* ys = r.y + x;
    const std::uint8_t* as = r.alpha ? r.alpha + x : nullptr;
    std::uint8_t* dst = out + 4 * x;
    int done = 0;
    // For width 37 and phase 1, one pixel goes by table, leaving a count of 36: two blocks cover
    // 32 pixels and the tail converts the last 4.
    const int count = width - x;
    if (r.chromaShift) {
        for (; done + 16 <= count; done += 16) {
            // Sixteen pixels use eight chroma samples; unpacking each term with itself below gives
            // every value to both pixels of its pair.
            const int c = done >> 1;
            const __m128i du = Centred(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r.u + c)));
            const __m128i dv = Centred(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r.v + c)));
            __m128i red, green, blue;
            ChromaTerms(du, dv, red, green, blue);
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ys + done));
            // Without an alpha row every pixel gets 0xFF, the 255 that the table form writes.
            const __m128i a = as ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(as + done)) : opaque;
            StorePixels(dst + 4 * done, y, a, _mm_unpacklo_epi16(red, red), _mm_unpackhi_epi16(red, red),
                        _mm_unpacklo_epi16(green, green), _mm_unpackhi_epi16(green, green),
                        _mm_unpacklo_epi16(blue, blue), _mm_unpackhi_epi16(blue, blue));
        }
    } else {
        for (; done + 16 <= count; done += 16) {
            const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.u + done));
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.v + done));
            __m128i redLo, greenLo, blueLo, redHi, greenHi, blueHi;
            ChromaTerms(Centred(u), Centred(v), redLo, greenLo, blueLo);
            // Without subsampling sixteen chroma samples are needed; the byte shift by 8 moves the
            // upper eight into the low half that Centred reads.
            ChromaTerms(Centred(_mm_srli_si128(u, 8)), Centred(_mm_srli_si128(v, 8)), redHi, greenHi, blueHi);
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ys + done));
            const __m128i a = as ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(as + done)) : opaque;
            StorePixels(dst + 4 * done, y, a, redLo, redHi, greenLo, greenHi, blueLo, blueHi);
        }
    }
    // done is a multiple of 16, so done >> chromaShift lands on the start of a chroma pair and the
    // tail needs no phase.
    if (done < count) {
        YuvRow tail = r;
        tail.y = ys + done;
        tail.alpha = as ? as + done : nullptr;
        tail.u = r.u + (done >> r.chromaShift);
        tail.v = r.v + (done >> r.chromaShift);
        ConvertYuvRowTable(tail, dst + 4 * done, count - done);
    }
}

void ConvertYuvRow(const YuvRow& row, std::uint8_t* out, int width) { ConvertYuvRowSse2(row, out, width); }

#else

// Without SSE2 both names run the table form, so callers may use either.
void ConvertYuvRowSse2(const YuvRow& row, std::uint8_t* out, int width) { ConvertYuvRowTable(row, out, width); }
void ConvertYuvRow(const YuvRow& row, std::uint8_t* out, int width) { ConvertYuvRowTable(row, out, width); }

#endif

}  // namespace quenlow

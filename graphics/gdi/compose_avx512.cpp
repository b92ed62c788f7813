// The bilinear composition of ComposeMasked by spans (compose_spans.h), the
// inner run sampled sixteen pixels at a time with AVX-512: the same
// fixed-point steps as ComposeSmooth32Scalar, so the same bytes for every
// input. The last pixels of a run go through the same group with the lanes
// past the run masked off (no read, no write). Chosen at run time only where
// the processor and the system support AVX-512 F, BW, DQ and VL.
#include "graphics/gdi/blend_kernels.h"
#include "graphics/gdi/compose_spans.h"

#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define QUENLOW_HAVE_AVX512_COMPOSE 1
#pragma GCC diagnostic ignored "-Wpsabi"
// GCC 12's 512-bit intrinsics start from a deliberately undefined value that
// its uninitialised-use warning mistakes for a fault (clang has no such
// warning).
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#endif

namespace quenlow::gdi {

#if defined(QUENLOW_HAVE_AVX512_COMPOSE)
namespace {

using spans::i64;

#define QUENLOW_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))
#define QUENLOW_AVX512_ALWAYS QUENLOW_AVX512 __attribute__((always_inline))
#define QUENLOW_AVX512_INLINE QUENLOW_AVX512_ALWAYS inline

using u8 = std::uint8_t;

inline int Load32(const u8* p) {
    int v;
    std::memcpy(&v, p, 4);
    return v;
}

// What every group of a row shares.
struct Row {
    const u8* top;         // the source's first byte
    const u8* bottom;      // the source one row down
    const u8* maskTop;     // the mask's upper bytes, read as words from their first byte
    const u8* maskBottom;  // the mask's lower bytes, read as words ending at their second byte
    __m512i pitch, maskPitch;
    bool maskByQuarter;    // the mask's rows are a quarter of the source's
};

// The offsets of sixteen pixels, in memory for the loads; lanes outside
// `lanes` take lane 0's (always inside).
QUENLOW_AVX512_INLINE void StoreOffsets(std::uint32_t* at, __m512i offsets, __mmask16 lanes) {
    _mm512_store_si512(at, _mm512_mask_mov_epi32(_mm512_broadcastd_epi32(_mm512_castsi512_si128(offsets)), lanes, offsets));
}

// Eight bytes from base + at[k] for eight pixels from k, one to a 64-bit lane.
QUENLOW_AVX512_INLINE __m512i EightPairs(const u8* base, const std::uint32_t* at) {
    const auto two = [&](int a) QUENLOW_AVX512_ALWAYS {
        return _mm_castpd_si128(
            _mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + at[a]))),
                         reinterpret_cast<const double*>(base + at[a + 1])));
    };
    const __m256i low = _mm256_inserti128_si256(_mm256_castsi128_si256(two(0)), two(2), 1);
    const __m256i high = _mm256_inserti128_si256(_mm256_castsi128_si256(two(4)), two(6), 1);
    return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
}

// Four bytes from base + at[k] for sixteen pixels, one to a 32-bit lane.
QUENLOW_AVX512_INLINE __m512i SixteenWords(const u8* base, const std::uint32_t* at) {
    const auto four = [&](int k) QUENLOW_AVX512_ALWAYS {
        __m128i v = _mm_cvtsi32_si128(Load32(base + at[k]));
        v = _mm_insert_epi32(v, Load32(base + at[k + 1]), 1);
        v = _mm_insert_epi32(v, Load32(base + at[k + 2]), 2);
        return _mm_insert_epi32(v, Load32(base + at[k + 3]), 3);
    };
    const __m256i low = _mm256_inserti128_si256(_mm256_castsi128_si256(four(0)), four(4), 1);
    const __m256i high = _mm256_inserti128_si256(_mm256_castsi128_si256(four(8)), four(12), 1);
    return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
}

// Sixteen pixels at positions (xs, ys), 16.16 in 32-bit lanes in row order;
// lanes outside `lanes` are neither read nor written. (AVX-512 gathers, and
// loads by masked broadcasts, were slower here than plain loads.)
template <bool kMasked>
QUENLOW_AVX512_INLINE void Group(const Row& g, __m512i xs, __m512i ys, u8* out, __mmask16 lanes) {
    // Each pixel's two neighbours in a row are one 8-byte read: pixels 0-7
    // and 8-15 in 64-bit lanes, then split into the four neighbours.
    const __m512i sx = _mm512_srli_epi32(xs, 16), sy = _mm512_srli_epi32(ys, 16);
    const __m512i offsets = _mm512_add_epi32(_mm512_mullo_epi32(sy, g.pitch), _mm512_slli_epi32(sx, 2));
    alignas(64) std::uint32_t at[16];
    StoreOffsets(at, offsets, lanes);
    const __m512i topLow = EightPairs(g.top, at), topHigh = EightPairs(g.top, at + 8);
    const __m512i bottomLow = EightPairs(g.bottom, at), bottomHigh = EightPairs(g.bottom, at + 8);
    const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odds = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    const __m512i p00 = _mm512_permutex2var_epi32(topLow, evens, topHigh);
    const __m512i p10 = _mm512_permutex2var_epi32(topLow, odds, topHigh);
    const __m512i p01 = _mm512_permutex2var_epi32(bottomLow, evens, bottomHigh);
    const __m512i p11 = _mm512_permutex2var_epi32(bottomLow, odds, bottomHigh);

    // The fractions fx and fy in both 16-bit halves of each 32-bit lane; the
    // four weights of the scalar form likewise. Every product is below 2^16,
    // so the 16-bit multiply gives it whole.
    const __m512i one = _mm512_set1_epi16(1);
    const __m512i twice = _mm512_broadcast_i32x4(_mm_setr_epi8(1, -1, 1, -1, 5, -1, 5, -1, 9, -1, 9, -1, 13, -1, 13, -1));
    const __m512i fx = _mm512_shuffle_epi8(xs, twice), fy = _mm512_shuffle_epi8(ys, twice);
    const __m512i ifx = _mm512_xor_si512(fx, _mm512_set1_epi16(255));
    const __m512i ify = _mm512_sub_epi16(_mm512_set1_epi16(256), fy), fy1 = _mm512_add_epi16(fy, one);
    const auto weight = [&](__m512i a, __m512i b) QUENLOW_AVX512_ALWAYS {
        return _mm512_add_epi16(_mm512_srli_epi16(_mm512_mullo_epi16(a, b), 8), one);
    };
    const __m512i w00 = weight(ify, ifx), w10 = weight(ify, fx), w01 = weight(fy1, ifx), w11 = weight(fy1, fx);

    // (p w) >> 8 is the high half of (p << 8) w: the even colour bytes
    // shifted up, and the odd ones masked, are each two such 16-bit values.
    // The four terms are added unsaturated, then each sum held at 255.
    const __m512i oddBytes = _mm512_set1_epi16(static_cast<short>(0xFF00));
    __m512i even = _mm512_mulhi_epu16(_mm512_slli_epi16(p00, 8), w00);
    __m512i odd = _mm512_mulhi_epu16(_mm512_and_si512(p00, oddBytes), w00);
    const auto weigh = [&](__m512i p, __m512i w) QUENLOW_AVX512_ALWAYS {
        even = _mm512_add_epi16(even, _mm512_mulhi_epu16(_mm512_slli_epi16(p, 8), w));
        odd = _mm512_add_epi16(odd, _mm512_mulhi_epu16(_mm512_and_si512(p, oddBytes), w));
    };
    weigh(p10, w10);
    weigh(p01, w01);
    weigh(p11, w11);
    const __m512i k255 = _mm512_set1_epi16(255);
    __m512i pixels = _mm512_or_si512(_mm512_min_epu16(even, k255), _mm512_slli_epi16(_mm512_min_epu16(odd, k255), 8));

    if constexpr (kMasked) {
        // Each pixel's two mask bytes of the upper row from a 4-byte read at
        // their first, the two of the lower row from one ending at their
        // second (so that no read goes past the plane), as 16-bit values;
        // times their weights, shifted, the four terms added.
        // The mask's offsets are the source's divided by four when the two
        // planes have the same layout (a shift of the offsets already in
        // hand, cheaper than taking another vector apart).
        alignas(64) std::uint32_t maskAt[16];
        if (g.maskByQuarter)
            for (int k = 0; k < 16; ++k) maskAt[k] = at[k] >> 2;
        else
            StoreOffsets(maskAt, _mm512_add_epi32(_mm512_mullo_epi32(sy, g.maskPitch), sx), lanes);
        const __m512i upper = _mm512_shuffle_epi8(
            SixteenWords(g.maskTop, maskAt),
            _mm512_broadcast_i32x4(_mm_setr_epi8(0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1)));
        const __m512i lower = _mm512_shuffle_epi8(
            SixteenWords(g.maskBottom, maskAt),
            _mm512_broadcast_i32x4(_mm_setr_epi8(2, -1, 3, -1, 6, -1, 7, -1, 10, -1, 11, -1, 14, -1, 15, -1)));
        const __mmask32 highWords = 0xAAAAAAAAu;
        const __m512i upperWeights = _mm512_mask_blend_epi16(highWords, w00, w10);
        const __m512i lowerWeights = _mm512_mask_blend_epi16(highWords, w01, w11);
        const __m512i terms = _mm512_add_epi16(_mm512_srli_epi16(_mm512_mullo_epi16(upper, upperWeights), 8),
                                               _mm512_srli_epi16(_mm512_mullo_epi16(lower, lowerWeights), 8));
        const __m512i maskPlusOne = _mm512_add_epi32(_mm512_madd_epi16(terms, one), _mm512_set1_epi32(1));
        // The alpha sum before saturation (the high half of the odd sums),
        // times the mask sum plus one (both below 2^11), shifted, held at 255.
        const __m512i alpha = _mm512_srli_epi32(odd, 16);
        const __m512i masked = _mm512_min_epu32(_mm512_srli_epi32(_mm512_madd_epi16(alpha, maskPlusOne), 8),
                                                _mm512_set1_epi32(255));
        pixels = _mm512_mask_blend_epi8(0x8888888888888888ull, pixels, _mm512_slli_epi32(masked, 24));
    }
    _mm512_mask_storeu_epi32(out, lanes, pixels);
}

// Pixels [from, to) of the row, every one with all four neighbours inside
// the rectangle, in groups of sixteen; the last group writes only the lanes
// left.
template <bool kMasked>
QUENLOW_AVX512 void Inner(const ComposeRow& r, i64 from, i64 to) {
    Row g;
    g.top = r.source;
    g.bottom = r.source + r.sourcePitch;
    g.maskTop = r.mask;
    g.maskBottom = r.mask ? r.mask + r.maskPitch - 2 : nullptr;
    g.pitch = _mm512_set1_epi32(static_cast<int>(r.sourcePitch));
    g.maskPitch = _mm512_set1_epi32(static_cast<int>(r.maskPitch));
    g.maskByQuarter = r.sourcePitch == 4 * r.maskPitch;

    // The positions of the first sixteen pixels (inside the rectangle they
    // are below 2^31, so they step exactly in 32-bit lanes), and the step of
    // sixteen.
    const auto low32 = [](i64 v) { return static_cast<int>(static_cast<std::uint32_t>(v)); };
    const __m512i index = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m512i xs = _mm512_add_epi32(_mm512_set1_epi32(low32(r.x + from * r.stepX)),
                                  _mm512_mullo_epi32(index, _mm512_set1_epi32(low32(r.stepX))));
    __m512i ys = _mm512_add_epi32(_mm512_set1_epi32(low32(r.y + from * r.stepY)),
                                  _mm512_mullo_epi32(index, _mm512_set1_epi32(low32(r.stepY))));
    const __m512i stepX16 = _mm512_set1_epi32(low32(16 * r.stepX)), stepY16 = _mm512_set1_epi32(low32(16 * r.stepY));

    u8* out = r.out + from * 4;
    i64 left = to - from;
    for (; left >= 16; left -= 16, out += 64, xs = _mm512_add_epi32(xs, stepX16), ys = _mm512_add_epi32(ys, stepY16))
        Group<kMasked>(g, xs, ys, out, 0xFFFF);
    if (left > 0) Group<kMasked>(g, xs, ys, out, static_cast<__mmask16>((1u << left) - 1));
}

}  // namespace

ComposeKernel ComposeSmooth32Avx512() {
    static const ComposeKernel kernel =
        Avx512Usable() ? spans::ComposeRowBySpans<Inner<true>, Inner<false>> : nullptr;
    return kernel;
}

#else

ComposeKernel ComposeSmooth32Avx512() { return nullptr; }

#endif

}  // namespace quenlow::gdi

// The bilinear composition of ComposeMasked by spans (compose_spans.h), the
// inner run sampled eight pixels at a time with AVX2. Same bytes as
// ComposeSmooth32Scalar for every input.
#include "graphics/gdi/blend_kernels.h"
#include "graphics/gdi/compose_spans.h"

#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define QUENLOW_HAVE_AVX2_COMPOSE 1
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace quenlow::gdi {

namespace {

using spans::i64;
using spans::ScalarPart;

#if defined(QUENLOW_HAVE_AVX2_COMPOSE)

#define QUENLOW_AVX2 __attribute__((target("avx2")))

// Lanes hold the pixels of a group of eight in the order 0 1 4 5 | 2 3 6 7,
// the order in which the colour sums come out of the byte unpacking; a
// 64-bit permute puts them back in row order.
constexpr int kLaneOrder[8] = {0, 1, 4, 5, 2, 3, 6, 7};
constexpr int kToRowOrder = _MM_SHUFFLE(3, 1, 2, 0);

// Pixels [from, to) of the row, every one with all four neighbours inside
// the rectangle, in groups of eight (a run shorter than eight through the
// scalar form).
template <bool kMasked>
QUENLOW_AVX2 void Inner(const ComposeRow& r, i64 from, i64 to) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi32(1), k255 = _mm256_set1_epi32(255), k256 = _mm256_set1_epi32(256);
    const __m256i pitch = _mm256_set1_epi32(static_cast<int>(r.sourcePitch));
    // A 16-bit weight per pixel spread over its four colour lanes: pixels
    // 0 and 1 of each half (the low unpacking) or 2 and 3 (the high one).
    const __m256i spreadLow = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5, 0, 1, 0, 1, 0, 1, 0, 1,
                                               4, 5, 4, 5, 4, 5, 4, 5);
    const __m256i spreadHigh = _mm256_setr_epi8(8, 9, 8, 9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13, 8, 9, 8, 9, 8,
                                                9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13);
    const __m256i colourBytes = _mm256_set1_epi32(0x00FFFFFF);
    // The mask bytes of the upper row (bytes 0 and 1 of each word) and of
    // the lower row (2 and 3) as 16-bit lanes.
    const __m256i upperBytes = _mm256_setr_epi8(0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1,  //
                                                0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1);
    const __m256i lowerBytes = _mm256_setr_epi8(2, -1, 3, -1, 6, -1, 7, -1, 10, -1, 11, -1, 14, -1, 15, -1,  //
                                                2, -1, 3, -1, 6, -1, 7, -1, 10, -1, 11, -1, 14, -1, 15, -1);
    const std::uint8_t* const top = r.source;
    const std::uint8_t* const bottom = r.source + r.sourcePitch;
    // The mask's offsets are the source's divided by four when the two
    // planes have the same layout; else they are worked out apart.
    const std::uint8_t* const maskTop = r.mask;
    const std::uint8_t* const maskBottom = r.mask ? r.mask + r.maskPitch : nullptr;
    const bool maskByQuarter = r.sourcePitch == 4 * r.maskPitch;
    const __m256i maskPitch = _mm256_set1_epi32(static_cast<int>(r.maskPitch));

    if (to - from < 8) {
        ScalarPart(r, from, to);
        return;
    }
    // The positions are below 2^31 inside the rectangle, so they step in
    // 32-bit lanes (wrapping arithmetic keeps the low 32 bits exact).
    __m256i xs, ys;
    auto lanesAt = [&](i64 start) QUENLOW_AVX2 {
        const i64 x0 = r.x + start * r.stepX, y0 = r.y + start * r.stepY;
        alignas(32) int lx[8], ly[8];
        for (int k = 0; k < 8; ++k) {
            lx[k] = static_cast<int>(static_cast<std::uint32_t>(x0 + kLaneOrder[k] * r.stepX));
            ly[k] = static_cast<int>(static_cast<std::uint32_t>(y0 + kLaneOrder[k] * r.stepY));
        }
        xs = _mm256_load_si256(reinterpret_cast<const __m256i*>(lx));
        ys = _mm256_load_si256(reinterpret_cast<const __m256i*>(ly));
    };
    lanesAt(from);
    const __m256i stepX8 = _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(8 * r.stepX)));
    const __m256i stepY8 = _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(8 * r.stepY)));

    std::uint8_t* out = r.out + from * 4;
    i64 left = to - from;  // pixels not written yet
    for (;;) {
        for (; left >= 8; left -= 8, out += 32, xs = _mm256_add_epi32(xs, stepX8), ys = _mm256_add_epi32(ys, stepY8)) {
            const __m256i fx = _mm256_and_si256(_mm256_srli_epi32(xs, 8), k255);
            const __m256i fy = _mm256_and_si256(_mm256_srli_epi32(ys, 8), k255);
            const __m256i sx = _mm256_srli_epi32(xs, 16), sy = _mm256_srli_epi32(ys, 16);
            const __m256i ifx = _mm256_sub_epi32(k255, fx), ify = _mm256_sub_epi32(k256, fy);
            const __m256i fy1 = _mm256_add_epi32(fy, one);
            // The products stay below 2^16, so the 16-bit multiply of the low
            // halves gives them whole (the high halves are 0 times 0).
            const __m256i w00 = _mm256_add_epi32(_mm256_srli_epi32(_mm256_mullo_epi16(ify, ifx), 8), one);
            const __m256i w10 = _mm256_add_epi32(_mm256_srli_epi32(_mm256_mullo_epi16(ify, fx), 8), one);
            const __m256i w01 = _mm256_add_epi32(_mm256_srli_epi32(_mm256_mullo_epi16(fy1, ifx), 8), one);
            const __m256i w11 = _mm256_add_epi32(_mm256_srli_epi32(_mm256_mullo_epi16(fx, fy1), 8), one);

            // Each pixel's two neighbours in a row are one 8-byte load.
            const __m256i offsets = _mm256_add_epi32(_mm256_mullo_epi32(sy, pitch), _mm256_slli_epi32(sx, 2));
            alignas(32) std::uint32_t at[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(at), _mm256_permute4x64_epi64(offsets, kToRowOrder));
            auto pairs = [&](const std::uint8_t* base, int k) QUENLOW_AVX2 {
                auto two = [&](int a, int b) QUENLOW_AVX2 {
                    return _mm_castpd_si128(_mm_loadh_pd(
                        _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + at[a]))),
                        reinterpret_cast<const double*>(base + at[b])));
                };
                return _mm256_inserti128_si256(_mm256_castsi128_si256(two(k, k + 1)), two(k + 2, k + 3), 1);
            };
            const __m256i topA = pairs(top, 0), topB = pairs(top, 4);
            const __m256i bottomA = pairs(bottom, 0), bottomB = pairs(bottom, 4);
            auto evens = [](__m256i a, __m256i b) QUENLOW_AVX2 {
                return _mm256_castps_si256(
                    _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
            };
            auto odds = [](__m256i a, __m256i b) QUENLOW_AVX2 {
                return _mm256_castps_si256(
                    _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
            };
            const __m256i p00 = evens(topA, topB), p10 = odds(topA, topB);
            const __m256i p01 = evens(bottomA, bottomB), p11 = odds(bottomA, bottomB);

            // (p w) >> 8 is the high half of (p << 8) w; unpacking with 0 as the
            // low byte gives p << 8.
            auto weigh = [&](__m256i p, __m256i w, __m256i& low, __m256i& high) QUENLOW_AVX2 {
                const __m256i wLow = _mm256_shuffle_epi8(w, spreadLow), wHigh = _mm256_shuffle_epi8(w, spreadHigh);
                low = _mm256_add_epi16(low, _mm256_mulhi_epu16(_mm256_unpacklo_epi8(zero, p), wLow));
                high = _mm256_add_epi16(high, _mm256_mulhi_epu16(_mm256_unpackhi_epi8(zero, p), wHigh));
            };
            __m256i low = zero, high = zero;
            weigh(p00, w00, low, high);
            weigh(p10, w10, low, high);
            weigh(p01, w01, low, high);
            weigh(p11, w11, low, high);
            __m256i pixels = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), kToRowOrder);

            if constexpr (kMasked) {
                // Each pixel's four mask bytes as one word: the two of the upper
                // row low, the two of the lower row high. Four bytes are read
                // from each row, the upper row's from its first byte on, the
                // lower row's ending at its second (so that no read goes past
                // the plane); one blend keeps the halves wanted.
                alignas(32) std::uint32_t mat[8];
                const __m256i maskOffsets = maskByQuarter
                                                ? _mm256_srli_epi32(offsets, 2)
                                                : _mm256_add_epi32(_mm256_mullo_epi32(sy, maskPitch), sx);
                _mm256_store_si256(reinterpret_cast<__m256i*>(mat), maskOffsets);
                auto words = [&](const std::uint8_t* base) QUENLOW_AVX2 {
                    auto at32 = [&](int k) QUENLOW_AVX2 {
                        int v;
                        std::memcpy(&v, base + mat[k], 4);
                        return v;
                    };
                    return _mm256_setr_epi32(at32(0), at32(1), at32(2), at32(3), at32(4), at32(5), at32(6), at32(7));
                };
                const __m256i m = _mm256_blend_epi16(words(maskTop), words(maskBottom - 2), 0xAA);
                // The upper row's two bytes and the lower row's two in 16-bit
                // lanes, times their weights (below 2^16), shifted, then the
                // four terms added.
                const __m256i upper = _mm256_shuffle_epi8(m, upperBytes), lower = _mm256_shuffle_epi8(m, lowerBytes);
                const __m256i upperWeights = _mm256_or_si256(w00, _mm256_slli_epi32(w10, 16));
                const __m256i lowerWeights = _mm256_or_si256(w01, _mm256_slli_epi32(w11, 16));
                const __m256i terms = _mm256_add_epi16(_mm256_srli_epi16(_mm256_mullo_epi16(upper, upperWeights), 8),
                                                       _mm256_srli_epi16(_mm256_mullo_epi16(lower, lowerWeights), 8));
                const __m256i ms = _mm256_madd_epi16(terms, _mm256_set1_epi16(1));
                // The alpha sums before saturation, in lane order.
                const __m256i alpha = _mm256_castps_si256(_mm256_shuffle_ps(
                    _mm256_castsi256_ps(_mm256_srli_epi64(low, 48)), _mm256_castsi256_ps(_mm256_srli_epi64(high, 48)),
                    _MM_SHUFFLE(2, 0, 2, 0)));
                const __m256i masked = _mm256_min_epi32(
                    _mm256_srli_epi32(_mm256_mullo_epi32(alpha, _mm256_add_epi32(ms, one)), 8), k255);
                pixels = _mm256_or_si256(_mm256_and_si256(pixels, colourBytes),
                                         _mm256_slli_epi32(_mm256_permute4x64_epi64(masked, kToRowOrder), 24));
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), pixels);
        }
        if (left == 0) break;
        // The last few pixels: the group of eight that ends the run, which
        // writes some pixels again with the same bytes.
        lanesAt(to - 8);
        out = r.out + (to - 8) * 4;
        left = 8;
    }
}

constexpr auto ComposeSmooth32Spans = spans::ComposeRowBySpans<Inner<true>, Inner<false>>;

#endif

}  // namespace

ComposeKernel ComposeSmooth32Avx2() {
#if defined(QUENLOW_HAVE_AVX2_COMPOSE)
    static const ComposeKernel kernel = __builtin_cpu_supports("avx2") ? ComposeSmooth32Spans : nullptr;
    return kernel;
#else
    return nullptr;
#endif
}

}  // namespace quenlow::gdi

// AVX-512 forms of the normal blends into ARGB and into RGB: the AVX2 forms
// widened to sixteen pixels a group, with the same steps in the same order,
// so they give exactly the bytes of the scalar forms. The blend into ARGB
// hands the pixels past its last group of sixteen to the AVX2 form (and from
// there the SSE2 or scalar one). Chosen at run time only where the processor
// has AVX-512 F, BW, DQ and VL and the system saves the mask and 512-bit
// register state.
#include "graphics/gdi/blend_kernels.h"
#include "graphics/gdi/over255.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define QUENLOW_HAVE_AVX512_PATH 1
#pragma GCC diagnostic ignored "-Wpsabi"
// GCC 12's 512-bit intrinsics start from a deliberately undefined value that
// its uninitialised-use warning mistakes for a fault (clang has no such
// warning).
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#endif

namespace quenlow::gdi {

#if defined(QUENLOW_HAVE_AVX512_PATH)
namespace {

#define QUENLOW_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))

using u8 = std::uint8_t;

// The three steps of the scalar form that divide a whole number by 255, from
// two products (over255.h).
QUENLOW_AVX512 inline __m512 WholeOver255(__m512 n) {
    return _mm512_add_ps(_mm512_mul_ps(n, _mm512_set1_ps(kOver255High)), _mm512_mul_ps(n, _mm512_set1_ps(kOver255Low)));
}

// Byte b of each pixel as a 32-bit whole number.
QUENLOW_AVX512 inline __m512i ByteOfEach(__m512i v, int b) {
    if (b == 0) return _mm512_and_si512(v, _mm512_set1_epi32(0xFF));
    const char c = static_cast<char>(b), z = -1;
    const __m128i lane = _mm_setr_epi8(c, z, z, z, c + 4, z, z, z, c + 8, z, z, z, c + 12, z, z, z);
    return _mm512_shuffle_epi8(v, _mm512_broadcast_i32x4(lane));
}

// Sixteen pixels: the float steps of the scalar form in sixteen lanes. Each
// lane runs the same IEEE single-precision operations in the same order (no
// fused multiply-add: this file is built with -ffp-contract=off).
QUENLOW_AVX512 inline __m512i NormalArgbIntoArgbGroup(__m512i dv, __m512i sv) {
    const __m512 f255 = _mm512_set1_ps(255.0f);
    const __m512 fsa = _mm512_cvtepi32_ps(_mm512_srli_epi32(sv, 24));
    const __m512 fda = _mm512_cvtepi32_ps(_mm512_srli_epi32(dv, 24));
    const __m512 g = WholeOver255(_mm512_sub_ps(f255, fsa));
    const __m512 h = _mm512_add_ps(_mm512_mul_ps(fda, g), fsa);
    const __m512 fs = WholeOver255(fsa);
    const __m512 fd = _mm512_mul_ps(WholeOver255(fda), g);
    const __m512 fh = _mm512_div_ps(h, f255);
    const auto channel = [&](int c) QUENLOW_AVX512 {
        const __m512 x = _mm512_add_ps(_mm512_mul_ps(fs, _mm512_cvtepi32_ps(ByteOfEach(sv, c))),
                                       _mm512_mul_ps(fd, _mm512_cvtepi32_ps(ByteOfEach(dv, c))));
        return _mm512_cvttps_epi32(_mm512_div_ps(x, fh));
    };
    const __m512i b = channel(0), gr = channel(1), r = channel(2), a = _mm512_cvttps_epi32(h);
    // Packing with unsigned saturation holds each value at 255 as the scalar
    // form does; within each 128-bit lane the bytes come out as four blue,
    // four green, four red, four alpha and are put back in pixel order.
    const __m512i planes = _mm512_packus_epi16(_mm512_packus_epi32(b, gr), _mm512_packus_epi32(r, a));
    const __m512i pixels = _mm512_shuffle_epi8(
        planes, _mm512_broadcast_i32x4(_mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15)));
    // Both alphas 0: the destination pixel stays.
    const __mmask16 skip = _mm512_cmp_ps_mask(h, _mm512_set1_ps(0.5f), _CMP_LT_OQ);
    return _mm512_mask_blend_epi32(skip, pixels, dv);
}

QUENLOW_AVX512 void NormalArgbToArgb(u8* d, const u8* s, int n, const BlendParams& p) {
    const __m512i alpha = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
    int i = 0;
    for (; i + 16 <= n; i += 16, d += 64, s += 64) {
        const __m512i sv = _mm512_loadu_si512(s);
        // Sixteen opaque source pixels come out as they are: the weights are
        // then exactly 1 and 0. (A transparent source does not always leave
        // the destination as it is: the quotient of a colour may round to
        // one less.)
        if (_mm512_cmpge_epu32_mask(sv, alpha) == 0xFFFF) {
            _mm512_storeu_si512(d, sv);
            continue;
        }
        _mm512_storeu_si512(d, NormalArgbIntoArgbGroup(_mm512_loadu_si512(d), sv));
    }
    if (i < n) {
        RowKernel rest = Avx2BlendKernels().kernels[kNormalArgbToArgb];
        if (!rest) rest = Sse2BlendKernels().kernels[kNormalArgbToArgb];
        (rest ? rest : ScalarBlendKernels().kernels[kNormalArgbToArgb])(d, s, n - i, p);
    }
}

// Sixteen pixels of the normal blend into RGB: d + ((a (s - d)) >> 8) for
// the three colours, as (d (256 - a) + s a) >> 8 in 16-bit lanes (below 2^16);
// the fourth byte keeps the destination's.
QUENLOW_AVX512 inline __m512i NormalArgbIntoRgbGroup(__m512i dv, __m512i sv) {
    const __m512i z = _mm512_setzero_si512();
    // Each pixel's alpha in the four 16-bit lanes of its colours.
    const __m512i alphaLow = _mm512_broadcast_i32x4(_mm_setr_epi8(3, -1, 3, -1, 3, -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1));
    const __m512i alphaHigh =
        _mm512_broadcast_i32x4(_mm_setr_epi8(11, -1, 11, -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1));
    const __m512i k256 = _mm512_set1_epi16(256);
    const auto lerp = [&](__m512i d16, __m512i s16, __m512i a) QUENLOW_AVX512 {
        return _mm512_srli_epi16(
            _mm512_add_epi16(_mm512_mullo_epi16(d16, _mm512_sub_epi16(k256, a)), _mm512_mullo_epi16(s16, a)), 8);
    };
    const __m512i low = lerp(_mm512_unpacklo_epi8(dv, z), _mm512_unpacklo_epi8(sv, z), _mm512_shuffle_epi8(sv, alphaLow));
    const __m512i high = lerp(_mm512_unpackhi_epi8(dv, z), _mm512_unpackhi_epi8(sv, z), _mm512_shuffle_epi8(sv, alphaHigh));
    return _mm512_mask_blend_epi8(0x8888888888888888ull, _mm512_packus_epi16(low, high), dv);
}

// The first n (below 16) pixels through the group, the lanes past them
// neither read nor written.
QUENLOW_AVX512 inline void NormalArgbIntoRgbPart(u8* d, const u8* s, int n) {
    const __mmask16 lanes = static_cast<__mmask16>((1u << n) - 1);
    _mm512_mask_storeu_epi32(
        d, lanes, NormalArgbIntoRgbGroup(_mm512_maskz_loadu_epi32(lanes, d), _mm512_maskz_loadu_epi32(lanes, s)));
}

// Groups of sixteen fully transparent source pixels at the start and the end
// of a row (the sides of a sprite or of a turned layer's work surface) leave
// the destination as it is and are stepped over. The first few pixels go
// through a part group so that the others are written to whole 64-byte
// lines; the last few through another.
QUENLOW_AVX512 void NormalArgbToRgb(u8* d, const u8* s, int n, const BlendParams&) {
    const __m512i alpha = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
    while (n >= 16 && _mm512_test_epi32_mask(_mm512_loadu_si512(s), alpha) == 0) d += 64, s += 64, n -= 16;
    while (n >= 16 && _mm512_test_epi32_mask(_mm512_loadu_si512(s + static_cast<std::ptrdiff_t>(n - 16) * 4), alpha) == 0)
        n -= 16;
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(d);
    if (n >= 32 && at % 4 == 0 && at % 64 != 0) {
        const int head = static_cast<int>((64 - at % 64) / 4);
        NormalArgbIntoRgbPart(d, s, head);
        d += head * 4, s += head * 4, n -= head;
    }
    for (; n >= 16; n -= 16, d += 64, s += 64)
        _mm512_storeu_si512(d, NormalArgbIntoRgbGroup(_mm512_loadu_si512(d), _mm512_loadu_si512(s)));
    if (n > 0) NormalArgbIntoRgbPart(d, s, n);
}

BlendKernelTable MakeAvx512Table() {
    BlendKernelTable t;
    if (!Avx512Usable()) return t;
    t.kernels[kNormalArgbToArgb] = NormalArgbToArgb;
    t.kernels[kNormalArgbToRgb] = NormalArgbToRgb;
    return t;
}

}  // namespace

// The instructions are there and the system saves the opmask and all 512-bit
// register state (XCR0 bits 1, 2, 5, 6 and 7).
bool Avx512Usable() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE)) return false;
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 0xE6u) != 0xE6u) return false;
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
}

const BlendKernelTable& Avx512BlendKernels() {
    static const BlendKernelTable table = MakeAvx512Table();
    return table;
}

#else

bool Avx512Usable() { return false; }

const BlendKernelTable& Avx512BlendKernels() {
    static const BlendKernelTable table;
    return table;
}

#endif

}  // namespace quenlow::gdi

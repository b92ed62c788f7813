// AVX2 forms of the hottest blends: the SSE2 forms widened to eight pixels. They give exactly the bytes of the scalar forms; pixels
// past the last group of eight go through the SSE2 or scalar form. Chosen at
// run time where the processor has AVX2.
#include "graphics/gdi/blend_kernels.h"
#include "graphics/gdi/over255.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define QUENLOW_HAVE_AVX2_PATH 1
// Everything here is internal to this file and built for AVX2 alike, so the
// note on passing 256-bit values between AVX and non-AVX code does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace quenlow::gdi {

#if defined(QUENLOW_HAVE_AVX2_PATH)
namespace {

#define QUENLOW_AVX2 __attribute__((target("avx2")))

using u8 = std::uint8_t;

QUENLOW_AVX2 inline __m256i Load(const u8* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
QUENLOW_AVX2 inline void Store(u8* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
QUENLOW_AVX2 inline __m256i Set16(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
QUENLOW_AVX2 inline __m256i AlphaBytes() { return _mm256_set1_epi32(static_cast<int>(0xFF000000u)); }
QUENLOW_AVX2 inline __m256i BroadcastAlpha16(__m256i v) {
    return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
}
QUENLOW_AVX2 inline __m256i MergeRgb(__m256i blended, __m256i d, __m256i skip) {
    const __m256i keep = _mm256_or_si256(skip, AlphaBytes());
    return _mm256_or_si256(_mm256_andnot_si256(keep, blended), _mm256_and_si256(d, keep));
}
QUENLOW_AVX2 inline __m256i ZeroAlpha(__m256i s) {
    return _mm256_cmpeq_epi32(_mm256_and_si256(s, AlphaBytes()), _mm256_setzero_si256());
}

// The bytes of eight pixels through F in 16-bit lanes (unpack and pack work
// within each 128-bit half, so the pixel order is kept).
template <class F>
QUENLOW_AVX2 inline __m256i Per16(__m256i d, __m256i s, const F& f) {
    const __m256i z = _mm256_setzero_si256();
    const __m256i lo = f(_mm256_unpacklo_epi8(d, z), _mm256_unpacklo_epi8(s, z));
    const __m256i hi = f(_mm256_unpackhi_epi8(d, z), _mm256_unpackhi_epi8(s, z));
    return _mm256_packus_epi16(lo, hi);
}

// Groups whose result is the destination itself where all eight source
// pixels are fully transparent say so; such groups at the start and the end
// of a row (the transparent sides of a sprite or of a turned layer's work
// surface) are stepped over.
template <class G>
constexpr bool kLeavesUnderTransparent = requires { G::kLeavesUnderTransparent; };

template <BlendKernel K, class G>
QUENLOW_AVX2 void Run(u8* d, const u8* s, int n, const BlendParams& p, const G& g) {
    if constexpr (kLeavesUnderTransparent<G>) {
        while (n >= 8 && _mm256_testz_si256(Load(s), AlphaBytes())) d += 32, s += 32, n -= 8;
        while (n >= 8 && _mm256_testz_si256(Load(s + static_cast<std::ptrdiff_t>(n - 8) * 4), AlphaBytes())) n -= 8;
    }
    int i = 0;
    for (; i + 8 <= n; i += 8, d += 32, s += 32) Store(d, g(Load(d), Load(s)));
    if (i < n) {
        RowKernel rest = Sse2BlendKernels().kernels[K];
        (rest ? rest : ScalarBlendKernels().kernels[K])(d, s, n - i, p);
    }
}

struct Lerp {  // (D (256 - a) + S a) >> 8 with a per lane
    __m256i a, ia;
    QUENLOW_AVX2 __m256i operator()(__m256i d16, __m256i s16) const {
        return _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(d16, ia), _mm256_mullo_epi16(s16, a)), 8);
    }
};

struct NormalArgbGroup {
    // Alpha 0 weighs the destination by 256 / 256 and keeps its fourth byte.
    static constexpr bool kLeavesUnderTransparent = true;
    QUENLOW_AVX2 __m256i operator()(__m256i dv, __m256i sv) const {
        const __m256i r = Per16(dv, sv, [](__m256i d16, __m256i s16) QUENLOW_AVX2 {
            const __m256i a = BroadcastAlpha16(s16);
            return _mm256_srli_epi16(
                _mm256_add_epi16(_mm256_mullo_epi16(d16, _mm256_sub_epi16(Set16(256), a)), _mm256_mullo_epi16(s16, a)), 8);
        });
        return MergeRgb(r, dv, _mm256_setzero_si256());
    }
};

struct NormalArgbOpacityGroup {
    __m256i o, io;
    QUENLOW_AVX2 __m256i operator()(__m256i dv, __m256i sv) const {
        const __m256i oo = o, ioo = io;
        const __m256i r = Per16(dv, sv, [oo, ioo](__m256i d16, __m256i s16) QUENLOW_AVX2 {
            const __m256i a = BroadcastAlpha16(s16);
            const __m256i u =
                _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(d16, ioo), _mm256_mullo_epi16(s16, oo)), 8);
            const __m256i t = _mm256_sub_epi16(u, d16);
            return _mm256_srli_epi16(_mm256_add_epi16(_mm256_slli_epi16(d16, 8), _mm256_mullo_epi16(a, t)), 8);
        });
        return MergeRgb(r, dv, _mm256_setzero_si256());
    }
};

struct NormalRgbOpacityGroup {
    __m256i o, io;
    QUENLOW_AVX2 __m256i operator()(__m256i dv, __m256i sv) const {
        const Lerp lerp{o, io};
        return MergeRgb(Per16(dv, sv, lerp), dv, _mm256_setzero_si256());
    }
};

struct AddArgbGroup {
    QUENLOW_AVX2 __m256i operator()(__m256i dv, __m256i sv) const {
        const __m256i t = Per16(dv, sv, [](__m256i, __m256i s16) QUENLOW_AVX2 {
            return _mm256_srli_epi16(_mm256_mullo_epi16(s16, BroadcastAlpha16(s16)), 8);
        });
        return MergeRgb(_mm256_adds_epu8(dv, t), dv, _mm256_setzero_si256());
    }
};

struct MultiplyArgbGroup {
    QUENLOW_AVX2 __m256i operator()(__m256i dv, __m256i sv) const {
        const __m256i r = Per16(dv, sv, [](__m256i d16, __m256i s16) QUENLOW_AVX2 {
            const __m256i k255 = Set16(255);
            const __m256i t =
                _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(k255, s16), BroadcastAlpha16(s16)), 8);
            return _mm256_srli_epi16(_mm256_mullo_epi16(d16, _mm256_sub_epi16(k255, t)), 8);
        });
        return MergeRgb(r, dv, ZeroAlpha(sv));
    }
};

struct ScreenArgbGroup {
    QUENLOW_AVX2 __m256i operator()(__m256i dv, __m256i sv) const {
        const __m256i r = Per16(dv, sv, [](__m256i d16, __m256i s16) QUENLOW_AVX2 {
            const __m256i t = _mm256_srli_epi16(_mm256_mullo_epi16(s16, BroadcastAlpha16(s16)), 8);
            return _mm256_sub_epi16(_mm256_add_epi16(d16, t), _mm256_srli_epi16(_mm256_mullo_epi16(d16, t), 8));
        });
        return MergeRgb(r, dv, _mm256_setzero_si256());
    }
};

// Into an ARGB destination: the float steps of the scalar form in eight
// lanes, each the same IEEE single-precision operation in the same order (no
// fused multiply-add: this file is built for AVX2 only, with
// -ffp-contract=off), so every lane rounds as the scalar form does. The three
// quotients of whole numbers by 255 come from two products (over255.h); the
// others stay divisions, as a quotient next to a whole number (equal source
// and destination colours, a transparent source) is common and only the
// division rounds it as the scalar form does.
QUENLOW_AVX2 inline __m256 WholeOver255(__m256 n) {
    return _mm256_add_ps(_mm256_mul_ps(n, _mm256_set1_ps(kOver255High)), _mm256_mul_ps(n, _mm256_set1_ps(kOver255Low)));
}

// Byte b of each pixel as a 32-bit whole number.
QUENLOW_AVX2 inline __m256i ByteOfEach(__m256i v, int b) {
    const char c = static_cast<char>(b), z = -1;
    return _mm256_shuffle_epi8(v, _mm256_setr_epi8(c, z, z, z, c + 4, z, z, z, c + 8, z, z, z, c + 12, z, z, z, c, z, z,
                                                   z, c + 4, z, z, z, c + 8, z, z, z, c + 12, z, z, z));
}

struct NormalArgbIntoArgbGroup {
    QUENLOW_AVX2 __m256i operator()(__m256i dv, __m256i sv) const {
        // Eight opaque source pixels come out as they are: the weights are
        // then exactly 1 and 0.
        if (_mm256_testc_si256(sv, AlphaBytes())) return sv;
        const __m256 f255 = _mm256_set1_ps(255.0f);
        const __m256 fsa = _mm256_cvtepi32_ps(_mm256_srli_epi32(sv, 24));
        const __m256 fda = _mm256_cvtepi32_ps(_mm256_srli_epi32(dv, 24));
        const __m256 g = WholeOver255(_mm256_sub_ps(f255, fsa));
        const __m256 h = _mm256_add_ps(_mm256_mul_ps(fda, g), fsa);
        const __m256 fs = WholeOver255(fsa);
        const __m256 fd = _mm256_mul_ps(WholeOver255(fda), g);
        const __m256 fh = _mm256_div_ps(h, f255);
        const auto channel = [&](int c) QUENLOW_AVX2 {
            const __m256 x = _mm256_add_ps(_mm256_mul_ps(fs, _mm256_cvtepi32_ps(ByteOfEach(sv, c))),
                                           _mm256_mul_ps(fd, _mm256_cvtepi32_ps(ByteOfEach(dv, c))));
            return _mm256_cvttps_epi32(_mm256_div_ps(x, fh));
        };
        const __m256i b = channel(0), gr = channel(1), r = channel(2), a = _mm256_cvttps_epi32(h);
        // Packing with unsigned saturation holds each value at 255 as the
        // scalar form does. Within each half the bytes come out as four blue,
        // four green, four red, four alpha, and are put back in pixel order.
        const __m256i planes = _mm256_packus_epi16(_mm256_packus_epi32(b, gr), _mm256_packus_epi32(r, a));
        const __m256i pixels = _mm256_shuffle_epi8(
            planes, _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9, 13, 2,
                                     6, 10, 14, 3, 7, 11, 15));
        // Both alphas 0: the destination pixel stays.
        const __m256i skip = _mm256_castps_si256(_mm256_cmp_ps(h, _mm256_set1_ps(0.5f), _CMP_LT_OQ));
        return _mm256_blendv_epi8(pixels, dv, skip);
    }
};

QUENLOW_AVX2 void NormalArgbToArgb(u8* d, const u8* s, int n, const BlendParams& p) {
    Run<kNormalArgbToArgb>(d, s, n, p, NormalArgbIntoArgbGroup());
}

QUENLOW_AVX2 void NormalArgbToRgb(u8* d, const u8* s, int n, const BlendParams& p) {
    Run<kNormalArgbToRgb>(d, s, n, p, NormalArgbGroup());
}
QUENLOW_AVX2 void NormalArgbOpacityToRgb(u8* d, const u8* s, int n, const BlendParams& p) {
    Run<kNormalArgbOpacityToRgb>(d, s, n, p, NormalArgbOpacityGroup{Set16(p.opacity), Set16(256 - p.opacity)});
}
QUENLOW_AVX2 void NormalRgbOpacityToRgb(u8* d, const u8* s, int n, const BlendParams& p) {
    Run<kNormalRgbOpacityToRgb>(d, s, n, p, NormalRgbOpacityGroup{Set16(p.opacity), Set16(256 - p.opacity)});
}
QUENLOW_AVX2 void AddArgbToRgb(u8* d, const u8* s, int n, const BlendParams& p) {
    Run<kAddArgbToRgb>(d, s, n, p, AddArgbGroup());
}
QUENLOW_AVX2 void MultiplyArgbToRgb(u8* d, const u8* s, int n, const BlendParams& p) {
    Run<kMultiplyArgbToRgb>(d, s, n, p, MultiplyArgbGroup());
}
QUENLOW_AVX2 void ScreenArgbToRgb(u8* d, const u8* s, int n, const BlendParams& p) {
    Run<kScreenArgbToRgb>(d, s, n, p, ScreenArgbGroup());
}

BlendKernelTable MakeAvx2Table() {
    BlendKernelTable t;
    if (!__builtin_cpu_supports("avx2")) return t;
    t.kernels[kNormalArgbToRgb] = NormalArgbToRgb;
    t.kernels[kNormalArgbOpacityToRgb] = NormalArgbOpacityToRgb;
    t.kernels[kNormalRgbOpacityToRgb] = NormalRgbOpacityToRgb;
    t.kernels[kAddArgbToRgb] = AddArgbToRgb;
    t.kernels[kMultiplyArgbToRgb] = MultiplyArgbToRgb;
    t.kernels[kScreenArgbToRgb] = ScreenArgbToRgb;
    t.kernels[kNormalArgbToArgb] = NormalArgbToArgb;
    return t;
}

}  // namespace

const BlendKernelTable& Avx2BlendKernels() {
    static const BlendKernelTable table = MakeAvx2Table();
    return table;
}

#else

const BlendKernelTable& Avx2BlendKernels() {
    static const BlendKernelTable table;
    return table;
}

#endif

}  // namespace quenlow::gdi

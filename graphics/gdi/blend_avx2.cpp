// AVX2 forms of the hottest blends: the SSE2 forms widened to eight pixels. They give exactly the bytes of the scalar forms; pixels
// past the last group of eight go through the SSE2 or scalar form. Chosen at
// run time where the processor has AVX2.
#include "graphics/gdi/blend_kernels.h"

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
// pixels are fully transparent say so; such groups are stepped over.
template <class G>
constexpr bool kLeavesUnderTransparent = requires { G::kLeavesUnderTransparent; };

template <BlendKernel K, class G>
QUENLOW_AVX2 void Run(u8* d, const u8* s, int n, const BlendParams& p, const G& g) {
    int i = 0;
    for (; i + 8 <= n; i += 8, d += 32, s += 32) {
        const __m256i sv = Load(s);
        if constexpr (kLeavesUnderTransparent<G>)
            if (_mm256_testz_si256(sv, AlphaBytes())) continue;
        Store(d, g(Load(d), sv));
    }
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

// Into an ARGB destination: the exact float divisions of the scalar form,
// eight lanes at a time, the same operations in the same order (no fused
// multiply-add: this file is built for AVX2 only, not FMA).
QUENLOW_AVX2 inline __m256i Plane(__m256i v, int channel) {
    return _mm256_and_si256(_mm256_srli_epi32(v, channel * 8), _mm256_set1_epi32(255));
}
QUENLOW_AVX2 inline __m256i AtMost255(__m256i v) {
    const __m256i k255 = _mm256_set1_epi32(255);
    const __m256i over = _mm256_cmpgt_epi32(v, k255);
    return _mm256_or_si256(_mm256_and_si256(over, k255), _mm256_andnot_si256(over, v));
}

// n / 255 for whole numbers n of 0..255 in eight lanes: through double
// precision, whose product rounded to single precision equals the single
// division for every such n (checked for all 256 by the kernel tests), which
// leaves the divider to the divisions that need it.
QUENLOW_AVX2 inline __m256 WholeOver255(__m256i n) {
    const __m256d k = _mm256_set1_pd(1.0 / 255.0);
    const __m128 lo = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(n)), k));
    const __m128 hi = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(n, 1)), k));
    return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}

struct NormalArgbIntoArgbGroup {
    QUENLOW_AVX2 __m256i operator()(__m256i dv, __m256i sv) const {
        // Eight opaque source pixels come out as they are: the weights are
        // then exactly 1 and 0.
        const __m256i opaque = _mm256_cmpeq_epi32(_mm256_and_si256(sv, AlphaBytes()), AlphaBytes());
        if (_mm256_movemask_epi8(opaque) == -1) return sv;
        const __m256 f255 = _mm256_set1_ps(255.0f);
        const __m256i sa = Plane(sv, 3), da = Plane(dv, 3);
        const __m256 fsa = _mm256_cvtepi32_ps(sa), fda = _mm256_cvtepi32_ps(da);
        const __m256 g = WholeOver255(_mm256_sub_epi32(_mm256_set1_epi32(255), sa));
        const __m256 h = _mm256_add_ps(_mm256_mul_ps(fda, g), fsa);
        const __m256 fs = WholeOver255(sa);
        const __m256 fd = _mm256_mul_ps(WholeOver255(da), g);
        const __m256 fh = _mm256_div_ps(h, f255);
        __m256i out[3];
        for (int c = 0; c < 3; ++c) {
            const __m256 num = _mm256_add_ps(_mm256_mul_ps(fs, _mm256_cvtepi32_ps(Plane(sv, c))),
                                             _mm256_mul_ps(fd, _mm256_cvtepi32_ps(Plane(dv, c))));
            out[c] = AtMost255(_mm256_cvttps_epi32(_mm256_div_ps(num, fh)));
        }
        const __m256i na = AtMost255(_mm256_cvttps_epi32(h));
        const __m256i skip = _mm256_castps_si256(_mm256_cmp_ps(h, _mm256_set1_ps(0.5f), _CMP_LT_OQ));
        const __m256i r = _mm256_or_si256(_mm256_or_si256(out[0], _mm256_slli_epi32(out[1], 8)),
                                          _mm256_or_si256(_mm256_slli_epi32(out[2], 16), _mm256_slli_epi32(na, 24)));
        return _mm256_or_si256(_mm256_andnot_si256(skip, r), _mm256_and_si256(skip, dv));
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

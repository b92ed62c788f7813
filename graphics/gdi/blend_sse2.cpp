// SSE2 forms of the software blends and of the bilinear composition. Each
// gives exactly the bytes of its scalar form in blend_scalar.cpp; pixels past
// the last whole group of four go through the scalar form.
#include "graphics/gdi/blend_kernels.h"
#include "graphics/gdi/over255.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quenlow::gdi {

#if defined(__SSE2__)
namespace {

using u8 = std::uint8_t;

// Unaligned loads and stores, so pixel rows need no 16-byte alignment.
inline __m128i Load(const u8* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(u8* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i Set16(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
inline __m128i Set32(int v) { return _mm_set1_epi32(v); }

// Every byte 3 of the four pixels in a register, used to keep or set each pixel's alpha.
const __m128i kAlphaBytes = _mm_set1_epi32(static_cast<int>(0xFF000000u));

// Each pixel's fourth 16-bit lane copied into its other three.
inline __m128i BroadcastAlpha16(__m128i v) {
    // After unpacking, lanes 3 and 7 hold the two pixels' alphas; each is copied to its own four
    // lanes. The alpha lane is therefore also multiplied by alpha, and MergeRgb throws that lane
    // away.
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
}

// The blended colour bytes with the destination's fourth byte; where skip is
// set (all bits of a pixel) the destination pixel stays whole.
inline __m128i MergeRgb(__m128i blended, __m128i d, __m128i skip) {
    // keep covers byte 3 of every pixel, plus whole pixels where skip is set, so blended values
    // never reach a destination alpha.
    const __m128i keep = _mm_or_si128(skip, kAlphaBytes);
    return _mm_or_si128(_mm_andnot_si128(keep, blended), _mm_and_si128(d, keep));
}

// A lane is all ones where the source alpha byte is 0, which gives the skip mask the scalar a == 0
// test needs.
inline __m128i ZeroAlpha(__m128i s) { return _mm_cmpeq_epi32(_mm_and_si128(s, kAlphaBytes), _mm_setzero_si128()); }

// Runs f over 16-bit lanes: f(d16, s16) for the low and high halves of four
// pixels, packed back to bytes with unsigned saturation.
template <class F>
inline __m128i Per16(__m128i d, __m128i s, F f) {
    // Bytes are widened to 16-bit lanes against zero, two pixels per half. Packing with unsigned
    // saturation doubles as the scalar Sat for values up to 32767.
    const __m128i z = _mm_setzero_si128();
    const __m128i lo = f(_mm_unpacklo_epi8(d, z), _mm_unpacklo_epi8(s, z));
    const __m128i hi = f(_mm_unpackhi_epi8(d, z), _mm_unpackhi_epi8(s, z));
    return _mm_packus_epi16(lo, hi);
}

// A kernel over groups of four pixels with the scalar form for the rest.
template <BlendKernel K, class Group>
void Run(u8* d, const u8* s, int n, const BlendParams& p, Group group) {
    int i = 0;
    // Four pixels (16 bytes) per step. The remaining 0 to 3 pixels go through the scalar entry K,
    // so the tail matches by construction.
    for (; i + 4 <= n; i += 4, d += 16, s += 16) Store(d, group(Load(d), Load(s)));
    if (i < n) ScalarBlendKernels().kernels[K](d, s, n - i, p);
}

// ---- into an RGB destination ------------------------------------------------

void NormalRgbOpacityToRgb(u8* d, const u8* s, int n, const BlendParams& p) {
    // (d (256 - o) + s o) >> 8 equals d + floor(o (s - d) / 256). The sum is at most 255 * 256 =
    // 65280, so it fits an unsigned 16-bit lane and the logical shift is exact.
    const __m128i o = Set16(p.opacity), io = Set16(256 - p.opacity);
    Run<kNormalRgbOpacityToRgb>(d, s, n, p, [&](__m128i dv, __m128i sv) {
        const __m128i r = Per16(dv, sv, [&](__m128i d16, __m128i s16) {
            return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(d16, io), _mm_mullo_epi16(s16, o)), 8);
        });
        return MergeRgb(r, dv, _mm_setzero_si128());
    });
}

void NormalArgbToRgb(u8* d, const u8* s, int n, const BlendParams& p) {
    // There is no skip mask: a = 0 gives (256 d) >> 8 = d, the byte the scalar skip keeps.
    const __m128i k256 = Set16(256);
    Run<kNormalArgbToRgb>(d, s, n, p, [&](__m128i dv, __m128i sv) {
        const __m128i r = Per16(dv, sv, [&](__m128i d16, __m128i s16) {
            const __m128i a = BroadcastAlpha16(s16);
            return _mm_srli_epi16(
                _mm_add_epi16(_mm_mullo_epi16(d16, _mm_sub_epi16(k256, a)), _mm_mullo_epi16(s16, a)), 8);
        });
        return MergeRgb(r, dv, _mm_setzero_si128());
    });
}

void NormalArgbOpacityToRgb(u8* d, const u8* s, int n, const BlendParams& p) {
    const __m128i o = Set16(p.opacity), io = Set16(256 - p.opacity);
    Run<kNormalArgbOpacityToRgb>(d, s, n, p, [&](__m128i dv, __m128i sv) {
        const __m128i r = Per16(dv, sv, [&](__m128i d16, __m128i s16) {
            const __m128i a = BroadcastAlpha16(s16);
            // t = (o (S - D)) >> 8 = ((D (256 - o) + S o) >> 8) - D
            const __m128i u = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(d16, io), _mm_mullo_epi16(s16, o)), 8);
            // t is negative where s < d. In 16-bit two's complement the product a t and the sum
            // with 256 D wrap back to the true value, which the comment below bounds.
            const __m128i t = _mm_sub_epi16(u, d16);
            // D + ((a t) >> 8) = (256 D + a t) >> 8, which lies in 0..65535
            return _mm_srli_epi16(_mm_add_epi16(_mm_slli_epi16(d16, 8), _mm_mullo_epi16(a, t)), 8);
        });
        return MergeRgb(r, dv, _mm_setzero_si128());
    });
}

void AddRgbToRgb(u8* d, const u8* s, int n, const BlendParams& p) {
    Run<kAddRgbToRgb>(d, s, n, p, [&](__m128i dv, __m128i sv) {
        // adds_epu8 is Sat(d + s) per byte. The alpha bytes are summed too but MergeRgb drops
        // them.
        return MergeRgb(_mm_adds_epu8(dv, sv), dv, _mm_setzero_si128());
    });
}

void AddRgbOpacityToRgb(u8* d, const u8* s, int n, const BlendParams& p) {
    const __m128i o = Set16(p.opacity);
    Run<kAddRgbOpacityToRgb>(d, s, n, p, [&](__m128i dv, __m128i sv) {
        // Only the source is scaled here; the saturating add with d happens after packing.
        const __m128i t = Per16(dv, sv, [&](__m128i, __m128i s16) { return _mm_srli_epi16(_mm_mullo_epi16(s16, o), 8); });
        return MergeRgb(_mm_adds_epu8(dv, t), dv, _mm_setzero_si128());
    });
}

void AddArgbToRgb(u8* d, const u8* s, int n, const BlendParams& p) {
    Run<kAddArgbToRgb>(d, s, n, p, [&](__m128i dv, __m128i sv) {
        // With alpha 0 the added term is 0, so no skip mask is needed to match the scalar skip.
        const __m128i t = Per16(dv, sv, [&](__m128i, __m128i s16) {
            return _mm_srli_epi16(_mm_mullo_epi16(s16, BroadcastAlpha16(s16)), 8);
        });
        return MergeRgb(_mm_adds_epu8(dv, t), dv, _mm_setzero_si128());
    });
}

void AddArgbOpacityToRgb(u8* d, const u8* s, int n, const BlendParams& p) {
    const __m128i o = Set16(p.opacity);
    Run<kAddArgbOpacityToRgb>(d, s, n, p, [&](__m128i dv, __m128i sv) {
        const __m128i t = Per16(dv, sv, [&](__m128i, __m128i s16) {
            // Opacity is applied before alpha, with two shifts, in the scalar order.
            const __m128i os = _mm_srli_epi16(_mm_mullo_epi16(s16, o), 8);
            return _mm_srli_epi16(_mm_mullo_epi16(os, BroadcastAlpha16(s16)), 8);
        });
        return MergeRgb(_mm_adds_epu8(dv, t), dv, _mm_setzero_si128());
    });
}

void MultiplyRgbToRgb(u8* d, const u8* s, int n, const BlendParams& p) {
    Run<kMultiplyRgbToRgb>(d, s, n, p, [&](__m128i dv, __m128i sv) {
        // The product of two bytes is at most 65025, so it fits the unsigned 16-bit lane exactly.
        const __m128i r = Per16(dv, sv, [&](__m128i d16, __m128i s16) { return _mm_srli_epi16(_mm_mullo_epi16(d16, s16), 8); });
        return MergeRgb(r, dv, _mm_setzero_si128());
    });
}

void MultiplyRgbOpacityToRgb(u8* d, const u8* s, int n, const BlendParams& p) {
    const __m128i o = Set16(p.opacity), k255 = Set16(255);
    Run<kMultiplyRgbOpacityToRgb>(d, s, n, p, [&](__m128i dv, __m128i sv) {
        const __m128i r = Per16(dv, sv, [&](__m128i d16, __m128i s16) {
            // Opacity scales the distance from white, as in the scalar form; o = 0 still maps d =
            // 200 to 199.
            const __m128i t = _mm_srli_epi16(_mm_mullo_epi16(o, _mm_sub_epi16(k255, s16)), 8);
            return _mm_srli_epi16(_mm_mullo_epi16(d16, _mm_sub_epi16(k255, t)), 8);
        });
        return MergeRgb(r, dv, _mm_setzero_si128());
    });
}

void MultiplyArgbToRgb(u8* d, const u8* s, int n, const BlendParams& p) {
    const __m128i k255 = Set16(255);
    Run<kMultiplyArgbToRgb>(d, s, n, p, [&](__m128i dv, __m128i sv) {
        const __m128i r = Per16(dv, sv, [&](__m128i d16, __m128i s16) {
            const __m128i t = _mm_srli_epi16(_mm_mullo_epi16(_mm_sub_epi16(k255, s16), BroadcastAlpha16(s16)), 8);
            return _mm_srli_epi16(_mm_mullo_epi16(d16, _mm_sub_epi16(k255, t)), 8);
        });
        // Unlike Normal, Add and Screen, this kernel needs the skip: a zero-alpha source would
        // otherwise turn d = 200 into 199, a byte the scalar form leaves alone.
        return MergeRgb(r, dv, ZeroAlpha(sv));
    });
}

void MultiplyArgbOpacityToRgb(u8* d, const u8* s, int n, const BlendParams& p) {
    const __m128i o = Set16(p.opacity), k255 = Set16(255);
    Run<kMultiplyArgbOpacityToRgb>(d, s, n, p, [&](__m128i dv, __m128i sv) {
        const __m128i r = Per16(dv, sv, [&](__m128i d16, __m128i s16) {
            // The scalar order is opacity on the distance from white, then alpha, then the
            // multiply with d.
            const __m128i os = _mm_srli_epi16(_mm_mullo_epi16(o, _mm_sub_epi16(k255, s16)), 8);
            const __m128i t = _mm_srli_epi16(_mm_mullo_epi16(BroadcastAlpha16(s16), os), 8);
            return _mm_srli_epi16(_mm_mullo_epi16(d16, _mm_sub_epi16(k255, t)), 8);
        });
        // The same zero-alpha skip as MultiplyArgbToRgb.
        return MergeRgb(r, dv, ZeroAlpha(sv));
    });
}

inline __m128i ScreenOf(__m128i d16, __m128i t) {
    // d + t - ((d t) >> 8) reaches 256 at d = t = 255; packus then holds it at 255 like Sat. A
    // product of bytes fits 16 bits, so the shift is exact.
    return _mm_sub_epi16(_mm_add_epi16(d16, t), _mm_srli_epi16(_mm_mullo_epi16(d16, t), 8));
}

void ScreenRgbToRgb(u8* d, const u8* s, int n, const BlendParams& p) {
    Run<kScreenRgbToRgb>(d, s, n, p, [&](__m128i dv, __m128i sv) {
        const __m128i r = Per16(dv, sv, [&](__m128i d16, __m128i s16) { return ScreenOf(d16, s16); });
        return MergeRgb(r, dv, _mm_setzero_si128());
    });
}

void ScreenRgbOpacityToRgb(u8* d, const u8* s, int n, const BlendParams& p) {
    const __m128i o = Set16(p.opacity);
    Run<kScreenRgbOpacityToRgb>(d, s, n, p, [&](__m128i dv, __m128i sv) {
        const __m128i r = Per16(dv, sv, [&](__m128i d16, __m128i s16) {
            return ScreenOf(d16, _mm_srli_epi16(_mm_mullo_epi16(o, s16), 8));
        });
        return MergeRgb(r, dv, _mm_setzero_si128());
    });
}

void ScreenArgbToRgb(u8* d, const u8* s, int n, const BlendParams& p) {
    Run<kScreenArgbToRgb>(d, s, n, p, [&](__m128i dv, __m128i sv) {
        const __m128i r = Per16(dv, sv, [&](__m128i d16, __m128i s16) {
            return ScreenOf(d16, _mm_srli_epi16(_mm_mullo_epi16(s16, BroadcastAlpha16(s16)), 8));
        });
        return MergeRgb(r, dv, _mm_setzero_si128());
    });
}

void ScreenArgbOpacityToRgb(u8* d, const u8* s, int n, const BlendParams& p) {
    const __m128i o = Set16(p.opacity);
    Run<kScreenArgbOpacityToRgb>(d, s, n, p, [&](__m128i dv, __m128i sv) {
        const __m128i r = Per16(dv, sv, [&](__m128i d16, __m128i s16) {
            // Opacity first, then alpha, then screening, as in the scalar ScreenArgbOpacityToRgb.
            const __m128i os = _mm_srli_epi16(_mm_mullo_epi16(o, s16), 8);
            return ScreenOf(d16, _mm_srli_epi16(_mm_mullo_epi16(BroadcastAlpha16(s16), os), 8));
        });
        return MergeRgb(r, dv, _mm_setzero_si128());
    });
}

inline __m128i KeyMatch(__m128i sv, __m128i key) {
    // The source alpha byte is cleared before comparing with the 24-bit key. A match gives an
    // all-ones lane, used as a skip mask.
    return _mm_cmpeq_epi32(_mm_andnot_si128(kAlphaBytes, sv), key);
}

void ColorKeyToRgb(u8* d, const u8* s, int n, const BlendParams& p) {
    const __m128i key = Set32(static_cast<int>(p.colorKey & 0xFFFFFFu));
    // Unmatched pixels take the source colour bytes; matched ones keep the destination whole. The
    // destination alpha is kept in both cases.
    Run<kColorKeyToRgb>(d, s, n, p, [&](__m128i dv, __m128i sv) { return MergeRgb(sv, dv, KeyMatch(sv, key)); });
}

void ColorKeyOpacityToRgb(u8* d, const u8* s, int n, const BlendParams& p) {
    const __m128i key = Set32(static_cast<int>(p.colorKey & 0xFFFFFFu));
    const __m128i o = Set16(p.opacity), io = Set16(256 - p.opacity);
    Run<kColorKeyOpacityToRgb>(d, s, n, p, [&](__m128i dv, __m128i sv) {
        const __m128i r = Per16(dv, sv, [&](__m128i d16, __m128i s16) {
            return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(d16, io), _mm_mullo_epi16(s16, o)), 8);
        });
        // The opacity blend is computed for every pixel and then discarded where the key matches.
        return MergeRgb(r, dv, KeyMatch(sv, key));
    });
}

// ---- into an ARGB destination -----------------------------------------------
// These work on planes: one 32-bit lane per pixel holding one channel (0..255).
// Products of two such values stay below 65536, so the 16-bit multiply of the
// low halves is exact.

inline __m128i Plane(__m128i v, int channel) {
    // One channel of each pixel moved to the low byte of its 32-bit lane, so every lane holds
    // 0..255.
    return _mm_and_si128(_mm_srli_epi32(v, channel * 8), Set32(255));
}
// The 16-bit multiply leaves the zero high halves at 0 and the low halves exact while the product
// stays under 65536. All Mul calls rely on that bound.
inline __m128i Mul(__m128i a, __m128i b) { return _mm_mullo_epi16(a, b); }
inline __m128i Shr8(__m128i a) { return _mm_srli_epi32(a, 8); }

// trunc(c / x) held to 0..255, as a plane.
inline __m128i DividePlane(__m128i c, __m128 x) {
    // The same single-precision divide and truncation as the scalar Divide.
    const __m128i v = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(c), x));
    const __m128i k255 = Set32(255);
    const __m128i over = _mm_cmpgt_epi32(v, k255);
    const __m128i under = _mm_cmplt_epi32(v, _mm_setzero_si128());
    // Lanes under 0 become 0 and lanes over 255 become 255; the rest pass as they are.
    return _mm_andnot_si128(under, _mm_or_si128(_mm_and_si128(over, k255), _mm_andnot_si128(over, v)));
}

inline __m128i Join(__m128i b, __m128i g, __m128i r, __m128i a) {
    // Puts the three colour planes and the alpha plane back into bytes 0..3 of each pixel.
    return _mm_or_si128(_mm_or_si128(b, _mm_slli_epi32(g, 8)), _mm_or_si128(_mm_slli_epi32(r, 16), _mm_slli_epi32(a, 24)));
}

enum AlphaKind { kRgbOpacity, kArgb, kArgbOpacity };

template <AlphaKind K>
inline __m128i EffectiveAlpha(__m128i sv, __m128i o) {
    // Chosen at compile time. For kArgbOpacity the alpha is (o * a) >> 8, as in the scalar
    // AlphaOfArgbOpacity.
    if constexpr (K == kRgbOpacity) return o;
    else if constexpr (K == kArgb) return Plane(sv, 3);
    else return Shr8(Mul(o, Plane(sv, 3)));
}

// N = A + ((Da (255 - A)) >> 8); colour trunc(C / (N / 255)); skip where N is
// 0 (and where skip says so).
template <BlendKernel Kernel, AlphaKind K, class Sum>
void Divided(u8* d, const u8* s, int n, const BlendParams& p, Sum sum, bool keyed = false) {
    const __m128i o = Set32(p.opacity), k255 = Set32(255);
    const __m128i key = Set32(static_cast<int>(p.colorKey & 0xFFFFFFu));
    const __m128 f255 = _mm_set1_ps(255.0f);
    Run<Kernel>(d, s, n, p, [&](__m128i dv, __m128i sv) {
        const __m128i a = EffectiveAlpha<K>(sv, o);
        const __m128i da = Plane(dv, 3);
        // N = a + ((da (255 - a)) >> 8) per lane, as in the scalar DividedForm; a = 128, da = 255
        // gives 254.
        const __m128i na = _mm_add_epi32(a, Shr8(Mul(da, _mm_sub_epi32(k255, a))));
        // The same IEEE division N / 255 as the scalar form. Lanes with N = 0 divide by zero here,
        // but the skip mask below replaces them with the destination.
        const __m128 x = _mm_div_ps(_mm_cvtepi32_ps(na), f255);
        __m128i out[3];
        for (int c = 0; c < 3; ++c) out[c] = DividePlane(sum(Plane(dv, c), Plane(sv, c), da, a), x);
        // Skipped lanes keep the whole destination pixel, alpha included, matching the scalar
        // continue.
        __m128i skip = _mm_cmpeq_epi32(na, _mm_setzero_si128());
        // The keyed form also skips source pixels whose colour matches the key, as the scalar
        // ColorKeyOpacityToArgb does.
        if (keyed) skip = _mm_or_si128(skip, KeyMatch(sv, key));
        const __m128i r = Join(out[0], out[1], out[2], na);
        return _mm_or_si128(_mm_andnot_si128(skip, r), _mm_and_si128(skip, dv));
    });
}

struct NormalSum {
    __m128i operator()(__m128i dc, __m128i sc, __m128i da, __m128i a) const {
        // For these nonnegative values Shr8 gives the same result as the scalar dc * da / 256.
        const __m128i dd = Shr8(Mul(dc, da));
        return _mm_add_epi32(Shr8(Mul(dd, _mm_sub_epi32(Set32(255), a))), Shr8(Mul(a, sc)));
    }
};
struct AddSum {
    __m128i operator()(__m128i dc, __m128i sc, __m128i da, __m128i a) const {
        const __m128i k255 = Set32(255);
        // min_epi16 on 32-bit lanes compares the low halves (sums up to 510) with 255 and leaves
        // the zero high halves at 0, so it acts as Sat.
        const __m128i m = _mm_min_epi16(_mm_add_epi32(sc, dc), k255);
        const __m128i t1 = Shr8(Mul(a, Shr8(Mul(da, m))));
        const __m128i t2 = Shr8(Mul(Shr8(Mul(dc, da)), _mm_sub_epi32(k255, a)));
        const __m128i t3 = Shr8(Mul(Shr8(Mul(a, sc)), _mm_sub_epi32(k255, da)));
        return _mm_add_epi32(_mm_add_epi32(t1, t2), t3);
    }
};
// One struct covers both scalar multiply sums, since / 256 and >> 8 agree on nonnegative values.
struct MultiplySum {
    __m128i operator()(__m128i dc, __m128i sc, __m128i da, __m128i a) const {
        const __m128i k255 = Set32(255);
        const __m128i t = Shr8(Mul(a, sc));
        const __m128i dd = Shr8(Mul(dc, da));
        return _mm_add_epi32(_mm_add_epi32(Shr8(Mul(dd, t)), Shr8(Mul(dd, _mm_sub_epi32(k255, a)))),
                             Shr8(Mul(t, _mm_sub_epi32(k255, da))));
    }
};
struct ScreenSum {
    __m128i operator()(__m128i dc, __m128i sc, __m128i da, __m128i a) const {
        const __m128i dd = Shr8(Mul(dc, da));
        const __m128i t = Shr8(Mul(a, sc));
        // 255 - dd stays nonnegative because dd is at most 254.
        return _mm_add_epi32(dd, Shr8(Mul(t, _mm_sub_epi32(Set32(255), dd))));
    }
};

void NormalRgbToArgb(u8* d, const u8* s, int n, const BlendParams& p) {
    // Copies the source colour and forces every alpha byte to 255.
    Run<kNormalRgbToArgb>(d, s, n, p, [&](__m128i, __m128i sv) { return _mm_or_si128(sv, kAlphaBytes); });
}
void NormalRgbOpacityToArgb(u8* d, const u8* s, int n, const BlendParams& p) {
    Divided<kNormalRgbOpacityToArgb, kRgbOpacity>(d, s, n, p, NormalSum());
}
void NormalArgbOpacityToArgb(u8* d, const u8* s, int n, const BlendParams& p) {
    Divided<kNormalArgbOpacityToArgb, kArgbOpacity>(d, s, n, p, NormalSum());
}
void AddRgbOpacityToArgb(u8* d, const u8* s, int n, const BlendParams& p) {
    Divided<kAddRgbOpacityToArgb, kRgbOpacity>(d, s, n, p, AddSum());
}
void AddArgbToArgb(u8* d, const u8* s, int n, const BlendParams& p) {
    Divided<kAddArgbToArgb, kArgb>(d, s, n, p, AddSum());
}
void AddArgbOpacityToArgb(u8* d, const u8* s, int n, const BlendParams& p) {
    Divided<kAddArgbOpacityToArgb, kArgbOpacity>(d, s, n, p, AddSum());
}
void MultiplyRgbOpacityToArgb(u8* d, const u8* s, int n, const BlendParams& p) {
    Divided<kMultiplyRgbOpacityToArgb, kRgbOpacity>(d, s, n, p, MultiplySum());
}
void MultiplyArgbToArgb(u8* d, const u8* s, int n, const BlendParams& p) {
    Divided<kMultiplyArgbToArgb, kArgb>(d, s, n, p, MultiplySum());
}
void MultiplyArgbOpacityToArgb(u8* d, const u8* s, int n, const BlendParams& p) {
    Divided<kMultiplyArgbOpacityToArgb, kArgbOpacity>(d, s, n, p, MultiplySum());
}
void ScreenRgbOpacityToArgb(u8* d, const u8* s, int n, const BlendParams& p) {
    Divided<kScreenRgbOpacityToArgb, kRgbOpacity>(d, s, n, p, ScreenSum());
}
void ScreenArgbToArgb(u8* d, const u8* s, int n, const BlendParams& p) {
    Divided<kScreenArgbToArgb, kArgb>(d, s, n, p, ScreenSum());
}
void ScreenArgbOpacityToArgb(u8* d, const u8* s, int n, const BlendParams& p) {
    Divided<kScreenArgbOpacityToArgb, kArgbOpacity>(d, s, n, p, ScreenSum());
}
void ColorKeyOpacityToArgb(u8* d, const u8* s, int n, const BlendParams& p) {
    // RGB-with-opacity alpha, the Normal sum and the key test together reproduce the scalar
    // ColorKeyOpacityToArgb.
    Divided<kColorKeyOpacityToArgb, kRgbOpacity>(d, s, n, p, NormalSum(), true);
}

// The float steps of the scalar form in four lanes, each the same IEEE
// operation in the same order; the quotients of whole numbers by 255 come from
// two products (over255.h), the others stay divisions.
inline __m128 WholeOver255(__m128 n) {
    // Each quotient is the sum of two products with the constants from over255.h, computed in the
    // same order on all four lanes.
    return _mm_add_ps(_mm_mul_ps(n, _mm_set1_ps(kOver255High)), _mm_mul_ps(n, _mm_set1_ps(kOver255Low)));
}

void NormalArgbToArgb(u8* d, const u8* s, int n, const BlendParams& p) {
    const __m128 f255 = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
    Run<kNormalArgbToArgb>(d, s, n, p, [&](__m128i dv, __m128i sv) {
        // The alphas come out of the top byte by a shift and convert to float exactly.
        const __m128 fsa = _mm_cvtepi32_ps(_mm_srli_epi32(sv, 24)), fda = _mm_cvtepi32_ps(_mm_srli_epi32(dv, 24));
        const __m128 g = WholeOver255(_mm_sub_ps(f255, fsa));
        const __m128 h = _mm_add_ps(_mm_mul_ps(fda, g), fsa);
        const __m128 fs = WholeOver255(fsa);
        const __m128 fd = _mm_mul_ps(WholeOver255(fda), g);
        // fh stays a true division, as in the scalar form.
        const __m128 fh = _mm_div_ps(h, f255);
        const auto channel = [&](int c) {
            const __m128 x = _mm_add_ps(_mm_mul_ps(fs, _mm_cvtepi32_ps(Plane(sv, c))),
                                        _mm_mul_ps(fd, _mm_cvtepi32_ps(Plane(dv, c))));
            // Truncated toward zero like the scalar static_cast<int>.
            return _mm_cvttps_epi32(_mm_div_ps(x, fh));
        };
        // Packing saturates: values above 255 are held at 255 as in the
        // scalar form. The planes are interleaved back into pixels.
        const __m128i bg = _mm_packs_epi32(channel(0), channel(1));
        // The new alpha is h truncated; packing holds any value above 255 at 255.
        const __m128i ra = _mm_packs_epi32(channel(2), _mm_cvttps_epi32(h));
        // bg holds B0..B3, G0..G3 and ra holds R0..R3, A0..A3. Interleaving gives B R pairs and G
        // A pairs, and the second interleave gives B G R A per pixel, pixels 0-1 low and 2-3 high.
        const __m128i brs = _mm_unpacklo_epi16(bg, ra), gas = _mm_unpackhi_epi16(bg, ra);
        const __m128i r = _mm_packus_epi16(_mm_unpacklo_epi16(brs, gas), _mm_unpackhi_epi16(brs, gas));
        // A lane is skipped where h < 0.5, which happens only when both alphas are 0, as in the
        // scalar test.
        const __m128i skip = _mm_castps_si128(_mm_cmplt_ps(h, half));
        return _mm_or_si128(_mm_andnot_si128(skip, r), _mm_and_si128(skip, dv));
    });
}

void AddRgbToArgb(u8* d, const u8* s, int n, const BlendParams& p) {
    Run<kAddRgbToArgb>(d, s, n, p, [&](__m128i dv, __m128i sv) {
        // The source is opaque, so every output alpha is 255; da and 255 - da weight the two
        // colour terms.
        const __m128i k255 = Set32(255), da = Plane(dv, 3), ida = _mm_sub_epi32(k255, da);
        __m128i out[3];
        for (int c = 0; c < 3; ++c) {
            const __m128i sc = Plane(sv, c), dc = Plane(dv, c);
            const __m128i m = _mm_min_epi16(_mm_add_epi32(sc, dc), k255);
            // (da * m) >> 8 plus (sc * (255 - da)) >> 8 tops out at 254, so no clamp is needed.
            out[c] = _mm_add_epi32(Shr8(Mul(da, m)), Shr8(Mul(sc, ida)));
        }
        return Join(out[0], out[1], out[2], k255);
    });
}

void MultiplyRgbToArgb(u8* d, const u8* s, int n, const BlendParams& p) {
    Run<kMultiplyRgbToArgb>(d, s, n, p, [&](__m128i dv, __m128i sv) {
        const __m128i k255 = Set32(255), da = Plane(dv, 3), ida = _mm_sub_epi32(k255, da);
        __m128i out[3];
        for (int c = 0; c < 3; ++c) {
            const __m128i sc = Plane(sv, c), dc = Plane(dv, c);
            // The destination scaled by its alpha multiplies the source, and the source alone
            // fills the 255 - da share.
            out[c] = _mm_add_epi32(Shr8(Mul(Shr8(Mul(dc, da)), sc)), Shr8(Mul(sc, ida)));
        }
        return Join(out[0], out[1], out[2], k255);
    });
}

void ScreenRgbToArgb(u8* d, const u8* s, int n, const BlendParams& p) {
    Run<kScreenRgbToArgb>(d, s, n, p, [&](__m128i dv, __m128i sv) {
        const __m128i k255 = Set32(255), da = Plane(dv, 3);
        __m128i out[3];
        for (int c = 0; c < 3; ++c) {
            const __m128i sc = Plane(sv, c), dd = Shr8(Mul(Plane(dv, c), da));
            // The min to 255 plays the role of the scalar Sat.
            out[c] = _mm_min_epi16(_mm_add_epi32(dd, Shr8(Mul(sc, _mm_sub_epi32(k255, dd)))), k255);
        }
        return Join(out[0], out[1], out[2], k255);
    });
}

void ColorKeyToArgb(u8* d, const u8* s, int n, const BlendParams& p) {
    const __m128i key = Set32(static_cast<int>(p.colorKey & 0xFFFFFFu));
    Run<kColorKeyToArgb>(d, s, n, p, [&](__m128i dv, __m128i sv) {
        const __m128i skip = KeyMatch(sv, key);
        // Non-key pixels become opaque copies of the source; key pixels keep the whole
        // destination.
        const __m128i r = _mm_or_si128(sv, kAlphaBytes);
        return _mm_or_si128(_mm_andnot_si128(skip, r), _mm_and_si128(skip, dv));
    });
}

BlendKernelTable MakeSse2Table() {
    BlendKernelTable t;
    // The macro fills the table from the SSE2 kernels declared in this namespace.
    QUENLOW_FILL_BLEND_TABLE(t);
    return t;
}

// Bilinear sampling: the four neighbours are weighed in 16-bit lanes, two
// pixels to a register, and the two halves added. Four pixels whose
// neighbours all lie in the rectangle go together (their weights and mask
// sums in 32-bit lanes); the others one at a time, those outside the
// rectangle giving 0 and those on its last row or column the scalar form.
inline __m128i WeighPair(const u8* p00, std::int64_t pitch, __m128i wt, __m128i wb) {
    // One 8-byte load per row brings in two horizontal neighbours: p00 and p10, then p01 and p11.
    const __m128i z = _mm_setzero_si128();
    const __m128i top = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p00)), z);
    const __m128i bottom = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p00 + pitch)), z);
    // Each product is at most 255 * 256 and is shifted before the add, as in the scalar sum.
    const __m128i sum = _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(top, wt), 8),
                                      _mm_srli_epi16(_mm_mullo_epi16(bottom, wb), 8));
    return _mm_add_epi16(sum, _mm_srli_si128(sum, 8));  // the channel sums in the low four lanes
}

// (a * b) >> 8 in 32-bit lanes for products beyond 16 bits.
inline __m128i MulShr8(__m128i a, __m128i b) {
    // _mm_mul_epu32 multiplies lanes 0 and 2 into 64-bit products. Lanes 1 and 3 are first shifted
    // down to those positions. Each product is shifted by 8 and put back into its own 32-bit lane.
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(a, b), 8);
    const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32)), 8);
    return _mm_or_si128(_mm_and_si128(even, _mm_set_epi32(0, -1, 0, -1)), _mm_slli_epi64(odd, 32));
}

void ComposeSmoothOne(const ComposeRow& r, u8* out, std::int64_t x, std::int64_t y) {
    const std::int64_t sx = x >> 16, sy = y >> 16;
    if (sx < r.left || sx > r.right || sy < r.top || sy > r.bottom) {
        std::memset(out, 0, 4);
        return;
    }
    // On the last row or column a one-pixel ComposeRow is sent to the scalar form, so edge pixels
    // get exactly its bytes.
    if (sx + 1 > r.right || sy + 1 > r.bottom) {
        ComposeRow one = r;
        one.out = out;
        one.count = 1;
        one.x = x;
        one.y = y;
        ComposeSmooth32Scalar(one);
        return;
    }
    const int fx = static_cast<int>((x >> 8) & 255), fy = static_cast<int>((y >> 8) & 255);
    const int w00 = (((256 - fy) * (255 - fx)) >> 8) + 1;
    const int w10 = (((256 - fy) * fx) >> 8) + 1;
    const int w01 = (((fy + 1) * (255 - fx)) >> 8) + 1;
    const int w11 = ((fx * (fy + 1)) >> 8) + 1;
    const u8* p00 = r.source + sy * r.sourcePitch + sx * 4;
    const __m128i both = WeighPair(p00, r.sourcePitch, _mm_set_epi16(w10, w10, w10, w10, w00, w00, w00, w00),
                                   _mm_set_epi16(w11, w11, w11, w11, w01, w01, w01, w01));
    // The alpha sum is read before packing, unsaturated, because the mask must scale the raw sum
    // before it is clamped.
    int alpha = _mm_extract_epi16(both, 3);
    const std::uint32_t packed =
        static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(both, _mm_setzero_si128())));
    out[0] = static_cast<u8>(packed);
    out[1] = static_cast<u8>(packed >> 8);
    out[2] = static_cast<u8>(packed >> 16);
    if (r.mask) {
        const u8* m00 = r.mask + sy * r.maskPitch + sx;
        const u8* m01 = m00 + r.maskPitch;
        const int ms = ((m00[0] * w00) >> 8) + ((m00[1] * w10) >> 8) + ((m01[0] * w01) >> 8) + ((m01[1] * w11) >> 8);
        // Same order as the scalar form: mask on the unsaturated alpha, then the clamp below.
        alpha = (alpha * (ms + 1)) >> 8;
    }
    out[3] = static_cast<u8>(alpha > 255 ? 255 : alpha);
}

// Weights of pixel k (0..3) of a group as the two registers WeighPair takes:
// from packed = [w00 x4 | w10 x4] (or [w01 | w11]) in 16-bit lanes.
template <int K>
inline __m128i PairWeights(__m128i packed) {
    // K * 0x55 repeats the index K in all four 2-bit fields, so lane K is broadcast in each half.
    // This gives [w00 of pixel K x4 | w10 of pixel K x4], the layout WeighPair expects.
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(packed, K * 0x55), K * 0x55);
}

void ComposeSmooth32(const ComposeRow& r) {
    u8* out = r.out;
    std::int64_t x = r.x, y = r.y;
    const __m128i one = _mm_set1_epi32(1), k255 = _mm_set1_epi32(255), k256 = _mm_set1_epi32(256);
    int i = 0;
    // Groups of four pixels are filtered together. The 0 to 3 left over go through
    // ComposeSmoothOne after the loop.
    for (; i + 4 <= r.count; i += 4, out += 16, x += 4 * r.stepX, y += 4 * r.stepY) {
        std::int64_t sx[4], sy[4];
        bool inside = true;
        for (int k = 0; k < 4; ++k) {
            sx[k] = (x + k * r.stepX) >> 16;
            sy[k] = (y + k * r.stepY) >> 16;
            // The group takes the fast path only if every pixel and its right and lower neighbours
            // lie in the rectangle. Otherwise each pixel is handled alone.
            inside = inside && sx[k] >= r.left && sx[k] + 1 <= r.right && sy[k] >= r.top && sy[k] + 1 <= r.bottom;
        }
        if (!inside) {
            for (int k = 0; k < 4; ++k) ComposeSmoothOne(r, out + 4 * k, x + k * r.stepX, y + k * r.stepY);
            continue;
        }
        // The fractions and the four weights of the four pixels, one per lane.
        const __m128i fx = _mm_and_si128(
            _mm_set_epi32(static_cast<int>((x + 3 * r.stepX) >> 8), static_cast<int>((x + 2 * r.stepX) >> 8),
                          static_cast<int>((x + r.stepX) >> 8), static_cast<int>(x >> 8)),
            k255);
        const __m128i fy = _mm_and_si128(
            _mm_set_epi32(static_cast<int>((y + 3 * r.stepY) >> 8), static_cast<int>((y + 2 * r.stepY) >> 8),
                          static_cast<int>((y + r.stepY) >> 8), static_cast<int>(y >> 8)),
            k255);
        const __m128i ify = _mm_sub_epi32(k256, fy), fy1 = _mm_add_epi32(fy, one), ifx = _mm_sub_epi32(k255, fx);
        // Weights in 32-bit lanes. The products are at most 256 * 255, so the 16-bit multiply is
        // exact.
        const __m128i w00 = _mm_add_epi32(_mm_srli_epi32(_mm_mullo_epi16(ify, ifx), 8), one);
        const __m128i w10 = _mm_add_epi32(_mm_srli_epi32(_mm_mullo_epi16(ify, fx), 8), one);
        const __m128i w01 = _mm_add_epi32(_mm_srli_epi32(_mm_mullo_epi16(fy1, ifx), 8), one);
        const __m128i w11 = _mm_add_epi32(_mm_srli_epi32(_mm_mullo_epi16(fx, fy1), 8), one);
        // Packs w00 and w10 (and w01 and w11) into 16-bit lanes. The weights are at most 256, so
        // signed saturation never applies.
        const __m128i topWeights = _mm_packs_epi32(w00, w10), bottomWeights = _mm_packs_epi32(w01, w11);
        const u8* p[4];
        for (int k = 0; k < 4; ++k) p[k] = r.source + sy[k] * r.sourcePitch + sx[k] * 4;
        const __m128i b0 = WeighPair(p[0], r.sourcePitch, PairWeights<0>(topWeights), PairWeights<0>(bottomWeights));
        const __m128i b1 = WeighPair(p[1], r.sourcePitch, PairWeights<1>(topWeights), PairWeights<1>(bottomWeights));
        const __m128i b2 = WeighPair(p[2], r.sourcePitch, PairWeights<2>(topWeights), PairWeights<2>(bottomWeights));
        const __m128i b3 = WeighPair(p[3], r.sourcePitch, PairWeights<3>(topWeights), PairWeights<3>(bottomWeights));
        // Each pixel's channel sums sit in the low half of its WeighPair result; these interleave
        // all four pixels before packing.
        const __m128i low = _mm_unpacklo_epi64(b0, b1), high = _mm_unpacklo_epi64(b2, b3);
        __m128i pixels = _mm_packus_epi16(low, high);
        if (r.mask) {
            // The unsaturated alpha sums, one per lane.
            const __m128i alpha = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(_mm_srli_epi64(low, 48)),
                                                                  _mm_castsi128_ps(_mm_srli_epi64(high, 48)),
                                                                  _MM_SHUFFLE(2, 0, 2, 0)));
            int m[4][4];
            for (int k = 0; k < 4; ++k) {
                const u8* m00 = r.mask + sy[k] * r.maskPitch + sx[k];
                m[0][k] = m00[0];
                m[1][k] = m00[1];
                // The four mask samples of each pixel, stored by neighbour so that each row of m
                // becomes one register.
                m[2][k] = m00[r.maskPitch];
                m[3][k] = m00[r.maskPitch + 1];
            }
            auto lanes = [](const int* v) { return _mm_set_epi32(v[3], v[2], v[1], v[0]); };
            const __m128i ms = _mm_add_epi32(
                _mm_add_epi32(_mm_srli_epi32(_mm_mullo_epi16(lanes(m[0]), w00), 8),
                              _mm_srli_epi32(_mm_mullo_epi16(lanes(m[1]), w10), 8)),
                _mm_add_epi32(_mm_srli_epi32(_mm_mullo_epi16(lanes(m[2]), w01), 8),
                              _mm_srli_epi32(_mm_mullo_epi16(lanes(m[3]), w11), 8)));
            // alpha times ms + 1 can exceed 16 bits, hence MulShr8. The min with 255 then clamps
            // the lanes as the scalar Sat does.
            const __m128i masked = _mm_min_epi16(MulShr8(alpha, _mm_add_epi32(ms, one)), k255);
            // The masked alpha replaces byte 3 of each pixel; the colours keep their saturated
            // values.
            pixels = _mm_or_si128(_mm_and_si128(pixels, _mm_set1_epi32(0x00FFFFFF)), _mm_slli_epi32(masked, 24));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), pixels);
    }
    for (; i < r.count; ++i, out += 4, x += r.stepX, y += r.stepY) ComposeSmoothOne(r, out, x, y);
}

// a + floor((b - a) f / 256) is (a (256 - f) + b f) >> 8, which stays in
// unsigned 16 bits; so both steps of the bilinear filter run in 16-bit lanes.
void ScaleRowOneByOne(const ScaleRow& r) {
    const __m128i z = _mm_setzero_si128();
    const __m128i fy = _mm_set1_epi16(static_cast<short>(r.fy)), ify = _mm_set1_epi16(static_cast<short>(256 - r.fy));
    std::int64_t position = r.position;
    for (int i = 0; i < r.count; ++i, position += r.step) {
        const std::int64_t column = position >> 16;
        const int x0 = column < 0 ? 0 : (column > r.lastColumn ? r.lastColumn : static_cast<int>(column));
        const int x1 = x0 + 1 < r.lastColumn ? x0 + 1 : r.lastColumn;
        const int fx = static_cast<int>((position >> 8) & 255);
        // The low four lanes weight the left pixel by 256 - fx and the high four weight the right
        // pixel by fx.
        const __m128i w = _mm_unpacklo_epi64(_mm_set1_epi16(static_cast<short>(256 - fx)), _mm_set1_epi16(static_cast<short>(fx)));
        const __m128i t = _mm_unpacklo_epi8(
            _mm_unpacklo_epi32(_mm_cvtsi32_si128(*reinterpret_cast<const int*>(r.top + x0 * 4)),
                               _mm_cvtsi32_si128(*reinterpret_cast<const int*>(r.top + x1 * 4))), z);
        const __m128i b = _mm_unpacklo_epi8(
            _mm_unpacklo_epi32(_mm_cvtsi32_si128(*reinterpret_cast<const int*>(r.bottom + x0 * 4)),
                               _mm_cvtsi32_si128(*reinterpret_cast<const int*>(r.bottom + x1 * 4))), z);
        __m128i tw = _mm_mullo_epi16(t, w), bw = _mm_mullo_epi16(b, w);
        // Adding the high half onto the low half gives a (256 - fx) + b fx, at most 65280, before
        // the shift.
        tw = _mm_srli_epi16(_mm_add_epi16(tw, _mm_srli_si128(tw, 8)), 8);
        bw = _mm_srli_epi16(_mm_add_epi16(bw, _mm_srli_si128(bw, 8)), 8);
        // The vertical step uses the same form with r.fy, and its sum also stays within unsigned
        // 16 bits.
        const __m128i v = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(tw, ify), _mm_mullo_epi16(bw, fy)), 8);
        const int packed = _mm_cvtsi128_si32(_mm_packus_epi16(v, z));
        std::memcpy(r.out + static_cast<std::int64_t>(i) * 4, &packed, 4);
    }
}

// Four pixels at a time where each pair of neighbours lies side by side in
// the row (one 8-byte load each); the same two steps in 16-bit lanes, two
// pixels to a register.
void ScaleRowFast(const ScaleRow& r) {
    const __m128i z = _mm_setzero_si128();
    const __m128i fy = _mm_set1_epi16(static_cast<short>(r.fy)), ify = _mm_set1_epi16(static_cast<short>(256 - r.fy));
    const __m128i k256 = _mm_set1_epi16(256);
    std::int64_t position = r.position;
    int i = 0;
    for (; i + 4 <= r.count; i += 4, position += 4 * r.step) {
        int x0[4], fx[4];
        bool inside = true;
        for (int k = 0; k < 4; ++k) {
            const std::int64_t p = position + k * r.step;
            const std::int64_t column = p >> 16;
            x0[k] = column < 0 ? 0 : (column > r.lastColumn ? r.lastColumn : static_cast<int>(column));
            // x0 < lastColumn means x1 = x0 + 1, so both neighbours sit next to each other and one
            // 8-byte load reads them.
            inside = inside && x0[k] < r.lastColumn;
            fx[k] = static_cast<int>((p >> 8) & 255);
        }
        if (!inside) {
            // A group with a pixel at the clamped right edge is handed to ScaleRowOneByOne as a
            // four-pixel row.
            ScaleRow one = r;
            one.out = r.out + static_cast<std::int64_t>(i) * 4;
            one.count = 4;
            one.position = position;
            ScaleRowOneByOne(one);
            continue;
        }
        __m128i out[2];
        for (int h = 0; h < 2; ++h) {
            // a and b are the byte offsets of the left neighbours of pixels 2h and 2h + 1.
            const int a = x0[2 * h] * 4, b = x0[2 * h + 1] * 4;
            // Left neighbours of both pixels in the low half, right ones in the high half.
            const __m128i t = _mm_shuffle_epi32(
                _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r.top + a)),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r.top + b))),
                _MM_SHUFFLE(3, 1, 2, 0));
            // Loading [A0 A1] and [B0 B1] and shuffling with (3, 1, 2, 0) gives [A0 B0 A1 B1], so
            // left neighbours fill the low half and right neighbours the high half.
            const __m128i u = _mm_shuffle_epi32(
                _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r.bottom + a)),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r.bottom + b))),
                _MM_SHUFFLE(3, 1, 2, 0));
            // Pixel 2h's fraction fills the low four lanes and pixel 2h + 1's fills the high four,
            // matching the unpacked halves.
            const __m128i f = _mm_unpacklo_epi64(_mm_set1_epi16(static_cast<short>(fx[2 * h])),
                                                 _mm_set1_epi16(static_cast<short>(fx[2 * h + 1])));
            const __m128i nf = _mm_sub_epi16(k256, f);
            const __m128i top = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(t, z), nf),
                                                             _mm_mullo_epi16(_mm_unpackhi_epi8(t, z), f)), 8);
            const __m128i bottom = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(u, z), nf),
                                                                _mm_mullo_epi16(_mm_unpackhi_epi8(u, z), f)), 8);
            // The vertical blend of the two rows, with the same fy for all four pixels.
            out[h] = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(top, ify), _mm_mullo_epi16(bottom, fy)), 8);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r.out + static_cast<std::int64_t>(i) * 4),
                         _mm_packus_epi16(out[0], out[1]));
    }
    // The remaining 0 to 3 pixels start at the advanced position and go through the one-by-one
    // form.
    if (i < r.count) {
        ScaleRow rest = r;
        rest.out = r.out + static_cast<std::int64_t>(i) * 4;
        rest.count = r.count - i;
        rest.position = position;
        ScaleRowOneByOne(rest);
    }
}

}  // namespace

// The getter hands out the four-at-a-time scaler; it falls back to ScaleRowOneByOne itself.
ScaleKernel ScaleRowSse2() { return ScaleRowFast; }

const BlendKernelTable& Sse2BlendKernels() {
    static const BlendKernelTable table = MakeSse2Table();
    return table;
}
// Nearest sampling has no SSE2 kernel here, so this getter returns null while the smooth one
// returns ComposeSmooth32.
ComposeKernel ComposeNearest32Sse2() { return nullptr; }
ComposeKernel ComposeSmooth32Sse2() { return ComposeSmooth32; }

#else

// Without SSE2 at build time, the table is only default-constructed and each kernel getter below
// returns null.
const BlendKernelTable& Sse2BlendKernels() {
    static const BlendKernelTable table;
    return table;
}
ComposeKernel ComposeNearest32Sse2() { return nullptr; }
ComposeKernel ComposeSmooth32Sse2() { return nullptr; }
ScaleKernel ScaleRowSse2() { return nullptr; }

#endif

}  // namespace quenlow::gdi

// The reference forms of the software blends and of the composition sampling.
#include "graphics/gdi/blend_kernels.h"

#include <cstring>
#include <initializer_list>

namespace quenlow::gdi {
namespace {

using u8 = std::uint8_t;

// Byte results never wrap: anything outside 0..255 is held at the limit.
inline int Sat(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// trunc(c / x) with x = n / 255 in single precision, held at 255.
inline u8 Divide(int c, float x) {
    // The divide is done in single precision and the cast truncates toward zero. For example, c =
    // 149 and x = 254/255 gives about 149.59, which becomes 149. The SSE2 DividePlane repeats the
    // same float steps, so both forms give the same bytes.
    const int v = static_cast<int>(static_cast<float>(c) / x);
    // The quotient is held to 0..255 before it is narrowed to a byte, so a small x cannot wrap the
    // result.
    return static_cast<u8>(v > 255 ? 255 : (v < 0 ? 0 : v));
}

// Packs the first three bytes of a pixel into the low 24 bits, byte 0 lowest. For example, bytes
// 0x10, 0x20, 0x30 give 0x302010. The fourth byte never enters, so a colour key match ignores
// source alpha.
inline std::uint32_t Rgb(const u8* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16);
}

// ---- into an RGB destination ------------------------------------------------

void NormalRgbOpacityToRgb(u8* d, const u8* s, int n, const BlendParams& p) {
    // Each pixel is 4 bytes and n counts pixels. Each colour moves from d toward s by o/256 of the
    // gap, and the arithmetic shift rounds down: o = 128, d = 100, s = 200 gives 100 + 50 = 150.
    // Byte 3 of d is never written by any kernel with an RGB destination.
    const int o = p.opacity;
    for (int i = 0; i < n; ++i, d += 4, s += 4)
        for (int c = 0; c < 3; ++c) d[c] = static_cast<u8>(d[c] + ((o * (s[c] - d[c])) >> 8));
}

// Source alpha replaces opacity as the weight. With a = 255, d = 0, s = 255 the result is (255 *
// 255) >> 8 = 254, so a full source lands one step short of s.
void NormalArgbToRgb(u8* d, const u8* s, int n, const BlendParams&) {
    for (int i = 0; i < n; ++i, d += 4, s += 4) {
        const int a = s[3];
        // Alpha 0 would add (0 * gap) >> 8 = 0 anyway, so the skip changes no byte.
        if (a == 0) continue;
        for (int c = 0; c < 3; ++c) d[c] = static_cast<u8>(d[c] + ((a * (s[c] - d[c])) >> 8));
    }
}

// Opacity and alpha are applied one after the other, each with its own shift, and the SSE2 form
// keeps that order. With o = 128, a = 128, s = 255, d = 0: (128 * 255) >> 8 = 127, then (128 *
// 127) >> 8 = 63.
void NormalArgbOpacityToRgb(u8* d, const u8* s, int n, const BlendParams& p) {
    const int o = p.opacity;
    for (int i = 0; i < n; ++i, d += 4, s += 4) {
        const int a = s[3];
        if (a == 0) continue;
        for (int c = 0; c < 3; ++c) d[c] = static_cast<u8>(d[c] + ((a * ((o * (s[c] - d[c])) >> 8)) >> 8));
    }
}

// Sat keeps the sum from wrapping: 200 + 100 is held at 255.
void AddRgbToRgb(u8* d, const u8* s, int n, const BlendParams&) {
    for (int i = 0; i < n; ++i, d += 4, s += 4)
        for (int c = 0; c < 3; ++c) d[c] = static_cast<u8>(Sat(d[c] + s[c]));
}

// The source is scaled by o/256 before it is added. With o = 128 and s = 200, 100 is added.
void AddRgbOpacityToRgb(u8* d, const u8* s, int n, const BlendParams& p) {
    const int o = p.opacity;
    for (int i = 0; i < n; ++i, d += 4, s += 4)
        for (int c = 0; c < 3; ++c) d[c] = static_cast<u8>(Sat(d[c] + ((o * s[c]) >> 8)));
}

// For these nonnegative values, s * a / 256 equals (s * a) >> 8, which is the form the SSE2 code
// uses.
void AddArgbToRgb(u8* d, const u8* s, int n, const BlendParams&) {
    for (int i = 0; i < n; ++i, d += 4, s += 4) {
        const int a = s[3];
        if (a == 0) continue;
        for (int c = 0; c < 3; ++c) d[c] = static_cast<u8>(Sat(d[c] + s[c] * a / 256));
    }
}

void AddArgbOpacityToRgb(u8* d, const u8* s, int n, const BlendParams& p) {
    const int o = p.opacity;
    for (int i = 0; i < n; ++i, d += 4, s += 4) {
        const int a = s[3];
        if (a == 0) continue;
        for (int c = 0; c < 3; ++c) d[c] = static_cast<u8>(Sat(d[c] + ((a * ((o * s[c]) >> 8)) >> 8)));
    }
}

// Because the product is divided by 256, a white source (255) still darkens: d = 200 becomes (200
// * 255) >> 8 = 199.
void MultiplyRgbToRgb(u8* d, const u8* s, int n, const BlendParams&) {
    for (int i = 0; i < n; ++i, d += 4, s += 4)
        for (int c = 0; c < 3; ++c) d[c] = static_cast<u8>((s[c] * d[c]) >> 8);
}

// Opacity scales the source's distance from white, not the source itself. With o = 0 the factor is
// 255, so d = 200 still becomes 199.
void MultiplyRgbOpacityToRgb(u8* d, const u8* s, int n, const BlendParams& p) {
    const int o = p.opacity;
    for (int i = 0; i < n; ++i, d += 4, s += 4)
        for (int c = 0; c < 3; ++c) d[c] = static_cast<u8>((d[c] * (255 - ((o * (255 - s[c])) >> 8))) >> 8);
}

// Alpha scales the source's distance from white in the same way as opacity above.
void MultiplyArgbToRgb(u8* d, const u8* s, int n, const BlendParams&) {
    for (int i = 0; i < n; ++i, d += 4, s += 4) {
        const int a = s[3];
        // This skip changes bytes: without it, a zero-alpha source would still apply the factor
        // 255 and turn d = 200 into 199. The SSE2 form copies this behaviour with its ZeroAlpha
        // mask.
        if (a == 0) continue;
        for (int c = 0; c < 3; ++c) d[c] = static_cast<u8>((d[c] * (255 - (((255 - s[c]) * a) >> 8))) >> 8);
    }
}

// Opacity is applied first, then alpha, each term shifted before the next multiply.
void MultiplyArgbOpacityToRgb(u8* d, const u8* s, int n, const BlendParams& p) {
    const int o = p.opacity;
    for (int i = 0; i < n; ++i, d += 4, s += 4) {
        const int a = s[3];
        if (a == 0) continue;
        for (int c = 0; c < 3; ++c)
            d[c] = static_cast<u8>((d[c] * (255 - ((a * ((o * (255 - s[c])) >> 8)) >> 8))) >> 8);
    }
}

// The top case goes past a byte: d = s = 255 gives 255 + 255 - 254 = 256, which Sat holds at 255.
void ScreenRgbToRgb(u8* d, const u8* s, int n, const BlendParams&) {
    for (int i = 0; i < n; ++i, d += 4, s += 4)
        for (int c = 0; c < 3; ++c) d[c] = static_cast<u8>(Sat(d[c] + s[c] - d[c] * s[c] / 256));
}

void ScreenRgbOpacityToRgb(u8* d, const u8* s, int n, const BlendParams& p) {
    const int o = p.opacity;
    for (int i = 0; i < n; ++i, d += 4, s += 4)
        for (int c = 0; c < 3; ++c) {
            // t is the source scaled by opacity. It is then screened over d with the same formula
            // as ScreenRgbToRgb.
            const int t = (o * s[c]) >> 8;
            d[c] = static_cast<u8>(Sat(d[c] + t - ((d[c] * t) >> 8)));
        }
}

void ScreenArgbToRgb(u8* d, const u8* s, int n, const BlendParams&) {
    for (int i = 0; i < n; ++i, d += 4, s += 4) {
        const int a = s[3];
        if (a == 0) continue;
        for (int c = 0; c < 3; ++c) {
            // With a = 0, t is 0 and d + 0 - 0 = d, so the skip above only saves work.
            const int t = s[c] * a / 256;
            d[c] = static_cast<u8>(Sat(d[c] + t - d[c] * t / 256));
        }
    }
}

void ScreenArgbOpacityToRgb(u8* d, const u8* s, int n, const BlendParams& p) {
    const int o = p.opacity;
    for (int i = 0; i < n; ++i, d += 4, s += 4) {
        const int a = s[3];
        if (a == 0) continue;
        for (int c = 0; c < 3; ++c) {
            // Opacity first, then alpha, as in the other ArgbOpacity kernels.
            const int t = (a * ((o * s[c]) >> 8)) >> 8;
            d[c] = static_cast<u8>(Sat(d[c] + t - ((d[c] * t) >> 8)));
        }
    }
}

void ColorKeyToRgb(u8* d, const u8* s, int n, const BlendParams& p) {
    // Only the low 24 bits of the key are compared, matching what Rgb builds from a pixel.
    const std::uint32_t key = p.colorKey & 0xFFFFFFu;
    for (int i = 0; i < n; ++i, d += 4, s += 4) {
        // A pixel matching the key leaves the destination as it was. Otherwise the source colour
        // bytes are copied and the destination's byte 3 is kept.
        if (Rgb(s) == key) continue;
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
    }
}

void ColorKeyOpacityToRgb(u8* d, const u8* s, int n, const BlendParams& p) {
    const std::uint32_t key = p.colorKey & 0xFFFFFFu;
    const int o = p.opacity;
    for (int i = 0; i < n; ++i, d += 4, s += 4) {
        if (Rgb(s) == key) continue;
        // Pixels that do not match the key blend exactly like NormalRgbOpacityToRgb.
        for (int c = 0; c < 3; ++c) d[c] = static_cast<u8>(d[c] + ((o * (s[c] - d[c])) >> 8));
    }
}

// ---- into an ARGB destination -----------------------------------------------

// The effective source alpha of each kind of member.
struct AlphaOfRgbOpacity {
    // The opacity alone is the alpha; the source's fourth byte is ignored.
    static int Get(const u8*, int o) { return o; }
};
struct AlphaOfArgb {
    static int Get(const u8* s, int) { return s[3]; }
};
struct AlphaOfArgbOpacity {
    // Opacity scales the source alpha with a floor shift: o = 128 and alpha 255 give 127.
    static int Get(const u8* s, int o) { return (o * s[3]) >> 8; }
};

// Members whose new alpha is N = A + Da (255 - A) / 256 and whose colour is a
// sum C divided by N / 255. A pixel whose N is 0 stays as it was.
template <class Alpha, class Mix>
inline void DividedForm(u8* d, const u8* s, int n, int o) {
    // Alpha::Get picks the effective source alpha and Mix::Sum the colour numerator. For example,
    // a = 128 and da = 255 give N = 128 + ((255 * 127) >> 8) = 254. NormalSum then gives 149 for
    // dc = 100, sc = 200, and 149 / (254/255) truncates to 149.
    for (int i = 0; i < n; ++i, d += 4, s += 4) {
        const int a = Alpha::Get(s, o);
        const int da = d[3];
        const int na = a + ((da * (255 - a)) >> 8);
        // N is 0 only when a is 0 and da is 0 or 1, since (1 * 255) >> 8 = 0. Skipping the pixel
        // keeps the float division below from dividing by zero.
        if (na == 0) continue;
        const float x = static_cast<float>(na) / 255.0f;
        // da was read before this loop writes d, so the new colour is computed from the old alpha
        // even though d[3] is replaced next.
        for (int c = 0; c < 3; ++c) d[c] = Divide(Mix::Sum(d[c], s[c], da, a), x);
        d[3] = static_cast<u8>(na);
    }
}

struct NormalSum {
    // The destination colour is weighted by its own alpha and by 255 - a; the source colour is
    // weighted by a.
    static int Sum(int dc, int sc, int da, int a) { return (((dc * da / 256) * (255 - a)) >> 8) + ((a * sc) >> 8); }
};
struct AddSum {
    static int Sum(int dc, int sc, int da, int a) {
        const int m = Sat(sc + dc);
        // The sum has three terms. The saturated sum m is weighted by both alphas, the destination
        // alone by da and 255 - a, and the source alone by a and 255 - da.
        return ((a * ((da * m) >> 8)) >> 8) + (((dc * da / 256) * (255 - a)) >> 8) + ((((a * sc) >> 8) * (255 - da)) >> 8);
    }
};
struct MultiplyOpacitySum {  // RGB source with opacity: d = D Da / 256
    static int Sum(int dc, int sc, int da, int a) {
        const int t = (a * sc) >> 8;
        const int dd = dc * da / 256;
        // dd is the destination colour scaled by its alpha. The product term is weighted by both
        // alphas, and the two single terms are weighted by the other side's complement.
        return ((dd * t) >> 8) + ((dd * (255 - a)) >> 8) + ((t * (255 - da)) >> 8);
    }
};
struct MultiplyArgbSum {  // ARGB source: d = (D Da) >> 8
    static int Sum(int dc, int sc, int da, int a) {
        const int t = (a * sc) >> 8;
        const int dd = (dc * da) >> 8;
        // For these nonnegative values, / 256 and >> 8 agree. This struct and MultiplyOpacitySum
        // therefore give equal sums, and the SSE2 file uses one MultiplySum for both.
        return (t * dd) / 256 + ((dd * (255 - a)) >> 8) + ((t * (255 - da)) >> 8);
    }
};
struct ScreenSum {
    static int Sum(int dc, int sc, int da, int a) {
        const int dd = dc * da / 256;
        const int t = (a * sc) >> 8;
        // The destination colour scaled by its alpha is screened with the alpha-scaled source.
        return dd + ((t * (255 - dd)) >> 8);
    }
};

// An opaque source with no opacity is a plain copy that makes the pixel opaque.
void NormalRgbToArgb(u8* d, const u8* s, int n, const BlendParams&) {
    for (int i = 0; i < n; ++i, d += 4, s += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 255;
    }
}

void NormalRgbOpacityToArgb(u8* d, const u8* s, int n, const BlendParams& p) {
    DividedForm<AlphaOfRgbOpacity, NormalSum>(d, s, n, p.opacity);
}

void NormalArgbToArgb(u8* d, const u8* s, int n, const BlendParams&) {
    for (int i = 0; i < n; ++i, d += 4, s += 4) {
        const int sa = s[3];
        const int da = d[3];
        // Single-precision path. g is the share left to the destination, and h is the new alpha as
        // a float. h is below 0.5 only when both alphas are 0, because sa > 0 gives h >= sa and sa
        // = 0 gives h = da.
        const float g = static_cast<float>(255 - sa) / 255.0f;
        const float h = static_cast<float>(da) * g + static_cast<float>(sa);
        if (h < 0.5f) continue;
        const float fs = static_cast<float>(sa) / 255.0f;
        const float fd = static_cast<float>(da) / 255.0f * g;
        const float fh = h / 255.0f;
        for (int c = 0; c < 3; ++c) {
            // With sa = 255, g is 0, fs and fh are exactly 1, and the colour copies s unchanged,
            // unlike the integer forms.
            const int v = static_cast<int>((fs * static_cast<float>(s[c]) + fd * static_cast<float>(d[c])) / fh);
            d[c] = static_cast<u8>(v > 255 ? 255 : v);
        }
        // The new alpha is truncated, not rounded, and held at 255.
        const int na = static_cast<int>(h);
        d[3] = static_cast<u8>(na > 255 ? 255 : na);
    }
}

void NormalArgbOpacityToArgb(u8* d, const u8* s, int n, const BlendParams& p) {
    DividedForm<AlphaOfArgbOpacity, NormalSum>(d, s, n, p.opacity);
}

void AddRgbToArgb(u8* d, const u8* s, int n, const BlendParams&) {
    for (int i = 0; i < n; ++i, d += 4, s += 4) {
        const int da = d[3];
        // The source is opaque, so the new alpha is 255. The saturated sum is weighted by da and
        // the source by 255 - da. With da = 0 and s = 200 the result is (200 * 255) >> 8 = 199.
        for (int c = 0; c < 3; ++c) d[c] = static_cast<u8>(((da * Sat(s[c] + d[c])) >> 8) + ((s[c] * (255 - da)) >> 8));
        d[3] = 255;
    }
}

void AddRgbOpacityToArgb(u8* d, const u8* s, int n, const BlendParams& p) {
    DividedForm<AlphaOfRgbOpacity, AddSum>(d, s, n, p.opacity);
}
// The opacity argument is 0 because AlphaOfArgb ignores it.
void AddArgbToArgb(u8* d, const u8* s, int n, const BlendParams& p) { DividedForm<AlphaOfArgb, AddSum>(d, s, n, 0); }
void AddArgbOpacityToArgb(u8* d, const u8* s, int n, const BlendParams& p) {
    DividedForm<AlphaOfArgbOpacity, AddSum>(d, s, n, p.opacity);
}

void MultiplyRgbToArgb(u8* d, const u8* s, int n, const BlendParams&) {
    for (int i = 0; i < n; ++i, d += 4, s += 4) {
        const int da = d[3];
        // The destination scaled by its alpha multiplies the source; the source alone fills the
        // 255 - da share; the result is opaque.
        for (int c = 0; c < 3; ++c) d[c] = static_cast<u8>((d[c] * da / 256) * s[c] / 256 + ((s[c] * (255 - da)) >> 8));
        d[3] = 255;
    }
}

void MultiplyRgbOpacityToArgb(u8* d, const u8* s, int n, const BlendParams& p) {
    DividedForm<AlphaOfRgbOpacity, MultiplyOpacitySum>(d, s, n, p.opacity);
}
void MultiplyArgbToArgb(u8* d, const u8* s, int n, const BlendParams&) {
    DividedForm<AlphaOfArgb, MultiplyArgbSum>(d, s, n, 0);
}
void MultiplyArgbOpacityToArgb(u8* d, const u8* s, int n, const BlendParams& p) {
    DividedForm<AlphaOfArgbOpacity, MultiplyArgbSum>(d, s, n, p.opacity);
}

void ScreenRgbToArgb(u8* d, const u8* s, int n, const BlendParams&) {
    for (int i = 0; i < n; ++i, d += 4, s += 4) {
        const int da = d[3];
        for (int c = 0; c < 3; ++c) {
            // The destination colour is first scaled by its alpha, then screened with the opaque
            // source and held at 255.
            const int dd = d[c] * da / 256;
            d[c] = static_cast<u8>(Sat(dd + ((s[c] * (255 - dd)) >> 8)));
        }
        d[3] = 255;
    }
}

void ScreenRgbOpacityToArgb(u8* d, const u8* s, int n, const BlendParams& p) {
    DividedForm<AlphaOfRgbOpacity, ScreenSum>(d, s, n, p.opacity);
}
void ScreenArgbToArgb(u8* d, const u8* s, int n, const BlendParams&) { DividedForm<AlphaOfArgb, ScreenSum>(d, s, n, 0); }
void ScreenArgbOpacityToArgb(u8* d, const u8* s, int n, const BlendParams& p) {
    DividedForm<AlphaOfArgbOpacity, ScreenSum>(d, s, n, p.opacity);
}

void ColorKeyToArgb(u8* d, const u8* s, int n, const BlendParams& p) {
    const std::uint32_t key = p.colorKey & 0xFFFFFFu;
    for (int i = 0; i < n; ++i, d += 4, s += 4) {
        // Matching pixels are left whole. The others become an opaque copy of the source colour.
        if (Rgb(s) == key) continue;
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 255;
    }
}

void ColorKeyOpacityToArgb(u8* d, const u8* s, int n, const BlendParams& p) {
    const std::uint32_t key = p.colorKey & 0xFFFFFFu;
    // Same steps as DividedForm with AlphaOfRgbOpacity and NormalSum, but the key test comes
    // first, so a keyed pixel is skipped even when N would be nonzero.
    const int a = p.opacity;
    for (int i = 0; i < n; ++i, d += 4, s += 4) {
        if (Rgb(s) == key) continue;
        const int da = d[3];
        const int na = a + ((da * (255 - a)) >> 8);
        if (na == 0) continue;
        const float x = static_cast<float>(na) / 255.0f;
        for (int c = 0; c < 3; ++c) d[c] = Divide(NormalSum::Sum(d[c], s[c], da, a), x);
        d[3] = static_cast<u8>(na);
    }
}

BlendKernelTable MakeScalarTable() {
    BlendKernelTable t;
    // The macro fills the table from the kernels declared in this anonymous namespace.
    QUENLOW_FILL_BLEND_TABLE(t);
    return t;
}

}  // namespace

const BlendKernelTable& ScalarBlendKernels() {
    // Built once on first call; the SSE2 file's Run takes its tail kernels from this table.
    static const BlendKernelTable table = MakeScalarTable();
    return table;
}

const BlendKernelTable& ActiveBlendKernels() {
    static const BlendKernelTable table = [] {
        // Starts from the scalar table and overlays SSE2, then AVX2, then AVX-512. A non-null
        // entry from a later table replaces the earlier one, so each kernel ends up with the last
        // listed table that provides it, and the scalar form where none does.
        BlendKernelTable t = ScalarBlendKernels();
        for (const BlendKernelTable* fast : {&Sse2BlendKernels(), &Avx2BlendKernels(), &Avx512BlendKernels()})
            for (int i = 0; i < kBlendKernelCount; ++i)
                if (fast->kernels[i]) t.kernels[i] = fast->kernels[i];
        return t;
    }();
    return table;
}

// ---- composition sampling -----------------------------------------------------

namespace {
inline bool Outside(const ComposeRow& r, std::int64_t sx, std::int64_t sy) {
    // right and bottom are inclusive: a coordinate equal to them is still inside.
    return sx < r.left || sx > r.right || sy < r.top || sy > r.bottom;
}

// Copies the source pixel at (sx, sy), its alpha weighted by the mask there.
inline void CopyMasked(const ComposeRow& r, u8* out, const u8* p, std::int64_t sx, std::int64_t sy) {
    std::memcpy(out, p, 4);
    // The mask weight is m + 1. With m = 255 the alpha stays p[3]; with m = 0 it becomes p[3] >> 8
    // = 0. The colour bytes are not scaled by the mask.
    if (r.mask) out[3] = static_cast<u8>((p[3] * (r.mask[sy * r.maskPitch + sx] + 1)) >> 8);
}
}  // namespace

void ComposeNearest32Scalar(const ComposeRow& r) {
    u8* out = r.out;
    std::int64_t x = r.x, y = r.y;
    for (int i = 0; i < r.count; ++i, out += 4, x += r.stepX, y += r.stepY) {
        // Positions are 16.16 fixed point, so the integer part is the source pixel. Points outside
        // the rectangle write four zero bytes.
        const std::int64_t sx = x >> 16, sy = y >> 16;
        if (Outside(r, sx, sy)) {
            std::memset(out, 0, 4);
            continue;
        }
        CopyMasked(r, out, r.source + sy * r.sourcePitch + sx * 4, sx, sy);
    }
}

void ComposeSmooth32Scalar(const ComposeRow& r) {
    u8* out = r.out;
    std::int64_t x = r.x, y = r.y;
    for (int i = 0; i < r.count; ++i, out += 4, x += r.stepX, y += r.stepY) {
        const std::int64_t sx = x >> 16, sy = y >> 16;
        if (Outside(r, sx, sy)) {
            std::memset(out, 0, 4);
            continue;
        }
        const u8* p00 = r.source + sy * r.sourcePitch + sx * 4;
        // On the last column or row the right or lower neighbour would fall outside, so the pixel
        // is copied as with nearest sampling.
        if (sx + 1 > r.right || sy + 1 > r.bottom) {
            CopyMasked(r, out, p00, sx, sy);
            continue;
        }
        // fx and fy are the top 8 bits of each 16-bit fraction.
        const int fx = static_cast<int>((x >> 8) & 255), fy = static_cast<int>((y >> 8) & 255);
        // fx = fy = 0 gives weights 256, 1, 1, 1. The three weight-1 terms shift to 0, so the
        // result is p00 exactly. fx = fy = 128 gives 64, 65, 64, 65.
        const int w00 = (((256 - fy) * (255 - fx)) >> 8) + 1;
        const int w10 = (((256 - fy) * fx) >> 8) + 1;
        const int w01 = (((fy + 1) * (255 - fx)) >> 8) + 1;
        const int w11 = ((fx * (fy + 1)) >> 8) + 1;
        const u8* p10 = p00 + 4;
        const u8* p01 = p00 + r.sourcePitch;
        const u8* p11 = p01 + 4;
        int sums[4];
        for (int c = 0; c < 4; ++c)
            sums[c] = ((p00[c] * w00) >> 8) + ((p10[c] * w10) >> 8) + ((p01[c] * w01) >> 8) + ((p11[c] * w11) >> 8);
        // The weights can total more than 256 (258 at fx = fy = 128), so the channel sums are held
        // at 255.
        for (int c = 0; c < 3; ++c) out[c] = static_cast<u8>(Sat(sums[c]));
        if (r.mask) {
            const u8* m00 = r.mask + sy * r.maskPitch + sx;
            const u8* m01 = m00 + r.maskPitch;
            // The mask is filtered with the same four weights. The unsaturated alpha sum is scaled
            // by ms + 1 and only then held at 255.
            const int ms = ((m00[0] * w00) >> 8) + ((m00[1] * w10) >> 8) + ((m01[0] * w01) >> 8) + ((m01[1] * w11) >> 8);
            out[3] = static_cast<u8>(Sat((sums[3] * (ms + 1)) >> 8));
        } else {
            out[3] = static_cast<u8>(Sat(sums[3]));
        }
    }
}

// Single-byte samples, with no mask; pixels outside the rectangle become 0.
void ComposeNearest8(const ComposeRow& r) {
    u8* out = r.out;
    std::int64_t x = r.x, y = r.y;
    for (int i = 0; i < r.count; ++i, ++out, x += r.stepX, y += r.stepY) {
        const std::int64_t sx = x >> 16, sy = y >> 16;
        *out = Outside(r, sx, sy) ? 0 : r.source[sy * r.sourcePitch + sx];
    }
}

void ComposeSmooth8(const ComposeRow& r) {
    u8* out = r.out;
    std::int64_t x = r.x, y = r.y;
    for (int i = 0; i < r.count; ++i, ++out, x += r.stepX, y += r.stepY) {
        const std::int64_t sx = x >> 16, sy = y >> 16;
        if (Outside(r, sx, sy)) {
            *out = 0;
            continue;
        }
        const u8* p00 = r.source + sy * r.sourcePitch + sx;
        // The last row or column takes the top-left sample alone, as the 32-bit form does.
        if (sx + 1 > r.right || sy + 1 > r.bottom) {
            *out = *p00;
            continue;
        }
        // Same fractions and weights as ComposeSmooth32Scalar, applied to one byte per pixel.
        const int fx = static_cast<int>((x >> 8) & 255), fy = static_cast<int>((y >> 8) & 255);
        const int w00 = (((256 - fy) * (255 - fx)) >> 8) + 1;
        const int w10 = (((256 - fy) * fx) >> 8) + 1;
        const int w01 = (((fy + 1) * (255 - fx)) >> 8) + 1;
        const int w11 = ((fx * (fy + 1)) >> 8) + 1;
        const u8* p01 = p00 + r.sourcePitch;
        *out = static_cast<u8>(Sat(((p00[0] * w00) >> 8) + ((p00[1] * w10) >> 8) + ((p01[0] * w01) >> 8) +
                                   ((p01[1] * w11) >> 8)));
    }
}

// ---- scaling --------------------------------------------------------------------

void ScaleRowScalar(const ScaleRow& r) {
    std::int64_t position = r.position;
    for (int i = 0; i < r.count; ++i, position += r.step) {
        // position is 16.16 fixed point. The column is held to 0..lastColumn, and x1 is at most
        // lastColumn, so at the right edge both neighbours are the last column.
        const std::int64_t column = position >> 16;
        const int x0 = column < 0 ? 0 : (column > r.lastColumn ? r.lastColumn : static_cast<int>(column));
        const int x1 = x0 + 1 < r.lastColumn ? x0 + 1 : r.lastColumn;
        const int fx = static_cast<int>((position >> 8) & 255);
        const u8* a = r.top + x0 * 4;
        const u8* b = r.top + x1 * 4;
        const u8* c = r.bottom + x0 * 4;
        const u8* e = r.bottom + x1 * 4;
        u8* o = r.out + static_cast<std::int64_t>(i) * 4;
        for (int k = 0; k < 4; ++k) {
            // A negative difference shifted right rounds down: a = 20, b = 10, fx = 128 gives 20 +
            // (-1280 >> 8) = 15, the same as a = 10, b = 20.
            const int top = a[k] + (((b[k] - a[k]) * fx) >> 8);
            const int bottom = c[k] + (((e[k] - c[k]) * fx) >> 8);
            // The row blend uses the caller's r.fy for the whole row. All four channels, alpha
            // included, are filtered.
            o[k] = static_cast<u8>(top + (((bottom - top) * r.fy) >> 8));
        }
    }
}

}  // namespace quenlow::gdi

// Every row of one ScaleBlit at once. The columns are the same on every row,
// so each destination column's two neighbours and weight are worked out once
// a call. A source row is filtered across once into a row of the
// destination's width (the first of the scalar form's two steps, truncated as
// it truncates) and kept while the next destination row needs it too; the
// second step blends two such rows. The bytes equal ScaleRowScalar's on every
// row. The AVX2 form is chosen at run time where the processor has it.
#include <cstring>
#include <vector>

#include "graphics/gdi/blend_kernels.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define QUENLOW_HAVE_AVX2_SCALE 1
// Everything here is internal to this file and built for AVX2 alike, so the
// note on passing 256-bit values between AVX and non-AVX code does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace quenlow::gdi {

void ScaleRowsScalar(const ScaleRow* rows, int n) {
    for (int i = 0; i < n; ++i) ScaleRowScalar(rows[i]);
}

#if defined(QUENLOW_HAVE_AVX2_SCALE)
namespace {

#define QUENLOW_AVX2 __attribute__((target("avx2")))

using u8 = std::uint8_t;

// Both steps of the filter run on pmaddubsw, which multiplies unsigned bytes
// by signed bytes and adds each pair into 16 bits. a + ((b - a) f >> 8) is
// (a (256 - f) + b f) >> 8; with the pixel bytes moved down by 128 (x ^ 0x80
// read as signed) and weights that add up to 256, the pair's sum is that
// numerator less 32768, which always fits, and its arithmetic shift by 8 is
// the result less 128. A weight of 256 does not fit a byte: where f is 0 the
// right neighbour is the left one again, weighted 255 and 1. The rows filtered
// across are kept less 128, as the second step wants them.

// Eight destination pixels. Register A holds pixels 0, 1 (low half) and 4, 5
// (high half), register B pixels 2, 3 and 6, 7, so that packing A with B gives
// pixels 0..7 in order. Each half reads a window of four source pixels; a
// byte shuffle places each pixel's left and right neighbour side by side,
// channel by channel, under its pair of weights.
struct alignas(32) Group {
    u8 pick[2][32];             // A, B
    u8 weight[2][32];           // 256 - f and f (255 and 1 where f is 0)
    std::int32_t window[4];     // byte offsets of the windows: A low, A high, B low, B high
    bool fast = false;          // false: the neighbours do not fit the windows
};

constexpr int PixelOf(int r, int h, int k) { return h * 4 + r * 2 + k; }

struct Columns {
    int count = 0, groups = 0;
    std::vector<int> x0, x1, fx;  // per pixel, the last one repeated up to whole groups
    std::vector<Group> group;
};

void MakeColumns(const ScaleRow& r, Columns& c) {
    c.count = r.count;
    c.groups = (r.count + 7) / 8;
    const int padded = c.groups * 8;
    c.x0.resize(padded);
    c.x1.resize(padded);
    c.fx.resize(padded);
    for (int i = 0; i < padded; ++i) {
        const int j = i < r.count ? i : r.count - 1;
        const std::int64_t position = r.position + r.step * j;
        const std::int64_t column = position >> 16;
        const int x0 = column < 0 ? 0 : (column > r.lastColumn ? r.lastColumn : static_cast<int>(column));
        c.x0[i] = x0;
        c.x1[i] = x0 + 1 < r.lastColumn ? x0 + 1 : r.lastColumn;
        c.fx[i] = static_cast<int>((position >> 8) & 255);
    }
    const int width = r.lastColumn + 1;
    c.group.assign(c.groups, Group());
    for (int g = 0; g < c.groups; ++g) {
        Group& q = c.group[g];
        q.fast = width >= 4;
        for (int reg = 0; reg < 2 && q.fast; ++reg)
            for (int h = 0; h < 2; ++h) {
                const int p = g * 8 + PixelOf(reg, h, 0), p1 = p + 1;
                int low = c.x0[p] < c.x0[p1] ? c.x0[p] : c.x0[p1];
                const int high = c.x1[p] > c.x1[p1] ? c.x1[p] : c.x1[p1];
                if (low > width - 4) low = width - 4;
                if (high > low + 3) {
                    q.fast = false;
                    break;
                }
                q.window[reg * 2 + h] = low * 4;
                for (int k = 0; k < 2; ++k) {
                    const int f = c.fx[p + k];
                    const int left = c.x0[p + k] - low, right = f == 0 ? left : c.x1[p + k] - low;
                    for (int ch = 0; ch < 4; ++ch) {
                        const int at = h * 16 + k * 8 + ch * 2;
                        q.pick[reg][at] = static_cast<u8>(left * 4 + ch);
                        q.pick[reg][at + 1] = static_cast<u8>(right * 4 + ch);
                        q.weight[reg][at] = static_cast<u8>(f == 0 ? 255 : 256 - f);
                        q.weight[reg][at + 1] = static_cast<u8>(f == 0 ? 1 : f);
                    }
                }
            }
    }
}

QUENLOW_AVX2 inline __m256i LoadAligned(const void* p) { return _mm256_load_si256(static_cast<const __m256i*>(p)); }
QUENLOW_AVX2 inline __m256i Load32(const u8* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
QUENLOW_AVX2 inline void Store32(u8* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
QUENLOW_AVX2 inline __m128i Load16(const u8* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
QUENLOW_AVX2 inline __m256i Bias() { return _mm256_set1_epi8(static_cast<char>(0x80)); }

// The first step across one source row, into out (the values less 128).
QUENLOW_AVX2 void Across(const Columns& c, const u8* source, u8* out) {
    const __m256i bias = Bias();
    for (int g = 0; g < c.groups; ++g, out += 32) {
        const Group& q = c.group[g];
        if (!q.fast) {
            for (int k = 0; k < 8; ++k) {
                const int i = g * 8 + k;
                const u8* a = source + c.x0[i] * 4;
                const u8* b = source + c.x1[i] * 4;
                for (int ch = 0; ch < 4; ++ch)
                    out[k * 4 + ch] = static_cast<u8>((a[ch] + (((b[ch] - a[ch]) * c.fx[i]) >> 8)) ^ 0x80);
            }
            continue;
        }
        __m256i h[2];
        for (int reg = 0; reg < 2; ++reg) {
            const __m256i window = _mm256_inserti128_si256(
                _mm256_castsi128_si256(Load16(source + q.window[reg * 2])), Load16(source + q.window[reg * 2 + 1]), 1);
            const __m256i pairs = _mm256_shuffle_epi8(_mm256_xor_si256(window, bias), LoadAligned(q.pick[reg]));
            h[reg] = _mm256_srai_epi16(_mm256_maddubs_epi16(LoadAligned(q.weight[reg]), pairs), 8);
        }
        Store32(out, _mm256_packs_epi16(h[0], h[1]));
    }
}

// The second step over eight pixels of two rows filtered across: each byte of
// top and bottom taken side by side under the weights 256 - fy and fy.
QUENLOW_AVX2 inline __m256i Down8(const u8* t, const u8* b, __m256i weights) {
    const __m256i top = Load32(t), bottom = Load32(b);
    const __m256i lo = _mm256_srai_epi16(_mm256_maddubs_epi16(weights, _mm256_unpacklo_epi8(top, bottom)), 8);
    const __m256i hi = _mm256_srai_epi16(_mm256_maddubs_epi16(weights, _mm256_unpackhi_epi8(top, bottom)), 8);
    return _mm256_xor_si256(_mm256_packs_epi16(lo, hi), Bias());
}

// t and b hold whole groups of eight pixels; out takes count pixels.
QUENLOW_AVX2 void Down(const u8* t, const u8* b, int fy, u8* out, int count) {
    int i = 0;
    if (fy == 0) {  // the bottom row weighs nothing
        for (; i + 8 <= count; i += 8) Store32(out + i * 4, _mm256_xor_si256(Load32(t + i * 4), Bias()));
        for (int j = i * 4; j < count * 4; ++j) out[j] = static_cast<u8>(t[j] ^ 0x80);
        return;
    }
    const __m256i weights = _mm256_set1_epi16(static_cast<short>((256 - fy) | (fy << 8)));
    for (; i + 8 <= count; i += 8) Store32(out + i * 4, Down8(t + i * 4, b + i * 4, weights));
    if (i < count) {
        alignas(32) u8 last[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(last), Down8(t + i * 4, b + i * 4, weights));
        std::memcpy(out + i * 4, last, static_cast<std::size_t>(count - i) * 4);
    }
}

QUENLOW_AVX2 void ScaleRowsAvx2Form(const ScaleRow* rows, int n) {
    if (n <= 0 || rows[0].count <= 0) return;
    Columns c;
    MakeColumns(rows[0], c);
    const std::size_t bytes = static_cast<std::size_t>(c.groups) * 32;
    std::vector<u8> across[2] = {std::vector<u8>(bytes), std::vector<u8>(bytes)};
    const u8* held[2] = {nullptr, nullptr};  // the source row each buffer holds
    auto find = [&](const u8* row) { return held[0] == row ? 0 : (held[1] == row ? 1 : -1); };
    auto fill = [&](int slot, const u8* row) {
        Across(c, row, across[slot].data());
        held[slot] = row;
    };
    for (int y = 0; y < n; ++y) {
        const ScaleRow& r = rows[y];
        const bool same = r.top == r.bottom || r.fy == 0;  // the bottom row is not read
        int top = find(r.top);
        int bottom = same ? top : find(r.bottom);
        if (top < 0) {
            top = bottom == 0 ? 1 : 0;
            fill(top, r.top);
            if (same) bottom = top;
        }
        if (bottom < 0) {
            bottom = top == 0 ? 1 : 0;
            fill(bottom, r.bottom);
        }
        Down(across[top].data(), across[bottom].data(), same ? 0 : r.fy, r.out, r.count);
    }
}

ScaleRowsKernel MakeScaleRowsAvx2() { return __builtin_cpu_supports("avx2") ? ScaleRowsAvx2Form : nullptr; }

}  // namespace

ScaleRowsKernel ScaleRowsAvx2() {
    static const ScaleRowsKernel kernel = MakeScaleRowsAvx2();
    return kernel;
}

#else

ScaleRowsKernel ScaleRowsAvx2() { return nullptr; }

#endif

}  // namespace quenlow::gdi

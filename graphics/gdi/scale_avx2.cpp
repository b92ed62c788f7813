// Every row of one ScaleBlit at once. The columns are the same on every row,
// so each destination column's two neighbours and weight are worked out once
// a call; the rows go in the order of scale_rows.h (each step truncated as the
// scalar form truncates). The bytes equal ScaleRowScalar's on every row. The
// AVX2 form is chosen at run time where the processor has it.
#include <cstring>
#include <vector>

#include "graphics/gdi/blend_kernels.h"
#include "graphics/gdi/scale_rows.h"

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
#define QUENLOW_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

using u8 = std::uint8_t;

// Both steps of the filter run on pmaddubsw, which multiplies unsigned bytes
// by signed bytes and adds each pair into 16 bits. a + ((b - a) f >> 8) is
// (a (256 - f) + b f) >> 8; with the pixel bytes moved down by 128 (x ^ 0x80
// read as signed) and weights that add up to 256, the pair's sum is that
// numerator less 32768, which always fits, and its arithmetic shift by 8 is
// the result less 128. A weight of 256 does not fit a byte: where f is 0 the
// right neighbour is the left one again, weighted 255 and 1. The rows filtered
// across are kept less 128, as the second step wants them.

// Eight destination pixels. Register A holds pixels 0, 1 (low half) and 2, 3
// (high half), register B pixels 4, 5 and 6, 7; packing A with B and swapping
// the middle quarters gives pixels 0..7 in order. Each half reads a window of
// four source pixels; a byte shuffle places each pixel's left and right
// neighbour side by side, channel by channel, under its pair of weights.
// Where a register's two windows lie side by side (as when halving) they are
// one load.
struct alignas(32) Group {
    u8 pick[2][32];          // A, B
    u8 weight[2][32];        // 256 - f and f (255 and 1 where f is 0)
    std::int32_t window[4];  // byte offsets of the windows: A low, A high, B low, B high
    bool fast = false;       // false: the neighbours do not fit the windows
    bool joined = false;     // the high windows follow the low ones
    bool reuse = false;      // shuffles and weights as in the group before
    // The groups from this one on that are fast, joined as this one is, have
    // its shuffles and weights and whose windows move on by `stride` bytes a
    // group (at least 1 if fast).
    std::int32_t run = 0, stride = 0;
};

struct Columns {
    int count = 0, groups = 0;
    std::vector<int> x0, x1, fx;  // per pixel, the last one repeated up to whole groups
    std::vector<Group> group;
};

// The first source pixel of a window holding columns [low, high] of a row
// width pixels wide, or -1.
int WindowStart(int low, int high, int width) {
    const int start = low < width - 4 ? low : width - 4;
    return start >= 0 && high <= start + 3 ? start : -1;
}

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
        // Half h of register reg holds pixels 4 reg + 2 h and the next.
        int start[2][2];
        bool fast = true, joined = true;
        for (int reg = 0; reg < 2; ++reg)
            for (int h = 0; h < 2; ++h) {
                const int p = g * 8 + reg * 4 + h * 2;
                const int low = c.x0[p] < c.x0[p + 1] ? c.x0[p] : c.x0[p + 1];
                const int high = c.x1[p] > c.x1[p + 1] ? c.x1[p] : c.x1[p + 1];
                start[reg][h] = WindowStart(low, high, width);
                fast = fast && start[reg][h] >= 0;
                const int first = start[reg][0];
                if (h == 1)
                    joined = joined && first >= 0 && first + 8 <= width && low >= first + 4 && high <= first + 7;
            }
        if (!fast) continue;
        q.fast = true;
        q.joined = joined;
        for (int reg = 0; reg < 2; ++reg)
            for (int h = 0; h < 2; ++h) {
                const int base = joined && h == 1 ? start[reg][0] + 4 : start[reg][h];
                q.window[reg * 2 + h] = base * 4;
                for (int k = 0; k < 2; ++k) {
                    const int p = g * 8 + reg * 4 + h * 2 + k, f = c.fx[p];
                    const int left = c.x0[p] - base, right = f == 0 ? left : c.x1[p] - base;
                    for (int ch = 0; ch < 4; ++ch) {
                        const int at = h * 16 + k * 8 + ch * 2;
                        q.pick[reg][at] = static_cast<u8>(left * 4 + ch);
                        q.pick[reg][at + 1] = static_cast<u8>(right * 4 + ch);
                        q.weight[reg][at] = static_cast<u8>(f == 0 ? 255 : 256 - f);
                        q.weight[reg][at + 1] = static_cast<u8>(f == 0 ? 1 : f);
                    }
                }
            }
        const Group* before = g > 0 ? &c.group[g - 1] : nullptr;
        q.reuse = before && before->fast && std::memcmp(before->pick, q.pick, sizeof q.pick) == 0 &&
                  std::memcmp(before->weight, q.weight, sizeof q.weight) == 0;
    }
    for (int g = c.groups - 1; g >= 0; --g) {
        Group& q = c.group[g];
        if (!q.fast) continue;
        q.run = 1;
        if (g + 1 == c.groups) continue;
        const Group& next = c.group[g + 1];
        const std::int32_t stride = next.window[0] - q.window[0];
        bool along = next.run > 0 && next.reuse && next.joined == q.joined && (next.run == 1 || next.stride == stride);
        for (int w = 1; w < 4; ++w) along = along && next.window[w] - q.window[w] == stride;
        if (along) {
            q.run = next.run + 1;
            q.stride = stride;
        }
    }
}

QUENLOW_AVX2_INLINE __m256i LoadAligned(const void* p) { return _mm256_load_si256(static_cast<const __m256i*>(p)); }
QUENLOW_AVX2_INLINE __m256i Load32(const u8* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
QUENLOW_AVX2_INLINE void Store32(u8* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
QUENLOW_AVX2_INLINE __m128i Load16(const u8* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
QUENLOW_AVX2_INLINE __m256i Bias() { return _mm256_set1_epi8(static_cast<char>(0x80)); }

// A register's window: the bytes from row + low (and, unless joined, those
// from row + high in its high half).
template <bool kJoined>
QUENLOW_AVX2_INLINE __m256i WindowAt(const u8* row, std::ptrdiff_t low, std::ptrdiff_t high) {
    if (kJoined) return Load32(row + low);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(Load16(row + low)), Load16(row + high), 1);
}

template <bool kJoined>
QUENLOW_AVX2_INLINE __m256i Window(const u8* row, const Group& q, int reg) {
    return WindowAt<kJoined>(row, q.window[reg * 2], q.window[reg * 2 + 1]);
}

// Registers A and B (16-bit lanes) as the bytes of pixels 0..7.
QUENLOW_AVX2_INLINE __m256i Pack(__m256i a, __m256i b) {
    return _mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), _MM_SHUFFLE(3, 1, 2, 0));
}

// The first step for the four pixels of a register: the numerator less 32768.
QUENLOW_AVX2_INLINE __m256i SumsOf(__m256i window, __m256i pick, __m256i weight) {
    return _mm256_maddubs_epi16(weight, _mm256_shuffle_epi8(_mm256_xor_si256(window, Bias()), pick));
}

template <bool kJoined>
QUENLOW_AVX2_INLINE __m256i AcrossSums(const u8* row, const Group& q, int reg, __m256i pick, __m256i weight) {
    return SumsOf(Window<kJoined>(row, q, reg), pick, weight);
}

// A group's shuffles and weights, kept in registers while the next groups
// have the same.
struct Patterns {
    __m256i pick[2], weight[2];
};

QUENLOW_AVX2_INLINE void Take(const Group& q, Patterns& p, bool always = false) {
    if (q.reuse && !always) return;
    for (int reg = 0; reg < 2; ++reg) {
        p.pick[reg] = LoadAligned(q.pick[reg]);
        p.weight[reg] = LoadAligned(q.weight[reg]);
    }
}

template <bool kJoined>
QUENLOW_AVX2_INLINE void AcrossGroup(const Group& q, const u8* source, const Patterns& p, u8* out) {
    const __m256i a = AcrossSums<kJoined>(source, q, 0, p.pick[0], p.weight[0]);
    const __m256i b = AcrossSums<kJoined>(source, q, 1, p.pick[1], p.weight[1]);
    Store32(out, Pack(_mm256_srai_epi16(a, 8), _mm256_srai_epi16(b, 8)));
}

// The first step over the groups of a run (Group::run) from q, stepping the
// row along.
template <bool kJoined>
QUENLOW_AVX2_INLINE void AcrossRun(const Group& q, const u8* source, Patterns& p, u8* out) {
    Take(q, p, true);
    const std::ptrdiff_t stride = q.stride;
    const int n = q.run;
    for (int k = 0; k < n; ++k, source += stride, out += 32) AcrossGroup<kJoined>(q, source, p, out);
}

// The first step across one source row, into out (the values less 128).
QUENLOW_AVX2 void Across(const Columns& c, const u8* source, u8* out) {
    const Group* group = c.group.data();
    const int groups = c.groups;
    Patterns p{};
    for (int g = 0; g < groups;) {
        const Group& q = group[g];
        const int n = q.run >= 2 ? q.run : 1;
        if (n >= 2) {
            if (q.joined)
                AcrossRun<true>(q, source, p, out);
            else
                AcrossRun<false>(q, source, p, out);
        } else if (q.joined) {
            Take(q, p);
            AcrossGroup<true>(q, source, p, out);
        } else if (q.fast) {
            Take(q, p);
            AcrossGroup<false>(q, source, p, out);
        } else {
            ScaleAcrossByFormula(&c.x0[g * 8], &c.x1[g * 8], &c.fx[g * 8], 8, source, out);
        }
        g += n;
        out += n * 32;
    }
}

// Both steps at once, for a row whose source rows no neighbouring row reads.
// The high byte of each sum of the first step is its value less 128, so the
// two rows' sums give the second step's byte pairs directly.
QUENLOW_AVX2_INLINE __m256i DownSums(__m256i top, __m256i bottom, const Patterns& p, int reg, __m256i down) {
    const __m256i t = SumsOf(top, p.pick[reg], p.weight[reg]);
    const __m256i b = SumsOf(bottom, p.pick[reg], p.weight[reg]);
    const __m256i pairs =
        _mm256_blendv_epi8(_mm256_srli_epi16(t, 8), b, _mm256_set1_epi16(static_cast<short>(0xFF00)));
    return _mm256_srai_epi16(_mm256_maddubs_epi16(down, pairs), 8);
}

template <bool kJoined>
QUENLOW_AVX2_INLINE __m256i BothSums(const u8* top, const u8* bottom, const Group& q, const Patterns& p, int reg,
                                     __m256i down) {
    return DownSums(Window<kJoined>(top, q, reg), Window<kJoined>(bottom, q, reg), p, reg, down);
}

template <bool kJoined>
QUENLOW_AVX2_INLINE void BothFast(const Group& q, const u8* top, const u8* bottom, const Patterns& p, __m256i down,
                                  u8* out) {
    Store32(out, _mm256_xor_si256(
                     Pack(BothSums<kJoined>(top, bottom, q, p, 0, down), BothSums<kJoined>(top, bottom, q, p, 1, down)),
                     Bias()));
}

// The line 2 KB on from a window, which a run reads 32 groups later when
// halving (past the row's end: the rows that follow). The processor's own
// prefetching alone leaves the loop waiting on the second-level cache.
QUENLOW_AVX2_INLINE void Prefetch(const u8* window) {
    constexpr std::uintptr_t kAhead = 2048;
    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(window) + kAhead), _MM_HINT_T0);
}

// Both steps over the n groups of a run (Group::run) from q: the windows are
// stepped along instead of each group being looked up.
template <bool kJoined>
QUENLOW_AVX2_INLINE void BothRun(const Group& q, int n, const u8* top, const u8* bottom, __m256i down, Patterns& p,
                                 u8* out) {
    Take(q, p, true);
    const std::ptrdiff_t stride = q.stride;
    const std::ptrdiff_t w0 = q.window[0], w1 = q.window[1], w2 = q.window[2], w3 = q.window[3];
    for (int k = 0; k < n; ++k, top += stride, bottom += stride, out += 32) {
        Prefetch(top + w0);
        Prefetch(bottom + w0);
        const __m256i a = DownSums(WindowAt<kJoined>(top, w0, w1), WindowAt<kJoined>(bottom, w0, w1), p, 0, down);
        const __m256i b = DownSums(WindowAt<kJoined>(top, w2, w3), WindowAt<kJoined>(bottom, w2, w3), p, 1, down);
        Store32(out, _mm256_xor_si256(Pack(a, b), Bias()));
    }
}

// Eight pixels of group g into out.
QUENLOW_AVX2_INLINE void BothGroup(const Columns& c, int g, const u8* top, const u8* bottom, int fy, __m256i down,
                                   Patterns& p, u8* out) {
    const Group& q = c.group[g];
    if (!q.fast) {
        ScaleBothByFormula(&c.x0[g * 8], &c.x1[g * 8], &c.fx[g * 8], 8, top, bottom, fy, out);
        return;
    }
    Take(q, p);
    if (q.joined)
        BothFast<true>(q, top, bottom, p, down, out);
    else
        BothFast<false>(q, top, bottom, p, down, out);
}

QUENLOW_AVX2 void Both(const Columns& c, const ScaleRow& r) {
    const __m256i down = _mm256_set1_epi16(static_cast<short>((256 - r.fy) | (r.fy << 8)));
    const u8 *top = r.top, *bottom = r.bottom;
    u8* out = r.out;
    const int count = r.count, fy = r.fy, whole = count / 8;
    Patterns p{};
    for (int g = 0; g < whole;) {
        const Group& q = c.group[g];
        const int n = q.run < whole - g ? q.run : whole - g;
        if (n >= 2) {
            if (q.joined)
                BothRun<true>(q, n, top, bottom, down, p, out + g * 32);
            else
                BothRun<false>(q, n, top, bottom, down, p, out + g * 32);
            g += n;
        } else {
            BothGroup(c, g, top, bottom, fy, down, p, out + g * 32);
            ++g;
        }
    }
    if (whole * 8 < count) {
        alignas(32) u8 last[32];
        BothGroup(c, whole, top, bottom, fy, down, p, last);
        std::memcpy(out + whole * 32, last, static_cast<std::size_t>(count - whole * 8) * 4);
    }
}

// The second step over eight pixels of two rows filtered across: each byte of
// top and bottom taken side by side under the weights 256 - fy and fy.
QUENLOW_AVX2_INLINE __m256i Down8(const u8* t, const u8* b, __m256i weights) {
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

struct Avx2Pass {
    const Columns& c;
    void Across(const u8* source, u8* out) const { gdi::Across(c, source, out); }
    void Both(const ScaleRow& r) const { gdi::Both(c, r); }
    void Down(const u8* t, const u8* b, int fy, u8* out, int count) const { gdi::Down(t, b, fy, out, count); }
};

void ScaleRowsAvx2Form(const ScaleRow* rows, int n) {
    if (n <= 0 || rows[0].count <= 0) return;
    Columns c;
    MakeColumns(rows[0], c);
    Avx2Pass pass{c};
    RunScaleRows(rows, n, static_cast<std::size_t>(c.groups) * 32, pass);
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

// Every row of one ScaleBlit at once with AVX-512: the AVX2 form's steps
// (scale_avx2.cpp: both fixed-point steps on pmaddubsw over pixel bytes moved
// down by 128) on sixteen destination pixels a group, with byte permutes
// across two 64-byte registers in place of the in-lane shuffles and packs.
// The bytes equal ScaleRowScalar's on every row. Chosen at run time only where
// the processor has AVX-512 F, BW and VBMI and the system saves the 512-bit
// register state.
#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics/gdi/blend_kernels.h"
#include "graphics/gdi/scale_rows.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define QUENLOW_HAVE_AVX512_SCALE 1
// Everything here is internal to this file and built for AVX-512 alike.
#pragma GCC diagnostic ignored "-Wpsabi"
#if !defined(__clang__)
// GCC's 512-bit intrinsics start from a deliberately undefined value that its
// uninitialised-use warning mistakes for a fault.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#endif

namespace quenlow::gdi {

#if defined(QUENLOW_HAVE_AVX512_SCALE)
namespace {

#define QUENLOW_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))
#define QUENLOW_AVX512_INLINE __attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline
#define QUENLOW_AVX512_LAMBDA __attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline))

using u8 = std::uint8_t;

// Eight destination pixels read a window of sixteen source pixels (one 64-byte
// load). One byte permute places each pixel's left and right neighbour side
// by side, channel by channel, under its pair of weights (256 - f and f; 255
// and 1, the left neighbour twice, where f is 0); pmaddubsw then gives each
// channel's numerator less 32768 in one 16-bit lane, in pixel order.
struct alignas(64) Part {
    u8 pick[64];
    u8 weight[64];
};

// Sixteen destination pixels: two parts.
struct alignas(64) Group {
    Part part[2];
    std::int32_t window[2] = {};         // byte offset of each part's window
    std::uint64_t mask[2] = {};          // bytes of each window inside the row
    bool fast = false;                   // false: a part's neighbours span more than a window
    bool whole = false;                  // both windows lie wholly inside the row
    bool reuse = false;                  // parts as in the group before
    // The groups from this one on that are fast and whole, have its parts and
    // whose windows move on by `stride` bytes a group (at least 1 if fast and whole).
    std::int32_t run = 0, stride = 0;
};

// The groups begin `lead` pixels before a row's first pixel, so that where the
// rows start as far into a 64-byte line as the first does, every group but the
// row's first and last is stored in one line.
struct Columns {
    int count = 0, groups = 0, lead = 0;
    std::vector<int> x0, x1, fx;  // per group pixel, the first or last one repeated outside the row
    std::vector<Group> group;
};

std::uint64_t BytesInside(std::int64_t offset, std::int64_t rowBytes) {
    const std::int64_t n = rowBytes - offset;
    if (n <= 0) return 0;
    return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

void MakeColumns(const ScaleRow& r, int lead, Columns& c) {
    c.count = r.count;
    c.lead = lead;
    c.groups = (lead + r.count + 15) / 16;
    const int padded = c.groups * 16;
    c.x0.resize(padded);
    c.x1.resize(padded);
    c.fx.resize(padded);
    for (int i = 0; i < padded; ++i) {
        const int j = i < lead ? 0 : (i - lead < r.count ? i - lead : r.count - 1);
        const std::int64_t position = r.position + r.step * j;
        const std::int64_t column = position >> 16;
        const int x0 = column < 0 ? 0 : (column > r.lastColumn ? r.lastColumn : static_cast<int>(column));
        c.x0[i] = x0;
        c.x1[i] = x0 + 1 < r.lastColumn ? x0 + 1 : r.lastColumn;
        c.fx[i] = static_cast<int>((position >> 8) & 255);
    }
    const int width = r.lastColumn + 1;
    const std::int64_t rowBytes = static_cast<std::int64_t>(width) * 4;
    c.group.clear();
    c.group.resize(c.groups);
    for (int g = 0; g < c.groups; ++g) {
        Group& q = c.group[g];
        bool fast = true, whole = true;
        int first[2] = {};
        for (int h = 0; h < 2; ++h) {
            int low = c.x0[g * 16 + h * 8], high = 0;
            for (int k = 0; k < 8; ++k) {
                const int p = g * 16 + h * 8 + k;
                low = c.x0[p] < low ? c.x0[p] : low;
                high = c.x1[p] > high ? c.x1[p] : high;
            }
            // The window ends at the row's end where it can; in rows of
            // fewer than sixteen pixels it is loaded in part.
            first[h] = low < width - 16 ? low : (width >= 16 ? width - 16 : 0);
            fast = fast && low >= first[h] && high <= first[h] + 15;
            q.window[h] = first[h] * 4;
            q.mask[h] = BytesInside(q.window[h], rowBytes);
            whole = whole && q.mask[h] == ~std::uint64_t{0};
        }
        if (!fast) continue;
        q.fast = true;
        q.whole = whole;
        for (int h = 0; h < 2; ++h)
            for (int k = 0; k < 8; ++k) {
                const int p = g * 16 + h * 8 + k, f = c.fx[p];
                const int left = c.x0[p] - first[h], right = f == 0 ? left : c.x1[p] - first[h];
                // Channel by channel (x86 is little-endian): the left and right
                // neighbours' bytes l + ch, r + ch, and the weights.
                constexpr std::uint64_t kEachChannel = 0x0001000100010001u, kChannel = 0x0303020201010000u;
                const auto l = static_cast<std::uint64_t>(left * 4), r = static_cast<std::uint64_t>(right * 4);
                const std::uint64_t pick = (l | r << 8) * kEachChannel + kChannel;
                const auto w0 = static_cast<std::uint64_t>(f == 0 ? 255 : 256 - f);
                const auto w1 = static_cast<std::uint64_t>(f == 0 ? 1 : f);
                const std::uint64_t weight = (w0 | w1 << 8) * kEachChannel;
                std::memcpy(q.part[h].pick + k * 8, &pick, 8);
                std::memcpy(q.part[h].weight + k * 8, &weight, 8);
            }
        const Group* before = g > 0 ? &c.group[g - 1] : nullptr;
        q.reuse = before && before->fast && std::memcmp(before->part, q.part, sizeof q.part) == 0;
    }
    for (int g = c.groups - 1; g >= 0; --g) {
        Group& q = c.group[g];
        if (!q.fast || !q.whole) continue;
        q.run = 1;
        if (g + 1 == c.groups) continue;
        const Group& next = c.group[g + 1];
        const std::int32_t stride = next.window[0] - q.window[0];
        if (next.run > 0 && next.reuse && next.window[1] - q.window[1] == stride &&
            (next.run == 1 || next.stride == stride)) {
            q.run = next.run + 1;
            q.stride = stride;
        }
    }
}

QUENLOW_AVX512_INLINE __m512i Bias() { return _mm512_set1_epi8(static_cast<char>(0x80)); }

// Byte m of the result is byte 2m + 1 of a (m < 32) or of b: the high bytes of
// two registers of 16-bit lanes, in order.
QUENLOW_AVX512_INLINE __m512i HighBytes(__m512i a, __m512i b) {
    alignas(64) static const u8 index[64] = {
        1,  3,  5,  7,  9,  11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31, 33, 35, 37, 39,  41,  43,
        45, 47, 49, 51, 53, 55, 57, 59, 61, 63, 65, 67, 69, 71, 73, 75, 77, 79, 81, 83,  85,  87,
        89, 91, 93, 95, 97, 99, 101, 103, 105, 107, 109, 111, 113, 115, 117, 119, 121, 123, 125, 127};
    return _mm512_permutex2var_epi8(a, _mm512_load_si512(index), b);
}

// Each 16-bit lane L: the high byte of lane L of a, then that of b.
QUENLOW_AVX512_INLINE __m512i HighBytePairs(__m512i a, __m512i b) {
    alignas(64) static const u8 index[64] = {
        1,  65,  3,  67,  5,  69,  7,  71,  9,  73,  11, 75,  13, 77,  15, 79,  17, 81,  19, 83,  21, 85,
        23, 87,  25, 89,  27, 91,  29, 93,  31, 95,  33, 97,  35, 99,  37, 101, 39, 103, 41, 105, 43, 107,
        45, 109, 47, 111, 49, 113, 51, 115, 53, 117, 55, 119, 57, 121, 59, 123, 61, 125, 63, 127};
    return _mm512_permutex2var_epi8(a, _mm512_load_si512(index), b);
}

// A group's permutes and weights, kept in registers while the next groups
// have the same.
struct Patterns {
    __m512i pick[2], weight[2];
};

QUENLOW_AVX512_INLINE void Take(const Group& q, Patterns& p, bool always = false) {
    if (q.reuse && !always) return;
    for (int h = 0; h < 2; ++h) {
        p.pick[h] = _mm512_load_si512(q.part[h].pick);
        p.weight[h] = _mm512_load_si512(q.part[h].weight);
    }
}

// The first step for part h of a group from one source row: each channel's
// numerator less 32768.
QUENLOW_AVX512_INLINE __m512i SumsOf(__m512i window, const Patterns& p, int h) {
    const __m512i pairs = _mm512_xor_si512(_mm512_permutexvar_epi8(p.pick[h], window), Bias());
    return _mm512_maddubs_epi16(p.weight[h], pairs);
}

template <bool kWhole>
QUENLOW_AVX512_INLINE __m512i AcrossSums(const u8* row, const Group& q, const Patterns& p, int h) {
    const u8* at = row + q.window[h];
    return SumsOf(kWhole ? _mm512_loadu_si512(at) : _mm512_maskz_loadu_epi8(q.mask[h], at), p, h);
}

// The first step over the groups of a run (Group::run) from q, stepping the
// windows along.
QUENLOW_AVX512_INLINE void AcrossRun(const Group& q, const u8* source, Patterns& p, u8* out) {
    Take(q, p, true);
    const u8 *w0 = source + q.window[0], *w1 = source + q.window[1];
    const std::ptrdiff_t stride = q.stride;
    for (int k = 0; k < q.run; ++k, w0 += stride, w1 += stride, out += 64)
        _mm512_storeu_si512(out, HighBytes(SumsOf(_mm512_loadu_si512(w0), p, 0), SumsOf(_mm512_loadu_si512(w1), p, 1)));
}

// The first step across one source row, into out (the values less 128, whole
// groups of sixteen pixels).
QUENLOW_AVX512 void Across(const Columns& c, const u8* source, u8* out) {
    Patterns p{};
    for (int g = 0; g < c.groups;) {
        const Group& q = c.group[g];
        const int n = q.run >= 2 ? q.run : 1;
        if (n >= 2) {
            AcrossRun(q, source, p, out);
        } else if (!q.fast) {
            ScaleAcrossByFormula(&c.x0[g * 16], &c.x1[g * 16], &c.fx[g * 16], 16, source, out);
        } else {
            Take(q, p);
            _mm512_storeu_si512(
                out, q.whole ? HighBytes(AcrossSums<true>(source, q, p, 0), AcrossSums<true>(source, q, p, 1))
                             : HighBytes(AcrossSums<false>(source, q, p, 0), AcrossSums<false>(source, q, p, 1)));
        }
        g += n;
        out += n * 64;
    }
}

// Both steps at once for a group from its windows in the two rows: the high
// byte of each sum of the first step is its value less 128, so the two rows'
// sums give the second step's byte pairs directly.
QUENLOW_AVX512_INLINE __m512i BothOf(__m512i top0, __m512i top1, __m512i bottom0, __m512i bottom1,
                                     const Patterns& p, __m512i down) {
    const __m512i s0 = _mm512_maddubs_epi16(down, HighBytePairs(SumsOf(top0, p, 0), SumsOf(bottom0, p, 0)));
    const __m512i s1 = _mm512_maddubs_epi16(down, HighBytePairs(SumsOf(top1, p, 1), SumsOf(bottom1, p, 1)));
    return _mm512_xor_si512(HighBytes(s0, s1), Bias());
}

template <bool kWhole>
QUENLOW_AVX512_INLINE __m512i BothFast(const Group& q, const u8* top, const u8* bottom, const Patterns& p,
                                       __m512i down) {
    const auto window = [&](const u8* row, int h) QUENLOW_AVX512_LAMBDA {
        const u8* at = row + q.window[h];
        return kWhole ? _mm512_loadu_si512(at) : _mm512_maskz_loadu_epi8(q.mask[h], at);
    };
    return BothOf(window(top, 0), window(top, 1), window(bottom, 0), window(bottom, 1), p, down);
}

// The lines a group sixteen groups on will read (halving: 2 KB further along
// the row; past the row's end, the rows that follow). The processor's own
// prefetching alone leaves the loop waiting on the second-level cache.
QUENLOW_AVX512_INLINE void Prefetch(const u8* row, const Group& q) {
    constexpr std::uintptr_t kAhead = 2048;
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(row) + kAhead;
    _mm_prefetch(reinterpret_cast<const char*>(at + static_cast<std::uintptr_t>(q.window[0])), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(at + static_cast<std::uintptr_t>(q.window[1])), _MM_HINT_T0);
}

// The groups wholly inside a row of count pixels: [begin, end).
struct Inner {
    int begin, end;
};
inline Inner InnerGroups(const Columns& c, int count) {
    const int begin = c.lead > 0 ? 1 : 0, end = (c.lead + count) / 16;
    return {begin, end > begin ? end : begin};
}

// Group g's sixteen pixels into a row from out. Of a group that reaches past
// either end of the row, only the row's own pixels are written.
QUENLOW_AVX512_INLINE void Store(const Columns& c, int g, u8* out, int count, __m512i v) {
    const int first = g * 16 - c.lead;
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(out) + static_cast<std::uintptr_t>(first) * 4;
    const int from = first < 0 ? -first : 0, to = count - first < 16 ? count - first : 16;
    const std::uint64_t below = to == 16 ? ~std::uint64_t{0} : (std::uint64_t{1} << (to * 4)) - 1;
    _mm512_mask_storeu_epi8(reinterpret_cast<void*>(at), below & ~((std::uint64_t{1} << (from * 4)) - 1), v);
}

// Every group of a row: the inner ones stored whole, the rest in part.
template <class Make>
QUENLOW_AVX512_INLINE void StoreRow(const Columns& c, u8* out, int count, Make make) {
    const Inner inner = InnerGroups(c, count);
    for (int g = 0; g < inner.begin; ++g) Store(c, g, out, count, make(g));
    u8* at = out + (inner.begin * 16 - c.lead) * 4;
#pragma GCC unroll 2
    for (int g = inner.begin; g < inner.end; ++g, at += 64) _mm512_storeu_si512(at, make(g));
    for (int g = inner.end; g < c.groups; ++g) Store(c, g, out, count, make(g));
}

// Both steps over the n groups of a run (Group::run) from q: the windows are
// stepped along instead of each group being looked up.
QUENLOW_AVX512_INLINE void BothRun(const Group& q, int n, const u8* top, const u8* bottom, __m512i down,
                                   Patterns& p, u8* out) {
    Take(q, p, true);
    const std::ptrdiff_t stride = q.stride;
    const u8 *t0 = top + q.window[0], *t1 = top + q.window[1];
    const u8 *b0 = bottom + q.window[0], *b1 = bottom + q.window[1];
    constexpr std::uintptr_t kAhead = 2048;
    auto fetch = [](const u8* at) QUENLOW_AVX512_LAMBDA {
        _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(at) + kAhead), _MM_HINT_T0);
    };
#pragma GCC unroll 2
    for (int k = 0; k < n; ++k, t0 += stride, t1 += stride, b0 += stride, b1 += stride, out += 64) {
        fetch(t0);
        fetch(t1);
        fetch(b0);
        fetch(b1);
        _mm512_storeu_si512(out, BothOf(_mm512_loadu_si512(t0), _mm512_loadu_si512(t1), _mm512_loadu_si512(b0),
                                        _mm512_loadu_si512(b1), p, down));
    }
}

// Sixteen pixels of group g.
QUENLOW_AVX512_INLINE __m512i BothGroup(const Columns& c, int g, const u8* top, const u8* bottom, int fy,
                                        __m512i down, Patterns& p) {
    const Group& q = c.group[g];
    if (!q.fast) {
        alignas(64) u8 pixels[64];
        ScaleBothByFormula(&c.x0[g * 16], &c.x1[g * 16], &c.fx[g * 16], 16, top, bottom, fy, pixels);
        return _mm512_load_si512(pixels);
    }
    Take(q, p);
    Prefetch(top, q);
    Prefetch(bottom, q);
    return q.whole ? BothFast<true>(q, top, bottom, p, down) : BothFast<false>(q, top, bottom, p, down);
}

QUENLOW_AVX512 void Both(const Columns& c, const ScaleRow& r) {
    const __m512i down = _mm512_set1_epi16(static_cast<short>((256 - r.fy) | (r.fy << 8)));
    Patterns p{};
    auto group = [&](int g) QUENLOW_AVX512_LAMBDA { return BothGroup(c, g, r.top, r.bottom, r.fy, down, p); };
    const Inner inner = InnerGroups(c, r.count);
    for (int g = 0; g < inner.begin; ++g) Store(c, g, r.out, r.count, group(g));
    u8* at = r.out + (inner.begin * 16 - c.lead) * 4;
    for (int g = inner.begin; g < inner.end;) {
        const Group& q = c.group[g];
        const int n = q.run < inner.end - g ? q.run : inner.end - g;
        if (n >= 2) {
            BothRun(q, n, r.top, r.bottom, down, p, at);
            g += n;
            at += n * 64;
        } else {
            _mm512_storeu_si512(at, group(g));
            ++g;
            at += 64;
        }
    }
    for (int g = inner.end; g < c.groups; ++g) Store(c, g, r.out, r.count, group(g));
}

// The second step over sixteen pixels of two rows filtered across: each byte
// of top and bottom taken side by side under the weights 256 - fy and fy.
QUENLOW_AVX512_INLINE __m512i Down16(const u8* t, const u8* b, __m512i weights) {
    alignas(64) static const u8 index[64] = {
        1,  3,  5,  7,  9,  11, 13, 15, 65,  67,  69,  71,  73,  75,  77,  79,  17, 19, 21, 23, 25, 27,
        29, 31, 81, 83, 85, 87, 89, 91, 93,  95,  33,  35,  37,  39,  41,  43,  45, 47, 97, 99, 101, 103,
        105, 107, 109, 111, 49, 51, 53, 55, 57, 59, 61, 63, 113, 115, 117, 119, 121, 123, 125, 127};
    const __m512i top = _mm512_loadu_si512(t), bottom = _mm512_loadu_si512(b);
    // Within each 128-bit lane, unpacking low takes its bytes 0..7, high 8..15.
    const __m512i lo = _mm512_maddubs_epi16(weights, _mm512_unpacklo_epi8(top, bottom));
    const __m512i hi = _mm512_maddubs_epi16(weights, _mm512_unpackhi_epi8(top, bottom));
    return _mm512_xor_si512(_mm512_permutex2var_epi8(lo, _mm512_load_si512(index), hi), Bias());
}

// t and b hold the groups filtered across; out takes count pixels.
QUENLOW_AVX512 void Down(const Columns& c, const u8* t, const u8* b, int fy, u8* out, int count) {
    if (fy == 0) {  // the bottom row weighs nothing
        StoreRow(c, out, count, [&](int g) QUENLOW_AVX512_LAMBDA { return _mm512_xor_si512(_mm512_loadu_si512(t + g * 64), Bias()); });
        return;
    }
    const __m512i weights = _mm512_set1_epi16(static_cast<short>((256 - fy) | (fy << 8)));
    StoreRow(c, out, count, [&](int g) QUENLOW_AVX512_LAMBDA { return Down16(t + g * 64, b + g * 64, weights); });
}

struct Avx512Pass {
    const Columns& c;
    void Across(const u8* source, u8* out) const { gdi::Across(c, source, out); }
    void Both(const ScaleRow& r) const { gdi::Both(c, r); }
    void Down(const u8* t, const u8* b, int fy, u8* out, int count) const { gdi::Down(c, t, b, fy, out, count); }
};

void ScaleRowsAvx512Form(const ScaleRow* rows, int n) {
    if (n <= 0 || rows[0].count <= 0) return;
    const auto line = reinterpret_cast<std::uintptr_t>(rows[0].out) & 63;
    Columns c;
    MakeColumns(rows[0], line % 4 == 0 ? static_cast<int>(line / 4) : 0, c);
    Avx512Pass pass{c};
    RunScaleRows(rows, n, static_cast<std::size_t>(c.groups) * 64, pass);
}

ScaleRowsKernel MakeScaleRowsAvx512() {
    return Avx512Usable() && __builtin_cpu_supports("avx512vbmi") ? ScaleRowsAvx512Form : nullptr;
}

}  // namespace

ScaleRowsKernel ScaleRowsAvx512() {
    static const ScaleRowsKernel kernel = MakeScaleRowsAvx512();
    return kernel;
}

#else

ScaleRowsKernel ScaleRowsAvx512() { return nullptr; }

#endif

}  // namespace quenlow::gdi

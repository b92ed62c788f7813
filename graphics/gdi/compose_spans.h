#pragma once

// The bilinear composition of ComposeMasked by spans, shared by its SIMD
// forms. Along a work row the source position moves in a straight line, so
// the pixels that sample inside the rectangle form one run, and those whose
// four neighbours all lie inside form one run within it. Per row: the pixels
// before and after the first run are set to 0 at once, those between the two
// runs (on the rectangle's last row or column) go through the scalar form, and
// the inner run goes to a SIMD kernel, which needs no bounds tests.
#include "graphics/gdi/blend_kernels.h"

#include <cstdint>
#include <cstring>

namespace quenlow::gdi::spans {

using i64 = std::int64_t;

// Positions, steps and bounds are below 2^41 here (FitsLanes), so the
// differences and quotients stay far inside 64 bits.
inline i64 FloorDiv(i64 a, i64 b) {  // b > 0
    const i64 q = a / b;
    return q * b > a ? q - 1 : q;
}

inline i64 CeilDiv(i64 a, i64 b) {  // b > 0
    const i64 q = a / b;
    return q * b < a ? q + 1 : q;
}

// The pixels i in [first, last) of [0, count) with lo <= v + i * step <= hi.
struct Run {
    i64 first = 0, last = 0;
    void Keep(i64 v, i64 step, i64 lo, i64 hi) {
        i64 a = 0, b = 0;
        if (step == 0) {
            if (lo <= v && v <= hi) a = first, b = last;
        } else if (step > 0) {
            a = CeilDiv(lo - v, step);
            b = FloorDiv(hi - v, step) + 1;
        } else {
            a = CeilDiv(v - hi, -step);
            b = FloorDiv(v - lo, -step) + 1;
        }
        // Narrowed within the run so far; an empty run keeps a place in it.
        first = a < first ? first : (a > last ? last : a);
        last = b < first ? first : (b > last ? last : b);
    }
};

// Pixels [from, to) of the row through the scalar form.
inline void ScalarPart(const ComposeRow& r, i64 from, i64 to) {
    if (to <= from) return;
    ComposeRow part = r;
    part.out = r.out + from * 4;
    part.count = static_cast<int>(to - from);
    part.x = r.x + from * r.stepX;
    part.y = r.y + from * r.stepY;
    ComposeSmooth32Scalar(part);
}

// Whether the positions of the row cannot leave 64 bits while stepped, and
// the rectangle's positions, offsets and weights fit 32-bit lanes: inside the
// rectangle the positions are below 2^31, so they step in 32-bit lanes
// (wrapping arithmetic keeps the low 32 bits exact).
inline bool FitsLanes(const ComposeRow& r) {
    constexpr i64 kFar = i64{1} << 40;
    if (r.x > kFar || r.x < -kFar || r.y > kFar || r.y < -kFar || r.stepX > kFar || r.stepX < -kFar ||
        r.stepY > kFar || r.stepY < -kFar)
        return false;
    if (r.left < 0 || r.top < 0 || r.right >= 32767 || r.bottom >= 32767 || r.right <= r.left || r.bottom <= r.top)
        return false;
    if (r.sourcePitch < i64{4} * (r.right + 1)) return false;
    if (static_cast<i64>(r.bottom + 1) * r.sourcePitch >= (i64{1} << 31)) return false;
    if (r.mask && (r.maskPitch < r.right + 1 || static_cast<i64>(r.bottom + 1) * r.maskPitch >= (i64{1} << 31)))
        return false;
    return true;
}

// Pixels [from, to) of a row, every one with all four neighbours inside the
// rectangle.
using InnerKernel = void (*)(const ComposeRow& r, i64 from, i64 to);

// One row: zeros outside, the scalar form at the edges, the masked or plain
// inner kernel between; rows that do not fit the lanes go through the scalar
// form whole.
template <InnerKernel kMasked, InnerKernel kPlain>
void ComposeRowBySpans(const ComposeRow& r) {
    if (r.count <= 0) return;
    if (!FitsLanes(r)) {
        ComposeSmooth32Scalar(r);
        return;
    }
    const i64 n = r.count;
    Run inside{0, n}, inner{0, n};
    inside.Keep(r.x, r.stepX, i64{r.left} << 16, (i64{r.right + 1} << 16) - 1);
    inside.Keep(r.y, r.stepY, i64{r.top} << 16, (i64{r.bottom + 1} << 16) - 1);
    inner.Keep(r.x, r.stepX, i64{r.left} << 16, (i64{r.right} << 16) - 1);
    inner.Keep(r.y, r.stepY, i64{r.top} << 16, (i64{r.bottom} << 16) - 1);
    if (inner.first >= inner.last) inner.first = inner.last = inside.first;
    std::memset(r.out, 0, static_cast<std::size_t>(inside.first) * 4);
    ScalarPart(r, inside.first, inner.first);
    if (inner.first < inner.last) (r.mask ? kMasked : kPlain)(r, inner.first, inner.last);
    ScalarPart(r, inner.last, inside.last);
    std::memset(r.out + inside.last * 4, 0, static_cast<std::size_t>(n - inside.last) * 4);
}

}  // namespace quenlow::gdi::spans

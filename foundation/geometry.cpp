/*
 * Implements the out-of-line geometry helpers: rectangle comparison and intersection, clipping of
 * a pixel copy, and inversion of the affine matrix. ClipCopyRects rebuilds both rectangles from
 * their edges, narrows each by its optional limit, and intersects them. Integer arithmetic goes
 * through the wrapping Add and Sub helpers.
 */
#include "foundation/geometry.h"

#include <algorithm>
#include <cmath>

namespace quenlow {

using geometry_detail::Add;
using geometry_detail::Sub;
using IntRect = TRect<std::int32_t>;

bool RectEquals(const TRect<float>& rect, const TRect<float>& other) {
    return rect.left == other.GetLeft() && rect.top == other.GetTop() && rect.right == other.GetRight() &&
           rect.bottom == other.GetBottom();
}

// Left and top are set first, then right and bottom, so the widths come out right; for example,
// (0,0,10,10) and (5,5,10,10) give left 5, right 9, width 5.
void IntersectRects(IntRect& result, const IntRect& first, const IntRect& second) {
    result.SetLeft(std::max(first.GetLeft(), second.GetLeft()));
    result.SetTop(std::max(first.GetTop(), second.GetTop()));
    result.SetRight(std::min(first.GetRight(), second.GetRight()));
    result.SetBottom(std::min(first.GetBottom(), second.GetBottom()));
}

namespace {

// A rectangle rebuilt from another's edges (its size follows from them).
IntRect FromEdges(const IntRect& r) {
    IntRect out;
    out.left = r.GetLeft();
    out.top = r.GetTop();
    out.right = r.GetRight();
    out.bottom = r.GetBottom();
    // Size is recomputed from the edges: left 2, right 5 gives width 4.
    out.width = Add(Sub(out.right, out.left), 1);
    out.height = Add(Sub(out.bottom, out.top), 1);
    return out;
}

// Narrows rect by a limit in its local coordinates; false when the limit lies
// wholly outside it.
bool ApplyLimit(IntRect& rect, const IntRect& limit) {
    // A limit starting at or past the far size, or ending before 0, leaves nothing to copy.
    if (limit.GetLeft() >= rect.width || limit.GetTop() >= rect.height || limit.GetRight() < 0 ||
        limit.GetBottom() < 0)
        return false;
    // A negative left or top moves nothing.
    if (limit.GetLeft() > 0) rect.SetLeft(Add(rect.left, limit.GetLeft()));
    if (limit.GetTop() > 0) rect.SetTop(Add(rect.top, limit.GetTop()));
    // Example: rect left 100, width 50, and limit left 10, width 20. SetLeft gives left 110 and
    // width 40, then the width drops to 20 and right becomes 129.
    if (limit.GetWidth() < rect.width) {
        rect.width = limit.GetWidth();
        rect.right = Sub(Add(rect.left, limit.GetWidth()), 1);
    }
    if (limit.GetHeight() < rect.height) {
        rect.height = limit.GetHeight();
        rect.bottom = Sub(Add(rect.top, limit.GetHeight()), 1);
    }
    return true;
}

}  // namespace

ClippedCopy ClipCopyRects(const IntRect& source, const IntRect& destination, const IntRect* sourceLimit,
                          const IntRect* destinationLimit) {
    ClippedCopy out;
    IntRect a = FromEdges(source);
    IntRect b = FromEdges(destination);
    // Either limit rejecting its rectangle returns the default result with valid false.
    if (destinationLimit && !ApplyLimit(b, *destinationLimit)) return out;
    if (sourceLimit && !ApplyLimit(a, *sourceLimit)) return out;

    IntRect overlap;
    IntersectRects(overlap, b, a);
    // A width or height of 0 or less from IntersectRects means no overlap.
    if (overlap.width <= 0 || overlap.height <= 0) return out;

    // Offsets are taken from the rectangles as passed, not the narrowed ones.
    out.sourceX = Sub(overlap.left, source.GetLeft());
    out.sourceY = Sub(overlap.top, source.GetTop());
    out.destX = Sub(overlap.left, destination.GetLeft());
    out.destY = Sub(overlap.top, destination.GetTop());
    out.width = overlap.width;
    out.height = overlap.height;
    out.valid = true;
    return out;
}

CMatrix2D CMatrix2D::InverseOf(const CMatrix2D& m, bool* invertible) {
    if (invertible) *invertible = false;
    const float det = m.a * m.e - m.b * m.d;
    // A zero determinant returns the input unchanged with *invertible still false.
    if (det == 0.0f) return m;
    const float r = 1.0f / det;
    CMatrix2D out(m.e * r, -m.b * r, (m.b * m.f - m.e * m.c) * r, -m.d * r, m.a * r, (m.d * m.c - m.f * m.a) * r);
    // Division by a tiny determinant can overflow to infinity, so such an inverse is treated as
    // not invertible.
    for (float v : {out.a, out.b, out.c, out.d, out.e, out.f})
        if (!std::isfinite(v)) return m;
    // Snapping happens only after the finiteness check, so only a usable inverse is altered.
    out.SnapToZero();
    if (invertible) *invertible = true;
    return out;
}

bool CMatrix2D::IsInvertible() const {
    bool invertible = false;
    InverseOf(*this, &invertible);
    return invertible;
}

void CMatrix2D::SnapToZero() {
    constexpr float kEpsilon = 1.1920929e-7f;  // 2^-23
    for (float* v : {&a, &b, &c, &d, &e, &f})
        if (std::fabs(*v) < kEpsilon) *v = 0.0f;
}

}  // namespace quenlow

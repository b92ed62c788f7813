/*
 * Holds the state that display objects share and turns it into a world matrix and one pass of a
 * frame. Each setter stores a changed value and sets dirty bits. Traverse, behind Update and Draw,
 * also dirties the matrix when the parent's matrix moved, rebuilds matrix_ from parentMatrix_
 * through ApplyTransform, and then passes the world matrix, combined alpha and flags to OnUpdate
 * or OnDraw. Only a drawn pass clears the appearance bit, so a change seen in Update still reaches
 * the next Draw.
 */
#include "graphics/display_object.h"

#include <cmath>

#include "graphics/gdi/pixel_ops.h"

namespace quenlow {

namespace {

// Floats within the single-precision epsilon count as equal, so tiny drift in a parent's matrix
// causes no rebuild.
bool Near(float a, float b) { return std::fabs(a - b) < kDisplayEpsilon; }

}  // namespace

std::shared_ptr<IDisplayObject> CDisplayObject::Clone(bool copy) {
    auto object = std::make_shared<CDisplayObject>();
    if (copy) object->CopyFrom(*this);
    return object;
}

void CDisplayObject::CopyFrom(const CDisplayObject& o) {
    left_ = o.left_;
    top_ = o.top_;
    alpha_ = o.alpha_;
    anchorX_ = o.anchorX_;
    anchorY_ = o.anchorY_;
    scaleX_ = o.scaleX_;
    scaleY_ = o.scaleY_;
    rotate_ = o.rotate_;
    reverseX_ = o.reverseX_;
    reverseY_ = o.reverseY_;
    clip_ = o.clip_;
    blendMode_ = o.blendMode_;
    negative_ = o.negative_;
    grayscale_ = o.grayscale_;
    colorMultiply_ = o.colorMultiply_;
    visible_ = o.visible_;
    dirty_ = o.dirty_;
    matrix_ = o.matrix_;
    parentMatrix_ = o.parentMatrix_;
}

void CDisplayObject::SetLeft(float v) {
    // A position change affects only the matrix, so DIRTY_APPEARANCE is left alone.
    if (v != left_) left_ = v, dirty_ |= DIRTY_MATRIX;
}
void CDisplayObject::SetTop(float v) {
    if (v != top_) top_ = v, dirty_ |= DIRTY_MATRIX;
}
void CDisplayObject::SetAnchorX(float v) {
    if (v != anchorX_) anchorX_ = v, dirty_ |= DIRTY_MATRIX;
}
void CDisplayObject::SetAnchorY(float v) {
    if (v != anchorY_) anchorY_ = v, dirty_ |= DIRTY_MATRIX;
}
void CDisplayObject::SetScaleX(float v) {
    if (v != scaleX_) scaleX_ = v, dirty_ |= DIRTY_MATRIX | DIRTY_APPEARANCE;
}
void CDisplayObject::SetScaleY(float v) {
    if (v != scaleY_) scaleY_ = v, dirty_ |= DIRTY_MATRIX | DIRTY_APPEARANCE;
}

void CDisplayObject::SetRotate(float degrees) {
    // Whole turns held in the integer part go; the sign and fraction stay.
    const double whole = std::trunc(static_cast<double>(degrees));
    const double turns = std::isfinite(whole) ? std::trunc(whole / 360.0) : 0.0;
    const float v = degrees - static_cast<float>(turns * 360.0);
    if (v != rotate_) rotate_ = v, dirty_ |= DIRTY_MATRIX | DIRTY_APPEARANCE;
}

void CDisplayObject::SetReverseX(bool v) {
    if (v != reverseX_) reverseX_ = v, dirty_ |= DIRTY_MATRIX | DIRTY_APPEARANCE;
}
void CDisplayObject::SetReverseY(bool v) {
    if (v != reverseY_) reverseY_ = v, dirty_ |= DIRTY_MATRIX | DIRTY_APPEARANCE;
}
void CDisplayObject::SetClip(const TRect<float>& clip) {
    if (RectEquals(clip_, clip)) return;
    clip_.left = clip.left;
    clip_.top = clip.top;
    clip_.width = clip.width;
    clip_.height = clip.height;
    clip_.right = clip.right;
    clip_.bottom = clip.bottom;
    dirty_ |= DIRTY_APPEARANCE;
}
void CDisplayObject::SetBlendMode(int mode) {
    if (mode == blendMode_) return;
    blendMode_ = mode;
    // Only mode 3 asks for a colour-key rebuild; switching to any other mode sets no dirty bit.
    if (mode == 3) dirty_ |= DIRTY_COLOR_KEY;
}
void CDisplayObject::SetNegative(bool v) {
    if (v != negative_) negative_ = v, dirty_ |= DIRTY_APPEARANCE;
}
void CDisplayObject::SetGrayscale(bool v) {
    if (v != grayscale_) grayscale_ = v, dirty_ |= DIRTY_APPEARANCE;
}
void CDisplayObject::SetColorMultiply(std::uint32_t color) {
    if (color != colorMultiply_) colorMultiply_ = color, dirty_ |= DIRTY_APPEARANCE;
}

void CDisplayObject::ApplyTransform(CMatrix2D& m) const {
    // Each factor goes on the right, so the last one acts first on a point: shifted by -anchor,
    // mirrored, scaled, rotated, shifted back, then placed at left, top.
    m = m * CMatrix2D(1, 0, left_, 0, 1, top_);
    m.SnapToZero();
    m = m * CMatrix2D(1, 0, anchorX_, 0, 1, anchorY_);
    m.SnapToZero();
    const float theta = rotate_ / 180.0f * 3.1415927f;
    const float c = std::cos(theta), s = std::sin(theta);
    m = m * CMatrix2D(c, -s, 0, s, c, 0);
    m.SnapToZero();
    m = m * CMatrix2D(scaleX_, 0, 0, 0, scaleY_, 0);
    m.SnapToZero();
    if (reverseX_) {
        m = m * CMatrix2D(-1, 0, 0, 0, 1, 0);
        m.SnapToZero();
    }
    if (reverseY_) {
        m = m * CMatrix2D(1, 0, 0, 0, -1, 0);
        m.SnapToZero();
    }
    m = m * CMatrix2D(1, 0, -anchorX_, 0, 1, -anchorY_);
    m.SnapToZero();
}

void CDisplayObject::UpdateMatrix() {
    matrix_ = parentMatrix_;
    ApplyTransform(matrix_);
    dirty_ &= ~DIRTY_MATRIX;
}

void CDisplayObject::Traverse(const CMatrix2D& parent, float parentAlpha, bool draw) {
    // A zero or negative scale skips the object before the parent matrix is compared, so its dirty
    // bits wait for a later pass.
    if (scaleX_ <= 0 || scaleY_ <= 0) return;
    std::uint32_t flags = dirty_;
    const CMatrix2D& p = parentMatrix_;
    const bool linearSame = Near(parent.a, p.a) && Near(parent.b, p.b) && Near(parent.d, p.d) && Near(parent.e, p.e);
    // A moved translation dirties only the matrix; a change in a, b, d or e also dirties the
    // appearance.
    if (!linearSame || !Near(parent.c, p.c) || !Near(parent.f, p.f)) {
        flags |= DIRTY_MATRIX;
        if (!linearSame) flags |= DIRTY_APPEARANCE;
        parentMatrix_ = parent;
    }
    if (flags & DIRTY_MATRIX) UpdateMatrix();
    if (!visible_) return;
    const float a = alpha_ * parentAlpha;
    if (!draw) {
        OnUpdate(matrix_, a, flags);
    } else if (a >= kDisplayEpsilon) {
        OnDraw(matrix_, a, flags);
        dirty_ &= ~DIRTY_APPEARANCE;
    }
}

void CDisplayObject::GetBounds(TRect<float>& rect, const CMatrix2D& matrix, bool matrixIsFinal) {
    const float w = GetWidth(), h = GetHeight();
    // Zero width or height leaves rect unchanged; the base class reports 0 for both, so on its own
    // it adds nothing.
    if (w == 0 || h == 0) return;
    CMatrix2D m = matrix;
    if (!matrixIsFinal) ApplyTransform(m);
    // Corners lie at 0 to w - 1 and 0 to h - 1, so a 10-wide object spans 0 to 9 before mapping.
    const TPoint<float> corners[4] = {m.Apply(0, 0), m.Apply(w - 1, 0), m.Apply(w - 1, h - 1), m.Apply(0, h - 1)};
    for (const TPoint<float>& c : corners) {
        if (c.x < rect.left) rect.SetLeft(c.x);
        if (c.x > rect.right) rect.SetRight(c.x);
        if (c.y < rect.top) rect.SetTop(c.y);
        if (c.y > rect.bottom) rect.SetBottom(c.y);
    }
}

void CDisplayObject::GetBoundsPolygon(TPolygonList& polygons, const CMatrix2D& matrix, bool matrixIsFinal) {
    const float w = GetWidth(), h = GetHeight();
    if (w == 0 || h == 0) return;
    CMatrix2D m = matrix;
    if (!matrixIsFinal) ApplyTransform(m);
    TRect<float> r;
    r.left = 0;
    r.top = 0;
    r.width = w;
    r.height = h;
    r.right = w - 1;
    r.bottom = h - 1;
    TPolygon polygon;
    TransformRectToPolygon(polygon, r, m);
    polygons.push_back(std::move(polygon));
}

}  // namespace quenlow

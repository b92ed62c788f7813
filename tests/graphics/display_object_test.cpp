/*
 * Exercises CDisplayObject's dirty-flag bookkeeping, rotation wrapping, anchor-based transform,
 * update and draw passes, cloning and bounds. A Probe subclass records how often its OnUpdate and
 * OnDraw hooks run and what flags, alpha and world matrix they received, and exposes settable
 * width and height. The cases show moves raising bit 1, colour and clip effects bit 2, scale,
 * rotation and mirroring bits 1 and 2, and colour-key blending bit 4. One Update followed by Draw
 * clears the flags, which is why most tests run both passes before checking them.
 */
#include "graphics/display_object.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/render_basics.h"

using namespace quenlow;
using quenlow::test::kIdentity;

namespace {

// Counts its passes and keeps the flags they brought.
class Probe : public CDisplayObject {
public:
    // Width and height come from public fields so the bounds test can give the probe a size after
    // construction.
    float GetWidth() const override { return width; }
    float GetHeight() const override { return height; }
    void OnUpdate(CMatrix2D& world, float alpha, std::uint32_t flags) override {
        ++updates;
        lastFlags = flags;
        lastAlpha = alpha;
    }
    // The world matrix is copied because the reference is only valid during the pass.
    void OnDraw(CMatrix2D& world, float alpha, std::uint32_t flags) override {
        ++draws;
        lastFlags = flags;
        lastAlpha = alpha;
        lastWorld = world;
    }
    int updates = 0, draws = 0;
    std::uint32_t lastFlags = 0;
    float lastAlpha = 0;
    CMatrix2D lastWorld;
    float width = 0, height = 0;
};

}  // namespace

TEST(DisplayObject, SettersRaiseTheirDirtyBitsOnlyOnChange) {
    struct Case {
        const char* what;
        void (*set)(CDisplayObject&);
        std::uint32_t bits;
    } cases[] = {
        {"left", [](CDisplayObject& o) { o.SetLeft(3); }, 1},
        {"top", [](CDisplayObject& o) { o.SetTop(3); }, 1},
        {"anchor", [](CDisplayObject& o) { o.SetAnchorY(3); }, 1},
        {"scale", [](CDisplayObject& o) { o.SetScaleX(2); }, 3},
        {"rotate", [](CDisplayObject& o) { o.SetRotate(10); }, 3},
        {"mirror", [](CDisplayObject& o) { o.SetReverseY(true); }, 3},
        {"clip", [](CDisplayObject& o) { o.SetClip(TRect<float>(1, 1, 4, 4)); }, 2},
        {"negative", [](CDisplayObject& o) { o.SetNegative(true); }, 2},
        {"grayscale", [](CDisplayObject& o) { o.SetGrayscale(true); }, 2},
        {"colour multiply", [](CDisplayObject& o) { o.SetColorMultiply(0xFF8000); }, 2},
        {"colour key mode", [](CDisplayObject& o) { o.SetBlendMode(3); }, 4},
        {"add mode", [](CDisplayObject& o) { o.SetBlendMode(1); }, 0},
        {"alpha", [](CDisplayObject& o) { o.SetAlpha(0.5f); }, 0},
        {"visible", [](CDisplayObject& o) { o.SetVisible(false); }, 0},
    };
    for (const Case& c : cases) {
        Probe o;
        // A fresh object starts dirty (its first update sees flags 3), so one full pass is needed
        // before the setter's own bits can be isolated.
        o.Update(kIdentity, 1.0f);
        o.Draw(kIdentity, 1.0f);
        ASSERT_EQ(o.GetDirtyFlags(), 0u) << c.what;
        c.set(o);
        EXPECT_EQ(o.GetDirtyFlags(), c.bits) << c.what;
        o.Update(kIdentity, 1.0f);
        o.Draw(kIdentity, 1.0f);
        // The flags left after the second pass are compared rather than zero, so a repeated
        // same-value set must add nothing at all.
        const std::uint32_t left = o.GetDirtyFlags();
        c.set(o);  // the same value again
        EXPECT_EQ(o.GetDirtyFlags(), left) << c.what;
    }
}

TEST(DisplayObject, RotationKeepsLessThanAWholeTurn) {
    struct {
        float in, out;
    } cases[] = {{370.5f, 10.5f}, {720, 0}, {-30, -30}, {-400, -40}, {360, 0}, {359.75f, 359.75f}};
    // Rotation wraps by whole turns and keeps its sign: 370.5 gives 10.5, -400 gives -40, and
    // exactly 360 gives 0.
    for (auto c : cases) {
        CDisplayObject o;
        o.SetRotate(c.in);
        EXPECT_FLOAT_EQ(o.GetRotate(), c.out) << c.in;
    }
    CDisplayObject o;
    o.SetRotate(1e30f);  // no undefined conversion
    // NaN must be accepted without crashing, and no result is checked.
    o.SetRotate(NAN);
}

TEST(DisplayObject, TransformTurnsScalesAndMirrorsAboutTheAnchor) {
    CDisplayObject o;
    o.SetLeft(100);
    o.SetTop(50);
    o.SetAnchorX(10);
    o.SetAnchorY(20);
    o.SetRotate(90);
    CMatrix2D m;
    o.ApplyTransform(m);
    // The anchor lands at (left + anchor x, top + anchor y).
    TPoint<float> anchor = m.Apply(10, 20);
    EXPECT_FLOAT_EQ(anchor.x, 110);
    EXPECT_FLOAT_EQ(anchor.y, 70);
    // A quarter turn is exact and clockwise on a y-down screen.
    EXPECT_EQ(m.a, 0.0f);
    EXPECT_EQ(m.e, 0.0f);
    // One unit right of the anchor maps to one unit down, (110, 71), showing the quarter turn.
    TPoint<float> right = m.Apply(11, 20);
    EXPECT_FLOAT_EQ(right.x, 110);
    EXPECT_FLOAT_EQ(right.y, 71);

    CDisplayObject s;
    s.SetScaleX(2);
    s.SetReverseX(true);
    s.SetAnchorX(5);
    CMatrix2D n;
    s.ApplyTransform(n);
    // Scale 2 with X reversed pivots on anchor x 5, so x 5 stays 5 and x 6 maps to 5 − 2 × 1 = 3.
    EXPECT_FLOAT_EQ(n.Apply(5, 0).x, 5);
    EXPECT_FLOAT_EQ(n.Apply(6, 0).x, 3);
}

TEST(DisplayObject, PassesAndFlags) {
    Probe o;
    o.Update(kIdentity, 0.5f);
    EXPECT_EQ(o.updates, 1);
    // The first update of a new object brings bits 1 and 2, and the following Draw clears every
    // dirty bit.
    EXPECT_EQ(o.lastFlags, 3u);
    EXPECT_FLOAT_EQ(o.lastAlpha, 0.5f);
    o.Draw(kIdentity, 1.0f);
    EXPECT_EQ(o.draws, 1);
    EXPECT_EQ(o.GetDirtyFlags(), 0u);

    // A parent that only moves brings bit 1; one that turns brings 1 and 2.
    o.Update(CMatrix2D(1, 0, 5, 0, 1, 0), 1.0f);
    EXPECT_EQ(o.lastFlags, 1u);
    // Matrix member c holds the x translation inherited from the parent, 5 here.
    EXPECT_FLOAT_EQ(o.GetMatrix().c, 5);
    o.Update(CMatrix2D(0, -1, 5, 1, 0, 0), 1.0f);
    EXPECT_EQ(o.lastFlags, 3u);

    // Scale 0 or below: neither pass runs.
    Probe z;
    z.SetScaleY(0);
    z.Update(kIdentity, 1);
    z.Draw(kIdentity, 1);
    EXPECT_EQ(z.updates + z.draws, 0);

    // Nearly transparent: updated, not drawn, bit 2 stays.
    Probe t;
    t.SetAlpha(1e-8f);
    t.Update(kIdentity, 1);
    t.Draw(kIdentity, 1);
    EXPECT_EQ(t.updates, 1);
    EXPECT_EQ(t.draws, 0);
    EXPECT_EQ(t.GetDirtyFlags() & 2u, 2u);

    // Invisible: no passes, but the matrix follows the parent.
    Probe h;
    h.SetVisible(false);
    h.Update(CMatrix2D(1, 0, 7, 0, 1, 8), 1);
    EXPECT_EQ(h.updates, 0);
    // Members c and f carry the parent's translation (7, 8) even though no hook ran.
    EXPECT_FLOAT_EQ(h.GetMatrix().c, 7);
    EXPECT_FLOAT_EQ(h.GetMatrix().f, 8);
}

TEST(DisplayObject, CloneAndBounds) {
    Probe o;
    o.SetLeft(4);
    // Clone(false) returns a default object that ignores the left of 4, while Clone(true) copies
    // it.
    auto fresh = o.CDisplayObject::Clone(false);
    EXPECT_EQ(fresh->GetLeft(), 0);
    auto copy = o.CDisplayObject::Clone(true);
    EXPECT_EQ(copy->GetLeft(), 4);
    EXPECT_EQ(copy->GetWidth(), 0);

    TRect<float> r(1, 2, 3, 4);
    // With zero width and height the rectangle passed in is left as it was.
    o.GetBounds(r, kIdentity, false);  // no size: unchanged
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.right, 3);

    o.width = 10;
    o.height = 20;
    TRect<float> b;
    o.GetBounds(b, kIdentity, false);
    EXPECT_FLOAT_EQ(b.left, 0);  // a default rectangle always takes in (0, 0)
    // With left 4 and width 10 the right edge is 4 + 10 − 1 = 13 and the bottom is 0 + 20 − 1 =
    // 19. Taking in (0, 0) makes the width 0 through 13, that is 14.
    EXPECT_FLOAT_EQ(b.right, 13);
    EXPECT_FLOAT_EQ(b.bottom, 19);
    EXPECT_FLOAT_EQ(b.width, 14);

    TPolygonList polygons;
    o.GetBoundsPolygon(polygons, kIdentity, false);
    ASSERT_EQ(polygons.size(), 1u);
    // One rectangle polygon whose outer ring has five points, with its third point at the far
    // corner (13, 19).
    EXPECT_EQ(polygons[0].outer().size(), 5u);
    EXPECT_FLOAT_EQ(polygons[0].outer()[2].x, 13);
    EXPECT_FLOAT_EQ(polygons[0].outer()[2].y, 19);
}

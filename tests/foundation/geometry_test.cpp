/*
 * These tests check the geometry templates. TRect keeps left, top, width and height together with
 * inclusive right and bottom edges, and its setters either move the rectangle or stretch it so the
 * opposite edge stays put. Integer edges wrap instead of trapping. IntersectRects and
 * ClipCopyRects read through the virtual getters to find overlaps and the source and destination
 * offsets of a clipped copy. CMatrix2D maps points affinely, composes, inverts with a success
 * flag, and snaps tiny entries to zero.
 */
#include "foundation/geometry.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <optional>

using namespace quenlow;

namespace {

using IntRect = TRect<std::int32_t>;

// Flattens the six stored members so a whole rectangle can be compared in one EXPECT_EQ and
// printed when it fails.
struct Fields {
    int left, top, width, height, right, bottom;
};

// Reads the fields directly, not the getters, so tests see what is actually stored.
Fields Of(const IntRect& r) { return {r.left, r.top, r.width, r.height, r.right, r.bottom}; }

bool operator==(const Fields& x, const Fields& y) {
    return x.left == y.left && x.top == y.top && x.width == y.width && x.height == y.height && x.right == y.right &&
           x.bottom == y.bottom;
}

std::ostream& operator<<(std::ostream& os, const Fields& f) {
    return os << "{l " << f.left << " t " << f.top << " w " << f.width << " h " << f.height << " r " << f.right
              << " b " << f.bottom << "}";
}

}  // namespace

TEST(TRect, DefaultIsAllZeroAndConstructorKeepsEdges) {
    EXPECT_EQ(Of(IntRect()), (Fields{0, 0, 0, 0, 0, 0}));
    // Right and bottom are inclusive: right = 2 + 10 - 1 = 11 and bottom = 3 + 5 - 1 = 7. The
    // float case gives 0.5 + 2 - 1 = 1.5.
    EXPECT_EQ(Of(IntRect(2, 3, 10, 5)), (Fields{2, 3, 10, 5, 11, 7}));
    TRect<float> f(0.5f, 1.0f, 2.0f, 3.0f);
    EXPECT_FLOAT_EQ(f.GetRight(), 1.5f);
    EXPECT_FLOAT_EQ(f.GetBottom(), 3.0f);
}

// Every row starts from (0,0,5,4), whose right is 4 and bottom is 3. A true flag keeps the size,
// so SetLeft(10, true) gives right 14. Otherwise the opposite edge stays, so SetLeft(10) gives
// width 4 - 10 + 1 = -5. SetRight(9, true) gives left 9 - 5 + 1 = 5.
TEST(TRect, SettersMoveOrStretch) {
    struct Case {
        const char* what;
        void (*op)(IntRect&);
        Fields expected;
    } cases[] = {
        {"SetLeft keep", [](IntRect& r) { r.SetLeft(10, true); }, {10, 0, 5, 4, 14, 3}},
        {"SetLeft stretch", [](IntRect& r) { r.SetLeft(10, false); }, {10, 0, -5, 4, 4, 3}},
        {"SetLeft one arg", [](IntRect& r) { r.SetLeft(2); }, {2, 0, 3, 4, 4, 3}},
        {"SetTop keep", [](IntRect& r) { r.SetTop(7, true); }, {0, 7, 5, 4, 4, 10}},
        {"SetTop stretch", [](IntRect& r) { r.SetTop(1); }, {0, 1, 5, 3, 4, 3}},
        {"SetRight stretch", [](IntRect& r) { r.SetRight(9); }, {0, 0, 10, 4, 9, 3}},
        {"SetRight keep", [](IntRect& r) { r.SetRight(9, true); }, {5, 0, 5, 4, 9, 3}},
        {"SetBottom stretch", [](IntRect& r) { r.SetBottom(9); }, {0, 0, 5, 10, 4, 9}},
        {"SetBottom keep", [](IntRect& r) { r.SetBottom(9, true); }, {0, 6, 5, 4, 4, 9}},
        {"SetWidth", [](IntRect& r) { r.SetWidth(8); }, {0, 0, 8, 4, 7, 3}},
        {"SetHeight", [](IntRect& r) { r.SetHeight(0); }, {0, 0, 5, 0, 4, -1}},
    };
    for (const Case& c : cases) {
        IntRect r(0, 0, 5, 4);
        c.op(r);
        EXPECT_EQ(Of(r), c.expected) << c.what;
    }
}

TEST(TRect, AreaKeepsSignAndSettersAreVirtual) {
    IntRect r(0, 0, 5, 4);
    // Width becomes -5 and is not clamped, so the area is -5 * 4 = -20.
    r.SetLeft(10);  // width -5
    EXPECT_EQ(r.GetArea(), -20);

    // The override is reached through a base reference, which shows SetWidth is virtual.
    struct Clamped : IntRect {
        void SetWidth(std::int32_t w) override { IntRect::SetWidth(w < 0 ? 0 : w); }
    } clamped;
    IntRect& base = clamped;
    base.SetWidth(-3);
    EXPECT_EQ(base.GetWidth(), 0);
}

TEST(TRect, IntegerEdgesWrapInsteadOfOverflowing) {
    // Right is INT_MAX + 2 - 1, which wraps to INT_MIN. Stretching the left edge to INT_MIN then
    // gives width INT_MIN - INT_MIN + 1 = 1.
    IntRect r(INT_MAX, 0, 2, 1);
    EXPECT_EQ(r.right, INT_MIN);
    r.SetLeft(INT_MIN, false);
    EXPECT_EQ(r.width, 1);
}

TEST(TPoint, GettersAndSetters) {
    TPoint<std::int32_t> p;
    EXPECT_EQ(p.GetX(), 0);
    EXPECT_EQ(p.GetY(), 0);
    p.SetX(3);
    EXPECT_EQ(p.GetX(), 3);
    EXPECT_EQ(p.GetY(), 0);
    TPoint<float> q(1.5f, -2.0f);
    q.SetY(4.0f);
    EXPECT_FLOAT_EQ(q.GetX(), 1.5f);
    EXPECT_FLOAT_EQ(q.GetY(), 4.0f);
}

TEST(RectEquals, ComparesEdgesOnly) {
    TRect<float> a(0, 0, 10, 10);
    TRect<float> b = a;
    b.width = 99;  // not compared
    EXPECT_TRUE(RectEquals(a, b));
    // Stretching right to 10 moves it off 9 (0 + 10 - 1), so the edges now differ.
    b.SetRight(10);
    EXPECT_FALSE(RectEquals(a, b));
}

TEST(IntersectRects, OverlapAndDisjoint) {
    IntRect r;
    IntersectRects(r, IntRect(0, 0, 10, 10), IntRect(5, 3, 10, 10));
    // The overlap runs from (5,3) to (9,9), giving width 9 - 5 + 1 = 5 and height 9 - 3 + 1 = 7.
    EXPECT_EQ(Of(r), (Fields{5, 3, 5, 7, 9, 9}));

    IntRect none;
    // The second rectangle starts at 10, past the first one's right edge at 9, so the width is 0.
    IntersectRects(none, IntRect(0, 0, 10, 10), IntRect(10, 0, 5, 5));
    EXPECT_EQ(none.width, 0);
}

// In "inside to the right" the x overlap is 5..7, so destX = 5 - 0 = 5, sourceX = 5 - 5 = 0 and
// width 3. In "off to the left" the overlap is 0..6, giving sourceX 3 and width 7, while height 8
// comes from the destination's rows 0..7. "touching only" has no overlap, because 9 < 10.
TEST(ClipCopyRects, Cases) {
    struct Case {
        const char* what;
        IntRect source, destination;
        std::optional<IntRect> sourceLimit, destinationLimit;
        bool valid;
        int sx, sy, dx, dy, w, h;
    } cases[] = {
        {"inside to the right", {5, 5, 10, 10}, {0, 0, 8, 8}, {}, {}, true, 0, 0, 5, 5, 3, 3},
        {"off to the left", {-3, 0, 10, 10}, {0, 0, 8, 8}, {}, {}, true, 3, 0, 0, 0, 7, 8},
        {"touching only", {0, 0, 10, 4}, {10, 0, 10, 4}, {}, {}, false, 0, 0, 0, 0, 0, 0},
        {"empty target", {0, 0, 10, 10}, {0, 0, 0, 10}, {}, {}, false, 0, 0, 0, 0, 0, 0},
        {"same bounds", {0, 0, 640, 480}, {0, 0, 640, 480}, {}, {}, true, 0, 0, 0, 0, 640, 480},
        {"destination limit narrows",
         {0, 0, 10, 10}, {0, 0, 10, 10}, {}, IntRect(2, 0, 3, 100), true, 2, 0, 2, 0, 3, 10},
        {"limit left equals width", {0, 0, 10, 10}, {0, 0, 10, 10}, {}, IntRect(10, 0, 3, 3), false, 0, 0, 0, 0, 0, 0},
        {"limit right negative", {0, 0, 10, 10}, {0, 0, 10, 10}, IntRect(-5, 0, 5, 3), {}, false, 0, 0, 0, 0, 0, 0},
        {"limit with negative left keeps its width",
         {0, 0, 20, 5}, {0, 0, 20, 5}, IntRect(-5, 0, 10, 5), {}, true, 0, 0, 0, 0, 10, 5},
        {"both limits (present a rectangle)",
         {0, 0, 100, 100}, {0, 0, 100, 100}, IntRect(10, 20, 30, 40), IntRect(15, 5, 50, 50),
         true, 15, 20, 15, 20, 25, 35},
        {"offsets from rectangles as passed",
         {4, 4, 10, 10}, {2, 2, 20, 20}, IntRect(3, 3, 4, 4), {}, true, 3, 3, 5, 5, 4, 4},
    };
    for (const Case& c : cases) {
        // Absent limits are passed as nullptr.
        const IntRect* ls = c.sourceLimit ? &*c.sourceLimit : nullptr;
        const IntRect* ld = c.destinationLimit ? &*c.destinationLimit : nullptr;
        const ClippedCopy r = ClipCopyRects(c.source, c.destination, ls, ld);
        EXPECT_EQ(r.valid, c.valid) << c.what;
        // Offsets are checked only when both the row and the result are valid. A row expecting
        // invalid checks only the flag.
        if (!c.valid || !r.valid) continue;
        EXPECT_EQ(r.sourceX, c.sx) << c.what;
        EXPECT_EQ(r.sourceY, c.sy) << c.what;
        EXPECT_EQ(r.destX, c.dx) << c.what;
        EXPECT_EQ(r.destY, c.dy) << c.what;
        EXPECT_EQ(r.width, c.w) << c.what;
        EXPECT_EQ(r.height, c.h) << c.what;
    }
}

TEST(ClipCopyRects, ReadsThroughGettersAndChangesNothing) {
    // A rectangle whose getters disagree with its fields: the getters count.
    struct Shifted : IntRect {
        Shifted() : IntRect(0, 0, 4, 4) {}
        std::int32_t GetLeft() const override { return 2; }
        std::int32_t GetRight() const override { return 5; }
    } source;
    const IntRect destination(0, 0, 10, 10);
    const ClippedCopy r = ClipCopyRects(source, destination, nullptr, nullptr);
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.destX, 2);
    EXPECT_EQ(r.width, 4);
    EXPECT_EQ(Of(source), (Fields{0, 0, 4, 4, 3, 3}));
}

TEST(CMatrix2D, DefaultIsIdentityAndMapsPoints) {
    const CMatrix2D m;
    // A point maps as x' = a*x + b*y + c and y' = d*x + e*y + f. For (1,1) that gives 2 + 10 = 12
    // and 3 + 20 = 23.
    EXPECT_EQ(m, CMatrix2D(1, 0, 0, 0, 1, 0));
    const CMatrix2D t(2, 0, 10, 0, 3, 20);
    const TPoint<float> p = t.Apply(1, 1);
    EXPECT_FLOAT_EQ(p.x, 12);
    EXPECT_FLOAT_EQ(p.y, 23);
    // Composition: the right-hand matrix applies first.
    const CMatrix2D translate(1, 0, 5, 0, 1, 7);
    const CMatrix2D scale(2, 0, 0, 0, 2, 0);
    // Translation first gives (6,8), and scaling by 2 then gives (12,16).
    const TPoint<float> q = (scale * translate).Apply(1, 1);
    EXPECT_FLOAT_EQ(q.x, 12);
    EXPECT_FLOAT_EQ(q.y, 16);
}

TEST(CMatrix2D, InverseMapsBack) {
    const CMatrix2D m(2, 1, 5, -1, 3, 7);
    bool ok = false;
    const CMatrix2D inv = CMatrix2D::InverseOf(m, &ok);
    ASSERT_TRUE(ok);
    const TPoint<float> p = m.Apply(3, -4);
    const TPoint<float> back = inv.Apply(p.x, p.y);
    EXPECT_NEAR(back.x, 3, 1e-5);
    EXPECT_NEAR(back.y, -4, 1e-5);
}

TEST(CMatrix2D, RotationBy90HasExactZeros) {
    const float rad = static_cast<float>(M_PI / 2);
    CMatrix2D rot(std::cos(rad), -std::sin(rad), 0, std::sin(rad), std::cos(rad), 0);
    EXPECT_NE(rot.a, 0.0f);  // cos(pi/2) in float is not exactly 0
    // SnapToZero sets entries of tiny magnitude to exactly 0.
    rot.SnapToZero();
    EXPECT_EQ(rot.a, 0.0f);
    // InverseOf snaps its result too: a and e come out exactly 0, and the inverse of this rotation
    // has b = 1 and d = -1.
    const CMatrix2D inv = CMatrix2D::InverseOf(CMatrix2D(std::cos(rad), -std::sin(rad), 0, std::sin(rad),
                                                         std::cos(rad), 0));
    EXPECT_EQ(inv.a, 0.0f);
    EXPECT_EQ(inv.e, 0.0f);
    EXPECT_FLOAT_EQ(inv.b, 1.0f);
    EXPECT_FLOAT_EQ(inv.d, -1.0f);
}

TEST(CMatrix2D, SnapLeavesValuesAtTheThreshold) {
    // The threshold value itself and the larger 1.2e-7 are kept. Smaller magnitudes, of either
    // sign, become 0.
    CMatrix2D m(1.1920929e-7f, -1.0e-7f, 1.2e-7f, 0, 1, -1.19e-7f);
    m.SnapToZero();
    EXPECT_EQ(m.a, 1.1920929e-7f);
    EXPECT_EQ(m.b, 0.0f);
    EXPECT_EQ(m.c, 1.2e-7f);
    EXPECT_EQ(m.f, 0.0f);
}

// Each case must report failure, be non-invertible and return the input unchanged. The collinear
// case has determinant 1*4 - 2*2 = 0. The product 1e-30 * 1e-30 underflows float to 0, while 1e-20
// * 1e-20 = 1e-40 is nonzero, but 1/1e-40 exceeds the float range.
TEST(CMatrix2D, SingularMatrixIsReportedAndCopied) {
    struct Case {
        const char* what;
        CMatrix2D m;
    } cases[] = {
        {"scaled to zero in x", CMatrix2D(0, 0, 5, 0, 1, 3)},
        {"scaled to zero in both", CMatrix2D(0, 0, 5, 0, 0, 3)},
        {"collinear columns", CMatrix2D(1, 2, 0, 2, 4, 0)},
        {"determinant underflows", CMatrix2D(1e-30f, 0, 0, 0, 1e-30f, 0)},
        {"inverse overflows", CMatrix2D(1e-20f, 0, 0, 0, 1e-20f, 0)},
        {"not a number", CMatrix2D(NAN, 0, 0, 0, 1, 0)},
    };
    for (const Case& c : cases) {
        bool ok = true;
        const CMatrix2D inv = CMatrix2D::InverseOf(c.m, &ok);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_FALSE(c.m.IsInvertible()) << c.what;
        // NaN never equals itself, so the copy check would fail for it and is skipped.
        if (!std::isnan(c.m.a)) {
            EXPECT_EQ(inv, c.m) << c.what;
        }
    }
    EXPECT_TRUE(CMatrix2D().IsInvertible());
}

#pragma once

#include <cstdint>
#include <type_traits>

// Positions, rectangles and 2-D affine transforms, passed by value through
// the graphics, input and text code.
namespace quenlow {

namespace geometry_detail {
// Integer arithmetic on rectangle fields wraps like the 32-bit machine
// arithmetic it stands in for instead of overflowing; floats are left alone.
template <class T>
inline T Add(T a, T b) {
    if constexpr (std::is_integral_v<T>)
        return static_cast<T>(static_cast<std::int64_t>(a) + static_cast<std::int64_t>(b));
    else
        return a + b;
}
template <class T>
inline T Sub(T a, T b) {
    if constexpr (std::is_integral_v<T>)
        return static_cast<T>(static_cast<std::int64_t>(a) - static_cast<std::int64_t>(b));
    else
        return a - b;
}
template <class T>
inline T Mul(T a, T b) {
    if constexpr (std::is_integral_v<T>)
        return static_cast<T>(static_cast<std::int64_t>(a) * static_cast<std::int64_t>(b));
    else
        return a * b;
}
}  // namespace geometry_detail

// An inclusive rectangle: right = left + width - 1 and bottom = top + height - 1,
// kept by the setters. A default rectangle has all six fields 0 (so its right
// and bottom break the rule until a setter runs).
template <class T>
class TRect {
public:
    T left{}, top{}, width{}, height{}, right{}, bottom{};

    TRect() = default;
    // The getters and setters are virtual (a caller may refine them), so the
    // destructor is too.
    virtual ~TRect() = default;
    TRect(const TRect&) = default;
    TRect(TRect&&) = default;
    TRect& operator=(const TRect&) = default;
    TRect& operator=(TRect&&) = default;
    // The rectangle of the given placement and size.
    TRect(T l, T t, T w, T h)
        : left(l), top(t), width(w), height(h), right(Edge(l, w)), bottom(Edge(t, h)) {}

    virtual T GetLeft() const { return left; }
    virtual T GetTop() const { return top; }
    virtual T GetWidth() const { return width; }
    virtual T GetHeight() const { return height; }
    virtual T GetRight() const { return right; }
    virtual T GetBottom() const { return bottom; }
    virtual T GetArea() const { return geometry_detail::Mul(width, height); }

    // Moving an edge: keepSize moves the whole rectangle (the size stays);
    // otherwise the opposite edge stays and the size follows.
    virtual void SetLeft(T v, bool keepSize) {
        left = v;
        if (keepSize)
            right = Edge(v, width);
        else
            width = Size(v, right);
    }
    virtual void SetLeft(T v) { SetLeft(v, false); }
    virtual void SetTop(T v, bool keepSize) {
        top = v;
        if (keepSize)
            bottom = Edge(v, height);
        else
            height = Size(v, bottom);
    }
    virtual void SetTop(T v) { SetTop(v, false); }
    virtual void SetRight(T v, bool keepSize) {
        right = v;
        if (keepSize)
            left = Start(v, width);
        else
            width = Size(left, v);
    }
    virtual void SetRight(T v) { SetRight(v, false); }
    virtual void SetBottom(T v, bool keepSize) {
        bottom = v;
        if (keepSize)
            top = Start(v, height);
        else
            height = Size(top, v);
    }
    virtual void SetBottom(T v) { SetBottom(v, false); }
    // Keep left and top.
    virtual void SetWidth(T w) {
        width = w;
        right = Edge(left, w);
    }
    virtual void SetHeight(T h) {
        height = h;
        bottom = Edge(top, h);
    }

protected:
    // The last unit covered from start over size units.
    static T Edge(T start, T size) { return geometry_detail::Sub(geometry_detail::Add(start, size), T(1)); }
    // The first unit of a run of size units that ends at edge.
    static T Start(T edge, T size) { return geometry_detail::Add(geometry_detail::Sub(edge, size), T(1)); }
    // The size of the run from start to edge, both included.
    static T Size(T start, T edge) { return geometry_detail::Add(geometry_detail::Sub(edge, start), T(1)); }
};

// A position; (0, 0) when made without arguments.
template <class T>
class TPoint {
public:
    T x{}, y{};

    TPoint() = default;
    // The getters and setters are virtual (a caller may refine them), so the
    // destructor is too.
    virtual ~TPoint() = default;
    TPoint(const TPoint&) = default;
    TPoint(TPoint&&) = default;
    TPoint& operator=(const TPoint&) = default;
    TPoint& operator=(TPoint&&) = default;
    TPoint(T px, T py) : x(px), y(py) {}

    virtual T GetX() const { return x; }
    virtual T GetY() const { return y; }
    virtual void SetX(T v) { x = v; }
    virtual void SetY(T v) { y = v; }
};

// True when the float rectangle's left, top, right and bottom equal the
// other's (width and height are not compared).
bool RectEquals(const TRect<float>& rect, const TRect<float>& other);

// The overlap of two rectangles, written into result through its setters;
// the caller passes result with all fields 0. A width or height of 0 or less
// means the rectangles do not overlap.
void IntersectRects(TRect<std::int32_t>& result, const TRect<std::int32_t>& first,
                    const TRect<std::int32_t>& second);

// One pixel copy after clipping: the offset of the first pixel inside the
// source rectangle and inside the destination rectangle, and the size of the
// block. The six numbers mean something only when valid is true.
struct ClippedCopy {
    std::int32_t sourceX = 0;
    std::int32_t sourceY = 0;
    std::int32_t destX = 0;
    std::int32_t destY = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool valid = false;
};

// Clips a copy. source is where the source pixels would land and destination
// the extent that may be written, both in the destination's space. Each limit
// (may be null) is given in the local coordinates of its rectangle and narrows
// it before the overlap is taken. The arguments are only read.
ClippedCopy ClipCopyRects(const TRect<std::int32_t>& source, const TRect<std::int32_t>& destination,
                          const TRect<std::int32_t>* sourceLimit, const TRect<std::int32_t>* destinationLimit);

// A 2x3 affine matrix: (x, y) maps to (a*x + b*y + c, d*x + e*y + f).
class CMatrix2D {
public:
    float a = 1.0f, b = 0.0f, c = 0.0f;
    float d = 0.0f, e = 1.0f, f = 0.0f;

    CMatrix2D() = default;
    CMatrix2D(float a_, float b_, float c_, float d_, float e_, float f_) : a(a_), b(b_), c(c_), d(d_), e(e_), f(f_) {}
    virtual ~CMatrix2D() = default;
    CMatrix2D(const CMatrix2D&) = default;
    CMatrix2D& operator=(const CMatrix2D&) = default;

    // The inverse of other. A matrix that cannot be inverted (its determinant
    // is 0, or the inverse is not finite) gives a plain copy of other, and
    // *invertible (when given) says which case it was: a caller that maps
    // screen positions back must treat a false as "nothing can be hit".
    static CMatrix2D InverseOf(const CMatrix2D& other, bool* invertible = nullptr);

    // False when the matrix collapses the plane (a layer scaled to zero).
    bool IsInvertible() const;

    // Sets every element whose magnitude is below 2^-23 to exactly 0, so that
    // rotations by multiples of 90 degrees stay pixel exact.
    void SnapToZero();

    // The point (x, y) mapped by the matrix.
    TPoint<float> Apply(float x, float y) const {
        return TPoint<float>(a * x + b * y + c, d * x + e * y + f);
    }

    // The product this * other: other is applied first.
    CMatrix2D operator*(const CMatrix2D& other) const {
        return CMatrix2D(a * other.a + b * other.d, a * other.b + b * other.e, a * other.c + b * other.f + c,
                         d * other.a + e * other.d, d * other.b + e * other.e, d * other.c + e * other.f + f);
    }

    bool operator==(const CMatrix2D& other) const {
        return a == other.a && b == other.b && c == other.c && d == other.d && e == other.e && f == other.f;
    }
};

}  // namespace quenlow

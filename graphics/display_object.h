#pragma once

#include <cstdint>
#include <memory>

#include "foundation/geometry.h"
#include "graphics/polygon.h"

namespace quenlow {

// Everything the stage draws: image layers, layer sets, text layers, the
// backlog, sliders. A parent updates, draws, places and measures a child
// through this interface without knowing its kind.
class IDisplayObject {
public:
    // Dirty bits: the world matrix must be recomputed; the appearance changed
    // (a cached rendering is stale); the colour-key cache must be rebuilt.
    static constexpr std::uint32_t DIRTY_MATRIX = 1;
    static constexpr std::uint32_t DIRTY_APPEARANCE = 2;
    static constexpr std::uint32_t DIRTY_COLOR_KEY = 4;

    virtual ~IDisplayObject() = default;
    // A new object of the same class: default properties, or (copy) a copy.
    virtual std::shared_ptr<IDisplayObject> Clone(bool copy) = 0;
    virtual void Update(const CMatrix2D& parent, float parentAlpha) = 0;
    virtual void Draw(const CMatrix2D& parent, float parentAlpha) = 0;
    virtual float GetLeft() const = 0;
    virtual float GetTop() const = 0;
    virtual float GetRight() const = 0;
    virtual float GetBottom() const = 0;
    virtual float GetWidth() const = 0;
    virtual float GetHeight() const = 0;
    virtual float GetAlpha() const = 0;
    virtual float GetAnchorX() const = 0;
    virtual float GetAnchorY() const = 0;
    virtual float GetScaleX() const = 0;
    virtual float GetScaleY() const = 0;
    virtual float GetRotate() const = 0;
    virtual bool GetReverseX() const = 0;
    virtual bool GetReverseY() const = 0;
    virtual const TRect<float>& GetClip() const = 0;
    virtual int GetBlendMode() const = 0;
    virtual bool GetNegative() const = 0;
    virtual bool GetGrayscale() const = 0;
    virtual std::uint32_t GetColorMultiply() const = 0;
    virtual bool GetVisible() const = 0;
    virtual std::uint32_t GetDirtyFlags() const = 0;
    virtual void SetLeft(float v) = 0;
    virtual void SetTop(float v) = 0;
    virtual void SetAlpha(float v) = 0;
    virtual void SetAnchorX(float v) = 0;
    virtual void SetAnchorY(float v) = 0;
    virtual void SetScaleX(float v) = 0;
    virtual void SetScaleY(float v) = 0;
    virtual void SetRotate(float degrees) = 0;
    virtual void SetReverseX(bool v) = 0;
    virtual void SetReverseY(bool v) = 0;
    virtual void SetClip(const TRect<float>& clip) = 0;
    virtual void SetBlendMode(int mode) = 0;
    virtual void SetNegative(bool v) = 0;
    virtual void SetGrayscale(bool v) = 0;
    virtual void SetColorMultiply(std::uint32_t color) = 0;
    virtual void SetVisible(bool v) = 0;
    virtual void AddDirtyFlags(std::uint32_t flags) = 0;
    // Grows rect to take in the object's corners mapped by matrix (the
    // parent's matrix unless matrixIsFinal); an object without size adds
    // nothing.
    virtual void GetBounds(TRect<float>& rect, const CMatrix2D& matrix, bool matrixIsFinal) = 0;
    // Appends the object's mapped rectangle as a polygon.
    virtual void GetBoundsPolygon(TPolygonList& polygons, const CMatrix2D& matrix, bool matrixIsFinal) = 0;
};

// The common state and transform of display objects and the two passes of a
// frame. Derived classes do their own work in OnUpdate and OnDraw.
class CDisplayObject : public virtual IDisplayObject {
public:
    CDisplayObject() = default;
    ~CDisplayObject() override = default;

    std::shared_ptr<IDisplayObject> Clone(bool copy) override;
    void Update(const CMatrix2D& parent, float parentAlpha) override { Traverse(parent, parentAlpha, false); }
    void Draw(const CMatrix2D& parent, float parentAlpha) override { Traverse(parent, parentAlpha, true); }
    float GetLeft() const override { return left_; }
    float GetTop() const override { return top_; }
    float GetRight() const override { return 0; }
    float GetBottom() const override { return 0; }
    float GetWidth() const override { return 0; }
    float GetHeight() const override { return 0; }
    float GetAlpha() const override { return alpha_; }
    float GetAnchorX() const override { return anchorX_; }
    float GetAnchorY() const override { return anchorY_; }
    float GetScaleX() const override { return scaleX_; }
    float GetScaleY() const override { return scaleY_; }
    float GetRotate() const override { return rotate_; }
    bool GetReverseX() const override { return reverseX_; }
    bool GetReverseY() const override { return reverseY_; }
    const TRect<float>& GetClip() const override { return clip_; }
    int GetBlendMode() const override { return blendMode_; }
    bool GetNegative() const override { return negative_; }
    bool GetGrayscale() const override { return grayscale_; }
    std::uint32_t GetColorMultiply() const override { return colorMultiply_; }
    bool GetVisible() const override { return visible_; }
    std::uint32_t GetDirtyFlags() const override { return dirty_; }
    void SetLeft(float v) override;
    void SetTop(float v) override;
    void SetAlpha(float v) override { alpha_ = v; }
    void SetAnchorX(float v) override;
    void SetAnchorY(float v) override;
    void SetScaleX(float v) override;
    void SetScaleY(float v) override;
    void SetRotate(float degrees) override;
    void SetReverseX(bool v) override;
    void SetReverseY(bool v) override;
    void SetClip(const TRect<float>& clip) override;
    void SetBlendMode(int mode) override;
    void SetNegative(bool v) override;
    void SetGrayscale(bool v) override;
    void SetColorMultiply(std::uint32_t color) override;
    void SetVisible(bool v) override { visible_ = v; }
    void AddDirtyFlags(std::uint32_t flags) override { dirty_ |= flags; }
    void GetBounds(TRect<float>& rect, const CMatrix2D& matrix, bool matrixIsFinal) override;
    void GetBoundsPolygon(TPolygonList& polygons, const CMatrix2D& matrix, bool matrixIsFinal) override;

    // Multiplies the object's own transform onto m from the right:
    // T(left, top) T(anchor) R S mirror T(-anchor), snapping after each step.
    virtual void ApplyTransform(CMatrix2D& m) const;
    // The common body of Update (draw false) and Draw (draw true).
    virtual void Traverse(const CMatrix2D& parent, float parentAlpha, bool draw);
    virtual void UpdateMatrix();
    virtual void OnUpdate(CMatrix2D& world, float alpha, std::uint32_t flags) {}
    virtual void OnDraw(CMatrix2D& world, float alpha, std::uint32_t flags) {}

    void CopyFrom(const CDisplayObject& other);
    const CMatrix2D& GetMatrix() const { return matrix_; }
    const CMatrix2D& GetParentMatrix() const { return parentMatrix_; }

protected:
    float left_ = 0;
    float top_ = 0;
    float alpha_ = 1.0f;
    float anchorX_ = 0;
    float anchorY_ = 0;
    float scaleX_ = 1.0f;
    float scaleY_ = 1.0f;
    float rotate_ = 0;
    bool reverseX_ = false;
    bool reverseY_ = false;
    TRect<float> clip_;
    int blendMode_ = 0;
    bool negative_ = false;
    bool grayscale_ = false;
    std::uint32_t colorMultiply_ = 0;
    bool visible_ = true;
    std::uint32_t dirty_ = 3;
    CMatrix2D matrix_;
    CMatrix2D parentMatrix_;
};

// The single-precision epsilon used for matrix comparison and the smallest
// drawn alpha.
constexpr float kDisplayEpsilon = 1.1920929e-07f;

}  // namespace quenlow

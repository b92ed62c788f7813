#pragma once

#include <array>
#include <memory>

#include "graphics/display_object.h"
#include "graphics/layer.h"
#include "graphics/renderer.h"

namespace quenlow {

// The image layer of the software renderer: it composes its surface, mask and
// transform into a work surface and blends that into the current render
// target. The GPU layer derives from it and draws its own way.
class CLayer : public ILayer, public CDisplayObject, public std::enable_shared_from_this<CLayer> {
public:
    explicit CLayer(std::shared_ptr<IGraphicsRenderer> renderer);
    ~CLayer() override = default;

    // ILayer
    std::shared_ptr<ISurface> GetSurface() override { return surface_; }
    std::shared_ptr<ISurface> GetMask() override { return mask_; }
    std::uint32_t GetColorKey() override { return colorKey_; }
    void GetMaskTransition(int& vague, int& step) override {
        vague = vague_;
        step = step_;
    }
    int GetClickableThreshold() override { return clickableThreshold_; }
    bool GetDraggable() override { return draggable_; }
    TRect<float> GetDragArea() override { return dragArea_; }
    Handler GetHandler(EVENT_TYPE type) override;
    bool IsHandlerEnabled(EVENT_TYPE type) override;
    void SetSurface(std::shared_ptr<ISurface> surface) override;
    void SetMask(std::shared_ptr<ISurface> mask) override;
    void SetColorKey(std::uint32_t key) override;
    void SetMaskTransition(int vague, int step) override;
    void SetClickableThreshold(int threshold) override { clickableThreshold_ = threshold; }
    void SetDraggable(bool draggable) override { draggable_ = draggable; }
    void SetDragArea(const TRect<float>& area) override { dragArea_ = area; }
    void SetHandler(EVENT_TYPE type, Handler handler) override;
    void SetHandlerEnabled(EVENT_TYPE type, bool enabled) override;
    void BeginDrag() override;

    virtual std::shared_ptr<ISurface> GetWorkSurface() { return work_; }
    virtual void SetRolloutHandler(Handler handler) { SetHandler(EVENT_ROLLOUT, std::move(handler)); }
    // Whether the cursor is over a visible pixel of the layer.
    virtual bool HitTest();
    // Brings the destination rectangle and the work surface up to date.
    virtual void ComposeMasked(const CMatrix2D& matrix, std::uint32_t dirtyFlags, bool smooth);
    // Brings the transition mask up to date.
    virtual void UpdateMaskTransition();

    // IDisplayObject
    std::shared_ptr<IDisplayObject> Clone(bool copy) override;
    float GetWidth() const override;
    float GetHeight() const override;
    float GetRight() const override { return GetLeft() + GetWidth() - 1; }
    float GetBottom() const override { return GetTop() + GetHeight() - 1; }
    void SetVisible(bool visible) override;

    // CDisplayObject
    void UpdateMatrix() override;
    void OnUpdate(CMatrix2D& world, float alpha, std::uint32_t flags) override;
    void OnDraw(CMatrix2D& world, float alpha, std::uint32_t flags) override;

    // Where the work surface lands in the render target (inclusive edges).
    TRect<int> GetDestinationRect() const { return destination_; }
    const CMatrix2D& GetInverseMatrix() const { return inverse_; }
    bool IsClipped() const { return clipped_; }

protected:
    void CopyLayerFrom(const CLayer& other);
    bool Active(EVENT_TYPE type) const;
    // Runs a copy of the handler, so that a handler may replace itself.
    void Fire(EVENT_TYPE type);

    std::shared_ptr<IGraphicsRenderer> renderer_;
    std::shared_ptr<ISurface> surface_;
    std::shared_ptr<ISurface> mask_;
    std::shared_ptr<ISurface> transitionMask_;
    std::uint32_t colorKey_ = 0;
    int vague_ = -1;
    int step_ = 0;
    int clickableThreshold_ = 0;
    bool draggable_ = false;
    TRect<float> dragArea_;
    std::array<Handler, kEventTypes> handlers_;
    std::array<bool, kEventTypes> enabled_{true, true, true, true, true, true};
    bool hovering_ = false;
    TPoint<float> dragOrigin_{-1.0f, -1.0f};
    TPoint<float> dragStart_{0.0f, 0.0f};
    CMatrix2D inverse_;
    bool invertible_ = true;
    TRect<int> destination_;
    std::shared_ptr<ISurface> work_;
    bool moved_ = false;
    bool clipped_ = false;
    // The linear part of the matrix that the work surface was composed with.
    float composedLinear_[4] = {0, 0, 0, 0};
    // The vague and step the transition mask was computed for (-2: none).
    int transitionVague_ = -2;
    int transitionStep_ = 0;
};

}  // namespace quenlow

#pragma once

#include <memory>
#include <string>

#include "graphics/renderer.h"
#include "graphics/surface.h"
#include "platform/present.h"

namespace quenlow {

// The software renderer: itself the back buffer, a 32-bit RGB surface of the
// window's client size, shown in the window through the platform's presenter.
// Its layers compose themselves in software and blend into the current render
// target with the pixel operations.
class CGdiRenderer : public CSurface, public IGraphicsRenderer, public std::enable_shared_from_this<CGdiRenderer> {
public:
    CGdiRenderer() = default;
    ~CGdiRenderer() override;
    CGdiRenderer(const CGdiRenderer&) = delete;
    CGdiRenderer& operator=(const CGdiRenderer&) = delete;

    // Makes the back buffer of the window's client size (restoring a
    // minimised window first). True when the client area is empty, no
    // presenter can be made or the back buffer cannot be allocated; the
    // renderer then has no back buffer and presents nothing.
    bool Initialize(platform::WindowHandle window) override;
    void BeginFrame() override {}
    void EndFrame() override { Present(); }
    // Clears the back buffer (not the current target).
    void Clear() override { CSurface::Clear(); }
    int GetWidth() const override { return CSurface::GetWidth(); }
    int GetHeight() const override { return CSurface::GetHeight(); }
    ISurface* GetRenderTarget() override { return target_; }
    void SetRenderTarget(ISurface* target) override { target_ = target ? target : this; }
    void ReadBack(std::shared_ptr<ISurface> destination) override;
    bool IsClearPending() const override { return clearPending_; }
    void SetClearPending(bool pending) override { clearPending_ = pending; }
    std::shared_ptr<ILayer> CreateLayer() override;
    std::shared_ptr<ISurface> CreateSurface() override;

    virtual std::string GetName() const { return std::string(); }
    virtual bool IsReady() const { return true; }
    // Shows the part of the back buffer that the source limit allows at the
    // place that the destination limit allows; true when nothing is left.
    virtual bool PresentRect(const TRect<int>& destinationLimit, const TRect<int>& sourceLimit);
    // Shows the whole back buffer.
    virtual void Present();

private:
    void Release();

    platform::WindowHandle window_ = nullptr;
    std::unique_ptr<platform::IPresenter> presenter_;
    ISurface* target_ = this;
    bool clearPending_ = false;
};

}  // namespace quenlow

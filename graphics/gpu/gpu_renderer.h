#pragma once

#include <functional>
#include <map>
#include <memory>

#include "graphics/gpu/gpu_effect.h"
#include "graphics/gpu/gpu_frame_keeper.h"
#include "graphics/renderer.h"
#include "platform/gpu_device.h"

namespace quenlow {

class CGpuSurface;

// The hardware renderer: a drawing device on the window with an off-screen
// back buffer of the client size, one effect through which every layer is
// drawn, render targets for transitions and intermediate rendering, read-back
// of the back buffer, and recovery from a lost device. The stage tries it
// first and uses the software renderer when Initialize fails.
class CGpuRenderer : public IGraphicsRenderer, public std::enable_shared_from_this<CGpuRenderer> {
public:
    using DeviceHandler = std::function<void()>;

    CGpuRenderer() = default;
    ~CGpuRenderer() override;
    CGpuRenderer(const CGpuRenderer&) = delete;
    CGpuRenderer& operator=(const CGpuRenderer&) = delete;

    // Makes the device, its back buffer of the client size (restoring a
    // minimised window first) and the effect. True on failure: no suitable
    // drawing context, an empty client area, no back buffer, or an effect
    // the driver refuses; the renderer then holds nothing.
    bool Initialize(platform::WindowHandle window) override;
    // Resets a lost device when it can be; otherwise the frame is not begun.
    void BeginFrame() override;
    // Shows the frame, unless it is the same as the last one shown (see
    // CGpuFrameKeeper); a lost device is noted for the next BeginFrame.
    void EndFrame() override;
    // Clears the current target to transparent black.
    void Clear() override;
    int GetWidth() const override { return width_; }
    int GetHeight() const override { return height_; }
    ISurface* GetRenderTarget() override;
    // A render-target CGpuSurface, or null for the back buffer.
    void SetRenderTarget(ISurface* target) override;
    // Always the back buffer, whatever target is current.
    void ReadBack(std::shared_ptr<ISurface> destination) override;
    bool IsClearPending() const override { return clearPending_; }
    void SetClearPending(bool pending) override { clearPending_ = pending; }
    std::shared_ptr<ILayer> CreateLayer() override;
    std::shared_ptr<ISurface> CreateSurface() override;
    // May be called from another thread than the one drawing.
    void InvalidateFrame() override {
        if (device_) device_->Invalidate();
    }
    bool WasLastFrameLeftOut() const override { return device_ && !lost_ && device_->WasLastFrameLeftOut(); }
    // Frames shown and frames left out as unchanged, by this device.
    int GetShownFrames() const { return device_ ? device_->GetShownFrames() : 0; }
    int GetSkippedFrames() const { return device_ ? device_->GetSkippedFrames() : 0; }

    // Resets the device and rebuilds what depends on it (render targets come
    // back empty, layers showing them redraw). True on failure; the device
    // then stays lost.
    bool Reset();
    // Resizes the back buffer to the window's client area; true on failure.
    bool AttachWindow(platform::WindowHandle window);
    // Functions called around a reset, by object; registering again replaces
    // them.
    void RegisterDeviceObject(const void* object, DeviceHandler beforeReset, DeviceHandler afterReset);
    void UnregisterDeviceObject(const void* object);
    bool IsRegistered(const void* object) const { return afterReset_.count(object) != 0; }

    CGpuEffect* GetEffect() { return effect_.get(); }
    platform::IGpuDevice* GetDevice() { return device_.get(); }
    // Changes whenever Initialize makes a new device (textures of an older
    // one are gone).
    unsigned GetDeviceGeneration() const { return generation_; }
    bool IsDeviceLost() const { return lost_; }

    // The device's blend factors, used by passes that blend.
    void SetBlendFactors(platform::GpuBlend source, platform::GpuBlend destination) {
        blendSource_ = source;
        blendDestination_ = destination;
    }
    platform::GpuBlend GetBlendSource() const { return blendSource_; }
    platform::GpuBlend GetBlendDestination() const { return blendDestination_; }
    // The current target as a surface that can be drawn into, or null for the
    // back buffer; usable false when the current target cannot be drawn into.
    CGpuSurface* GetDrawTarget(bool& usable);

private:
    void Release();
    // The client size, restoring a minimised window; false when empty.
    bool ReadClientSize(int& width, int& height);

    std::unique_ptr<CGpuFrameKeeper> device_;
    std::unique_ptr<CGpuEffect> effect_;
    ISurface* target_ = nullptr;
    bool clearPending_ = false;
    bool lost_ = false;
    int width_ = 0;
    int height_ = 0;
    unsigned generation_ = 0;
    platform::GpuBlend blendSource_ = platform::GpuBlend::SrcAlpha;
    platform::GpuBlend blendDestination_ = platform::GpuBlend::InvSrcAlpha;
    std::map<const void*, DeviceHandler> beforeReset_;
    std::map<const void*, DeviceHandler> afterReset_;
};

}  // namespace quenlow

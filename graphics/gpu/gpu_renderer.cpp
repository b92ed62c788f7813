/*
 * Owns the GPU device, wrapped in a CGpuFrameKeeper, together with the effect that layers draw
 * through, and drives frames, render targets and device loss. Initialize builds the device, the
 * back buffer and the effect, and releases everything if any step fails. BeginFrame and EndFrame
 * bracket the keeper's frame. A Lost status from Present makes later BeginFrame calls try Reset.
 * Objects registered by address get handlers that run before and after each reset.
 */
#include "graphics/gpu/gpu_renderer.h"

#include <cstring>
#include <utility>
#include <vector>

#include "graphics/gpu/gpu_layer.h"
#include "graphics/gpu/gpu_surface.h"
#include "platform/log.h"

namespace quenlow {

CGpuRenderer::~CGpuRenderer() {
    beforeReset_.clear();
    afterReset_.clear();
    Release();
}

// The effect is released before the device it was built on.
void CGpuRenderer::Release() {
    effect_.reset();
    device_.reset();
    target_ = nullptr;
    lost_ = false;
    width_ = height_ = 0;
}

// When the client area is empty and the window is minimized, the window is restored once and the
// size read again.
bool CGpuRenderer::ReadClientSize(int& width, int& height) {
    device_->GetClientSize(width, height);
    if ((width <= 0 || height <= 0) && device_->IsMinimized()) {
        device_->Restore();
        device_->GetClientSize(width, height);
    }
    return width > 0 && height > 0;
}

// generation_ moves on every call, even one that fails. Returns true on failure.
bool CGpuRenderer::Initialize(platform::WindowHandle window) {
    Release();
    ++generation_;
    std::unique_ptr<platform::IGpuDevice> device = platform::CreateGpuDevice(window);
    if (!device) return true;
    device_ = std::make_unique<CGpuFrameKeeper>(std::move(device));
    int width = 0, height = 0;
    if (!ReadClientSize(width, height)) {
        FoundationLog(LOG_ERROR, "the window has no client area to draw into");
        Release();
        return true;
    }
    if (device_->CreateBackBuffer(width, height)) {
        Release();
        return true;
    }
    width_ = width;
    height_ = height;
    effect_ = std::make_unique<CGpuEffect>(*device_);
    if (effect_->Compile()) {
        Release();
        return true;
    }
    return false;
}

void CGpuRenderer::BeginFrame() {
    if (!device_) return;
    if (lost_) {
        // While the device is lost, a reset is tried only once it reports NotReset. Until then, or
        // if the reset fails, the frame is skipped.
        if (device_->TestCooperativeLevel() != platform::GpuStatus::NotReset || Reset()) return;
    }
    device_->BeginFrame();
    effect_->SetTechnique("technique0");
}

void CGpuRenderer::EndFrame() {
    if (!device_ || lost_) return;
    // Only Lost marks the device lost; other statuses leave the renderer running.
    if (device_->Present() == platform::GpuStatus::Lost) lost_ = true;
}

void CGpuRenderer::Clear() {
    bool usable = false;
    GetDrawTarget(usable);
    if (device_ && usable) device_->Clear(0);
}

ISurface* CGpuRenderer::GetRenderTarget() { return target_; }

// Returns null for the back buffer. For a target, usable also requires a GPU render-target surface
// whose texture is the device's current target.
CGpuSurface* CGpuRenderer::GetDrawTarget(bool& usable) {
    usable = device_ != nullptr;
    if (!target_) return nullptr;
    auto* surface = dynamic_cast<CGpuSurface*>(target_);
    usable = usable && surface && surface->IsRenderTarget() && surface->GetTexture() != 0 &&
             device_->GetRenderTarget() == surface->GetTexture();
    return surface;
}

void CGpuRenderer::SetRenderTarget(ISurface* target) {
    target_ = target;
    if (!device_) return;
    auto* surface = dynamic_cast<CGpuSurface*>(target);
    // Anything other than a GPU render target selects the back buffer, texture 0.
    device_->SetRenderTarget(surface && surface->IsRenderTarget() ? surface->GetTexture() : 0);
}

void CGpuRenderer::ReadBack(std::shared_ptr<ISurface> destination) {
    if (!destination || !device_) return;
    const int width = device_->GetBackBufferWidth(), height = device_->GetBackBufferHeight();
    if (width < 1 || height < 1) return;
    if (destination->Create(width, height, ISurface::PIXEL_BITS_RGB, 0)) return;
    destination->Lock();
    std::uint8_t* first = destination->GetRow(0);
    const int pitch = destination->GetPitch();
    if (first) {
        // When rows are spaced evenly by pitch, the device writes into the surface directly.
        // Otherwise a packed buffer of 4 bytes per pixel is read and copied row by row, but only
        // if ReadBack reports success (false).
        const bool rowsEven = height == 1 || destination->GetRow(1) == first + pitch;
        if (rowsEven) {
            device_->ReadBack(first, pitch);
        } else {
            std::vector<std::uint8_t> rows(static_cast<std::size_t>(width) * height * 4);
            if (!device_->ReadBack(rows.data(), width * 4))
                for (int y = 0; y < height; ++y)
                    std::memcpy(destination->GetRow(y), rows.data() + static_cast<std::size_t>(y) * width * 4,
                                static_cast<std::size_t>(width) * 4);
        }
    }
    destination->Unlock();
}

std::shared_ptr<ILayer> CGpuRenderer::CreateLayer() { return std::make_shared<CGpuLayer>(shared_from_this()); }

std::shared_ptr<ISurface> CGpuRenderer::CreateSurface() { return std::make_shared<CGpuSurface>(shared_from_this()); }

bool CGpuRenderer::Reset() {
    if (!device_) return true;
    // Handlers may register or unregister objects: call copies.
    std::vector<DeviceHandler> before, after;
    for (const auto& entry : beforeReset_)
        if (entry.second) before.push_back(entry.second);
    for (DeviceHandler& handler : before) handler();
    effect_->OnLostDevice();
    // target_ is dropped, so the caller must set the render target again after a reset.
    target_ = nullptr;
    // On failure the renderer stays lost and the after-reset handlers do not run.
    if (device_->Reset(width_, height_)) {
        lost_ = true;
        return true;
    }
    lost_ = false;
    effect_->OnResetDevice();
    for (const auto& entry : afterReset_)
        if (entry.second) after.push_back(entry.second);
    for (DeviceHandler& handler : after) handler();
    return false;
}

// Resets the device at the window's current client size; fails without a device or a client area.
bool CGpuRenderer::AttachWindow(platform::WindowHandle window) {
    if (!device_) return true;
    int width = 0, height = 0;
    if (!ReadClientSize(width, height)) return true;
    width_ = width;
    height_ = height;
    return Reset();
}

// Registering the same address again replaces both of its handlers.
void CGpuRenderer::RegisterDeviceObject(const void* object, DeviceHandler beforeReset, DeviceHandler afterReset) {
    beforeReset_[object] = std::move(beforeReset);
    afterReset_[object] = std::move(afterReset);
}

void CGpuRenderer::UnregisterDeviceObject(const void* object) {
    beforeReset_.erase(object);
    afterReset_.erase(object);
}

}  // namespace quenlow

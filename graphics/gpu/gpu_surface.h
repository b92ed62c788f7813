#pragma once

#include <cstdint>
#include <memory>

#include "graphics/surface.h"
#include "platform/gpu_device.h"

namespace quenlow {

class CGpuRenderer;

// A surface of the GPU renderer: a texture with the memory surface's fields.
// An ordinary surface keeps its pixels in memory as well (rows of the
// texture's width, padding zeroed); GetRow gives them only while the surface
// is locked, and the last Unlock sends them to the texture when a row was
// asked for. A render target (flag bit 0) has no memory pixels: it cannot be
// locked, and Fill and Clear clear it on the device. It comes back empty
// after a device reset.
class CGpuSurface : public CSurface {
public:
    explicit CGpuSurface(std::shared_ptr<CGpuRenderer> renderer);
    ~CGpuSurface() override;
    CGpuSurface(const CGpuSurface&) = delete;
    CGpuSurface& operator=(const CGpuSurface&) = delete;

    bool Create(int width, int height, PIXEL_BITS bits, std::uint32_t flags) override;
    int GetTextureWidth() const override { return textureWidth_; }
    int GetTextureHeight() const override { return textureHeight_; }
    int GetPitch() const override { return GetBytesPerPixel() * textureWidth_; }
    void Lock() override;
    void Unlock() override;
    std::uint8_t* GetRow(int y) override;
    const std::uint8_t* GetRow(int y) const override;
    void Fill(std::uint32_t color) override;
    void Clear() override { Fill(0); }

    // Copies a render target onto its back texture (made at the first use),
    // which then holds what the surface shows. True when not done.
    bool CopyToBackTexture();
    void ReleaseTextures();
    // The back texture while it is current, else the texture.
    platform::GpuTexture GetDrawTexture() const;
    platform::GpuTexture GetTexture() const;
    bool IsBackCurrent() const { return backCurrent_; }
    void SetBackCurrent(bool current) { backCurrent_ = current; }
    bool IsRenderTarget() const { return (flags_ & FLAG_RENDER_TARGET) != 0; }
    bool IsLocked() const { return locks_ > 0; }

private:
    // Whether the textures were made by the renderer's present device.
    bool Current() const;
    platform::IGpuDevice* Device() const;

    std::shared_ptr<CGpuRenderer> renderer_;
    int textureWidth_ = 0;
    int textureHeight_ = 0;
    platform::GpuTexture texture_ = 0;
    platform::GpuTexture back_ = 0;
    unsigned generation_ = 0;
    bool backCurrent_ = false;
    int locks_ = 0;
    bool touched_ = false;
    bool registered_ = false;
};

}  // namespace quenlow

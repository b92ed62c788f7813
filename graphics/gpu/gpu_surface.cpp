/*
 * Keeps each surface's texture in step with the renderer's device. Create makes the texture, sized
 * up to powers of two where the device needs it. An ordinary surface also gets a zeroed memory
 * copy, which Lock, GetRow and the last Unlock send to the texture. Render targets are drawn and
 * cleared on the device instead, and may own a second, back texture. Textures are tagged with the
 * device generation they were made under, and render targets register with the renderer so that a
 * reset releases them and then recreates them at their last size.
 */
#include "graphics/gpu/gpu_surface.h"

#include <cstring>
#include <new>

#include "graphics/gpu/gpu_renderer.h"
#include "platform/log.h"

namespace quenlow {

namespace {

platform::GpuFormat FormatOf(ISurface::PIXEL_BITS bits) {
    switch (bits) {
        case ISurface::PIXEL_BITS_8: return platform::GpuFormat::A8;
        case ISurface::PIXEL_BITS_RGB: return platform::GpuFormat::X8R8G8B8;
        default: return platform::GpuFormat::A8R8G8B8;
    }
}

// The smallest power of two that is at least the side and at least 2.
int PowerOfTwoAbove(int side) {
    // Starting at 2 makes a side of 1 give 2, while 300 gives 512 and 256 stays 256.
    int p = 2;
    while (p < side) p *= 2;
    return p;
}

}  // namespace

CGpuSurface::CGpuSurface(std::shared_ptr<CGpuRenderer> renderer) : renderer_(std::move(renderer)) {}

CGpuSurface::~CGpuSurface() {
    // The registered handlers capture this surface, so they are removed before it goes.
    if (registered_ && renderer_) renderer_->UnregisterDeviceObject(this);
    ReleaseTextures();
}

platform::IGpuDevice* CGpuSurface::Device() const { return renderer_ ? renderer_->GetDevice() : nullptr; }

bool CGpuSurface::Current() const {
    return renderer_ && renderer_->GetDevice() && generation_ == renderer_->GetDeviceGeneration();
}

void CGpuSurface::ReleaseTextures() {
    // A texture made by an older device is not released through the present one; its handle is
    // only forgotten.
    if (Current()) {
        if (back_) Device()->ReleaseTexture(back_);
        if (texture_) Device()->ReleaseTexture(texture_);
    }
    back_ = texture_ = 0;
    backCurrent_ = false;
}

platform::GpuTexture CGpuSurface::GetTexture() const { return Current() ? texture_ : 0; }

platform::GpuTexture CGpuSurface::GetDrawTexture() const {
    if (!Current()) return 0;
    return backCurrent_ && back_ ? back_ : texture_;
}

bool CGpuSurface::Create(int width, int height, PIXEL_BITS bits, std::uint32_t flags) {
    const bool wasTarget = IsRenderTarget();
    Touch();
    ReleaseTextures();
    // Every field is reset before the checks, so a failed Create leaves a surface of size 0 with
    // no texture.
    pixels_.reset();
    locks_ = 0;
    touched_ = false;
    textureWidth_ = textureHeight_ = 0;
    bits_ = bits;
    flags_ = flags;
    width_ = height_ = 0;
    const bool target = (flags & FLAG_RENDER_TARGET) != 0;
    // Only a render target recreated as an ordinary surface drops its registration here; one that
    // stays a target keeps the handlers of its last successful creation.
    auto fail = [&] {
        // The registration follows the render-target bit, whatever the result.
        if (wasTarget && !target && registered_) {
            renderer_->UnregisterDeviceObject(this);
            registered_ = false;
        }
        return true;
    };
    platform::IGpuDevice* device = Device();
    if (!device || bits < PIXEL_BITS_8 || bits > PIXEL_BITS_ARGB) return fail();
    if (target && bits != PIXEL_BITS_RGB && !renderer_->GetEffect()) return fail();
    // The limit is the smaller of the device's texture size and the memory surface's side limit.
    const int limit = device->GetMaxTextureSize() < CSurface::kMaxSide ? device->GetMaxTextureSize() : CSurface::kMaxSide;
    if (width < 1 || height < 1 || width > limit || height > limit) {
        FoundationLog(LOG_ERROR, "a texture surface of %d x %d is out of range", width, height);
        return fail();
    }
    int tw = width, th = height;
    // For example, 300 x 200 becomes a 512 x 256 texture here, which must still fit the device
    // maximum.
    if (device->NeedsPowerOfTwo()) {
        tw = PowerOfTwoAbove(width);
        th = PowerOfTwoAbove(height);
        if (tw > device->GetMaxTextureSize() || th > device->GetMaxTextureSize()) {
            FoundationLog(LOG_ERROR, "a texture surface of %d x %d is out of range", width, height);
            return fail();
        }
    }
    if (!target) {
        // Memory rows are texture-wide, with one byte a pixel for 8-bit and four otherwise (RGB
        // included), for example 512 x 256 x 4 = 524288 bytes; zeroing keeps the padding zero when
        // uploaded.
        const std::int64_t bytes = static_cast<std::int64_t>(bits == PIXEL_BITS_8 ? 1 : 4) * tw * th;
        pixels_.reset(new (std::nothrow) std::uint8_t[bytes]);
        if (!pixels_) {
            FoundationLog(LOG_ERROR, "no memory for a surface of %d x %d", width, height);
            return fail();
        }
        std::memset(pixels_.get(), 0, static_cast<std::size_t>(bytes));
    }
    texture_ = device->CreateTexture(tw, th, FormatOf(bits), target);
    if (!texture_) {
        pixels_.reset();
        return fail();
    }
    generation_ = renderer_->GetDeviceGeneration();
    width_ = width;
    height_ = height;
    textureWidth_ = tw;
    textureHeight_ = th;
    if (target) {
        // Registered again at every creation, so that a reset brings back
        // the size of the last one.
        renderer_->RegisterDeviceObject(
            this, [this] { ReleaseTextures(); },
            [this, width, height, bits, flags] { Create(width, height, bits, flags); });
        registered_ = true;
    } else if (registered_) {
        renderer_->UnregisterDeviceObject(this);
        registered_ = false;
    }
    return false;
}

void CGpuSurface::Lock() {
    // Only an ordinary surface with memory pixels and a texture counts locks; for anything else
    // GetRow keeps returning null.
    if (!pixels_ || IsRenderTarget() || !texture_) return;
    ++locks_;
}

void CGpuSurface::Unlock() {
    if (locks_ == 0) return;
    // Nested locks upload once, on the last Unlock, and only after a writable row was taken; the
    // whole texture-sized buffer is sent.
    if (--locks_ > 0 || !touched_) return;
    touched_ = false;
    if (Current() && texture_)
        Device()->UploadTexture(texture_, pixels_.get(), GetPitch(), textureWidth_, textureHeight_);
}

std::uint8_t* CGpuSurface::GetRow(int y) {
    if (locks_ == 0 || !pixels_) return nullptr;
    touched_ = true;
    Touch();
    return pixels_.get() + static_cast<std::int64_t>(y) * GetPitch();
}

const std::uint8_t* CGpuSurface::GetRow(int y) const {
    // Reading through the const overload does not mark the surface for upload.
    if (locks_ == 0 || !pixels_) return nullptr;
    return pixels_.get() + static_cast<std::int64_t>(y) * GetPitch();
}

void CGpuSurface::Fill(std::uint32_t color) {
    if (!texture_) return;
    Touch();
    if (IsRenderTarget()) {
        if (!Current()) return;
        // Drawn on the device: made the target for the clear, then the old
        // target comes back.
        ISurface* previous = renderer_->GetRenderTarget();
        renderer_->SetRenderTarget(this);
        // An 8-bit target's value moves into the top byte, for example 0x80 becomes 0x80000000,
        // since its format is A8.
        Device()->Clear(bits_ == PIXEL_BITS_8 ? (color << 24) : color);
        renderer_->SetRenderTarget(previous);
        // The back texture no longer matches the cleared texture, so drawing returns to the
        // texture.
        backCurrent_ = false;
        return;
    }
    CSurface::Fill(color);
}

bool CGpuSurface::CopyToBackTexture() {
    if (!IsRenderTarget() || !texture_ || !Current()) return true;
    platform::IGpuDevice* device = Device();
    if (!back_) {
        // Made once, at the texture's size and format, and reused by later copies.
        back_ = device->CreateTexture(textureWidth_, textureHeight_, FormatOf(bits_), true);
        if (!back_) return true;
    }
    if (device->CopyTexture(texture_, back_)) return true;
    // GetDrawTexture now returns the back texture until a Fill, a release or
    // SetBackCurrent(false).
    backCurrent_ = true;
    return false;
}

}  // namespace quenlow

/*
 * Draws a CLayer as one textured quad through the renderer's effect. OnDraw gets the current
 * target from the renderer and picks the textures to sample through ForeSurface and MaskSurface.
 * Those return the layer's own GPU surface or a private copy made by CopyToTexture. OnDraw then
 * maps the clip-sized rectangle through the world matrix into vertices_, sets effect parameters
 * and runs one pass. The pass is a base chosen by blend mode and target kind, plus flags for mask,
 * negative, grayscale and colour multiply. A layer whose surface is a render target registers with
 * the renderer so that a device reset marks it dirty.
 */
#include "graphics/gpu/gpu_layer.h"

#include <cmath>
#include <cstring>

#include "graphics/gpu/gpu_renderer.h"
#include "graphics/gpu/gpu_surface.h"
#include "platform/log.h"

namespace quenlow {

namespace {

using platform::GpuBlend;

// True for the RGB and ARGB formats, the only ones a key can be applied to.
bool Is32(const ISurface& s) {
    return s.GetPixelBits() == ISurface::PIXEL_BITS_RGB || s.GetPixelBits() == ISurface::PIXEL_BITS_ARGB;
}

// Null counts as not a render target.
bool IsTarget(const ISurface* s) { return s && (s->GetFlags() & ISurface::FLAG_RENDER_TARGET) != 0; }

// A texture surface with the pixels of a surface that has them in memory;
// with a key, 32-bit pixels of the key's colour get alpha 0 and all others
// alpha 255. Null when the source has no readable pixels.
std::shared_ptr<CGpuSurface> CopyToTexture(CGpuRenderer& renderer, ISurface& source, bool keyed, std::uint32_t key,
                                           std::shared_ptr<CGpuSurface> reuse) {
    const int w = source.GetWidth(), h = source.GetHeight();
    const ISurface::PIXEL_BITS bits = keyed ? ISurface::PIXEL_BITS_ARGB : source.GetPixelBits();
    // reuse is kept only if its size, format and texture still fit. Otherwise a new surface is
    // made, and a failing Create (true) returns null.
    std::shared_ptr<CGpuSurface> copy = std::move(reuse);
    if (!copy || copy->GetWidth() != w || copy->GetHeight() != h || copy->GetPixelBits() != bits ||
        !copy->GetTexture()) {
        copy = std::static_pointer_cast<CGpuSurface>(renderer.CreateSurface());
        if (copy->Create(w, h, bits, 0)) return nullptr;
    }
    source.Lock();
    copy->Lock();
    const ISurface& reading = source;
    // If either row is unreadable nothing is copied, but both locks are still released.
    bool ok = reading.GetRow(0) != nullptr && copy->GetRow(0) != nullptr;
    if (ok) {
        const int bytes = source.GetBytesPerPixel();
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* in = reading.GetRow(y);
            std::uint8_t* out = copy->GetRow(y);
            if (!keyed) {
                // Unkeyed rows copy width times bytes per pixel, so the copy keeps the source's
                // format.
                std::memcpy(out, in, static_cast<std::size_t>(w) * bytes);
                continue;
            }
            for (int x = 0; x < w; ++x) {
                std::uint32_t p;
                std::memcpy(&p, in + static_cast<std::size_t>(x) * 4, 4);
                // Only the low 24 bits are compared; the source's alpha is ignored. With key
                // 0x00FF00FF, 0x80FF00FF becomes 0x00FF00FF, and 0x00123456 becomes 0xFF123456.
                p = (p & 0x00FFFFFFu) == (key & 0x00FFFFFFu) ? (p & 0x00FFFFFFu) : (p | 0xFF000000u);
                std::memcpy(out + static_cast<std::size_t>(x) * 4, &p, 4);
            }
        }
    }
    copy->Unlock();
    source.Unlock();
    return ok ? copy : nullptr;
}

}  // namespace

CGpuLayer::CGpuLayer(std::shared_ptr<CGpuRenderer> renderer) : CLayer(renderer), gpu_(std::move(renderer)) {}

// Unregistering a layer that never registered only erases absent entries.
CGpuLayer::~CGpuLayer() {
    if (gpu_) gpu_->UnregisterDeviceObject(this);
}

// Only an after-reset handler is set, which marks the appearance dirty so the target is drawn
// again. The handler captures this, so it must be removed before the layer dies.
void CGpuLayer::Register(bool renderTarget) {
    if (!gpu_) return;
    if (renderTarget)
        gpu_->RegisterDeviceObject(this, nullptr, [this] { AddDirtyFlags(DIRTY_APPEARANCE); });
    else
        gpu_->UnregisterDeviceObject(this);
}

// Registration changes only when the render-target kind changes. Private copies belong to the old
// surface and are dropped.
void CGpuLayer::SetSurface(std::shared_ptr<ISurface> surface) {
    const bool wasTarget = IsTarget(surface_.get()), isTarget = IsTarget(surface.get());
    if (wasTarget != isTarget) Register(isTarget);
    privateFore_.reset();
    privateMask_.reset();
    CLayer::SetSurface(std::move(surface));
}

// A non-null mask is ignored unless the layer has a 32-bit surface and the mask is not RGB and has
// the surface's size.
void CGpuLayer::SetMask(std::shared_ptr<ISurface> mask) {
    if (!mask) {
        privateMask_.reset();
        CLayer::SetMask(nullptr);
        return;
    }
    if (!surface_ || !Is32(*surface_)) return;
    if (mask->GetPixelBits() == ISurface::PIXEL_BITS_RGB || mask->GetWidth() != surface_->GetWidth() ||
        mask->GetHeight() != surface_->GetHeight())
        return;
    mask_ = std::move(mask);
    privateMask_.reset();
    transitionVague_ = -2;
    dirty_ |= DIRTY_APPEARANCE;
}

// Registration is kept per object, so a copy whose surface is a render target registers itself.
// Private copies are not carried over and are rebuilt on the first draw.
std::shared_ptr<IDisplayObject> CGpuLayer::Clone(bool copy) {
    auto layer = std::make_shared<CGpuLayer>(gpu_);
    if (copy) {
        layer->CopyFrom(*this);
        layer->CopyLayerFrom(*this);
        for (int i = 0; i < 4; ++i) layer->vertices_[i] = vertices_[i];
        if (IsTarget(surface_.get())) layer->Register(true);
    }
    return layer;
}

CGpuSurface* CGpuLayer::ForeSurface(std::uint32_t flags) {
    auto* own = dynamic_cast<CGpuSurface*>(surface_.get());
    const bool keyable = blendMode_ == 3 && Is32(*surface_) && !IsTarget(surface_.get());
    // The keyed copy is rebuilt when there is none, when the current copy is unkeyed, or when the
    // colour-key flag is set in flags or dirty_. The old copy is reused as storage only if it was
    // keyed. If copying fails, the layer's own surface is returned unkeyed, or null when it is not
    // a GPU surface.
    if (keyable) {
        if (!privateFore_ || !privateForeKeyed_ || (flags & DIRTY_COLOR_KEY) || (dirty_ & DIRTY_COLOR_KEY)) {
            std::shared_ptr<CGpuSurface> keyed =
                CopyToTexture(*gpu_, *surface_, true, colorKey_, privateForeKeyed_ ? privateFore_ : nullptr);
            privateFore_ = keyed;
            privateForeKeyed_ = keyed != nullptr;
        }
        dirty_ &= ~DIRTY_COLOR_KEY;
        if (privateFore_) return privateFore_.get();
        return own;
    }
    // Nothing to key (8-bit surfaces and render targets cannot be keyed).
    if (blendMode_ == 3) dirty_ &= ~DIRTY_COLOR_KEY;
    if (own) return own;
    // Copied again only when the pixels changed (a surface that cannot tell
    // is copied every time); a moved or turned layer keeps its texture.
    const std::uint64_t version = surface_->GetContentVersion();
    // Version 0 means the surface cannot tell whether it changed, so it is copied on every draw. A
    // keyed copy is never reused as storage for the unkeyed one.
    if (!privateFore_ || privateForeKeyed_ || version == 0 || version != privateForeVersion_) {
        privateFore_ = CopyToTexture(*gpu_, *surface_, false, 0, privateForeKeyed_ ? nullptr : privateFore_);
        privateForeKeyed_ = false;
        privateForeVersion_ = version;
    }
    return privateFore_.get();
}

// The mask follows the unkeyed fore scheme: a GPU mask is used directly, and any other mask is
// copied when its version is 0 or has changed.
CGpuSurface* CGpuLayer::MaskSurface(std::uint32_t /*flags*/) {
    if (auto* own = dynamic_cast<CGpuSurface*>(mask_.get())) return own;
    const std::uint64_t version = mask_->GetContentVersion();
    if (!privateMask_ || version == 0 || version != privateMaskVersion_) {
        privateMask_ = CopyToTexture(*gpu_, *mask_, false, 0, privateMask_);
        privateMaskVersion_ = version;
    }
    return privateMask_.get();
}

void CGpuLayer::OnDraw(CMatrix2D& world, float alpha, std::uint32_t flags) {
    // Reset first so that every early return reports -1.
    lastPass_ = -1;
    if (!surface_ || !gpu_) return;
    bool usable = false;
    // A null target means the back buffer. usable is false without a device, or when the target is
    // not the device's current render target.
    CGpuSurface* target = gpu_->GetDrawTarget(usable);
    CGpuEffect* effect = gpu_->GetEffect();
    if (!usable || !effect) return;
    // A clear pending on the target is done before this layer draws into it.
    if (target && gpu_->IsClearPending()) {
        gpu_->Clear();
        gpu_->SetClearPending(false);
    }
    CGpuSurface* fore = ForeSurface(flags);
    if (!fore || !fore->GetDrawTexture()) return;
    CGpuSurface* mask = nullptr;
    if (mask_) {
        mask = MaskSurface(flags);
        if (!mask || !mask->GetDrawTexture()) return;
    }

    // The source rectangle in the texture.
    float left = 0, top = 0, width = static_cast<float>(surface_->GetWidth()),
          height = static_cast<float>(surface_->GetHeight());
    if (clip_.width > 0 && clip_.height > 0) {
        left = clip_.left;
        top = clip_.top;
        width = clip_.width;
        height = clip_.height;
    }
    const float tw = static_cast<float>(fore->GetTextureWidth()), th = static_cast<float>(fore->GetTextureHeight());
    // The UVs divide by the texture size, which can exceed the surface's. A 100-wide clip in a
    // 128-wide texture gives uRight = 100 / 128 = 0.78125.
    const float uLeft = left / tw, uRight = (left + width) / tw, vTop = top / th, vBottom = (top + height) / th;
    // The corners run top-left, top-right, bottom-right, bottom-left, matching us and vs.
    const TPoint<float> corners[4] = {world.Apply(0, 0), world.Apply(width, 0), world.Apply(width, height),
                                      world.Apply(0, height)};
    const float us[4] = {uLeft, uRight, uRight, uLeft}, vs[4] = {vTop, vTop, vBottom, vBottom};
    for (int i = 0; i < 4; ++i) {
        vertices_[i].x = corners[i].x;
        vertices_[i].y = corners[i].y;
        vertices_[i].u1 = us[i];
        vertices_[i].v1 = vs[i];
        // u0 and v0 are set only for computed blends, where they address the target's back copy.
        vertices_[i].u0 = vertices_[i].v0 = 0;
    }

    effect->SetFloat("alpha", alpha);
    effect->SetFloat("maskTransitionVague", static_cast<float>(vague_) / 255.0f);
    effect->SetFloat("maskTransitionStep", static_cast<float>(step_) / 255.0f);
    // Bits 16 to 23, 8 to 15 and 0 to 7 are each scaled to the range 0 to 1. For example,
    // 0x00FF8000 gives 1, about 0.502, and 0.
    const float multiply[3] = {static_cast<float>((colorMultiply_ >> 16) & 0xFF) / 255.0f,
                               static_cast<float>((colorMultiply_ >> 8) & 0xFF) / 255.0f,
                               static_cast<float>(colorMultiply_ & 0xFF) / 255.0f};
    effect->SetFloatArray("colorMultiply", multiply, 3);

    // Into a target with alpha the shader blends from a back copy of the target. The back buffer
    // and RGB targets use fixed-function blend factors.
    const bool computed = target && target->GetPixelBits() != ISurface::PIXEL_BITS_RGB;
    int base;
    if (computed) {
        switch (blendMode_) {
            case 0:
            case 3: base = 72; break;
            case 1: base = 96; break;
            case 4: base = 120; break;
            case 2: base = 144; break;
            default: return;  // no such blend: nothing is drawn, as in software
        }
        // CopyToBackTexture returns true on failure. The layer then skips drawing and logs only
        // the first time.
        if (target->CopyToBackTexture()) {
            // Sampling the target while drawing into it is undefined: skip.
            if (!copyFailureLogged_)
                FoundationLog(LOG_ERROR, "a layer cannot read its render target back; it is not drawn there");
            copyFailureLogged_ = true;
            return;
        }
        effect->SetTexture("textureBack", target->GetDrawTexture());
        const float ttw = static_cast<float>(target->GetTextureWidth()),
                    tth = static_cast<float>(target->GetTextureHeight());
        // Each vertex's target pixel position becomes a texture coordinate into the back copy.
        for (platform::GpuVertex& v : vertices_) {
            v.u0 = v.x / ttw;
            v.v0 = v.y / tth;
        }
    } else {
        switch (blendMode_) {
            case 0:
            case 3:
                gpu_->SetBlendFactors(GpuBlend::SrcAlpha, GpuBlend::InvSrcAlpha);
                base = 0;
                break;
            case 1:
                gpu_->SetBlendFactors(GpuBlend::SrcAlpha, GpuBlend::One);
                base = 0;
                break;
            case 4:
                gpu_->SetBlendFactors(GpuBlend::InvDestColor, GpuBlend::One);
                base = 24;
                break;
            case 2:
                gpu_->SetBlendFactors(GpuBlend::Zero, GpuBlend::SrcColor);
                base = 48;
                break;
            default: return;
        }
    }
    // Needs unit scale, no rotation or shear, integral translation and an integral clip origin;
    // the result is only passed to the effect as a hint.
    const bool aligned = world.a == 1 && world.b == 0 && world.d == 0 && world.e == 1 &&
                         world.c == std::floor(world.c) && world.f == std::floor(world.f) &&
                         left == std::floor(left) && top == std::floor(top);
    effect->SetDrawHints(aligned, fore->GetPixelBits() == ISurface::PIXEL_BITS_RGB);
    effect->SetTexture("textureFore", fore->GetDrawTexture());
    if (mask) effect->SetTexture("textureMask", mask->GetDrawTexture());
    // For example, mode 1 into a target with alpha, with a mask whose vague_ is 0 or more and
    // grayscale on, gives 96 + 16 + 2 = 114. A mask with vague_ below 0 adds 8 instead of 16.
    const int pass = base + (mask_ ? (vague_ < 0 ? 8 : 16) : 0) + (negative_ ? 4 : 0) + (grayscale_ ? 2 : 0) +
                     (colorMultiply_ != 0 ? 1 : 0);
    effect->Begin();
    // BeginPass returns true on failure. Nothing is then drawn and lastPass_ stays -1, but End is
    // still called.
    if (!effect->BeginPass(pass)) {
        effect->Draw(vertices_, gpu_->GetBlendSource(), gpu_->GetBlendDestination());
        effect->EndPass();
        lastPass_ = pass;
    }
    effect->End();
    // The target was drawn into, so its back copy is marked out of date.
    if (computed) target->SetBackCurrent(false);
}

}  // namespace quenlow

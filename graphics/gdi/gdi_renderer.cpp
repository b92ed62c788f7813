#include "graphics/gdi/gdi_renderer.h"

#include "graphics/gdi/gdi_layer.h"
#include "graphics/gdi/pixel_ops.h"
#include "platform/log.h"

namespace quenlow {

CGdiRenderer::~CGdiRenderer() { Release(); }

void CGdiRenderer::Release() {
    held_.clear();
    matching_ = false;
    shownValid_ = false;
    presenter_.reset();
    pixels_.reset();
    width_ = height_ = 0;
}

bool CGdiRenderer::Initialize(platform::WindowHandle window) {
    Release();
    window_ = window;
    bits_ = PIXEL_BITS_RGB;
    presenter_ = platform::CreatePresenter(window);
    if (!presenter_) {
        FoundationLog(LOG_ERROR, "the window cannot show frames");
        return true;
    }
    int width = 0, height = 0;
    presenter_->GetClientSize(width, height);
    if ((width <= 0 || height <= 0) && presenter_->IsMinimized()) {
        presenter_->Restore();
        presenter_->GetClientSize(width, height);
    }
    if (width <= 0 || height <= 0) {
        Release();
        return true;
    }
    if (Create(width, height, PIXEL_BITS_RGB, 0)) {
        FoundationLog(LOG_ERROR, "cannot make a back buffer of %d x %d", width, height);
        Release();
        bits_ = PIXEL_BITS_RGB;
        return true;
    }
    // A fresh back buffer is black, as a new bitmap of the window system is.
    CSurface::Clear();
    return false;
}

void CGdiRenderer::Present() {
    DrawHeld();
    presentFailed_ = true;
    if (!presenter_ || !pixels_) return;
    presentFailed_ = presenter_->Present(pixels_.get(), GetPitch(), width_, height_);
}

bool CGdiRenderer::PresentRect(const TRect<int>& destinationLimit, const TRect<int>& sourceLimit) {
    DrawHeld();
    if (!presenter_ || !pixels_) return true;
    const TRect<int> bounds(0, 0, width_, height_);
    const ClippedCopy c = ClipCopyRects(bounds, bounds, &sourceLimit, &destinationLimit);
    if (!c.valid || c.width <= 0 || c.height <= 0) return true;
    return presenter_->PresentRect(pixels_.get(), GetPitch(), width_, height_, c.sourceX, c.sourceY, c.width,
                                   c.height, c.destX, c.destY);
}

void CGdiRenderer::ReadBack(std::shared_ptr<ISurface> destination) {
    if (!destination) return;
    if (destination->Create(width_, height_, PIXEL_BITS_RGB, 0)) return;
    ClippedCopy all;
    all.width = width_;
    all.height = height_;
    all.valid = true;
    CopyRows(*destination, *this, all);
}

std::shared_ptr<ILayer> CGdiRenderer::CreateLayer() { return std::make_shared<CLayer>(shared_from_this()); }

std::shared_ptr<ISurface> CGdiRenderer::CreateSurface() { return std::make_shared<CSurface>(); }

// ---- frames ---------------------------------------------------------------------------------

bool CGdiRenderer::Op::operator==(const Op& o) const {
    return kind == o.kind && sourceKind == o.sourceKind && blendMode == o.blendMode && opacity == o.opacity &&
           colorKey == o.colorKey && source == o.source && sourceVersion == o.sourceVersion &&
           clip.sourceX == o.clip.sourceX && clip.sourceY == o.clip.sourceY && clip.destX == o.clip.destX &&
           clip.destY == o.clip.destY && clip.width == o.clip.width && clip.height == o.clip.height &&
           clip.valid == o.clip.valid;
}

void CGdiRenderer::BeginFrame() {
    DrawHeld();
    inFrame_ = true;
    frameOps_.clear();
    opaque_.clear();
    selfContained_ = true;
    if (invalidated_.exchange(false, std::memory_order_acq_rel)) shownValid_ = false;
    matching_ = shownValid_ && pixels_ && GetContentVersion() == shownVersion_;
}

void CGdiRenderer::EndFrame() {
    lastLeftOut_ = false;
    if (!inFrame_) {
        Present();
        return;
    }
    inFrame_ = false;
    if (invalidated_.exchange(false, std::memory_order_acq_rel)) shownValid_ = false;
    // Everything matched the last shown frame, and no source changed after
    // it was drawn from: the picture would be the same.
    bool same = matching_ && shownValid_ && frameOps_.size() == shownOps_.size() &&
                GetContentVersion() == shownVersion_;
    for (std::size_t i = 0; same && i < held_.size(); ++i)
        same = held_[i].source == nullptr || held_[i].source->GetContentVersion() == held_[i].op.sourceVersion;
    if (same) {
        held_.clear();
        matching_ = false;
        ++skippedFrames_;
        lastLeftOut_ = true;
        return;
    }
    Present();
    ++shownFrames_;
    shownOps_.swap(frameOps_);
    shownValid_ = selfContained_ && !presentFailed_;
    shownVersion_ = GetContentVersion();
}

void CGdiRenderer::Clear() {
    Op op;
    op.kind = OP_CLEAR;
    Draw(op, nullptr);
}

std::uint8_t* CGdiRenderer::GetRow(int y) {
    if (matching_) DrawHeld();
    if (!running_) selfContained_ = false;
    return CSurface::GetRow(y);
}

const std::uint8_t* CGdiRenderer::GetRow(int y) const {
    if (matching_) DrawHeld();
    return CSurface::GetRow(y);
}

void CGdiRenderer::CopyInto(ISurface& target, const std::shared_ptr<ISurface>& source, const ClippedCopy& clip,
                            bool clearFirst) {
    if (!source) return;
    if (&target != this) {
        if (clearFirst) {
            target.Lock();
            target.Clear();
            target.Unlock();
        }
        CopyRows(target, *source, clip);
        return;
    }
    Op op;
    op.kind = clearFirst ? OP_CLEAR_COPY : OP_COPY;
    op.source = source.get();
    op.sourceVersion = source->GetContentVersion();
    op.clip = clip;
    Draw(op, source);
}

void CGdiRenderer::BlendInto(ISurface& target, const std::shared_ptr<ISurface>& source, const ClippedCopy& clip,
                             int blendMode, PIXEL_BITS sourceKind, int opacity, std::uint32_t colorKey) {
    if (!source) return;
    if (&target != this) {
        BlendByMode(target, *source, clip, blendMode, sourceKind, opacity, colorKey);
        return;
    }
    // Values outside what the blends take are drawn at once, and the frame
    // is not compared with the next one.
    if (blendMode < 0 || blendMode > 255 || opacity < 0 || opacity > 255) {
        DrawHeld();
        selfContained_ = false;
        BlendByMode(target, *source, clip, blendMode, sourceKind, opacity, colorKey);
        return;
    }
    Op op;
    op.kind = OP_BLEND;
    op.sourceKind = static_cast<std::uint8_t>(sourceKind);
    op.blendMode = static_cast<std::uint8_t>(blendMode);
    op.opacity = static_cast<std::uint8_t>(opacity);
    op.colorKey = colorKey;
    op.source = source.get();
    op.sourceVersion = source->GetContentVersion();
    op.clip = clip;
    Draw(op, source);
}

void CGdiRenderer::Draw(const Op& op, const std::shared_ptr<ISurface>& source) {
    if (!inFrame_ || !pixels_) {
        DrawHeld();
        Run(op, source.get());
        return;
    }
    NoteCoverage(op, source.get());
    const std::size_t index = frameOps_.size();
    frameOps_.push_back(op);
    const bool known = op.kind == OP_CLEAR || op.sourceVersion != 0;
    if (matching_ && known && index < shownOps_.size() && op == shownOps_[index]) {
        held_.push_back(HeldOp{op, source});
        return;
    }
    DrawHeld();
    Run(op, source.get());
}

void CGdiRenderer::Run(const Op& op, ISurface* source) {
    const bool wasRunning = running_;
    running_ = true;
    switch (op.kind) {
    case OP_CLEAR: CSurface::Clear(); break;
    case OP_CLEAR_COPY:
        CSurface::Clear();
        if (source) CopyRows(*this, *source, op.clip);
        break;
    case OP_COPY:
        if (source) CopyRows(*this, *source, op.clip);
        break;
    case OP_BLEND:
        if (source)
            BlendByMode(*this, *source, op.clip, op.blendMode, static_cast<PIXEL_BITS>(op.sourceKind), op.opacity,
                        op.colorKey);
        break;
    }
    running_ = wasRunning;
}

void CGdiRenderer::DrawHeld() const {
    matching_ = false;
    if (held_.empty()) return;
    std::vector<HeldOp> held;
    held.swap(held_);
    // Held back only while drawing into the renderer itself, which is never
    // const.
    auto* self = const_cast<CGdiRenderer*>(this);
    for (const HeldOp& h : held) self->Run(h.op, h.source.get());
}

void CGdiRenderer::NoteCoverage(const Op& op, const ISurface* source) {
    const int x = op.clip.destX, y = op.clip.destY, w = op.clip.width, h = op.clip.height;
    if (op.kind == OP_CLEAR || op.kind == OP_CLEAR_COPY) {
        opaque_.emplace_back(0, 0, width_, height_);
        return;
    }
    if (!op.clip.valid || w <= 0 || h <= 0) return;
    // A copy sets every pixel of its block, whatever was there; so does a
    // full-opacity normal blend of an RGB source (it is a copy). Both only
    // when the block can be drawn at all.
    const bool copies = op.kind == OP_COPY || (op.blendMode == 0 && op.sourceKind == PIXEL_BITS_RGB &&
                                               op.opacity >= 255 && bits_ == PIXEL_BITS_RGB);
    const std::int64_t right = static_cast<std::int64_t>(x) + w, bottom = static_cast<std::int64_t>(y) + h;
    if (copies && source && source->GetPixelBits() != PIXEL_BITS_8 && source->GetRow(0) && op.clip.sourceX >= 0 &&
        op.clip.sourceY >= 0 && static_cast<std::int64_t>(op.clip.sourceX) + w <= source->GetWidth() &&
        static_cast<std::int64_t>(op.clip.sourceY) + h <= source->GetHeight() && x >= 0 && y >= 0 &&
        right <= width_ && bottom <= height_) {
        opaque_.emplace_back(x, y, w, h);
        return;
    }
    // Anything else mixes with what is under it: that must have been set in
    // this frame.
    for (const TRect<int>& r : opaque_)
        if (x >= r.GetLeft() && y >= r.GetTop() && right <= static_cast<std::int64_t>(r.GetLeft()) + r.GetWidth() &&
            bottom <= static_cast<std::int64_t>(r.GetTop()) + r.GetHeight())
            return;
    selfContained_ = false;
}

}  // namespace quenlow

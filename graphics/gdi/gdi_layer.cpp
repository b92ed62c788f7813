/*
 * Implements a transformable image layer that reacts to the pointer: OnUpdate hit-tests the
 * cursor, fires click, hover and drag handlers, and moves the layer while a drag lasts. OnDraw
 * then composes the layer and copies or blends it into the renderer's target. ComposeMasked maps
 * each work-surface pixel back through inverse_, which UpdateMatrix refreshes, and samples the
 * surface and an optional 8-bit mask or its transition form built by UpdateMaskTransition. The
 * flags moved_, clipped_, composedLinear_ and the dirty bits decide whether a frame redoes
 * nothing, only the destination, or the whole composition into a work surface that is reused where
 * it can be.
 */
#include "graphics/gdi/gdi_layer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "graphics/gdi/blend_kernels.h"
#include "graphics/gdi/gdi_renderer.h"
#include "graphics/gdi/pixel_ops.h"
#include "graphics/pointer_input.h"

namespace quenlow {

namespace {

bool ValidType(int type) { return type >= 0 && type < ILayer::kEventTypes; }

bool Is32(const ISurface& s) {
    return s.GetPixelBits() == ISurface::PIXEL_BITS_RGB || s.GetPixelBits() == ISurface::PIXEL_BITS_ARGB;
}

// 16.16 fixed point of a value, truncated; far values are held where they
// can still be stepped without overflow.
std::int64_t Fixed(float v) {
    // Far values are held at ±4e15, about 2^51.8. Stepping by such values across a row of up to
    // 32767 pixels stays far below 2^63.
    const double f = static_cast<double>(v) * 65536.0;
    if (!(f > -4.0e15)) return -4000000000000000LL;
    if (f > 4.0e15) return 4000000000000000LL;
    return static_cast<std::int64_t>(f);
}

int FloorToInt(float v) {
    const double f = std::floor(static_cast<double>(v));
    // The negated comparison also sends NaN to the low bound, so the cast to int never sees a
    // value out of range.
    if (!(f > -2.0e9)) return -2000000000;
    if (f > 2.0e9) return 2000000000;
    return static_cast<int>(f);
}

// The rectangle between whole-pixel corners, its size worked out in 64 bits
// and kept within int: extreme transforms put corners four billion apart.
TRect<int> SpanRect(int left, int top, int right, int bottom) {
    auto span = [](int first, int last) {
        const std::int64_t n = static_cast<std::int64_t>(last) - first + 1;
        // Example: left -2000000000 and right 2000000000 give 4000000001, which clamps to INT_MAX.
        // A right below left gives 0.
        return static_cast<int>(std::clamp<std::int64_t>(n, 0, std::numeric_limits<int>::max()));
    };
    return TRect<int>(left, top, span(left, right), span(top, bottom));
}

// The work surface of a composed layer. A turning or scaling layer needs a
// work surface of another size at nearly every frame; this one keeps its
// pixel memory while the new size fits in it and uses at least a quarter of
// it. Its pixels are undefined after a change of size, as after Create: the
// composition writes every one.
class CWorkSurface final : public CSurface {
public:
    // The base Create returns true on failure, and this override keeps that meaning. Capacity
    // drops to 0 on failure, so the next Reshape cannot reuse memory that is not there.
    bool Create(int width, int height, PIXEL_BITS bits, std::uint32_t flags) override {
        const bool failed = CSurface::Create(width, height, bits, flags);
        capacity_ = failed || !pixels_ ? 0 : GetByteSize();
        return failed;
    }

    // Gives the surface the size and kind; false where there is no memory.
    bool Reshape(int width, int height, PIXEL_BITS bits) {
        const bool known = bits == PIXEL_BITS_8 || bits == PIXEL_BITS_RGB || bits == PIXEL_BITS_ARGB;
        const std::int64_t bytes = static_cast<std::int64_t>(bits == PIXEL_BITS_8 ? 1 : 4) * width * height;
        // The memory is kept only while the new size uses at least a quarter of it. With a
        // capacity of 400x400x4 = 640000 bytes, 300x300 (360000 bytes) reuses it, but 100x100
        // (40000 bytes, 160000 when multiplied by four) is created anew.
        if (pixels_ && known && width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
            bytes <= capacity_ && bytes * 4 >= capacity_) {
            // Touch comes before the fields change. The surface then counts as changed even when
            // the size stays the same.
            Touch();
            width_ = width;
            height_ = height;
            bits_ = bits;
            return true;
        }
        // Create returns true on failure, so the result is negated to mean success.
        return !Create(width, height, bits, 0);
    }

private:
    std::int64_t capacity_ = 0;
};

}  // namespace

CLayer::CLayer(std::shared_ptr<IGraphicsRenderer> renderer) : renderer_(std::move(renderer)) {}

ILayer::Handler CLayer::GetHandler(EVENT_TYPE type) { return ValidType(type) ? handlers_[type] : Handler(); }

bool CLayer::IsHandlerEnabled(EVENT_TYPE type) { return ValidType(type) && enabled_[type]; }

void CLayer::SetSurface(std::shared_ptr<ISurface> surface) {
    surface_ = std::move(surface);
    // A mask is only accepted when its size matches the surface, and a cached work surface may
    // alias the old surface, so both are dropped. transitionVague_ = -2 never equals a vague_ that
    // UpdateMaskTransition acts on (it needs vague_ >= 0), so the transition table is rebuilt.
    mask_.reset();
    work_.reset();
    transitionVague_ = -2;
    dirty_ |= DIRTY_APPEARANCE;
    if (blendMode_ == 3) dirty_ |= DIRTY_COLOR_KEY;
}

void CLayer::SetMask(std::shared_ptr<ISurface> mask) {
    if (!mask) {
        mask_.reset();
        transitionVague_ = -2;
        dirty_ |= DIRTY_APPEARANCE;
        return;
    }
    // A mask that does not fit is silently refused and the previous mask stays. It must be 8-bit,
    // the same size as a 32-bit surface.
    if (!surface_ || !Is32(*surface_)) return;
    if (mask->GetPixelBits() != ISurface::PIXEL_BITS_8 || mask->GetWidth() != surface_->GetWidth() ||
        mask->GetHeight() != surface_->GetHeight())
        return;
    mask_ = std::move(mask);
    transitionVague_ = -2;
    dirty_ |= DIRTY_APPEARANCE;
}

void CLayer::SetColorKey(std::uint32_t key) {
    if (key == colorKey_) return;
    colorKey_ = key;
    dirty_ |= DIRTY_COLOR_KEY;
}

void CLayer::SetMaskTransition(int vague, int step) {
    if (vague == vague_ && step == step_) return;
    vague_ = vague;
    step_ = step;
    dirty_ |= DIRTY_APPEARANCE;
}

void CLayer::SetHandler(EVENT_TYPE type, Handler handler) {
    if (!ValidType(type)) return;
    // hovering_ is only refreshed in OnUpdate, past its early return. While no handler was set, it
    // may be stale. Taking the current hit state avoids a false rollout on the first frame.
    if (type == EVENT_ROLLOUT && visible_ && !draggable_) {
        bool any = false;
        for (const Handler& h : handlers_) any = any || static_cast<bool>(h);
        // A cursor already over the layer must not fire a rollout next frame.
        if (!any) hovering_ = HitTest();
    }
    handlers_[type] = std::move(handler);
}

void CLayer::SetHandlerEnabled(EVENT_TYPE type, bool enabled) {
    if (ValidType(type)) enabled_[type] = enabled;
}

void CLayer::SetVisible(bool visible) {
    // Same reason as in SetHandler: a layer made visible under the cursor starts out hovering.
    if (visible && !visible_ && handlers_[EVENT_ROLLOUT]) hovering_ = HitTest();
    CDisplayObject::SetVisible(visible);
}

bool CLayer::Active(EVENT_TYPE type) const { return handlers_[type] && enabled_[type]; }

void CLayer::Fire(EVENT_TYPE type) {
    // The handler is copied before the call. A handler that replaces or clears itself through
    // SetHandler then does not destroy the function that is running.
    Handler handler = handlers_[type];
    if (handler) handler();
}

void CLayer::BeginDrag() {
    if (!draggable_) return;
    if (Active(EVENT_DRAGIN)) {
        // The handler may drop the last other reference to this layer.
        std::shared_ptr<CLayer> self = weak_from_this().lock();
        // self keeps the layer alive until BeginDrag returns, even if the handler drops the last
        // outside reference.
        Fire(EVENT_DRAGIN);
    }
    IPointerInput* input = GetPointerInput();
    if (!input) return;
    // Without pointer input the drag does not start, and dragOrigin_ keeps its previous value. The
    // cursor and the layer position are saved so OnUpdate can move the layer by the cursor's
    // offset.
    dragOrigin_ = input->GetCursorPosition();
    dragStart_ = TPoint<float>(GetLeft(), GetTop());
}

float CLayer::GetWidth() const {
    if (!surface_) return 0;
    // A nonzero clip size wins over the surface size, per axis.
    return clip_.width != 0 ? clip_.width : static_cast<float>(surface_->GetWidth());
}

float CLayer::GetHeight() const {
    if (!surface_) return 0;
    return clip_.height != 0 ? clip_.height : static_cast<float>(surface_->GetHeight());
}

std::shared_ptr<IDisplayObject> CLayer::Clone(bool copy) {
    // With copy false the clone shares only the renderer and starts with default state.
    auto layer = std::make_shared<CLayer>(renderer_);
    if (copy) {
        layer->CopyFrom(*this);
        layer->CopyLayerFrom(*this);
    }
    return layer;
}

void CLayer::CopyLayerFrom(const CLayer& o) {
    renderer_ = o.renderer_;
    surface_ = o.surface_;
    mask_ = o.mask_;
    transitionMask_ = o.transitionMask_;
    colorKey_ = o.colorKey_;
    vague_ = o.vague_;
    step_ = o.step_;
    clickableThreshold_ = o.clickableThreshold_;
    draggable_ = o.draggable_;
    dragArea_ = o.dragArea_;
    handlers_ = o.handlers_;
    enabled_ = o.enabled_;
    hovering_ = o.hovering_;
    dragOrigin_ = o.dragOrigin_;
    dragStart_ = o.dragStart_;
    inverse_ = o.inverse_;
    invertible_ = o.invertible_;
    destination_ = o.destination_;
    // The work surface becomes shared, so its use_count exceeds 1. Neither layer's ComposeMasked
    // will write into it again; each makes its own the next time it recomposes.
    work_ = o.work_;
    moved_ = o.moved_;
    clipped_ = o.clipped_;
    for (int i = 0; i < 4; ++i) composedLinear_[i] = o.composedLinear_[i];
    // The copy shares the transition mask object; it recomputes it on use.
    transitionVague_ = -2;
}

void CLayer::UpdateMatrix() {
    CDisplayObject::UpdateMatrix();
    inverse_ = CMatrix2D::InverseOf(matrix_, &invertible_);
    // moved_ makes the next ComposeMasked recompute destination_, even when the appearance is
    // unchanged.
    moved_ = true;
}

bool CLayer::HitTest() {
    IPointerInput* input = GetPointerInput();
    if (!input || !surface_ || !invertible_) return false;
    const TPoint<int> pixel = input->GetCursorPixel();
    // The pixel centre of the cursor is mapped into layer space, and the test is made against the
    // clipped width and height.
    const TPoint<float> g = inverse_.Apply(static_cast<float>(pixel.x) + 0.5f, static_cast<float>(pixel.y) + 0.5f);
    if (!(g.x >= 0) || !(g.y >= 0) || g.x >= GetWidth() || g.y >= GetHeight()) return false;
    const float fx = clip_.left + g.x, fy = clip_.top + g.y;
    // Truncated toward zero: values in (-1, 0) land on pixel 0.
    if (!(fx > -1.0f) || !(fy > -1.0f) || fx >= static_cast<float>(surface_->GetWidth()) ||
        fy >= static_cast<float>(surface_->GetHeight()))
        return false;
    const int sx = static_cast<int>(fx), sy = static_cast<int>(fy);
    // A threshold of 0 accepts every pixel inside the rectangle without reading the surface.
    if (clickableThreshold_ == 0) return true;
    surface_->Lock();
    const std::uint32_t value = surface_->GetPixel(TPoint<int>(sx, sy));
    const bool hasPixels = std::as_const(*surface_).GetRow(0) != nullptr;
    surface_->Unlock();
    if (!hasPixels) return false;
    // The top byte of the pixel is taken as its alpha. Example: with threshold 128, a pixel
    // 0x80FFFFFF (alpha 128) is a hit and 0x7FFFFFFF is not.
    return static_cast<int>(value >> 24) >= clickableThreshold_;
}

void CLayer::OnUpdate(CMatrix2D& world, float alpha, std::uint32_t flags) {
    // Without drag or pointer handlers, nothing here is needed, and hovering_ is left as it is.
    if (!draggable_ && !Active(EVENT_CLICK) && !Active(EVENT_ROLLOVER) && !Active(EVENT_ROLLOUT)) return;
    // A handler may delete this layer from its tree or flip the pages: keep
    // it alive until the update is over.
    std::shared_ptr<CLayer> self = weak_from_this().lock();
    IPointerInput* input = GetPointerInput();
    const bool inside = HitTest();
    // Clicks fire only on layers that are not draggable; on draggable layers the press starts a
    // drag.
    if (Active(EVENT_CLICK) && inside && !draggable_ && input && input->IsDecide(1)) Fire(EVENT_CLICK);
    if (Active(EVENT_ROLLOVER) && inside && !hovering_) Fire(EVENT_ROLLOVER);
    if (Active(EVENT_ROLLOUT) && !inside && hovering_) Fire(EVENT_ROLLOUT);
    // Handlers may have changed the input object, so it is looked up again.
    input = GetPointerInput();
    // A dragOrigin_ of (-1, -1) marks "no drag in progress".
    if (draggable_ && (dragOrigin_.x != -1.0f || dragOrigin_.y != -1.0f) && input) {
        const TPoint<float> cursor = input->GetCursorPosition();
        float left = cursor.x - dragOrigin_.x + dragStart_.x;
        float top = cursor.y - dragOrigin_.y + dragStart_.y;
        // A dragArea_ of all zeros means the drag is unbounded.
        if (dragArea_.left != 0 || dragArea_.top != 0 || dragArea_.right != 0 || dragArea_.bottom != 0) {
            if (left < dragArea_.left) left = dragArea_.left;
            if (left > dragArea_.right) left = dragArea_.right;
            if (top < dragArea_.top) top = dragArea_.top;
            if (top > dragArea_.bottom) top = dragArea_.bottom;
        }
        const float dx = left - GetLeft(), dy = top - GetTop();
        // The world translation moves by the linear part applied to (dx, dy). The matrix used for
        // this frame then already shows the new position, without waiting for UpdateMatrix.
        world.c += world.a * dx + world.b * dy;
        world.f += world.d * dx + world.e * dy;
        SetLeft(left);
        SetTop(top);
        // Releasing button 1 ends the drag and fires DRAGOUT once; while it stays down, DRAG fires
        // every frame.
        if (!input->IsDown(1)) {
            if (Active(EVENT_DRAGOUT)) Fire(EVENT_DRAGOUT);
            dragOrigin_ = TPoint<float>(-1.0f, -1.0f);
        } else if (Active(EVENT_DRAG)) {
            Fire(EVENT_DRAG);
        }
    } else if (draggable_ && inside && input && input->IsDownEdge(1)) {
        BeginDrag();
    }
    hovering_ = inside;
}

void CLayer::UpdateMaskTransition() {
    if (!mask_ || vague_ < 0) return;
    if (!transitionMask_) transitionMask_ = renderer_->CreateSurface();
    if (!transitionMask_) return;
    const int w = mask_->GetWidth(), h = mask_->GetHeight();
    if (transitionMask_->GetWidth() != w || transitionMask_->GetHeight() != h ||
        transitionMask_->GetPixelBits() != ISurface::PIXEL_BITS_8) {
        transitionVague_ = -2;
        // Create returns true on failure, so a surface that cannot be made leaves no transition
        // mask to fill.
        if (transitionMask_->Create(w, h, ISurface::PIXEL_BITS_8, 0) &&
            transitionMask_->Create(w, h, ISurface::PIXEL_BITS_8, 0))
            return;
    }
    // The table depends only on vague_ and step_, so an unchanged pair keeps the pixels from the
    // last build.
    if (transitionVague_ == vague_ && transitionStep_ == step_) return;
    CSurfaceLock lockMask(mask_.get());
    CSurfaceLock lockTransition(transitionMask_.get());
    const ISurface& mask = *mask_;
    if (!mask.GetRow(0) || !transitionMask_->GetRow(0)) return;
    const int lo = step_ - vague_, hi = step_ + vague_;
    // With vague_ = 0, lo equals hi and the middle branch never runs, so the infinite factor is
    // never used.
    const float factor = 256.0f / static_cast<float>(2 * vague_);
    std::uint8_t table[256];
    for (int m = 0; m < 256; ++m) {
        int v = 0;
        if (m <= lo) v = 255;
        else if (m < hi) v = static_cast<int>(std::floor(static_cast<float>(hi - m) * factor));
        table[m] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
    }
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = mask.GetRow(y);
        std::uint8_t* out = transitionMask_->GetRow(y);
        for (int x = 0; x < w; ++x) out[x] = table[in[x]];
    }
    transitionVague_ = vague_;
    transitionStep_ = step_;
}

void CLayer::ComposeMasked(const CMatrix2D& matrix, std::uint32_t dirtyFlags, bool smooth) {
    if (!surface_ || !(scaleX_ > 0) || !(scaleY_ > 0) || !visible_) return;
    // A frame that neither moved nor changed appearance keeps both destination_ and the work
    // surface.
    if (!moved_ && !(dirtyFlags & DIRTY_APPEARANCE)) return;

    // The source rectangle: the clip, kept inside the surface.
    const int sw = surface_->GetWidth(), sh = surface_->GetHeight();
    const bool hasClip = clip_.width != 0 && clip_.height != 0;
    int srcLeft = 0, srcTop = 0, srcWidth = sw, srcHeight = sh;
    if (hasClip) {
        srcLeft = FloorToInt(clip_.left);
        srcTop = FloorToInt(clip_.top);
        srcWidth = FloorToInt(clip_.width);
        srcHeight = FloorToInt(clip_.height);
    }
    const float w = static_cast<float>(srcWidth), h = static_cast<float>(srcHeight);
    // The pixel centres of the source rectangle's four corners give the bounding box on the
    // target.
    const TPoint<float> corners[4] = {matrix.Apply(0.5f, 0.5f), matrix.Apply(w - 0.5f, 0.5f),
                                      matrix.Apply(0.5f, h - 0.5f), matrix.Apply(w - 0.5f, h - 0.5f)};
    float minX = corners[0].x, minY = corners[0].y, maxX = minX, maxY = minY;
    for (const TPoint<float>& c : corners) {
        minX = std::fmin(minX, c.x);
        minY = std::fmin(minY, c.y);
        maxX = std::fmax(maxX, c.x);
        maxY = std::fmax(maxY, c.y);
    }
    // Whole pixels below the corners (a layer partly off the left or top edge
    // keeps its place).
    int left = FloorToInt(minX), top = FloorToInt(minY), right = FloorToInt(maxX), bottom = FloorToInt(maxY);
    destination_ = SpanRect(left, top, right, bottom);
    moved_ = false;

    const bool sameLinear = composedLinear_[0] == matrix.a && composedLinear_[1] == matrix.b &&
                            composedLinear_[2] == matrix.d && composedLinear_[3] == matrix.e;
    // Only the translation changed: the last work surface is still right, and only destination_
    // moves. clipped_ forces a full recomposition once part of the layer was cut off.
    if (!clipped_ && !(dirtyFlags & DIRTY_APPEARANCE) && work_ && sameLinear) return;  // a pure move
    clipped_ = false;
    composedLinear_[0] = matrix.a;
    composedLinear_[1] = matrix.b;
    composedLinear_[2] = matrix.d;
    composedLinear_[3] = matrix.e;

    const bool identity = matrix.a == 1 && matrix.b == 0 && matrix.d == 0 && matrix.e == 1;
    const bool sampleSmooth = !identity && smooth;
    // Untransformed, unclipped and unmasked, the layer's own surface is drawn directly with no
    // copy.
    if (identity && !hasClip && !mask_) {
        work_ = surface_;
        return;
    }
    if (!invertible_) {
        work_.reset();
        // clipped_ keeps the next call from taking the pure-move shortcut.
        clipped_ = true;
        return;
    }
    ISurface* target = renderer_->GetRenderTarget();
    const int tw = target ? target->GetWidth() : 0, th = target ? target->GetHeight() : 0;
    // The box lies wholly off the target. work_ is kept, and destination_ lies outside the target,
    // so OnDraw draws nothing.
    if (right < 0 || bottom < 0 || left > tw - 1 || top > th - 1) {
        clipped_ = true;
        return;
    }
    // The box is cut to the target. minX and minY move to the first visible position, so the
    // sampling start below begins there.
    if (minX < 0) minX = 0;
    if (minY < 0) minY = 0;
    if (left < 0) left = 0, clipped_ = true;
    if (top < 0) top = 0, clipped_ = true;
    if (right > tw - 1) right = tw - 1, clipped_ = true;
    if (bottom > th - 1) bottom = th - 1, clipped_ = true;
    destination_ = TRect<int>(left, top, right - left + 1, bottom - top + 1);

    // The last work surface is written again when nobody else holds it and
    // it has the size; otherwise a new one is made.
    const int workWidth = right - left + 1, workHeight = bottom - top + 1;
    std::shared_ptr<ISurface> work;
    // Only a work surface of this type, not the layer's own surface, and held by nobody else, may
    // be resized and rewritten.
    auto* reusable = work_ && work_ != surface_ && work_.use_count() == 1 ? dynamic_cast<CWorkSurface*>(work_.get())
                                                                           : nullptr;
    if (reusable && reusable->Reshape(workWidth, workHeight, surface_->GetPixelBits()) &&
        std::as_const(*work_).GetRow(0)) {
        work = work_;
    } else {
        work = std::make_shared<CWorkSurface>();
        // Create returns true on failure; the layer is then left with no work surface and draws
        // nothing.
        if (work->Create(workWidth, workHeight, surface_->GetPixelBits(), 0)) {
            work_.reset();
            return;
        }
    }
    work_ = work;

    TPoint<float> start = inverse_.Apply(minX, minY);
    if (hasClip) {
        start.x += clip_.left;
        start.y += clip_.top;
    }
    // The transition mask is used when vague_ >= 0, and the raw mask otherwise. Either one is
    // dropped when mask_ has been cleared.
    ISurface* mask = vague_ >= 0 ? transitionMask_.get() : mask_.get();
    if (mask && !mask_) mask = nullptr;
    CSurfaceLock lockSource(surface_.get());
    CSurfaceLock lockMask(mask);
    // The layer's surface and mask are only read.
    const ISurface& source = *surface_;
    const ISurface* maskPixels = mask;
    if (!source.GetRow(0)) {
        work->Clear();
        return;
    }
    // A mask without pixels or of another size than the surface is ignored, and the layer composes
    // unmasked.
    if (mask && (!maskPixels->GetRow(0) || mask->GetWidth() != sw || mask->GetHeight() != sh)) mask = nullptr;

    gdi::ComposeRow row;
    row.count = work->GetWidth();
    row.source = source.GetRow(0);
    row.sourcePitch = surface_->GetPitch();
    row.mask = mask ? maskPixels->GetRow(0) : nullptr;
    row.maskPitch = mask ? mask->GetPitch() : 0;
    // The rectangle sampled, kept inside the surface.
    row.left = srcLeft < 0 ? 0 : srcLeft;
    row.top = srcTop < 0 ? 0 : srcTop;
    // The clip's far edge is computed in 64 bits, since srcLeft + srcWidth can pass INT_MAX.
    const std::int64_t r = static_cast<std::int64_t>(srcLeft) + srcWidth - 1;
    const std::int64_t b = static_cast<std::int64_t>(srcTop) + srcHeight - 1;
    row.right = static_cast<int>(r < sw - 1 ? r : sw - 1);
    row.bottom = static_cast<int>(b < sh - 1 ? b : sh - 1);
    // Along a row the source moves by (inverse a, inverse d) per target pixel, and from row to row
    // by (inverse b, inverse e). Example: scale 2 gives an inverse a of 0.5, and stepX = 32768.
    row.stepX = Fixed(inverse_.a);
    row.stepY = Fixed(inverse_.d);
    const std::int64_t rowStepX = Fixed(inverse_.b), rowStepY = Fixed(inverse_.e);
    std::int64_t x = Fixed(start.x), y = Fixed(start.y);

    gdi::ComposeKernel kernel;
    if (surface_->GetBytesPerPixel() == 4) {
        // The kernel getters give an empty kernel where the CPU lacks the instruction set. Smooth
        // sampling falls from AVX-512 to AVX2 to SSE2 and then to scalar; nearest sampling tries
        // only SSE2.
        gdi::ComposeKernel fast = sampleSmooth ? gdi::ComposeSmooth32Avx512() : gdi::ComposeNearest32Sse2();
        if (!fast && sampleSmooth) fast = gdi::ComposeSmooth32Avx2();
        if (!fast && sampleSmooth) fast = gdi::ComposeSmooth32Sse2();
        kernel = fast ? fast : (sampleSmooth ? gdi::ComposeSmooth32Scalar : gdi::ComposeNearest32Scalar);
    } else {
        kernel = sampleSmooth ? gdi::ComposeSmooth8 : gdi::ComposeNearest8;
        // The 8-bit kernels are given no mask.
        row.mask = nullptr;
    }
    // The rows are written through one writable pointer (one content change).
    std::uint8_t* const rows = work->GetRow(0);
    const std::int64_t pitch = work->GetPitch();
    for (int j = 0; j < work->GetHeight(); ++j, x += rowStepX, y += rowStepY) {
        row.out = rows + j * pitch;
        row.x = x;
        row.y = y;
        kernel(row);
    }
}

void CLayer::OnDraw(CMatrix2D& world, float alpha, std::uint32_t flags) {
    if (!surface_) return;
    UpdateMaskTransition();
    ComposeMasked(world, flags, true);
    // The software blends read the colour key on every draw; there is no
    // cache to rebuild.
    dirty_ &= ~DIRTY_COLOR_KEY;
    if (!work_) return;
    ISurface* target = renderer_->GetRenderTarget();
    if (!target) return;
    const TRect<int> bounds(0, 0, target->GetWidth(), target->GetHeight());
    const ClippedCopy clip = ClipCopyRects(destination_, bounds, nullptr, nullptr);
    if (!clip.valid || clip.width <= 0 || clip.height <= 0) return;
    // The software renderer takes the drawing itself, so that it can leave
    // out a frame that is the same as the last one.
    auto* software = dynamic_cast<CGdiRenderer*>(renderer_.get());
    // With a clear pending, the layer is copied, not blended. The parts of the target it does not
    // cover are cleared first, and the pending flag is reset.
    if (renderer_->IsClearPending()) {
        const bool covers = destination_.GetLeft() <= 0 && destination_.GetTop() <= 0 &&
                            destination_.GetRight() >= bounds.GetRight() && destination_.GetBottom() >= bounds.GetBottom();
        if (software) {
            software->CopyInto(*target, work_, clip, !covers);
        } else {
            if (!covers) {
                target->Lock();
                target->Clear();
                target->Unlock();
            }
            CopyRows(*target, *work_, clip);
        }
        renderer_->SetClearPending(false);
        return;
    }
    // Alpha is rounded to 0..255. Example: 0.5 gives floor(128.0) = 128, and 1.2 clamps to 255.
    const double scaled = std::floor(static_cast<double>(alpha) * 255.0 + 0.5);
    const int opacity = scaled >= 255 ? 255 : (scaled <= 0 ? 0 : static_cast<int>(scaled));
    // With a mask set, the work surface is blended as ARGB, whatever the source's own kind.
    const ISurface::PIXEL_BITS kind = mask_ ? ISurface::PIXEL_BITS_ARGB : surface_->GetPixelBits();
    if (software)
        software->BlendInto(*target, work_, clip, blendMode_, kind, opacity, colorKey_);
    else
        BlendByMode(*target, *work_, clip, blendMode_, kind, opacity, colorKey_);
}

}  // namespace quenlow

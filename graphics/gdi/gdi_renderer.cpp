#include "graphics/gdi/gdi_renderer.h"

#include "foundation/log.h"
#include "graphics/gdi/gdi_layer.h"
#include "graphics/gdi/pixel_ops.h"

namespace quenlow {

CGdiRenderer::~CGdiRenderer() { Release(); }

void CGdiRenderer::Release() {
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
    if (!presenter_ || !pixels_) return;
    presenter_->Present(pixels_.get(), GetPitch(), width_, height_);
}

bool CGdiRenderer::PresentRect(const TRect<int>& destinationLimit, const TRect<int>& sourceLimit) {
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

}  // namespace quenlow

/*
 * Builds the stage: it picks a GPU or software renderer, a surface cache over the image loaders,
 * and a root engine layer, then each frame updates and draws that tree with everything that sits
 * above it. LayoutScreen fits the stage into the window by scaling and centring it, with bars (or
 * a cut when side-cut is set), and hands the same scale and offset to the input. A transition
 * draws the fore page and then the back page, rendered into its own stage-sized surface and
 * redrawn only when something on it changed. Message layers are kept by name, either inside the
 * tree or drawn on their own. The snapshot reads back the window and keeps the bar offsets of that
 * moment so the bars can later be cropped away.
 */
#include "stage/stage.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "foundation/dynamic_variables.h"
#include "foundation/frame_wake.h"
#include "graphics/gdi/gdi_renderer.h"
#include "graphics/gdi/pixel_ops.h"
#include "graphics/gpu/gpu_renderer.h"
#include "graphics/jpg.h"
#include "graphics/png.h"
#include "graphics/psd_loader.h"
#include "graphics/tween_registry.h"
#include "shell/input_base.h"
#include "text/linkable_text_layer.h"
#include "text/message_fonts.h"

namespace quenlow {

namespace {

// Floors the value and clamps it to ±2e9 so the cast cannot overflow, e.g. -0.5 gives -1. A NaN
// fails the first test and gives the low bound.
int FloorToInt(float v) {
    const double f = std::floor(static_cast<double>(v));
    if (!(f > -2.0e9)) return -2000000000;
    if (f > 2.0e9) return 2000000000;
    return static_cast<int>(f);
}

// An 8-bit picture as grey 32-bit RGB, so that it can be tiled into the bars.
std::shared_ptr<CSurface> GreyToRgb(CSurface& grey) {
    auto rgb = std::make_shared<CSurface>();
    // Create reports failure with a non-zero result, so a failed allocation returns null; the
    // caller then ends up with no side picture.
    if (rgb->Create(grey.GetWidth(), grey.GetHeight(), ISurface::PIXEL_BITS_RGB, 0)) return nullptr;
    for (int y = 0; y < grey.GetHeight(); ++y) {
        const std::uint8_t* in = std::as_const(grey).GetRow(y);
        std::uint8_t* out = rgb->GetRow(y);
        // Each grey byte goes into the first three channels, and the fourth is set to 255.
        for (int x = 0; x < grey.GetWidth(); ++x, out += 4) out[0] = out[1] = out[2] = in[x], out[3] = 255;
    }
    return rgb;
}

}  // namespace

// Only the GPU renderer factory is filled in. Without a video factory there is no movie, and
// without a message factory SelectMessageLayer builds the default linkable text layer.
CStageParts MakeProgramStageParts() {
    CStageParts parts;
    parts.makeGpuRenderer = []() -> std::shared_ptr<IGraphicsRenderer> { return std::make_shared<CGpuRenderer>(); };
    return parts;
}

// ---- construction --------------------------------------------------------------------

CStage::CStage(platform::WindowHandle window, CStageParts parts) : parts_(std::move(parts)), window_(window) {
    snapshot_ = std::make_shared<CSurface>();
    CDynamicVariables* settings = CDynamicVariables::GetInstance();

    // The renderer: the GPU one unless software rendering is asked for on the
    // command line or in the settings; the software one when there is none or
    // it cannot start.
    const bool forceSoftware = settings->GetStringMap("ApplicationArguments").count("fsr") != 0 ||
                               settings->GetBool("ini.ForceSoftwareRender");
    if (!forceSoftware && parts_.makeGpuRenderer) {
        renderer_ = parts_.makeGpuRenderer();
        // Initialize reports failure with a non-zero result; the renderer is then dropped so that
        // the software one below takes over.
        if (renderer_ && renderer_->Initialize(window_)) renderer_.reset();
    }
    if (!renderer_) {
        auto software = std::make_shared<CGdiRenderer>();
        // The software renderer's Initialize result is not checked; it becomes the renderer
        // whatever it returns.
        software->Initialize(window_);
        renderer_ = software;
        software_ = true;
    }

    // A size of 0 (or a negative one) takes the window's.
    width_ = settings->GetInt("ini.Width");
    height_ = settings->GetInt("ini.Height");
    sideCut_ = settings->GetBool("ini.SideCut");
    if (width_ <= 0) width_ = renderer_->GetWidth();
    if (height_ <= 0) height_ = renderer_->GetHeight();

    fileFactory_ = std::make_shared<CQuenlowPackFileFactory>();
    loaders_ = std::make_shared<CImageLoaders>(fileFactory_);
    loaders_->Add(std::make_shared<CPng>());
    loaders_->Add(std::make_shared<CJpg>());
    loaders_->Add(std::make_shared<CPsdLoader>());
    // The cache needs the renderer and the loaders, so both must exist before it does; the root
    // container shares the cache.
    cache_ = std::make_shared<CSurfaceManager>(renderer_, loaders_, settings->GetInt("ini.SurfaceCacheSize"));
    root_ = std::make_shared<CQuenlowLayer>(renderer_, cache_);

    transitionLayer_ = renderer_->CreateLayer();
    transitionMask_ = renderer_->CreateSurface();
    if (auto surface = renderer_->CreateSurface()) {
        // The transition surface has the stage's size, not the window's: DrawFrame renders the
        // back page into it with the identity matrix and then draws it through screen_.
        surface->Create(width_, height_, ISurface::PIXEL_BITS_RGB, ISurface::FLAG_RENDER_TARGET);
        if (transitionLayer_) transitionLayer_->SetSurface(surface);
    }

    side1_ = renderer_->CreateLayer();
    side2_ = renderer_->CreateLayer();
    sideSurface_ = renderer_->CreateSurface();
    const std::string sidePicture = settings->GetString("ini.SidePicture");
    if (!sidePicture.empty()) {
        sidePicture_ = std::make_shared<CSurface>();
        // LoadFile also reports failure with a non-zero result; on failure the bars stay plain.
        if (loaders_->LoadFile(sidePicture_, sidePicture))
            sidePicture_.reset();
        else if (sidePicture_->GetPixelBits() == ISurface::PIXEL_BITS_8)
            sidePicture_ = GreyToRgb(*sidePicture_);
    }
    // Layout needs the side layers, the side surface and the side picture made above. The video is
    // made after it, and the unnamed message layer is then created and becomes current.
    LayoutScreen();
    if (parts_.makeVideo) video_ = parts_.makeVideo(window_);
    SelectMessageLayer(std::string(), 0);
}

CStage::~CStage() {
    // The message layers' tweens are stopped first, then the avoid image's cache use is handed
    // back.
    StopMessageLayerTweens();
    ReleaseAvoidLayer();
}

void CStage::StopMessageLayerTweens() {
    for (const auto& [name, ids] : messageLayerTweens_) {
        // Only names still in the map are stopped. ResetLayers therefore calls this before
        // clearing the maps.
        if (!messageLayers_.count(name)) continue;
        for (std::int32_t id : ids) StopTween(id);
    }
}

void CStage::ReleaseAvoidLayer() {
    // The avoid screen's image was one use of the cache.
    if (avoidSurface_ && cache_) cache_->Release(avoidSurface_.get());
    avoidSurface_.reset();
    avoidLayer_.reset();
}

// ---- the engine's operations -------------------------------------------------------------

std::shared_ptr<CLayerSet> CStage::CreateContainerLayer() { return std::make_shared<CQuenlowLayer>(renderer_, cache_); }

// The root passes the flag down its own tree; UI layers and message layers outside the tree are
// not reached from here.
void CStage::SetDragSuspended(bool suspended) { root_->SetDragSuspended(suspended); }

bool CStage::IsLayerVideoPlaying(const std::string& name) {
    auto layer = std::dynamic_pointer_cast<CQuenlowLayer>(root_->FindChild(name));
    // False when no child has that name or the child is not an engine layer.
    return layer && layer->IsVideoPlaying();
}

IMessageText* CStage::GetCurrentMessageLayer() { return dynamic_cast<IMessageText*>(currentMessage_.get()); }

IMessageText* CStage::FindMessageLayer(const std::string& name) {
    auto it = messageLayers_.find(name);
    return it == messageLayers_.end() ? nullptr : dynamic_cast<IMessageText*>(it->second.layer.get());
}

void CStage::PlayVideo(const std::string& name, int volume) {
    if (video_) video_->Play(name, volume);
}

void CStage::StopVideo() {
    if (video_) video_->Stop();
}

void CStage::SetAvoidImage(const std::string& file) {
    // The previous image's use is handed back first, so repeated calls do not pile up uses; an
    // empty file name just removes the avoid screen.
    ReleaseAvoidLayer();
    if (file.empty()) return;
    avoidLayer_ = renderer_->CreateLayer();
    avoidSurface_ = cache_->Get(file);
    // If the layer cannot be made, the surface and its cache use are still held until the next
    // release.
    if (avoidLayer_) avoidLayer_->SetSurface(avoidSurface_);
}

namespace {

// Stops the tweens of every engine layer of a tree, on both pages (a reset
// must not let the old screen's tweens complete into the new one).
void StopTreeTweens(CLayerSet& set) {
    if (auto* layer = dynamic_cast<CQuenlowLayer*>(&set)) layer->StopTweens();
    // Both pages' children are gathered before recursing. A child that sits on both pages is
    // visited twice, which only stops its tweens again.
    std::vector<std::shared_ptr<CLayerSet>> children;
    for (const auto& entry : set.GetForeChildren()) children.push_back(entry.second);
    for (const auto& entry : set.GetBackChildren()) children.push_back(entry.second);
    for (const auto& child : children)
        if (child) StopTreeTweens(*child);
}

}  // namespace

void CStage::ResetLayers() {
    StopTreeTweens(*root_);
    // The old tree's tweens are stopped before it is replaced, because its layers may live on
    // elsewhere.
    root_ = std::make_shared<CQuenlowLayer>(renderer_, cache_);
    StopMessageLayerTweens();
    messageLayers_.clear();
    messageLayerTweens_.clear();
    currentMessage_.reset();
    // The backlog is made before the unnamed layer, so the unnamed layer ends up current. Neither
    // is placed in the tree (mode 0).
    SelectMessageLayer("backlog", 0);
    SelectMessageLayer(std::string(), 0);
    uiLayers_.clear();
}

std::shared_ptr<IDisplayObject> CStage::SelectMessageLayer(const std::string& name, int mode) {
    // Mode 0 only selects, creating the entry if it is missing. A positive mode puts the object
    // into the root under its name, wrapped in a single-page engine layer. A negative mode marks
    // it as drawn outside the tree.
    auto it = messageLayers_.find(name);
    if (it == messageLayers_.end()) {
        MessageEntry entry;
        if (parts_.makeMessageLayer) {
            entry.layer = parts_.makeMessageLayer(*this, name);
        } else {
            // A linkable text layer with its own font renderer.
            entry.layer = std::make_shared<CLinkableTextLayer>(
                MakeMessageFontRenderer(GetFileFactory(), GetImageLoaders(), GetRenderer()), GetRenderer());
        }
        it = messageLayers_.emplace(name, std::move(entry)).first;
    } else if (mode != 0 && it->second.inTree) {
        // The fore page keeps showing the old object until the next flip.
        root_->AddChild(name, nullptr);
        // The back page gets a full copy while the fore page keeps the old object. If cloning
        // fails, the old object stays in the entry.
        if (auto copy = it->second.layer->Clone(true)) it->second.layer = copy;
    }
    if (mode < 0) {
        it->second.inTree = false;
    } else if (mode > 0) {
        it->second.inTree = true;
        // Example: mode 1 on a new name creates the object, marks it as in the tree and adds a
        // wrapper to the root with no clone. Mode 1 again clones first, then adds a new wrapper
        // around the copy.
        root_->AddChild(name, std::make_shared<CQuenlowLayer>(true, renderer_, cache_, it->second.layer));
    }
    currentMessage_ = it->second.layer;
    return currentMessage_;
}

std::vector<std::string> CStage::MessageLayersInTree() {
    std::vector<std::string> names;
    for (const auto& [name, entry] : messageLayers_)
        if (entry.inTree) names.push_back(name);
    return names;
}

void CStage::CreateMessageLayer(const std::string& name) {
    // An existing name is left untouched.
    if (messageLayers_.count(name)) return;
    std::shared_ptr<IDisplayObject> current = currentMessage_;
    SelectMessageLayer(name, 0);
    // The previous current layer is restored, so creating a layer never changes which one scripts
    // write to.
    currentMessage_ = std::move(current);
}

void CStage::DeleteLayers(const std::string& name, DeletedLayers* deleted) {
    LayerPropertyMap layers;
    // The named layer and everything below it are listed before removal, so the caller can keep
    // the shared pointers. Those layers, and their recorded image uses, stay alive as long as the
    // caller holds them.
    root_->EnumerateAllProperties(name, layers);
    if (deleted)
        for (auto& entry : layers) deleted->emplace_back(entry.first, entry.second);
    root_->AddChild(name, nullptr);
}

void CStage::Flip() {
    // A rule transition leaves a mask on the transition layer; it is cleared here so a later plain
    // transition does not inherit it.
    if (transitionMode_ == TRANSITION_RULE && transitionLayer_) {
        transitionLayer_->SetMask(nullptr);
        transitionLayer_->SetMaskTransition(-1, 0);
    }
    transitionMode_ = TRANSITION_NONE;
    // A flip changes what the back page is, so the next transition must render it afresh.
    backPageDirty_ = true;
    root_->Flip();
}

void CStage::SetOverlay(const std::string& name, std::shared_ptr<ISurface> surface, int x, int y) {
    if (!surface) {
        // A null surface removes the overlay by name.
        overlays_.erase(name);
        return;
    }
    std::shared_ptr<ILayer>& layer = overlays_[name];
    if (!layer) layer = renderer_->CreateLayer();
    if (!layer) {
        // A layer that cannot be made is not kept. DrawFrame draws overlays without a null check,
        // so the map must never hold a null layer.
        overlays_.erase(name);
        return;
    }
    // Set again, so that repainted pixels are taken up.
    layer->SetSurface(std::move(surface));
    // Overlays are drawn with the identity matrix, so x and y are window pixels, not stage pixels.
    layer->SetLeft(static_cast<float>(x));
    layer->SetTop(static_cast<float>(y));
}

// ---- frames ---------------------------------------------------------------------------------

void CStage::UpdateLayers() {
    // The movie advances even while a transition stops everything else.
    if (video_) video_->Update();
    // No update work and no mouse events while a transition runs.
    if (transitionMode_ != TRANSITION_NONE) return;
    // The root and both maps are copied before iterating, so an update that replaces the root or
    // changes a map cannot disturb the loops or destroy an object while it runs.
    std::shared_ptr<CQuenlowLayer> root = root_;
    root->Update(screen_, 1.0f);
    const UiLayerMap ui = uiLayers_;
    for (const auto& entry : ui)
        if (entry.second) entry.second->Update(screen_, 1.0f);
    const MessageMap messages = messageLayers_;
    for (const auto& entry : messages)
        if (!entry.second.inTree && entry.second.layer) entry.second.layer->Update(screen_, 1.0f);
}

bool CStage::ForePageCoversStage() {
    // Decides whether the frame clear can be skipped. That is allowed only when the first non-null
    // fore child of the root is an image layer that is fully opaque, visible, normally blended,
    // unmasked, not in a mask transition, and covers the whole window area left between the bars.
    const CLayerSet::ChildMap& children = root_->GetForeChildren();
    std::shared_ptr<CLayerSet> first;
    for (const auto& entry : children)
        if (entry.second) {
            first = entry.second;
            break;
        }
    if (!first || first->GetKind() != CLayerSet::KIND_LAYER) return false;
    auto holder = std::dynamic_pointer_cast<CDisplayObject>(root_->GetForePage());
    auto page = std::dynamic_pointer_cast<CDisplayObject>(first->GetForePage());
    std::shared_ptr<ILayer> layer = first->GetForeLayer();
    if (!holder || !page || !layer) return false;
    if (!holder->GetVisible() || !(holder->GetAlpha() >= 1.0f) || !page->GetVisible() ||
        !(page->GetAlpha() >= 1.0f) || page->GetBlendMode() != 0 || layer->GetMask())
        return false;
    int vague = -1, step = 0;
    layer->GetMaskTransition(vague, step);
    if (vague >= 0) return false;
    std::shared_ptr<ISurface> surface = layer->GetSurface();
    if (!surface || surface->GetPixelBits() != ISurface::PIXEL_BITS_RGB) return false;
    // In software mode a surface with no readable row is not trusted to cover anything.
    if (software_) {
        surface->Lock();
        const bool pixels = std::as_const(*surface).GetRow(0) != nullptr;
        surface->Unlock();
        if (!pixels) return false;
    }
    // Where the image lands in the window (pixel centres, as it is composed),
    // against the part of the window that the bars leave.
    CMatrix2D m = screen_;
    holder->ApplyTransform(m);
    page->ApplyTransform(m);
    // Any rotation or skew, or a zero scale, makes an exact coverage test impossible.
    if (m.b != 0 || m.d != 0 || m.a == 0 || m.e == 0) return false;
    const float w = page->GetWidth(), h = page->GetHeight();
    if (!(w > 0) || !(h > 0)) return false;
    const TPoint<float> p0 = m.Apply(0.5f, 0.5f), p1 = m.Apply(w - 0.5f, h - 0.5f);
    const int left = FloorToInt(std::fmin(p0.x, p1.x)), right = FloorToInt(std::fmax(p0.x, p1.x));
    const int top = FloorToInt(std::fmin(p0.y, p1.y)), bottom = FloorToInt(std::fmax(p0.y, p1.y));
    int barX = 0, barY = 0;
    if (side1_ && side1_->GetVisible() && sideSurface_) {
        if (offsetX_ > 0) barX = sideSurface_->GetWidth();
        if (offsetY_ > 0) barY = sideSurface_->GetHeight();
    }
    const int windowWidth = renderer_->GetWidth(), windowHeight = renderer_->GetHeight();
    // Example: an 800x600 stage in a 1280x720 window has scale 1.2 and offsetX 160. Pixel centres
    // 0.5 and 799.5 map to 160.6 and 1119.4, floored to 160 and 1119. The bar width is 160, and
    // 1280-1-160 is 1119, so the image covers the window.
    return left <= barX && top <= barY && right >= windowWidth - 1 - barX && bottom >= windowHeight - 1 - barY;
}

bool CStage::DrawVideoFrame() {
    const std::uint8_t* pixels = nullptr;
    int pitch = 0, width = 0, height = 0;
    // Rows must hold at least four bytes per pixel, or the copy below would read past each source
    // row.
    if (!video_->GetFrame(pixels, pitch, width, height) || !pixels || width <= 0 || height <= 0 ||
        pitch < width * 4)
        return false;
    if (!videoSurface_) videoSurface_ = renderer_->CreateSurface();
    if (!videoLayer_) videoLayer_ = renderer_->CreateLayer();
    if (!videoSurface_ || !videoLayer_) return false;
    if (videoSurface_->GetWidth() != width || videoSurface_->GetHeight() != height) {
        // The layer lets go of the surface before the surface is recreated at the new frame size.
        videoLayer_->SetSurface(nullptr);
        if (videoSurface_->Create(width, height, ISurface::PIXEL_BITS_RGB, 0)) return false;
    }
    videoSurface_->Lock();
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = videoSurface_->GetRow(y);
        // A surface without a row stops the copy; the rest of the frame keeps older pixels.
        if (!row) break;
        std::memcpy(row, pixels + static_cast<std::size_t>(y) * pitch, static_cast<std::size_t>(width) * 4);
    }
    videoSurface_->Unlock();
    videoLayer_->SetSurface(videoSurface_);
    renderer_->BeginFrame();
    renderer_->Clear();
    // The movie is drawn in window coordinates over a cleared frame, with no letterbox and none of
    // the stage.
    videoLayer_->Draw(identity_, 1.0f);
    renderer_->EndFrame();
    return true;
}

void CStage::DrawFrame() {
    // A movie that owns the window: its picture, or no frame at all. Either
    // way the window no longer shows the stage's last frame.
    if (video_ && video_->HasGraph()) {
        // The result of DrawVideoFrame is ignored: with or without a picture, this frame draws
        // nothing of the stage.
        renderer_->InvalidateFrame();
        WakeEveryFrame();
        DrawVideoFrame();
        return;
    }
    // The movie's picture goes with the movie.
    if (videoSurface_) {
        videoLayer_.reset();
        videoSurface_.reset();
    }
    renderer_->BeginFrame();
    // The first two frames are always cleared; later ones unless the first
    // layer hides the whole stage (a faded or moving picture over nothing
    // must not leave its old pixels behind).
    if (clearCountdown_ > 0) {
        renderer_->Clear();
        --clearCountdown_;
    } else if (!ForePageCoversStage()) {
        renderer_->Clear();
    }
    std::shared_ptr<CQuenlowLayer> root = root_;
    if (transitionMode_ == TRANSITION_NONE || !transitionLayer_) {
        root->Draw(screen_, 1.0f);
    } else {
        if (!backPageDirty_) {
            std::shared_ptr<IDisplayObject> back = root->GetBackPage();
            // The back page is re-rendered only when its object or the root reports changes on the
            // back side, or after a flip or resize has set the flag.
            if ((back && back->GetDirtyFlags() != 0) || root->IsDirty(true)) backPageDirty_ = true;
        }
        root->Draw(screen_, 1.0f);
        std::shared_ptr<ISurface> surface = transitionLayer_->GetSurface();
        if (backPageDirty_ && surface) {
            // The back page at stage resolution, only when something on it
            // changed.
            backPageDirty_ = false;
            renderer_->SetRenderTarget(surface.get());
            // The renderer defers its clear until something draws. If the clear is still pending
            // after DrawBack, nothing drew, so the surface is cleared by hand.
            renderer_->SetClearPending(true);
            root->DrawBack(identity_, 1.0f);
            if (renderer_->IsClearPending()) {
                // Nothing drew: an empty back page must not show the last one.
                surface->Lock();
                surface->Clear();
                surface->Unlock();
                renderer_->SetClearPending(false);
            }
            renderer_->SetRenderTarget(nullptr);
            // The transition layer is marked dirty so the renderer takes up the new pixels.
            transitionLayer_->AddDirtyFlags(IDisplayObject::DIRTY_APPEARANCE);
        }
        if (transitionMode_ == TRANSITION_RULE) {
            if (transitionLayer_->GetMask() != transitionMask_) transitionLayer_->SetMask(transitionMask_);
            // The mask and its step are set every frame, since the step changes as the transition
            // runs.
            transitionLayer_->SetMaskTransition(transitionVague_, transitionStep_);
        }
        transitionLayer_->Draw(screen_, 1.0f);
    }
    // Draw order: the tree (or the transition), then UI layers, message layers outside the tree
    // and the avoid screen through screen_, and last the bars and overlays in window coordinates.
    for (const auto& entry : uiLayers_)
        if (entry.second) entry.second->Draw(screen_, 1.0f);
    for (const auto& entry : messageLayers_)
        if (!entry.second.inTree && entry.second.layer) entry.second.layer->Draw(screen_, 1.0f);
    if (avoidLayer_) avoidLayer_->Draw(screen_, 1.0f);
    if (side1_) side1_->Draw(identity_, 1.0f);
    if (side2_) side2_->Draw(identity_, 1.0f);
    for (const auto& entry : overlays_) entry.second->Draw(identity_, 1.0f);
    renderer_->EndFrame();
}

// ---- layout -----------------------------------------------------------------------------------

void CStage::LayoutScreen() {
    const int windowWidth = renderer_->GetWidth(), windowHeight = renderer_->GetHeight();
    // A minimised window (no client area) keeps the last layout.
    if (windowWidth <= 0 || windowHeight <= 0 || width_ <= 0 || height_ <= 0) return;
    const float W = static_cast<float>(windowWidth), H = static_cast<float>(windowHeight);
    const float w = static_cast<float>(width_), h = static_cast<float>(height_);
    const float sx = W / w, sy = H / h;
    screen_ = CMatrix2D();
    layoutScale_ = 1.0f;
    offsetX_ = offsetY_ = 0.0f;
    CInputBase* input = CInputBase::GetFirstInstance();
    auto showSides = [&](bool visible) {
        if (side1_) side1_->SetVisible(visible);
        if (side2_) side2_->SetVisible(visible);
    };

    // At exactly 1:1 scale the matrix stays identity and the bars are hidden.
    if (sx == 1.0f && sy == 1.0f) {
        showSides(false);
        if (input) {
            input->SetScale(1.0f);
            input->SetOffset(0.0f, 0.0f);
        }
        return;
    }
    // inputScale is always 1/s: h/H when s is sy, w/W when s is sx.
    float s = sy, inputScale = h / H;
    if (!sideCut_) {
        if (sx < sy) {
            s = sx;
            offsetY_ = (H - h * sx) * 0.5f;
            screen_ = screen_ * CMatrix2D(1, 0, 0, 0, 1, offsetY_);
            inputScale = w / W;
        } else if (sx > sy) {
            s = sy;
            // Example: 800x600 in 1280x720 gives sx 1.6 and sy 1.2. With s = 1.2 the stage is 960
            // wide, offsetX is (1280-960)/2 = 160, and screen_ translates by 160 and then scales
            // by 1.2.
            offsetX_ = (W - w * sy) * 0.5f;
            screen_ = screen_ * CMatrix2D(1, 0, offsetX_, 0, 1, 0);
        }
        screen_ = screen_ * CMatrix2D(s, 0, 0, 0, s, 0);
        layoutScale_ = s;
        // Both bars share one surface the size of one bar: full window width by the top offset, or
        // the left offset by full window height.
        if (sx != sy && sideSurface_) {
            const int barWidth = sx < sy ? windowWidth : FloorToInt(offsetX_ + 0.5f);
            const int barHeight = sx < sy ? FloorToInt(offsetY_ + 0.5f) : windowHeight;
            // The Create result is not checked.
            sideSurface_->Create(barWidth, barHeight, ISurface::PIXEL_BITS_RGB, 0);
            sideSurface_->Lock();
            sideSurface_->Fill(0xFF000000u);
            sideSurface_->Unlock();
            // The picture is tiled over the fill, which is why an 8-bit picture was turned into
            // RGB at load time.
            if (sidePicture_) TileBlit(*sideSurface_, *sidePicture_);
            for (const auto& side : {side1_, side2_}) {
                if (!side) continue;
                // Given again: the bars' pixels and size are new.
                side->SetSurface(sideSurface_);
                side->SetLeft(0);
                side->SetTop(0);
            }
            if (side2_) {
                if (sx < sy)
                    side2_->SetTop(static_cast<float>(windowHeight - sideSurface_->GetHeight()));
                else
                    side2_->SetLeft(static_cast<float>(windowWidth - sideSurface_->GetWidth()));
            }
            showSides(true);
        } else {
            showSides(false);
        }
    } else {
        // The window is filled and the stage's overflow cut off.
        if (sx > sy) {
            s = sx;
            // With side cut the larger scale is used and the offset goes negative. Example:
            // 800x600 in 1280x720 gives s 1.6, a stage 960 high, offsetY (720-960)/2 = -120, and
            // inputScale 800/1280 = 0.625.
            offsetY_ = (H - h * sx) * 0.5f;
            inputScale = w / W;
        } else {
            s = sy;
            if (sx < sy) offsetX_ = (W - w * sy) * 0.5f;
        }
        screen_ = CMatrix2D(1, 0, offsetX_, 0, 1, offsetY_) * CMatrix2D(s, 0, 0, 0, s, 0);
        layoutScale_ = s;
        showSides(false);
    }
    if (input) {
        input->SetScale(inputScale);
        // The input gets the same offsets as the screen matrix, so window clicks map back to stage
        // coordinates.
        input->SetOffset(offsetX_, offsetY_);
    }
}

void CStage::OnResize() {
    // A back buffer of the new client size.
    if (auto* gpu = dynamic_cast<CGpuRenderer*>(renderer_.get())) {
        // The GPU renderer keeps its resources and attaches the window again; the software
        // renderer is simply initialised again.
        gpu->AttachWindow(window_);
        // The render targets are new.
        if (transitionMode_ != TRANSITION_NONE) backPageDirty_ = true;
    } else {
        renderer_->Initialize(window_);
    }
    LayoutScreen();
    if (video_) video_->UpdateVideoRect();
}

// ---- snapshots ------------------------------------------------------------------------------------

void CStage::TakeSnapshot() {
    renderer_->ReadBack(snapshot_);
    // The offsets of the moment are kept, so SaveSnapshot crops the right bars even if the layout
    // changes later.
    snapshotOffsetX_ = offsetX_;
    snapshotOffsetY_ = offsetY_;
}

std::shared_ptr<CSurface> CStage::SaveSnapshot(int width, int height) {
    const int snapshotWidth = snapshot_->GetWidth(), snapshotHeight = snapshot_->GetHeight();
    // Null when no snapshot has been taken, the requested size is below 1, or the output cannot be
    // made.
    if (snapshotWidth <= 0 || snapshotHeight <= 0 || width < 1 || height < 1) return nullptr;
    auto out = std::make_shared<CSurface>();
    if (out->Create(width, height, ISurface::PIXEL_BITS_RGB, 0)) return nullptr;
    // The stage's area without the bars; a cut stage (negative offsets) is
    // read only where the snapshot has pixels.
    float left = snapshotOffsetX_, top = snapshotOffsetY_;
    float right = static_cast<float>(snapshotWidth) - snapshotOffsetX_;
    float bottom = static_cast<float>(snapshotHeight) - snapshotOffsetY_;
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    if (right > static_cast<float>(snapshotWidth)) right = static_cast<float>(snapshotWidth);
    if (bottom > static_cast<float>(snapshotHeight)) bottom = static_cast<float>(snapshotHeight);
    // Example: a 1280x720 snapshot with offsetX 160 reads x 160 to 1120, a width of 960, scaled to
    // the requested size. With offsetY -120, top clamps to 0 and bottom from 840 to 720.
    ScaleBlit(width, height, left, top, right - left, bottom - top, 0, 0, *snapshot_, *out);
    return out;
}

}  // namespace quenlow

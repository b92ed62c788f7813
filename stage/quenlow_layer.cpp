/*
 * Gives engine layers their own image bookkeeping, tween ownership, video and drag handling, pixel
 * filters and the parser for script layer properties. LoadImage records each image it takes from
 * the cache in a CSurfaceUses record, which a layer shares with its copied clones and which
 * releases the images to the cache when it dies. Edit first makes the layer's image private and
 * then filters its pixels in place through ApplyFilter. The image is copied while others use it;
 * otherwise it is removed from the cache. SetProperties applies SetLayerProperties, which turns
 * text parameters into display-object settings, to the page that PrepareBackPage returns.
 */
#include "stage/quenlow_layer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "foundation/frame_wake.h"
#include "foundation/numbers.h"
#include "foundation/strings.h"
#include "foundation/text_mode.h"
#include "graphics/gdi/pixel_ops.h"
#include "graphics/tween_registry.h"
#include "media/video_layer.h"
#include "script/variables.h"
#include "stage/animation_layer.h"

namespace quenlow {

// Error texts returned to the script. The layer texts come from Edit on an ordinary layer, the
// animation texts from a failing frame, and the last two from a blend. An empty return means
// success.
const char* const kLayerNoSurface = "このレイヤーにはサーフェイスがありません。";
const char* const kLayerNoPixels = "このレイヤーはピクセル操作できません。";
const char* const kAnimationNoSurface = "このアニメーションレイヤーにはサーフェイスが含まれていないフレームがあります。";
const char* const kAnimationNoPixels = "このアニメーションレイヤーにはピクセル操作できないフレームがあります。";
const char* const kImageNotFound = "指定されたファイルは見つからないか、非対応形式です。";
const char* const kImageEconomized =
    "この画像は別のレイヤーに economize=\"1\" で読み込まれているため、使用できません。";

namespace {

// atof in the C locale: leading blanks, a sign, a decimal or exponent form;
// anything else reads as 0.
double Atof(const std::string& text) {
    const char* p = text.c_str();
    const char* end = p + text.size();
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
    // from_chars accepts no leading '+' and no blanks, so both are stripped here first. Examples:
    // "  -12.5" gives -12.5, "12abc" gives 12, "abc" and "+-3" give 0.
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p < end && (*p == '+' || *p == '-')) return 0.0;
    double value = 0.0;
    const auto result = std::from_chars(p, end, value, std::chars_format::general);
    // Example: "1e400" gives HUGE_VAL, and "-1e400" gives minus infinity once the sign is applied;
    // "1e-400" gives 0, chosen by a minus right after the first e or E.
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone: atof gives infinity or 0.
        const char* e = p;
        while (e < end && *e != 'e' && *e != 'E') ++e;
        value = (e < end && e + 1 < end && e[1] == '-') ? 0.0 : HUGE_VAL;
    } else if (result.ec != std::errc()) {
        value = 0.0;
    }
    return negative ? -value : value;
}

float AtofFloat(const std::string& text) { return static_cast<float>(Atof(text)); }

// Only the exact text "0" is false; "00" or "false" read as true.
bool Flag(const std::string& text) { return text != "0"; }

std::uint32_t Hex(const std::string& text) { return ParseULong32(text.data(), text.data() + text.size(), 16); }

const std::string* Find(const LayerParameters& parameters, const char* key) {
    auto it = parameters.find(key);
    return it == parameters.end() ? nullptr : &it->second;
}

// A missing key yields a reference to one static string, which stays valid after the call.
const std::string& Text(const LayerParameters& parameters, const char* key) {
    static const std::string empty;
    const std::string* value = Find(parameters, key);
    return value ? *value : empty;
}

// Only the upper bound is clamped; callers pass sums of two bytes, 0 to 510.
std::uint8_t Saturate(int v) { return static_cast<std::uint8_t>(v > 255 ? 255 : v); }

}  // namespace

// ---- image uses ----------------------------------------------------------------

CSurfaceUses::~CSurfaceUses() {
    // Each recorded entry is released once, so a surface loaded twice is released twice.
    if (!cache_) return;
    for (const auto& surface : surfaces_) cache_->Release(surface.get());
}

void CSurfaceUses::Add(std::shared_ptr<ISurface> surface) {
    if (surface) surfaces_.push_back(std::move(surface));
}

// Removes one matching entry, not all of them, and reports false when the record holds none.
bool CSurfaceUses::Release(ISurface* surface) {
    auto it = std::find_if(surfaces_.begin(), surfaces_.end(), [&](const auto& s) { return s.get() == surface; });
    if (it == surfaces_.end()) return false;
    std::shared_ptr<ISurface> kept = *it;  // alive while the cache lets go
    surfaces_.erase(it);
    if (cache_) cache_->Release(kept.get());
    return true;
}

// Counts duplicates too: the number of loads of this surface still recorded.
int CSurfaceUses::Count(ISurface* surface) const {
    return static_cast<int>(
        std::count_if(surfaces_.begin(), surfaces_.end(), [&](const auto& s) { return s.get() == surface; }));
}

// ---- construction ------------------------------------------------------------------

CQuenlowLayer::CQuenlowLayer(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<CSurfaceManager> cache)
    : CLayerSet(std::move(renderer)), cache_(std::move(cache)), uses_(std::make_shared<CSurfaceUses>(cache_)) {}

CQuenlowLayer::CQuenlowLayer(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<CSurfaceManager> cache,
                             std::shared_ptr<IDisplayObject> object)
    : CLayerSet(std::move(renderer), std::move(object)),
      cache_(std::move(cache)),
      uses_(std::make_shared<CSurfaceUses>(cache_)) {}

CQuenlowLayer::CQuenlowLayer(bool singlePage, std::shared_ptr<IGraphicsRenderer> renderer,
                             std::shared_ptr<CSurfaceManager> cache, std::shared_ptr<IDisplayObject> object)
    : CLayerSet(std::move(renderer), std::move(object)),
      cache_(std::move(cache)),
      singlePage_(singlePage),
      uses_(std::make_shared<CSurfaceUses>(cache_)) {}

CQuenlowLayer::CQuenlowLayer(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<CSurfaceManager> cache,
                             std::shared_ptr<ILayer> layer, std::shared_ptr<IVideoLayer> video)
    : CLayerSet(std::move(renderer), std::move(layer)),
      cache_(std::move(cache)),
      video_(std::move(video)),
      uses_(std::make_shared<CSurfaceUses>(cache_)) {}

CQuenlowLayer::~CQuenlowLayer() {
    // The set is moved out and cleared before any StopTween call, so changes to tweenIds_ during a
    // stop cannot disturb this loop. Ids marked as outliving the layer keep running.
    const std::set<std::int32_t> ids = std::move(tweenIds_);
    tweenIds_.clear();
    for (std::int32_t id : ids)
        if (!outlivingTweenIds_.count(id)) StopTween(id);
}

std::shared_ptr<IDisplayObject> CQuenlowLayer::Clone(bool copy) {
    // The new layer shares renderer and cache. With copy it also shares the uses_ record, so its
    // images go back to the cache only when the last layer holding the record is gone.
    auto layer = std::make_shared<CQuenlowLayer>(renderer_, cache_);
    if (copy) {
        layer->CopySetFrom(*this);
        layer->CopyEngineLayerFrom(*this);
    }
    return layer;
}

void CQuenlowLayer::CopyEngineLayerFrom(const CQuenlowLayer& o) {
    shownAlpha_ = o.shownAlpha_;
    cache_ = o.cache_;
    video_ = o.video_;
    singlePage_ = o.singlePage_;
    // Tween ids are copied too, so the clone's destructor or StopTweens stops the same tweens.
    tweenIds_ = o.tweenIds_;
    outlivingTweenIds_ = o.outlivingTweenIds_;
    dragSuspended_[0] = o.dragSuspended_[0];
    dragSuspended_[1] = o.dragSuspended_[1];
    uses_ = o.uses_;
}

std::shared_ptr<ISurface> CQuenlowLayer::LoadImage(const std::string& name) {
    if (!cache_) return nullptr;
    // Each successful load adds one entry to uses_, matched by a cache release when that entry or
    // the whole record goes. A missing cache or image gives null and no entry.
    std::shared_ptr<ISurface> surface = cache_->Get(name);
    if (surface) uses_->Add(surface);
    return surface;
}

void CQuenlowLayer::AdoptImageUse(std::shared_ptr<ISurface> surface) { uses_->Add(std::move(surface)); }

// ---- overrides -------------------------------------------------------------------------

void CQuenlowLayer::Draw(const CMatrix2D& parent, float parentAlpha) {
    // A video changes its picture without any property change, so the layer marks itself changed
    // and keeps the main loop waking every frame while a video is attached.
    if (video_) {
        video_->Update();
        AddDirtyFlags(DIRTY_APPEARANCE);
        WakeEveryFrame();
    }
    CLayerSet::Draw(parent, parentAlpha);
}

void CQuenlowLayer::DrawBack(const CMatrix2D& matrix, float alpha) {
    if (video_) {
        video_->Update();
        AddDirtyFlags(DIRTY_APPEARANCE);
        WakeEveryFrame();
    }
    CLayerSet::DrawBack(matrix, alpha);
}

std::shared_ptr<IDisplayObject> CQuenlowLayer::PrepareBackPage() {
    // A single-page layer has no separate back page, so back-page edits land on the page being
    // shown.
    if (singlePage_) return pages_[forePage_];
    return CLayerSet::PrepareBackPage();
}

bool CQuenlowLayer::IsDirty(bool back) {
    // With a video attached the layer reports itself dirty for either page.
    if (video_) return true;
    return CLayerSet::IsDirty(back);
}

void CQuenlowLayer::SetHandlerEnabled(EVENT_TYPE type, bool enabled) {
    // A plain layer sets its own handler. A container passes the setting to each engine-layer
    // child in its fore and back child maps. Other kinds ignore it.
    if (kind_ == KIND_LAYER) {
        CLayerSet::SetHandlerEnabled(type, enabled);
        return;
    }
    if (kind_ != KIND_CONTAINER) return;
    auto visit = [&](const ChildMap& map) {
        // The children are copied out first so that a child's call cannot invalidate this
        // iteration.
        std::vector<std::shared_ptr<CLayerSet>> children;
        for (const auto& entry : map) children.push_back(entry.second);
        for (const auto& child : children)
            if (auto layer = std::dynamic_pointer_cast<CQuenlowLayer>(child)) layer->SetHandlerEnabled(type, enabled);
    };
    visit(children_[foreChildren_]);
    // When both indexes name the same map, it is visited only once.
    if (backChildren_ != foreChildren_) visit(children_[backChildren_]);
}

// ---- own operations ----------------------------------------------------------------------

void CQuenlowLayer::EnumerateProperties(const std::string& name, LayerPropertyMap& out, const std::string& prefix) {
    // Example: a container child "menu" holding "ok" gives the keys "menu" and "menu.ok". With a
    // name, only that child and its subtree are listed; otherwise the back-page children are
    // listed.
    if (!name.empty()) {
        auto found = std::dynamic_pointer_cast<CQuenlowLayer>(FindChild(name));
        if (!found) return;
        out[name] = found;
        if (found->GetKind() == KIND_CONTAINER) found->EnumerateProperties(std::string(), out, name + ".");
        return;
    }
    for (const auto& entry : children_[backChildren_]) {
        auto child = std::dynamic_pointer_cast<CQuenlowLayer>(entry.second);
        if (!child) continue;
        out[prefix + entry.first] = child;
        if (child->GetKind() == KIND_CONTAINER) child->EnumerateProperties(std::string(), out, prefix + entry.first + ".");
    }
}

void CQuenlowLayer::EnumerateAllProperties(const std::string& name, LayerPropertyMap& out) {
    EnumerateProperties(name, out, std::string());
}

void CQuenlowLayer::SetProperties(const LayerParameters& parameters) {
    if (auto page = PrepareBackPage()) SetLayerProperties(*page, parameters);
}

void CQuenlowLayer::AddTween(std::int32_t id) { tweenIds_.insert(id); }

void CQuenlowLayer::AddTweenOutlivingLayer(std::int32_t id) {
    tweenIds_.insert(id);
    outlivingTweenIds_.insert(id);
}

void CQuenlowLayer::StopTweens() {
    const std::set<std::int32_t> ids = std::move(tweenIds_);
    tweenIds_.clear();
    outlivingTweenIds_.clear();
    for (std::int32_t id : ids) StopTween(id);
}

void CQuenlowLayer::FinishTweens() {
    // Completions may delete this layer from the tree or add tweens to it.
    std::shared_ptr<CLayerSet> self = weak_from_this().lock();
    const std::set<std::int32_t> ids = std::move(tweenIds_);
    tweenIds_.clear();
    outlivingTweenIds_.clear();
    for (std::int32_t id : ids) FinishTween(id);
}

bool CQuenlowLayer::IsVideoPlaying() { return video_ && video_->IsPlaying(); }

void CQuenlowLayer::SetDragSuspended(bool suspend) {
    if (kind_ == KIND_CONTAINER) {
        std::vector<std::shared_ptr<CLayerSet>> children;
        for (const auto& entry : children_[backChildren_]) children.push_back(entry.second);
        for (const auto& child : children)
            if (auto layer = std::dynamic_pointer_cast<CQuenlowLayer>(child)) layer->SetDragSuspended(suspend);
        return;
    }
    if (kind_ != KIND_LAYER) return;
    if (suspend) {
        // Only pages that were draggable are marked, so resuming makes exactly those draggable
        // again.
        for (int page : {forePage_, backPage_}) {
            const auto& layer = layers_[page];
            if (layer && layer->GetDraggable()) {
                dragSuspended_[page] = true;
                layer->SetDraggable(false);
            }
        }
    } else {
        for (int page = 0; page < 2; ++page) {
            if (!dragSuspended_[page]) continue;
            dragSuspended_[page] = false;
            if (layers_[page]) layers_[page]->SetDraggable(true);
        }
    }
}

std::string CQuenlowLayer::ApplyFilter(std::shared_ptr<ISurface> surface, const LayerParameters& parameters) {
    const std::string& mode = Text(parameters, "mode");
    const bool known = mode == "negative" || mode == "gray" || mode == "sepia" || mode == "add" ||
                       mode == "multiply" || mode == "blend";
    // An unknown or missing mode does nothing and reports no error, even when there is no surface.
    if (!known) return std::string();
    if (!surface) return kLayerNoSurface;
    {
        // Only 32-bit pixels can be filtered: an 8-bit image (a grey PNG)
        // has a quarter of the bytes per row.
        CSurfaceLock lock(*surface);
        if (surface->GetBytesPerPixel() != 4 || !surface->GetRow(0)) return kLayerNoPixels;
    }
    const int width = surface->GetWidth(), height = surface->GetHeight();

    if (mode == "blend") {
        // The blend image is named by the file parameter; without a cache or a loadable file the
        // result is kImageNotFound.
        std::shared_ptr<ISurface> image = cache_ ? cache_->Get(Text(parameters, "file")) : nullptr;
        if (!image) return kImageNotFound;
        // The cache keeps it as a released image; this blend holds its own
        // reference meanwhile.
        cache_->Release(image.get());
        image->Lock();
        // A missing first row means the image kept no pixel memory to read.
        if (!image->GetRow(0)) {
            image->Unlock();
            return kImageEconomized;
        }
        const TRect<std::int32_t> placed(Atoi32(Text(parameters, "left")), Atoi32(Text(parameters, "top")),
                                         image->GetWidth(), image->GetHeight());
        // The image, placed at left and top, is clipped to the target so only the overlap is
        // blended. Nothing is drawn when it lies fully outside or is neither RGB nor ARGB, yet the
        // result is still success.
        const ClippedCopy clip = ClipCopyRects(placed, TRect<std::int32_t>(0, 0, width, height), nullptr, nullptr);
        const ISurface::PIXEL_BITS kind = image->GetPixelBits();
        if (clip.valid && clip.width > 0 && clip.height > 0 &&
            (kind == ISurface::PIXEL_BITS_RGB || kind == ISurface::PIXEL_BITS_ARGB))
            BlendByMode(*surface, *image, clip, 0, kind, 255, 0);
        image->Unlock();
        return std::string();
    }

    std::uint32_t color = 0;
    if (mode == "add" || mode == "multiply") {
        const std::string& text = Text(parameters, "color");
        color = Hex(text);
        const bool prefixed = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        // Six digits, with or without 0x, get full alpha: "FF8000" becomes 0xFFFF8000, while
        // "80FF8000" keeps alpha 0x80.
        if (text.size() == 6 || (prefixed && text.size() == 8)) color |= 0xFF000000u;
    }
    // Channels are split in the order the pixels store them: p[0] blue, p[1] green, p[2] red, with
    // the top byte added to p[3] in add mode.
    const int cb = static_cast<int>(color & 0xFF), cg = static_cast<int>((color >> 8) & 0xFF),
              cr = static_cast<int>((color >> 16) & 0xFF), ca = static_cast<int>(color >> 24);

    CSurfaceLock lock(*surface);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = surface->GetRow(y);
        for (int x = 0; x < width; ++x, p += 4) {
            const int b = p[0], g = p[1], r = p[2];
            // Negative inverts the three colour bytes only; the fourth byte is kept.
            if (mode == "negative") {
                p[0] = static_cast<std::uint8_t>(255 - b);
                p[1] = static_cast<std::uint8_t>(255 - g);
                p[2] = static_cast<std::uint8_t>(255 - r);
            } else if (mode == "gray" || mode == "sepia") {
                // Single precision, the three products added in this order.
                const float luma = 0.586611f * static_cast<float>(g) + 0.298912f * static_cast<float>(r) +
                                   0.114478f * static_cast<float>(b);
                if (mode == "gray") {
                    // The value is truncated toward zero. The weights sum to about 1, so white
                    // stays 255.
                    const auto v = static_cast<std::uint8_t>(static_cast<int>(luma));
                    p[0] = p[1] = p[2] = v;
                } else {
                    // Example: a grey of 100 gives a luma of about 100, so red is 24000 >> 8 = 93,
                    // green 20000 >> 8 = 78 and blue 14500 >> 8 = 56.
                    p[2] = static_cast<std::uint8_t>(static_cast<int>(luma * 240.0f) >> 8);
                    p[1] = static_cast<std::uint8_t>(static_cast<int>(luma * 200.0f) >> 8);
                    p[0] = static_cast<std::uint8_t>(static_cast<int>(luma * 145.0f) >> 8);
                }
            } else if (mode == "multiply") {
                // Example: a channel of 200 times 255, shifted by 8, gives 199; a colour channel
                // of 0 clears that channel.
                p[0] = static_cast<std::uint8_t>((b * cb) >> 8);
                p[1] = static_cast<std::uint8_t>((g * cg) >> 8);
                p[2] = static_cast<std::uint8_t>((r * cr) >> 8);
            } else {  // add
                // With a six-digit colour ca is 255, so the fourth byte saturates to 255.
                p[0] = Saturate(b + cb);
                p[1] = Saturate(g + cg);
                p[2] = Saturate(r + cr);
                p[3] = Saturate(p[3] + ca);
            }
        }
    }
    return std::string();
}

std::string CQuenlowLayer::EditLayer(ILayer& layer, const char* noSurface, const char* noPixels,
                                     const LayerParameters& parameters) {
    // The caller picks the noSurface and noPixels texts, so the same check serves plain layers and
    // animation frames.
    std::shared_ptr<ISurface> surface = layer.GetSurface();
    if (!surface) return noSurface;
    surface->Lock();
    // An image loaded without pixel memory, or an 8-bit one, cannot be
    // filtered; nothing is copied for it.
    if (!surface->GetRow(0) || surface->GetBytesPerPixel() != 4) {
        surface->Unlock();
        return noPixels;
    }
    // Copy on write: while another user holds the image, this layer gets a
    // copy of its own; otherwise the image leaves the cache, so that a later
    // load of the file does not see the edited pixels.
    const int ours = uses_ ? uses_->Count(surface.get()) : 0;
    const int users = cache_ ? cache_->UseCount(surface.get()) : 0;
    // Example: the cache reports 2 users and our record holds the image, so one other user remains
    // and a copy is made. With 1 user and our entry, nobody else remains, and the original is
    // edited.
    if (users - (ours > 0 ? 1 : 0) > 0) {
        std::shared_ptr<ISurface> copy = renderer_ ? renderer_->CreateSurface() : nullptr;
        const int width = surface->GetWidth(), height = surface->GetHeight();
        // A true from Create is taken as failure, and the original stays untouched.
        if (!copy || copy->Create(width, height, surface->GetPixelBits(), 0)) {
            surface->Unlock();
            return noPixels;
        }
        {
            CSurfaceLock lock(*copy);
            const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
            for (int y = 0; y < height; ++y) std::memcpy(copy->GetRow(y), surface->GetRow(y), rowBytes);
        }
        // The layer now shows the copy, so our record gives the original back to the cache.
        if (ours > 0) uses_->Release(surface.get());
        // The copy keeps the mask the image had.
        std::shared_ptr<ISurface> mask = layer.GetMask();
        layer.SetSurface(copy);
        if (mask) layer.SetMask(mask);
    } else {
        if (ours > 0) uses_->Release(surface.get());
        if (cache_) cache_->RemoveCached(surface.get());
    }
    surface->Unlock();
    // The filter runs on whatever the layer shows now: the copy or the original.
    return ApplyFilter(layer.GetSurface(), parameters);
}

std::string CQuenlowLayer::Edit(const LayerParameters& parameters) {
    // An animation on the fore page is edited frame by frame over a copy of the frame map. An end
    // marker or a frame that is not a layer ends the edit with no error, leaving earlier frames
    // edited. The first error stops the rest.
    if (auto animation = std::dynamic_pointer_cast<CAnimationLayer>(GetForePage())) {
        const CAnimationLayer::FrameMap frames = animation->GetFrames();
        for (const auto& entry : frames) {
            auto layer = std::dynamic_pointer_cast<ILayer>(entry.second);
            if (!layer) return std::string();
            std::string error = EditLayer(*layer, kAnimationNoSurface, kAnimationNoPixels, parameters);
            if (!error.empty()) return error;
        }
        return std::string();
    }
    return EditLayer(*this, kLayerNoSurface, kLayerNoPixels, parameters);
}

// ---- the property parser -------------------------------------------------------------------

void SetLayerProperties(IDisplayObject& object, const LayerParameters& parameters) {
    // Each key applies only when present; a missing key leaves its property as it was.
    if (auto v = Find(parameters, "left")) object.SetLeft(AtofFloat(*v));
    if (auto v = Find(parameters, "top")) object.SetTop(AtofFloat(*v));
    // Alpha is given from 0 to 255: "128" becomes about 0.502.
    if (auto v = Find(parameters, "alpha")) object.SetAlpha(static_cast<float>(Atof(*v) / 255.0));
    if (auto v = Find(parameters, "anchorx")) object.SetAnchorX(AtofFloat(*v));
    if (auto v = Find(parameters, "anchory")) object.SetAnchorY(AtofFloat(*v));
    if (auto v = Find(parameters, "rotate")) object.SetRotate(AtofFloat(*v));
    // Scales are percentages: "150" becomes 1.5.
    if (auto v = Find(parameters, "xscale")) object.SetScaleX(static_cast<float>(Atof(*v) / 100.0));
    if (auto v = Find(parameters, "yscale")) object.SetScaleY(static_cast<float>(Atof(*v) / 100.0));
    if (auto v = Find(parameters, "reversex")) object.SetReverseX(Flag(*v));
    if (auto v = Find(parameters, "reversey")) object.SetReverseY(Flag(*v));
    if (auto v = Find(parameters, "clip")) {
        std::vector<std::string> parts;
        SplitString(*v, parts, ",", GetTextEncodingMode());
        // Example: "10,20,100,50" gives left 10, top 20, right 109 and bottom 69. Any other count
        // of parts leaves the clip unchanged.
        if (parts.size() == 4) {
            const float x = AtofFloat(parts[0]), y = AtofFloat(parts[1]), w = AtofFloat(parts[2]),
                        h = AtofFloat(parts[3]);
            TRect<float> clip;
            clip.left = x;
            clip.top = y;
            clip.width = w;
            clip.height = h;
            clip.right = x + w - 1;
            clip.bottom = y + h - 1;
            object.SetClip(clip);
        }
    }
    if (auto v = Find(parameters, "layermode")) {
        // A name not listed here leaves the blend mode unchanged.
        if (*v == "normal")
            object.SetBlendMode(0);
        else if (*v == "add")
            object.SetBlendMode(1);
        else if (*v == "screen")
            object.SetBlendMode(4);
        else if (*v == "multiply")
            object.SetBlendMode(2);
    }
    if (auto v = Find(parameters, "negative")) object.SetNegative(Flag(*v));
    if (auto v = Find(parameters, "grayscale")) object.SetGrayscale(Flag(*v));
    if (auto v = Find(parameters, "colormultiply")) object.SetColorMultiply(Hex(*v));
    if (auto v = Find(parameters, "visible")) object.SetVisible(Flag(*v));
}

}  // namespace quenlow

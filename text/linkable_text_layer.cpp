/*
 * Makes runs of a text layer clickable. Characters placed between BeginLink and the end of that
 * link are gathered into a COneLink, and each such character carries an invisible white highlight
 * layer whose click and rollover handlers set flags on it. Every frame each link combines its
 * characters' flags: hovering any character pulses the alpha of every highlight in the link. A
 * click disables every link of the layer and hands the link's handler back, and the layer runs it
 * after the walk. The links hold raw pointers to characters the layer owns, so they are dropped
 * whenever those characters go.
 */
#include "text/linkable_text_layer.h"

#include "graphics/tween.h"
#include "graphics/tween_registry.h"

namespace quenlow {

using CLinkableOneChar = CLinkableTextLayer::CLinkableOneChar;

// ---- link characters ----------------------------------------------------------------------

CLinkableOneChar::CLinkableOneChar(CLinkableTextLayer& layer, std::uint32_t code, bool isRuby)
    : COneChar(layer, code, isRuby) {
    // A character made while no link is open gets no highlight and behaves as a plain character.
    if (!layer.linkOpen || !layer.graphicsRenderer) return;
    const CTextProperty& p = layer.property;
    const float w = advance;
    // The highlight spans the character's line spacing as well as the glyph, and SetTop below
    // shifts it up by the space above.
    const float h = isRuby ? static_cast<float>(p.rubysize) + p.spacetop
                           : static_cast<float>(p.size) + p.spacemiddle + p.spacebottom;
    // Nothing to light under one pixel.
    if (!(w >= 1.0f) || !(h >= 1.0f) || w > 65536.0f || h > 65536.0f) return;
    std::shared_ptr<ISurface> surface = layer.graphicsRenderer->CreateSurface();
    // Create reports failure with a nonzero result; the character then stays without a highlight.
    if (!surface || surface->Create(static_cast<int>(w), static_cast<int>(h), ISurface::PIXEL_BITS_ARGB, 0)) return;
    surface->Lock();
    surface->Fill(0xFFFFFFFFu);
    surface->Unlock();
    highlight = layer.graphicsRenderer->CreateLayer();
    if (!highlight) return;
    highlight->SetSurface(surface);
    highlight->SetTop(isRuby ? -p.spacetop : -p.spacemiddle);
    // The highlight starts fully transparent; only the hover pulse makes it visible.
    highlight->SetAlpha(0.0f);
    highlight->SetBlendMode(1);
    EnableLink();
}

CLinkableOneChar::~CLinkableOneChar() {
    // The pulse may already have finished and been removed, so it is stopped only while still
    // registered; its setter points at this character's highlight.
    if (pulseId && FindTween(pulseId)) StopTween(pulseId);
}

std::unique_ptr<CTextLayer::COneChar> CLinkableOneChar::CloneChar() const {
    std::unique_ptr<CLinkableOneChar> copy(new CLinkableOneChar());
    copy->CopyCharFrom(*this);
    copy->clicked = clicked;
    copy->hover = hover;
    return copy;
}

// The highlight follows the glyph with the same world matrix and alpha, and is drawn over it.
void CLinkableOneChar::OnUpdate(CMatrix2D& world, float alpha, std::uint32_t flags) {
    COneChar::OnUpdate(world, alpha, flags);
    if (highlight) highlight->Update(world, alpha);
}

void CLinkableOneChar::OnDraw(CMatrix2D& world, float alpha, std::uint32_t flags) {
    COneChar::OnDraw(world, alpha, flags);
    if (highlight) highlight->Draw(world, alpha);
}

void CLinkableOneChar::EnableLink() {
    if (!highlight) return;
    highlight->SetHandler(ILayer::EVENT_CLICK, [this] { MarkClicked(); });
    highlight->SetHandler(ILayer::EVENT_ROLLOVER, [this] { SetHover(); });
    highlight->SetHandler(ILayer::EVENT_ROLLOUT, [this] { ClearHover(); });
}

// This clears both flags, so a pending click does not fire after links are disabled, and it hides
// the highlight by removing the handlers.
void CLinkableOneChar::DisableLink() {
    clicked = false;
    hover = false;
    if (pulseId) StopTween(pulseId);
    if (!highlight) return;
    highlight->SetAlpha(0.0f);
    highlight->SetHandler(ILayer::EVENT_CLICK, ILayer::Handler());
    highlight->SetHandler(ILayer::EVENT_ROLLOVER, ILayer::Handler());
    highlight->SetHandler(ILayer::EVENT_ROLLOUT, ILayer::Handler());
}

void CLinkableOneChar::StartHoverPulse() {
    if (pulseId && FindTween(pulseId)) StopTween(pulseId);
    if (!highlight) return;
    ILayer* target = highlight.get();
    // The setter keeps a raw pointer to the highlight, which is why the destructor and DisableLink
    // stop the tween.
    auto tween = std::make_unique<TTween<float>>([target](float v) { target->SetAlpha(v); }, 0.0f, 0.5f, 500, 0);
    tween->SetEasing(0);
    // Reversals of -1 keep the alpha going back and forth until EndHoverPulse sets a count.
    tween->SetReversals(-1);
    pulseId = RegisterTween(std::move(tween));
}

void CLinkableOneChar::EndHoverPulse() {
    auto* tween = dynamic_cast<TTween<float>*>(FindTween(pulseId));
    if (!tween) return;
    // Rising: once more down; falling: this pass is the last.
    tween->SetReversals(tween->IsReversed() ? 0 : 1);
}

// ---- links --------------------------------------------------------------------------------

std::function<void()> CLinkableTextLayer::COneLink::Update() {
    // clicked is reset on every character as it is read, so one click yields the handler once.
    // hover is left for the rollout handler to clear.
    bool clicked = false, hover = false;
    for (CLinkableOneChar* c : characters) {
        clicked = clicked || c->clicked;
        hover = hover || c->hover;
        c->clicked = false;
    }
    if (clicked) {
        owner->DisableLinks();
        hovering = false;
        // A link without a handler still returns a no-op, so the caller can tell that a click
        // happened.
        return handler ? handler : std::function<void()>([] {});
    }
    // Only changes of the combined hover start or end the pulse, so moving between characters of
    // one link does not restart it.
    if (!hovering && hover) {
        for (CLinkableOneChar* c : characters) c->StartHoverPulse();
        hovering = true;
    } else if (hovering && !hover) {
        for (CLinkableOneChar* c : characters) c->EndHoverPulse();
        hovering = false;
    }
    return nullptr;
}

// ---- the layer ----------------------------------------------------------------------------

CLinkableTextLayer::CLinkableTextLayer(std::shared_ptr<CFontRenderer> fontRenderer,
                                       std::shared_ptr<IGraphicsRenderer> graphicsRenderer)
    : CTextLayer(std::move(fontRenderer), std::move(graphicsRenderer)) {}

CLinkableTextLayer::~CLinkableTextLayer() {
    // The links point at characters that the base destructor deletes.
    links.clear();
}

// Only the text and the linkable flag are copied; the new layer starts with no links.
std::shared_ptr<IDisplayObject> CLinkableTextLayer::Clone(bool copy) {
    std::shared_ptr<CLinkableTextLayer> layer(new CLinkableTextLayer());
    if (copy) {
        layer->CopyTextLayerFrom(*this);
        layer->linkable = linkable;
    }
    return layer;
}

void CLinkableTextLayer::OnUpdate(CMatrix2D& world, float alpha, std::uint32_t flags) {
    CTextLayer::OnUpdate(world, alpha, flags);
    // Handlers run after the walk: one may clear the layer and its links.
    std::vector<std::function<void()>> handlers;
    // Each link is kept alive by its own shared pointer while it updates.
    const std::vector<std::shared_ptr<COneLink>> walked = links;
    for (const std::shared_ptr<COneLink>& link : walked)
        if (std::function<void()> handler = link->Update()) handlers.push_back(std::move(handler));
    for (std::function<void()>& handler : handlers) handler();
}

bool CLinkableTextLayer::PlaceBlock(std::unique_ptr<COneBlock> block) {
    COneBlock* placed = block.get();
    if (CTextLayer::PlaceBlock(std::move(block))) return true;
    // The placed characters are added to the newest link. Both body and ruby characters count, but
    // only while a link is open.
    if (linkOpen && !links.empty()) {
        for (auto& c : placed->chars)
            if (auto* link = dynamic_cast<CLinkableOneChar*>(c.get())) links.back()->characters.push_back(link);
        for (auto& c : placed->rubyChars)
            if (auto* link = dynamic_cast<CLinkableOneChar*>(c.get())) links.back()->characters.push_back(link);
    }
    return false;
}

void CLinkableTextLayer::Clear(const TweenList& tweens) {
    CTextLayer::Clear(tweens);
    // The characters these links point at were just cleared. Closing the link makes later
    // characters plain again.
    links.clear();
    linkOpen = false;
}

std::unique_ptr<CTextLayer::COneChar> CLinkableTextLayer::CreateChar(std::uint32_t code, bool isRuby) {
    // Every character is a link character; whether it gets a highlight depends on linkOpen when it
    // is created.
    return std::make_unique<CLinkableOneChar>(*this, code, isRuby);
}

void CLinkableTextLayer::LayoutLines() {
    // An open link is ended before layout, so it never stays open across a layout.
    if (linkOpen) EndLink();
    CTextLayer::LayoutLines();
}

void CLinkableTextLayer::BeginLink(std::function<void()> handler) {
    // Links do not nest. The new link goes last, and PlaceBlock fills the last link.
    if (linkOpen) EndLink();
    links.push_back(std::make_shared<COneLink>(this, std::move(handler)));
    linkOpen = true;
}

void CLinkableTextLayer::EnableLinks() {
    for (const auto& link : links)
        for (CLinkableOneChar* c : link->characters) c->EnableLink();
}

void CLinkableTextLayer::DisableLinks() {
    for (const auto& link : links)
        for (CLinkableOneChar* c : link->characters) c->DisableLink();
}

}  // namespace quenlow

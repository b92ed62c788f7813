/*
 * Implements the two-page layer tree. Each CLayerSet keeps two page slots, two child maps and two
 * intermediate layers, chosen by fore and back indices that start equal and share one object until
 * PrepareBackPage or AddChild gives the back side its own copy; Flip then makes the back side the
 * fore side, and the two share again. Property setters reach both pages, getters read the fore
 * page, and child lookups and edits go to the back map. A container's page is a CPropertyHolder
 * whose update, draw and bounds calls come back into the set's UpdateChildren, DrawChildren and
 * GetChildrenBounds, and drawingBack_, raised by the Back methods for the length of the call,
 * picks which side's children those visit. With intermediate rendering on, DrawChildren renders
 * the children into an offscreen surface only when intermediateDirty_ (bit 1 fore, bit 2 back) or
 * dirty flags call for it, and draws that surface as one layer.
 */
#include "graphics/layer_set.h"

#include <cmath>
#include <vector>

#include "foundation/numbers.h"
#include "foundation/strings.h"
#include "foundation/text_mode.h"

namespace quenlow {

// "-12" is an integer name and "1-2" is not, since '-' is accepted only at index 0.
bool IsIntegerName(const std::string& name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c >= '0' && c <= '9') continue;
        if (c == '-' && i == 0) continue;
        return false;
    }
    return true;
}

bool LayerNameLess(const std::string& a, const std::string& b) {
    // Integer names come first, in numeric order, the others after them in
    // byte order. Comparing an integer name with another name by bytes
    // would make the order cyclic ("2" < "10" < "1x" < "2") and the maps
    // lose children.
    const bool integerA = IsIntegerName(a), integerB = IsIntegerName(b);
    // Both integer: compared by Atoi32 value, so "2" < "10". Two names that Atoi32 maps to the
    // same value are neither less than the other, so a ChildMap treats them as one key.
    if (integerA && integerB) return Atoi32(a) < Atoi32(b);
    // Exactly one integer: the integer name is the smaller, so "5" < "a".
    if (integerA != integerB) return integerA;
    // Neither integer: unsigned bytes over the common length, then the shorter name first, so "B"
    // < "a" and "ab" < "abc".
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

namespace {

// Splits a dotted name at its first '.', reading it in the text-encoding mode
// so that no byte inside a multibyte character is taken for the dot (read as
// Shift_JIS, UTF-8 names would lose their dots to the characters before).
bool SplitName(const std::string& name, std::string& head, std::string& rest) {
    const char* text = name.c_str();
    // ScanToChar fills head and returns where it stopped. The stop counts as a split only when it
    // is a '.' inside the string; otherwise the whole name is the head. Example: "bg.0.face" gives
    // rest "0.face", so callers recurse one level per dot.
    const char* dot = ScanToChar(text, '.', &head, GetTextEncodingMode());
    if (*dot != '.' || static_cast<std::size_t>(dot - text) >= name.size()) {
        head = name;
        rest.clear();
        return false;
    }
    rest = name.substr(static_cast<std::size_t>(dot - text) + 1);
    return true;
}

int CeilToSize(float v) {
    // !(v > 0) also catches NaN and yields 0. Larger values round up and are clamped at 1e9 so the
    // int cast cannot overflow: 12.2 gives 13, 3e12 gives 1000000000.
    if (!(v > 0)) return 0;
    const double c = std::ceil(static_cast<double>(v));
    return c > 1.0e9 ? 1000000000 : static_cast<int>(c);
}

// Saves the renderer's target and pending clear and puts them back.
class TargetScope {
public:
    // Captures target and clear-pending at construction; the destructor restores both however the
    // scope is left, so an offscreen render nested inside another leaves the outer target in
    // place.
    explicit TargetScope(IGraphicsRenderer& r) : r_(r), target_(r.GetRenderTarget()), pending_(r.IsClearPending()) {}
    ~TargetScope() {
        r_.SetRenderTarget(target_);
        r_.SetClearPending(pending_);
    }
    TargetScope(const TargetScope&) = delete;
    TargetScope& operator=(const TargetScope&) = delete;

private:
    IGraphicsRenderer& r_;
    ISurface* target_;
    bool pending_;
};

// Returned by Fore() when the fore page is null, so each getter answers with a default-constructed
// CDisplayObject's values instead of dereferencing null; being a function-local static it lives
// until program exit.
const IDisplayObject& EmptyObject() {
    static const CDisplayObject empty;
    return empty;
}

}  // namespace

// ---- the property holder ---------------------------------------------------

std::shared_ptr<IDisplayObject> CLayerSet::CPropertyHolder::Clone(bool copy) {
    // The new holder reports to the same set as this one, which PrepareBackPage needs: a
    // container's back page is another holder of the same set, carrying copied properties.
    auto holder = std::make_shared<CPropertyHolder>(set_);
    if (copy) holder->CopyFrom(*this);
    return holder;
}

void CLayerSet::CPropertyHolder::OnUpdate(CMatrix2D& world, float alpha, std::uint32_t) {
    // set_ is null once the owning set is destroyed (see ~CLayerSet), so a page that outlives its
    // set updates nothing.
    if (set_) set_->UpdateChildren(world, alpha);
}

void CLayerSet::CPropertyHolder::OnDraw(CMatrix2D& world, float alpha, std::uint32_t) {
    if (set_) set_->DrawChildren(world, alpha);
}

void CLayerSet::CPropertyHolder::GetBounds(TRect<float>& rect, const CMatrix2D& matrix, bool matrixIsFinal) {
    CMatrix2D m = matrix;
    // m goes through ApplyTransform only when matrixIsFinal is false; DrawChildren passes true
    // with an identity matrix to measure the children without this step.
    if (!matrixIsFinal) ApplyTransform(m);
    if (set_) set_->GetChildrenBounds(rect, m);
}

void CLayerSet::CPropertyHolder::GetBoundsPolygon(TPolygonList& polygons, const CMatrix2D& matrix,
                                                  bool matrixIsFinal) {
    CMatrix2D m = matrix;
    if (!matrixIsFinal) ApplyTransform(m);
    if (set_) set_->GetChildrenBoundsPolygon(polygons, m);
}

// ---- construction ------------------------------------------------------------

CLayerSet::CLayerSet(std::shared_ptr<IGraphicsRenderer> renderer) : renderer_(std::move(renderer)) {
    // Page 0 is a holder bound to this set; layers_ stays empty, so ToLayers and the layer getters
    // do nothing for a container.
    kind_ = KIND_CONTAINER;
    pages_[0] = std::make_shared<CPropertyHolder>(this);
}

CLayerSet::CLayerSet(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<IDisplayObject> object)
    : renderer_(std::move(renderer)) {
    kind_ = KIND_OBJECT;
    pages_[0] = std::move(object);
}

CLayerSet::CLayerSet(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<ILayer> layer)
    : renderer_(std::move(renderer)) {
    kind_ = KIND_LAYER;
    // For an image layer the same object sits in both arrays: pages_ serves the display-object
    // calls, layers_ the ILayer calls.
    layers_[0] = layer;
    pages_[0] = std::move(layer);
}

CLayerSet::~CLayerSet() {
    // Holders that outlive the set (a caller may still hold a page) must not
    // reach back into it.
    for (auto& page : pages_)
        if (auto* holder = dynamic_cast<CPropertyHolder*>(page.get()); holder && holder->set_ == this)
            holder->set_ = nullptr;
}

std::shared_ptr<IDisplayObject> CLayerSet::Clone(bool copy) {
    // Always constructs a container. With copy true, CopySetFrom then overwrites kind and
    // contents; with false the result is an empty container sharing only the renderer, which
    // AddChild uses to create missing parents.
    auto set = std::make_shared<CLayerSet>(renderer_);
    if (copy) set->CopySetFrom(*this);
    return set;
}

void CLayerSet::CopySetFrom(const CLayerSet& o) {
    renderer_ = o.renderer_;
    kind_ = o.kind_;
    for (int i = 0; i < 2; ++i) {
        pages_[i] = o.pages_[i];
        layers_[i] = o.layers_[i];
        children_[i].clear();
        // The copy's maps are new, but they hold the same child sets as the original's.
        for (const auto& entry : o.children_[i]) children_[i].insert(entry);
    }
    // A container's pages belong to their set: the copy gets holders of its
    // own with the same properties, so that it never draws through the other.
    if (kind_ == KIND_CONTAINER) {
        for (int i = 0; i < 2; ++i) {
            auto* holder = dynamic_cast<CPropertyHolder*>(o.pages_[i].get());
            // Page 1 is skipped when it aliases page 0 and is re-aliased below, so a holder shared
            // by both pages stays one object in the copy as well.
            if (!holder || (i == 1 && o.pages_[1] == o.pages_[0])) continue;
            auto own = std::make_shared<CPropertyHolder>(this);
            own->CopyFrom(*holder);
            pages_[i] = own;
        }
        if (o.pages_[1] && o.pages_[1] == o.pages_[0]) pages_[1] = pages_[0];
    }
    forePage_ = o.forePage_;
    backPage_ = o.backPage_;
    foreChildren_ = o.foreChildren_;
    backChildren_ = o.backChildren_;
    foreIntermediate_ = o.foreIntermediate_;
    backIntermediate_ = o.backIntermediate_;
    mask_ = o.mask_;
    intermediateDirty_ = o.intermediateDirty_;
    // The copy is never inside a back-page call, whatever state the original was in.
    drawingBack_ = false;
}

const IDisplayObject& CLayerSet::Fore() const {
    const auto& page = pages_[forePage_];
    if (page) return *page;
    return EmptyObject();
}

template <class F>
void CLayerSet::ToPages(F f) {
    // The back page gets the call only when it is a different object from the fore page, so a
    // shared page is set once; right after construction or Flip the indices are equal and exactly
    // one call is made.
    if (pages_[forePage_]) f(*pages_[forePage_]);
    if (backPage_ != forePage_ && pages_[backPage_] && pages_[backPage_] != pages_[forePage_]) f(*pages_[backPage_]);
}

template <class F>
void CLayerSet::ToLayers(F f) {
    // Only image-layer sets fill layers_; for containers and object sets every ILayer setter is a
    // no-op.
    if (kind_ != KIND_LAYER) return;
    if (layers_[forePage_]) f(*layers_[forePage_]);
    if (backPage_ != forePage_ && layers_[backPage_] && layers_[backPage_] != layers_[forePage_])
        f(*layers_[backPage_]);
}

// ---- display object ------------------------------------------------------------

void CLayerSet::Update(const CMatrix2D& parent, float parentAlpha) {
    std::shared_ptr<IDisplayObject> page = pages_[forePage_];  // kept while handlers run
    if (page) page->Update(parent, parentAlpha);
}

void CLayerSet::Draw(const CMatrix2D& parent, float parentAlpha) {
    // Draws the fore page only; the back page is drawn through DrawBack.
    std::shared_ptr<IDisplayObject> page = pages_[forePage_];
    if (page) page->Draw(parent, parentAlpha);
}

// Setters reach both pages, so a property changed after the back page was split off shows now and
// is still there after the next Flip.
void CLayerSet::SetLeft(float v) { ToPages([&](IDisplayObject& p) { p.SetLeft(v); }); }
void CLayerSet::SetTop(float v) { ToPages([&](IDisplayObject& p) { p.SetTop(v); }); }
void CLayerSet::SetAlpha(float v) { ToPages([&](IDisplayObject& p) { p.SetAlpha(v); }); }
void CLayerSet::SetAnchorX(float v) { ToPages([&](IDisplayObject& p) { p.SetAnchorX(v); }); }
void CLayerSet::SetAnchorY(float v) { ToPages([&](IDisplayObject& p) { p.SetAnchorY(v); }); }
void CLayerSet::SetScaleX(float v) { ToPages([&](IDisplayObject& p) { p.SetScaleX(v); }); }
void CLayerSet::SetScaleY(float v) { ToPages([&](IDisplayObject& p) { p.SetScaleY(v); }); }
void CLayerSet::SetRotate(float v) { ToPages([&](IDisplayObject& p) { p.SetRotate(v); }); }
void CLayerSet::SetReverseX(bool v) { ToPages([&](IDisplayObject& p) { p.SetReverseX(v); }); }
void CLayerSet::SetReverseY(bool v) { ToPages([&](IDisplayObject& p) { p.SetReverseY(v); }); }
void CLayerSet::SetClip(const TRect<float>& clip) { ToPages([&](IDisplayObject& p) { p.SetClip(clip); }); }
void CLayerSet::SetBlendMode(int mode) { ToPages([&](IDisplayObject& p) { p.SetBlendMode(mode); }); }
void CLayerSet::SetNegative(bool v) { ToPages([&](IDisplayObject& p) { p.SetNegative(v); }); }
void CLayerSet::SetGrayscale(bool v) { ToPages([&](IDisplayObject& p) { p.SetGrayscale(v); }); }
void CLayerSet::SetColorMultiply(std::uint32_t c) { ToPages([&](IDisplayObject& p) { p.SetColorMultiply(c); }); }
void CLayerSet::SetVisible(bool v) { ToPages([&](IDisplayObject& p) { p.SetVisible(v); }); }
void CLayerSet::AddDirtyFlags(std::uint32_t f) { ToPages([&](IDisplayObject& p) { p.AddDirtyFlags(f); }); }

void CLayerSet::GetBounds(TRect<float>& rect, const CMatrix2D& matrix, bool matrixIsFinal) {
    if (auto page = pages_[forePage_]) page->GetBounds(rect, matrix, matrixIsFinal);
}

void CLayerSet::GetBoundsPolygon(TPolygonList& polygons, const CMatrix2D& matrix, bool matrixIsFinal) {
    if (auto page = pages_[forePage_]) page->GetBoundsPolygon(polygons, matrix, matrixIsFinal);
}

// ---- layer operations ------------------------------------------------------------

std::shared_ptr<ISurface> CLayerSet::GetSurface() {
    if (kind_ == KIND_LAYER) return layers_[forePage_] ? layers_[forePage_]->GetSurface() : nullptr;
    // A container reports the surface of its fore intermediate layer, that is the last offscreen
    // picture of its children; without intermediate rendering it has none.
    if (kind_ == KIND_CONTAINER && foreIntermediate_) return foreIntermediate_->GetSurface();
    return nullptr;
}

std::shared_ptr<ISurface> CLayerSet::GetMask() {
    if (kind_ == KIND_LAYER) return layers_[forePage_] ? layers_[forePage_]->GetMask() : nullptr;
    // A container's mask is its own mask_, which DrawChildren passes on to the intermediate layer.
    if (kind_ == KIND_CONTAINER) return mask_;
    return nullptr;
}

std::uint32_t CLayerSet::GetColorKey() {
    return kind_ == KIND_LAYER && layers_[forePage_] ? layers_[forePage_]->GetColorKey() : 0;
}

void CLayerSet::GetMaskTransition(int& vague, int& step) {
    if (kind_ == KIND_LAYER && layers_[forePage_]) layers_[forePage_]->GetMaskTransition(vague, step);
}

int CLayerSet::GetClickableThreshold() {
    return kind_ == KIND_LAYER && layers_[forePage_] ? layers_[forePage_]->GetClickableThreshold() : 0;
}

bool CLayerSet::GetDraggable() {
    return kind_ == KIND_LAYER && layers_[forePage_] && layers_[forePage_]->GetDraggable();
}

TRect<float> CLayerSet::GetDragArea() {
    return kind_ == KIND_LAYER && layers_[forePage_] ? layers_[forePage_]->GetDragArea() : TRect<float>();
}

ILayer::Handler CLayerSet::GetHandler(EVENT_TYPE type) {
    return kind_ == KIND_LAYER && layers_[forePage_] ? layers_[forePage_]->GetHandler(type) : Handler();
}

bool CLayerSet::IsHandlerEnabled(EVENT_TYPE type) {
    return kind_ == KIND_LAYER && layers_[forePage_] && layers_[forePage_]->IsHandlerEnabled(type);
}

void CLayerSet::SetSurface(std::shared_ptr<ISurface> s) { ToLayers([&](ILayer& l) { l.SetSurface(s); }); }

void CLayerSet::SetMask(std::shared_ptr<ISurface> mask) {
    if (kind_ == KIND_LAYER) {
        ToLayers([&](ILayer& l) { l.SetMask(mask); });
    } else if (kind_ == KIND_CONTAINER) {
        mask_ = std::move(mask);
        // Bit 1 marks the fore picture stale, bit 2 the back one. When one layer serves both sides
        // only bit 1 is set, since rendering the fore side then clears bit 2 too. This is an
        // assignment, so any other bits are dropped.
        intermediateDirty_ = foreIntermediate_ == backIntermediate_ ? 1 : 3;
    }
}

void CLayerSet::SetColorKey(std::uint32_t key) { ToLayers([&](ILayer& l) { l.SetColorKey(key); }); }
void CLayerSet::SetMaskTransition(int vague, int step) {
    ToLayers([&](ILayer& l) { l.SetMaskTransition(vague, step); });
}
void CLayerSet::SetClickableThreshold(int t) { ToLayers([&](ILayer& l) { l.SetClickableThreshold(t); }); }
void CLayerSet::SetDraggable(bool d) { ToLayers([&](ILayer& l) { l.SetDraggable(d); }); }
void CLayerSet::SetDragArea(const TRect<float>& a) { ToLayers([&](ILayer& l) { l.SetDragArea(a); }); }
void CLayerSet::SetHandler(EVENT_TYPE type, Handler handler) {
    ToLayers([&](ILayer& l) { l.SetHandler(type, handler); });
}
void CLayerSet::SetHandlerEnabled(EVENT_TYPE type, bool enabled) {
    ToLayers([&](ILayer& l) { l.SetHandlerEnabled(type, enabled); });
}
void CLayerSet::BeginDrag() { ToLayers([&](ILayer& l) { l.BeginDrag(); }); }

// ---- pages -----------------------------------------------------------------------

void CLayerSet::UpdateBack(const CMatrix2D& matrix, float alpha) {
    std::shared_ptr<IDisplayObject> page = pages_[backPage_];
    const bool saved = drawingBack_;
    // Raised for the call so the back page's holder, calling back into UpdateChildren, visits the
    // back children; the old value is restored afterwards so that nested sets unwind to their
    // caller's side.
    drawingBack_ = true;
    if (page) page->Update(matrix, alpha);
    drawingBack_ = saved;
}

void CLayerSet::DrawBack(const CMatrix2D& matrix, float alpha) {
    std::shared_ptr<IDisplayObject> page = pages_[backPage_];
    const bool saved = drawingBack_;
    drawingBack_ = true;
    if (page) page->Draw(matrix, alpha);
    drawingBack_ = saved;
}

std::shared_ptr<IDisplayObject> CLayerSet::PrepareBackPage() {
    // Copy on write, only while both sides share one slot. Example: forePage_ 0 and backPage_ 0
    // give back 1, pages_[1] a clone of page 0 and backPage_ 1; later calls find the indices
    // differ and return that clone.
    if (forePage_ == backPage_ && pages_[forePage_]) {
        const int back = 1 - forePage_;
        std::shared_ptr<IDisplayObject> page;
        std::shared_ptr<ILayer> layer;
        if (kind_ == KIND_LAYER) {
            // An image layer's clone must itself be an ILayer; if the cast fails page stays null,
            // nothing changes and the shared fore page is returned.
            if (layers_[forePage_]) layer = std::dynamic_pointer_cast<ILayer>(layers_[forePage_]->Clone(true));
            page = layer;
        } else {
            // For a container this clones the CPropertyHolder, which still points at this set; for
            // an object set it clones the object.
            page = pages_[forePage_]->Clone(true);
        }
        if (page) {
            pages_[back] = page;
            layers_[back] = layer;
            backPage_ = back;
        }
    }
    return pages_[backPage_];
}

std::shared_ptr<CLayerSet> CLayerSet::FindChild(const std::string& name) {
    std::string head, rest;
    const bool dotted = SplitName(name, head, rest);
    // Lookups read the back map, so a child added with AddChild is found before the next Flip
    // shows it.
    ChildMap& map = children_[backChildren_];
    auto it = map.find(head);
    if (it == map.end()) return nullptr;
    if (!dotted) return it->second;
    // A dotted name descends only through containers; a path through an object set, a layer set or
    // a null entry finds nothing. Example: "bg.face" finds "bg" here and asks it for "face".
    if (!it->second || it->second->GetKind() != KIND_CONTAINER) return nullptr;
    return it->second->FindChild(rest);
}

void CLayerSet::AddChild(const std::string& name, std::shared_ptr<CLayerSet> child) {
    // Before the first edit after a Flip the back map is still the fore map; this copies it into
    // the other slot so the fore children that Draw shows stay unchanged. The copy shares the
    // child sets themselves.
    auto copyOnWrite = [this] {
        if (foreChildren_ != backChildren_) return;
        backChildren_ = 1 - foreChildren_;
        children_[backChildren_] = children_[foreChildren_];
    };
    std::string head, rest;
    if (SplitName(name, head, rest)) {
        ChildMap& map = children_[backChildren_];
        auto it = map.find(head);
        std::shared_ptr<CLayerSet> parent;
        if (it != map.end()) {
            parent = it->second;
            // An existing non-container under the head blocks the path and the call returns with
            // nothing changed.
            if (!parent || parent->GetKind() != KIND_CONTAINER) return;
        } else {
            // Removing under a parent that does not exist has nothing to remove.
            if (!child) return;
            // Clone(false) gives an empty container with this set's renderer to serve as the
            // missing parent; it goes into the back map after that map has been copied.
            parent = std::dynamic_pointer_cast<CLayerSet>(Clone(false));
            if (!parent) return;
            copyOnWrite();
            children_[backChildren_][head] = parent;
        }
        // The parent handles the rest of the name and does copy-on-write on its own maps.
        parent->AddChild(rest, std::move(child));
    } else {
        copyOnWrite();
        // A null child removes the name; erasing a name that is absent changes nothing.
        if (child)
            children_[backChildren_][name] = std::move(child);
        else
            children_[backChildren_].erase(name);
    }
    // Any change to the children makes the back picture stale.
    if (HasIntermediate()) intermediateDirty_ |= 2;
}

void CLayerSet::Flip() {
    // The children are collected and flipped depth first before this set moves its own indices;
    // only sets in the back map are flipped, as they are the ones about to be shown.
    std::vector<std::shared_ptr<CLayerSet>> children;
    for (const auto& entry : children_[backChildren_]) children.push_back(entry.second);
    for (const auto& child : children)
        if (child) child->Flip();
    // With a separate back page the old fore page is dropped; after this both indices are equal,
    // so the next PrepareBackPage clones again.
    if (forePage_ != backPage_) {
        pages_[forePage_].reset();
        layers_[forePage_].reset();
    }
    if (foreChildren_ != backChildren_) children_[foreChildren_].clear();
    forePage_ = backPage_;
    foreChildren_ = backChildren_;
    // After this one intermediate layer serves both sides again.
    foreIntermediate_ = backIntermediate_;
    // Any stale mark becomes bit 1 alone: the now shared layer is re-rendered for the fore side,
    // and that render clears bit 2 with it.
    if (intermediateDirty_ != 0) intermediateDirty_ = 1;
}

bool CLayerSet::IsDirty(bool back) {
    // Only containers have children. Returns true at the first child whose flags are nonzero or
    // whose own children are dirty, reading each child's back page flags when back is true and its
    // fore flags otherwise.
    if (kind_ != KIND_CONTAINER) return false;
    for (const auto& entry : children_[back ? backChildren_ : foreChildren_]) {
        const auto& child = entry.second;
        if (!child) continue;
        std::uint32_t flags = 0;
        if (back) {
            if (auto page = child->GetBackPage()) flags = page->GetDirtyFlags();
        } else {
            flags = child->GetDirtyFlags();
        }
        if (flags != 0 || child->IsDirty(back)) return true;
    }
    return false;
}

void CLayerSet::SetIntermediateRender(bool on) {
    if (kind_ != KIND_CONTAINER) return;
    if (on) {
        // Already on: the existing layers are kept.
        if (HasIntermediate()) return;
        // Both sides start on one layer; DrawChildren gives the back side its own the first time
        // the back renders while they are shared. With no renderer or a failed CreateLayer nothing
        // changes and drawing stays plain.
        foreIntermediate_ = backIntermediate_ = renderer_ ? renderer_->CreateLayer() : nullptr;
        if (foreIntermediate_) intermediateDirty_ = 1;
    } else {
        foreIntermediate_.reset();
        backIntermediate_.reset();
    }
}

void CLayerSet::GetBackBounds(TRect<float>& rect, const CMatrix2D& matrix, bool matrixIsFinal) {
    std::shared_ptr<IDisplayObject> page = pages_[backPage_];
    const bool saved = drawingBack_;
    drawingBack_ = true;
    if (page) page->GetBounds(rect, matrix, matrixIsFinal);
    drawingBack_ = saved;
}

void CLayerSet::GetBackBoundsPolygon(TPolygonList& polygons, const CMatrix2D& matrix, bool matrixIsFinal) {
    std::shared_ptr<IDisplayObject> page = pages_[backPage_];
    const bool saved = drawingBack_;
    drawingBack_ = true;
    if (page) page->GetBoundsPolygon(polygons, matrix, matrixIsFinal);
    drawingBack_ = saved;
}

void CLayerSet::UpdateChildren(const CMatrix2D& matrix, float alpha) {
    if (HasIntermediate()) {
        if (!drawingBack_) {
            // Marks the side being updated as stale when any of its children is dirty, checked
            // before any child is updated.
            if (!(intermediateDirty_ & 1) && IsDirty(false)) intermediateDirty_ |= 1;
        } else {
            if (!(intermediateDirty_ & 2) && IsDirty(true)) intermediateDirty_ |= 2;
        }
    }
    // Handlers may add, remove or flip while the children update: visit a
    // copy, skipping children that left the page meanwhile.
    const bool back = drawingBack_;
    std::vector<std::pair<std::string, std::shared_ptr<CLayerSet>>> visit(children_[back ? backChildren_ : foreChildren_].begin(),
                                                                          children_[back ? backChildren_ : foreChildren_].end());
    // Reverse name order: the last name, drawn on top, is updated first.
    for (auto it = visit.rbegin(); it != visit.rend(); ++it) {
        // The map is fetched again on each step because a handler may have moved foreChildren_ or
        // backChildren_.
        ChildMap& now = children_[back ? backChildren_ : foreChildren_];
        auto found = now.find(it->first);
        // A child is updated only while the same set is still under its name.
        if (found == now.end() || found->second != it->second || !it->second) continue;
        if (back)
            it->second->UpdateBack(matrix, alpha);
        else
            it->second->Update(matrix, alpha);
    }
}

void CLayerSet::DrawPlain(const CMatrix2D& matrix, float alpha) {
    const bool back = drawingBack_;
    std::vector<std::shared_ptr<CLayerSet>> visit;
    // Children are drawn in name order, so the last name ends on top; the pointers are copied
    // first so that edits made while drawing cannot break the loop.
    for (const auto& entry : children_[back ? backChildren_ : foreChildren_]) visit.push_back(entry.second);
    for (const auto& child : visit) {
        if (!child) continue;
        if (back)
            child->DrawBack(matrix, alpha);
        else
            child->Draw(matrix, alpha);
    }
}

void CLayerSet::DrawChildren(const CMatrix2D& matrix, float alpha) {
    std::shared_ptr<ILayer> layer = drawingBack_ ? backIntermediate_ : foreIntermediate_;
    // Without an intermediate layer or a renderer the children draw straight into the current
    // target.
    if (!layer || !renderer_) {
        DrawPlain(matrix, alpha);
        return;
    }
    std::shared_ptr<IDisplayObject> page = pages_[drawingBack_ ? backPage_ : forePage_];
    if (!page) return;
    bool render;
    if (!drawingBack_) {
        // The fore picture is re-rendered when marked stale, when the page's appearance is dirty,
        // when the intermediate layer has dirty flags of its own, or when any fore child is dirty.
        render = (intermediateDirty_ & 1) || (page->GetDirtyFlags() & DIRTY_APPEARANCE) ||
                 foreIntermediate_->GetDirtyFlags() != 0 || IsDirty(false);
        if (render) {
            intermediateDirty_ &= ~1;
            // When one layer serves both sides, this render satisfies the back side too.
            if (foreIntermediate_ == backIntermediate_) intermediateDirty_ &= ~2;
        }
    } else {
        render = (intermediateDirty_ & 2) || (page->GetDirtyFlags() & DIRTY_APPEARANCE) ||
                 backIntermediate_->GetDirtyFlags() != 0 || IsDirty(true);
        if (render) intermediateDirty_ &= ~2;
    }

    if (render) {
        const TRect<float>& clip = page->GetClip();
        const bool clipped = clip.width > 0 && clip.height > 0;
        int width, height;
        float originX = 0, originY = 0;
        // Surface size: a mask fixes it to the mask's exact size with origin 0,0; else a clip with
        // positive width and height gives its rounded-up size and its corner as origin; else the
        // children's bounds do. Example: bounds left -3.5 and width 10.2 give width 11 and origin
        // -3.5.
        if (mask_) {
            width = mask_->GetWidth();
            height = mask_->GetHeight();
        } else if (clipped) {
            width = CeilToSize(clip.width);
            height = CeilToSize(clip.height);
            originX = clip.left;
            originY = clip.top;
        } else {
            TRect<float> bounds;
            // An identity matrix with matrixIsFinal true measures the children without the
            // holder's own transform.
            if (drawingBack_)
                GetBackBounds(bounds, CMatrix2D(), true);
            else
                GetBounds(bounds, CMatrix2D(), true);
            width = CeilToSize(bounds.width);
            height = CeilToSize(bounds.height);
            originX = bounds.left;
            originY = bounds.top;
        }
        // The back side must not overwrite the picture the fore side is still showing, so a shared
        // layer is split off the first time the back renders.
        if (drawingBack_ && foreIntermediate_ == backIntermediate_) {
            backIntermediate_ = renderer_->CreateLayer();
            layer = backIntermediate_;
            if (!layer) return;
        }
        std::shared_ptr<ISurface> surface = layer->GetSurface();
        // With a mask the surface must match it exactly; without one, a larger surface from an
        // earlier render is reused.
        const bool fits = surface && (mask_ ? surface->GetWidth() == width && surface->GetHeight() == height
                                            : surface->GetWidth() >= width && surface->GetHeight() >= height);
        if (!fits) {
            if (!surface) surface = renderer_->CreateSurface();
            if (!surface) return;
            if (surface->Create(width, height, ISurface::PIXEL_BITS_ARGB, ISurface::FLAG_RENDER_TARGET) &&
                surface->Create(width, height, ISurface::PIXEL_BITS_ARGB, 0))
                return;
            layer->SetSurface(surface);
        }
        {
            // Restores the previous target and clear-pending state when the block ends.
            TargetScope scope(*renderer_);
            renderer_->SetRenderTarget(surface.get());
            renderer_->SetClearPending(true);
            // The matrix offsets by the negative origin, so the point at originX, originY lands on
            // pixel 0,0 of the surface; alpha is 1 here because alpha is applied when the layer
            // itself is drawn below.
            DrawPlain(CMatrix2D(1, 0, -originX, 0, 1, -originY), 1.0f);
            // Nothing drew: the last picture must not show through.
            if (renderer_->IsClearPending()) {
                surface->Lock();
                surface->Clear();
                surface->Unlock();
            }
        }
        if (clipped) {
            layer->SetLeft(0);
            layer->SetTop(0);
            layer->SetClip(mask_ ? clip : TRect<float>(0, 0, clip.width, clip.height));
        } else {
            // Pixel 0,0 holds the point at the origin, so the layer is placed there to put the
            // picture back where the children were.
            layer->SetLeft(originX);
            layer->SetTop(originY);
            layer->SetClip(TRect<float>());
        }
        // The mask is passed on at each render, so one set or cleared through SetMask applies from
        // the next render.
        layer->SetMask(mask_);
        // The pixels changed under the layer: what it composed is stale.
        layer->AddDirtyFlags(DIRTY_APPEARANCE);
    }
    // Effects are copied from the page at every draw, rendered or not, so changing them needs no
    // re-render; position and alpha reach the layer through matrix and alpha instead.
    layer->SetBlendMode(page->GetBlendMode());
    layer->SetNegative(page->GetNegative());
    layer->SetGrayscale(page->GetGrayscale());
    layer->SetColorMultiply(page->GetColorMultiply());
    layer->Draw(matrix, alpha);
}

void CLayerSet::GetChildrenBounds(TRect<float>& rect, const CMatrix2D& matrix) {
    const bool back = drawingBack_;
    for (const auto& entry : children_[back ? backChildren_ : foreChildren_]) {
        // Each child adds into the same rect, with matrixIsFinal false so each applies its own
        // transform.
        if (!entry.second) continue;
        if (back)
            entry.second->GetBackBounds(rect, matrix, false);
        else
            entry.second->GetBounds(rect, matrix, false);
    }
}

void CLayerSet::GetChildrenBoundsPolygon(TPolygonList& polygons, const CMatrix2D& matrix) {
    const bool back = drawingBack_;
    // Same walk as GetChildrenBounds, collecting polygons from the side drawingBack_ selects.
    for (const auto& entry : children_[back ? backChildren_ : foreChildren_]) {
        if (!entry.second) continue;
        if (back)
            entry.second->GetBackBoundsPolygon(polygons, matrix, false);
        else
            entry.second->GetBoundsPolygon(polygons, matrix, false);
    }
}

}  // namespace quenlow

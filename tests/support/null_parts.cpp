/*
 * The non-inline members of the do-nothing parts: cloning a plain message layer, the null stage's
 * layer tree and its map from names to layers, and FillNullParts, which fills in factories a test
 * left empty.
 */
#include "support/null_parts.h"

#include "graphics/layer_set.h"

namespace quenlow {

std::shared_ptr<IDisplayObject> CPlainMessageLayer::Clone(bool copy) {
    auto layer = std::make_shared<CPlainMessageLayer>();
    // With copy, the clone takes the display state through CopyFrom and shares the same tail
    // object. Otherwise it is a fresh, empty layer.
    if (copy) {
        layer->CopyFrom(*this);
        layer->tail_ = tail_;
    }
    return layer;
}

// Selecting "" here means GetCurrentMessageLayer has a layer from construction on.
CNullStage::CNullStage() : root_(std::make_shared<CLayerSet>(nullptr)) { SelectMessageLayer(""); }

CNullStage::~CNullStage() = default;

std::shared_ptr<CLayerSet> CNullStage::CreateContainerLayer() { return std::make_shared<CLayerSet>(nullptr); }

IMessageText* CNullStage::FindMessageLayer(const std::string& name) {
    auto it = messageLayers_.find(name);
    return it == messageLayers_.end() ? nullptr : it->second.get();
}

void CNullStage::Flip() { root_->Flip(); }

void CNullStage::ResetLayers() {
    root_ = std::make_shared<CLayerSet>(nullptr);
    messageLayers_.clear();
    inTree_.clear();
    // current_ pointed into the map that was just cleared. The "backlog" layer is made first and
    // "" last, so "" ends up current.
    current_ = nullptr;
    SelectMessageLayer("backlog");
    SelectMessageLayer("");
}

IMessageText* CNullStage::SelectMessageLayer(const std::string& name) {
    // operator[] inserts an empty slot for a new name, which is then filled. An existing layer is
    // reused, so each name keeps one layer.
    auto& slot = messageLayers_[name];
    if (!slot) slot = MakeMessageLayer(name);
    current_ = slot.get();
    return current_;
}

IMessageText* CNullStage::SelectMessageText(const std::string& name, int mode) {
    // A positive mode adds the name to the tree set, a negative mode removes it and zero leaves it
    // alone. The layer is selected in every case.
    if (mode > 0) inTree_.insert(name);
    if (mode < 0) inTree_.erase(name);
    return SelectMessageLayer(name);
}

void CNullStage::CreateMessageLayer(const std::string& name) {
    auto& slot = messageLayers_[name];
    // Unlike SelectMessageLayer, this leaves current_ unchanged.
    if (!slot) slot = MakeMessageLayer(name);
}

std::shared_ptr<IMessageText> CNullStage::MakeMessageLayer(const std::string&) {
    return std::make_shared<CNullMessageText>();
}

void FillNullParts(CEngineParts& parts) {
    // Only empty factories are replaced, so parts that a test supplies are kept.
    if (!parts.makeStage) parts.makeStage = [](CGameWindow&) { return std::make_shared<CNullStage>(); };
    if (!parts.makeBacklog) parts.makeBacklog = [](CQuenlow&) { return std::make_shared<CNullBacklogView>(); };
    if (!parts.makeSaveData) parts.makeSaveData = [](CQuenlow&) { return std::make_shared<CNullSaveData>(); };
    if (!parts.makeLua) parts.makeLua = [](CQuenlow&) { return std::make_shared<CNullLuaHost>(); };
    if (!parts.makeDialog) parts.makeDialog = [](CQuenlow&) { return std::make_shared<CNullDialog>(); };
    if (!parts.makeHttp) parts.makeHttp = [](CQuenlow&) { return std::make_shared<CNullScriptHttp>(); };
    if (!parts.makeSoundManager) {
        parts.makeSoundManager = [](CQuenlow&, bool) { return std::make_shared<CNullSoundManager>(); };
    }
}

}  // namespace quenlow

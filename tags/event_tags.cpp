// The layer event tags (lyevent, lydrag) and the forty event-binding tags
// (seton... and delon...).
#include <cstdlib>
#include <cstring>

#include "tags/layer_tag_support.h"

namespace quenlow {

using namespace layer_tags;

namespace {

// A name's index here serves both as the ILayer::EVENT_TYPE slot and as the engine event number,
// so this order fixes both; for example, "dragin" is 3.
const char* const kLayerEvents[] = {"click", "rollover", "rollout", "dragin", "drag", "dragout"};

int LayerEventNumber(const std::string& name) {
    // An unknown name gives -1, and every caller then ignores the tag.
    for (int i = 0; i < 6; ++i)
        if (name == kLayerEvents[i]) return i;
    return -1;
}

struct EngineEvent {
    const char* name;
    int handler;
};

// Each entry maps a seton/delon suffix to its slot in handlerBlocks.
const EngineEvent kEngineEvents[] = {
    {"automodein", CQuenlow::HANDLER_AUTOMODE_IN},         {"automodeout", CQuenlow::HANDLER_AUTOMODE_OUT},
    {"commandskipin", CQuenlow::HANDLER_COMMANDSKIP_IN},   {"commandskipout", CQuenlow::HANDLER_COMMANDSKIP_OUT},
    {"controlskipin", CQuenlow::HANDLER_CONTROLSKIP_IN},   {"controlskipout", CQuenlow::HANDLER_CONTROLSKIP_OUT},
    {"hidein", CQuenlow::HANDLER_HIDE_IN},                 {"hideout", CQuenlow::HANDLER_HIDE_OUT},
    {"backlogin", CQuenlow::HANDLER_BACKLOG_IN},           {"backlogout", CQuenlow::HANDLER_BACKLOG_OUT},
    {"windowbutton", CQuenlow::HANDLER_WINDOW_BUTTON},     {"dirchg", CQuenlow::HANDLER_DIRCHG},
};

int EngineHandlerNumber(const std::string& name) {
    for (const EngineEvent& event : kEngineEvents)
        if (name == event.name) return event.handler;
    return -1;
}

// The function object a layer calls when it fires the event: the block runs
// as a handler block.
ILayer::Handler MakeLayerHandler(CQuenlow& engine, int event, bool forced, const CScriptBlock& block) {
    // The engine is captured by reference and the block by copy, so the handler must not outlive
    // the engine, and it runs the parameters as they were at binding time.
    return [&engine, event, forced, block] { engine.PostHandler(event, forced, block); };
}

// For click and rollover the penetration flag, true for the others.
bool Forced(int event, const CScriptBlock& block) {
    // Click without "penetration" gives false, while "dragin" always gives true.
    return event == CQuenlow::EVENT_CLICK || event == CQuenlow::EVENT_ROLLOVER ? block.IsParamSet("penetration") : true;
}

// The sound channel of "soundfinish": the current music without an id, else
// the sound effect of that id; 0 when none.
std::int32_t SoundChannel(CQuenlow& engine, const CScriptBlock& block, ISoundManager** manager) {
    // Without an id, the music manager and its first channel are used; with an id that has no
    // sound effect channel, 0 is returned and callers bind nothing.
    if (!block.HasParam("id")) {
        *manager = engine.music.get();
        return engine.musicChannels[0];
    }
    *manager = engine.soundEffects.get();
    auto it = engine.soundEffectChannels.find(block.GetParam("id"));
    return it == engine.soundEffectChannels.end() ? 0 : it->second;
}

}  // namespace

void CQuenlow::TagLyEvent(CScriptBlock& block, bool replay) {
    CStage* real = StageOf(*this);
    if (!real) return;
    const std::string id = block.GetParam("id");
    std::shared_ptr<CQuenlowLayer> layer = FindLayer(*real, id);
    if (!layer) return;
    const std::string type = block.GetParam("type");
    const int event = LayerEventNumber(type);
    // An unknown type is ignored without a log.
    if (event < 0) return;
    const auto slot = static_cast<ILayer::EVENT_TYPE>(event);
    // Only image layers (KIND_LAYER) are enabled again by init and reset; layers of other kinds
    // keep their enable state.
    const bool image = layer->GetKind() == CLayerSet::KIND_LAYER;
    const std::string mode = block.GetParam("mode");
    const std::string recordId = StoredName(*real, id);
    if (mode == "init") {
        layer->SetHandler(slot, MakeLayerHandler(*this, event, Forced(event, block), block));
        if (image) layer->SetHandlerEnabled(slot, true);
        if (!replay) {
            // Earlier lyevent records of this type are forgotten before this one is appended, so a
            // load replays only the latest binding for each type.
            saveData->ForgetTagParams(recordId, "lyevent", {{"type", type}});
            AppendRecord(*this, recordId, block);
        }
    } else if (mode == "reset") {
        // Reset unbinds the slot and appends nothing, so after a load the slot stays unbound.
        layer->SetHandler(slot, nullptr);
        if (image) layer->SetHandlerEnabled(slot, true);
        if (!replay) saveData->ForgetTagParams(recordId, "lyevent", {{"type", type}});
    } else if (mode == "enable") {
        layer->SetHandlerEnabled(slot, true);
        // Enable only forgets the stored disable of this type, so a load no longer disables the
        // slot.
        if (!replay) saveData->ForgetTagParams(recordId, "lyevent", {{"mode", "disable"}, {"type", type}});
    } else if (mode == "disable") {
        layer->SetHandlerEnabled(slot, false);
        // Disable is recorded so that a load disables the slot again.
        if (!replay) MergeRecord(*this, recordId, block, {"mode", "type"});
    }
}

void CQuenlow::TagLyDrag(CScriptBlock& block, bool) {
    CStage* real = StageOf(*this);
    if (!real) return;
    std::shared_ptr<CQuenlowLayer> layer = FindLayer(*real, block.GetParam("id"));
    if (!layer) {
        LogAt(1, block, "指定されたレイヤーが見つかりません。");
        return;
    }
    // The drag is not recorded, so a load does not start it again.
    layer->BeginDrag();
}

void CQuenlow::TagSetOn(CScriptBlock& block, bool replay) {
    // A name of five characters or fewer has no event part; for "setonclick", the event is
    // "click".
    if (block.name.size() <= 5) return;
    const std::string event = block.name.substr(5);
    CScriptBlock handler(block);
    // A label without a file gets the current script file, so the handler jumps within the script
    // that bound it.
    if (handler.HasParam("label") && !handler.HasParam("file")) handler.params["file"] = caret.file;

    const int layerEvent = LayerEventNumber(event);
    // Unlike lyevent init, binding here leaves the slot's enable state unchanged.
    if (layerEvent >= 0) {
        CStage* real = StageOf(*this);
        if (!real) return;
        const std::string id = handler.GetParam("id");
        std::shared_ptr<CQuenlowLayer> layer = FindLayer(*real, id);
        if (!layer) return;
        layer->SetHandler(static_cast<ILayer::EVENT_TYPE>(layerEvent),
                          MakeLayerHandler(*this, layerEvent, Forced(layerEvent, handler), handler));
        if (!replay) AppendRecord(*this, StoredName(*real, id), handler);
        return;
    }
    if (event == "push") {
        const std::int32_t key = std::atoi(handler.GetParam("key").c_str());
        (handler.IsParamSet("keyrepeat") ? repeatKeyHandlers : keyHandlers)[key] = handler;
        return;
    }
    if (event == "soundfinish") {
        ISoundManager* manager = nullptr;
        const std::int32_t channel = SoundChannel(*this, handler, &manager);
        if (channel == 0 || !manager) return;
        // The end of a sound is posted as a forced click handler.
        manager->SetFinishHandler(channel, [this, handler] { PostHandler(EVENT_CLICK, true, handler); });
        return;
    }
    const int engineEvent = EngineHandlerNumber(event);
    // Unknown names are ignored; a known one replaces the previous handler block of its slot.
    if (engineEvent >= 0) handlerBlocks[engineEvent] = handler;
}

void CQuenlow::TagDelOn(CScriptBlock& block, bool replay) {
    if (block.name.size() <= 5) return;
    const std::string event = block.name.substr(5);
    const int layerEvent = LayerEventNumber(event);
    if (layerEvent >= 0) {
        CStage* real = StageOf(*this);
        if (!real) return;
        const std::string id = block.GetParam("id");
        std::shared_ptr<CQuenlowLayer> layer = FindLayer(*real, id);
        if (!layer) return;
        layer->SetHandler(static_cast<ILayer::EVENT_TYPE>(layerEvent), nullptr);
        if (!replay) AppendRecord(*this, StoredName(*real, id), block);
        return;
    }
    if (event == "push") {
        const std::int32_t key = std::atoi(block.GetParam("key").c_str());
        // The key is removed from both maps, since delonpush does not say which one it was bound
        // in.
        keyHandlers.erase(key);
        repeatKeyHandlers.erase(key);
        return;
    }
    if (event == "soundfinish") {
        ISoundManager* manager = nullptr;
        const std::int32_t channel = SoundChannel(*this, block, &manager);
        if (channel != 0 && manager) manager->ClearFinishHandler(channel);
        return;
    }
    const int engineEvent = EngineHandlerNumber(event);
    // An empty block replaces the stored handler for that slot.
    if (engineEvent >= 0) handlerBlocks[engineEvent] = CScriptBlock();
}

}  // namespace quenlow

/*
 * Builds the parts the program runs the engine with, and gives a minimal stage that keeps message
 * layers by name. CNullStage makes each layer the first time its name is selected or created,
 * keeps a set of names placed in the tree, and holds a pointer to the current layer. The program's
 * factories are lambdas that tie the real stage, backlog, save data, Lua, dialog, text input,
 * sound and debug parts to the window or engine they are called with.
 */
#include "engine/engine_parts.h"

#include <cstdio>
#include <ctime>

#include "engine/null_parts.h"
#include "engine/quenlow.h"
#include "engine/save_data.h"
#include "foundation/pack_file.h"
#include "graphics/layer_set.h"
#include "lua/clua.h"
#include "media/sound_manager.h"
#include "media/video.h"
#include "net/engine_net.h"
#include "graphics/stage.h"
#include "shell/dialog.h"
#include "shell/game_window.h"
#include "shell/ime.h"
#include "shell/text_field.h"
#include "text/backlog.h"

namespace quenlow {

// Selecting the unnamed layer here means a current message layer exists from construction on.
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
    current_ = nullptr;
    // After the reset the backlog layer is made again, and the unnamed layer is then made current.
    SelectMessageLayer("backlog");
    SelectMessageLayer("");
}

// The map's operator[] adds an empty slot for a new name, which is then filled, so a name is never
// bound to null.
IMessageText* CNullStage::SelectMessageLayer(const std::string& name) {
    auto& slot = messageLayers_[name];
    if (!slot) slot = MakeMessageLayer(name);
    current_ = slot.get();
    return current_;
}

// A positive mode adds the name to the tree set, a negative one removes it and zero leaves it; in
// each case the layer becomes current.
IMessageText* CNullStage::SelectMessageText(const std::string& name, int mode) {
    if (mode > 0) inTree_.insert(name);
    if (mode < 0) inTree_.erase(name);
    return SelectMessageLayer(name);
}

// Makes the layer when the name is new, without changing the current layer.
void CNullStage::CreateMessageLayer(const std::string& name) {
    auto& slot = messageLayers_[name];
    if (!slot) slot = MakeMessageLayer(name);
}

std::shared_ptr<IMessageText> CNullStage::MakeMessageLayer(const std::string&) {
    return std::make_shared<CNullMessageText>();
}

CEngineParts MakeProgramEngineParts() {
    CEngineParts parts;
    parts.makeStage = [](CGameWindow& window) -> std::shared_ptr<IStage> {
        platform::IWindow* handle = window.GetWindowHandle();
        CStageParts stageParts = MakeProgramStageParts();
        CWindow* gameWindow = &window;
        // The video factory ignores the handle it is given and uses the game window captured here.
        stageParts.makeVideo = [gameWindow](platform::WindowHandle) { return std::make_shared<CVideo>(gameWindow); };
        return std::make_shared<CStage>(handle ? handle->GetNativeHandle() : nullptr, stageParts);
    };
    parts.makeBacklog = [](CQuenlow& engine) { return std::make_shared<CBackLog>(engine); };
    parts.makeSaveData = [](CQuenlow& engine) { return std::make_shared<CSaveData>(engine); };
    parts.makeLua = [](CQuenlow& engine) { return std::make_shared<CLua>(&engine); };
    // The dialog and the text field are painted into overlays of the stage.
    auto overlays = [](CQuenlow& engine) -> OverlaySink {
        // The sink holds the engine by reference and drops overlays while the engine has no stage.
        return [&engine](const std::string& name, std::shared_ptr<ISurface> surface, int x, int y) {
            if (engine.stage) engine.stage->SetOverlay(name, std::move(surface), x, y);
        };
    };
    parts.makeDialog = [overlays](CQuenlow& engine) { return std::make_shared<CDialog>(overlays(engine)); };
    parts.makeTextField = [overlays](CQuenlow& engine) -> std::unique_ptr<ITextField> {
        return std::make_unique<CTextField>(overlays(engine));
    };
    parts.makeIme = [](CQuenlow&) -> std::unique_ptr<IImeInput> { return std::make_unique<CIme>(); };
    parts.makeHttp = MakeScriptHttp;
    // Both managers of every boot share one loader list and one player
    // factory, made with the first.
    struct SoundParts {
        std::shared_ptr<CSoundLoaders> loaders;
        std::shared_ptr<CSoundPlayerFactory> players;
    };
    // Each copy of the lambda shares this struct through its pointer, so the first call fills it
    // and later boots reuse its loaders and player factory; a missing window gives the player
    // factory a null native handle.
    auto sound = std::make_shared<SoundParts>();
    parts.makeSoundManager = [sound](CQuenlow& engine, bool) -> std::shared_ptr<ISoundManager> {
        if (!sound->loaders) {
            sound->loaders = MakeSoundLoaders(std::make_shared<CQuenlowPackFileFactory>());
            platform::IWindow* window = engine.window.GetWindowHandle();
            sound->players = std::make_shared<CSoundPlayerFactory>(window ? window->GetNativeHandle() : nullptr);
        }
        return std::make_shared<CSoundManager>(sound->players, sound->loaders);
    };
    parts.makeDebuggerLink = MakeDebuggerLink;
    parts.makeDebugServer = MakeDebugServer;
    parts.randomSeed = [] { return static_cast<std::uint32_t>(std::time(nullptr)); };
    parts.consoleSink = [](const std::string& utf8) {
        std::fwrite(utf8.data(), 1, utf8.size(), stderr);
        std::fflush(stderr);
    };
    return parts;
}

}  // namespace quenlow

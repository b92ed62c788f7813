/*
 * Builds the set of factories the engine makes its subsystems from, each one a lambda that takes
 * the window or the engine being built. The stage, backlog, save data, script, dialog, text field,
 * IME, sound managers, network and debugging links are filled in here. It also supplies a
 * clock-based random seed and a console that writes to standard error.
 */
#include "app/program_parts.h"

#include <cstdio>
#include <ctime>

#include "app/dialog.h"
#include "app/text_field.h"
#include "engine/backlog_host.h"
#include "engine/quenlow.h"
#include "engine/save_data.h"
#include "foundation/pack_file.h"
#include "lua/clua.h"
#include "media/sound_manager.h"
#include "media/video.h"
#include "net/engine_net.h"
#include "shell/game_window.h"
#include "shell/ime.h"
#include "stage/stage.h"
#include "text/backlog.h"

namespace quenlow {

CEngineParts MakeProgramEngineParts() {
    CEngineParts parts;
    parts.makeStage = [](CGameWindow& window) -> std::shared_ptr<IStage> {
        platform::IWindow* handle = window.GetWindowHandle();
        CStageParts stageParts = MakeProgramStageParts();
        CWindow* gameWindow = &window;
        // The video keeps a pointer to the game window itself. The stage is given the native
        // handle, which is null when the window has no handle yet.
        stageParts.makeVideo = [gameWindow](platform::WindowHandle) { return std::make_shared<CVideo>(gameWindow); };
        return std::make_shared<CStage>(handle ? handle->GetNativeHandle() : nullptr, stageParts);
    };
    parts.makeBacklog = [](CQuenlow& engine) { return std::make_shared<CBackLog>(MakeEngineBacklogHost(engine)); };
    parts.makeSaveData = [](CQuenlow& engine) { return std::make_shared<CSaveData>(engine); };
    parts.makeLua = [](CQuenlow& engine) { return std::make_shared<CLua>(&engine); };
    // The dialog and the text field are painted into overlays of the stage.
    auto overlays = [](CQuenlow& engine) -> OverlaySink {
        // The sink holds the engine by reference and looks up its stage on each call, so overlays
        // sent while there is no stage are dropped.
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
    // sound is shared by every copy of the factory, so all calls reuse the loaders and the player
    // factory made at the first call, built with the window's native handle at that moment. The
    // bool argument is not used.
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
    parts.makeSaveServerSync = MakeSaveServerSync;
    // The seed is seconds since the epoch, so two boots in the same second get the same seed.
    parts.randomSeed = [] { return static_cast<std::uint32_t>(std::time(nullptr)); };
    parts.consoleSink = [](const std::string& utf8) {
        std::fwrite(utf8.data(), 1, utf8.size(), stderr);
        // Output is flushed on each call so it appears at once.
        std::fflush(stderr);
    };
    return parts;
}

}  // namespace quenlow

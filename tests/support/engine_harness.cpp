/*
 * Builds a complete engine in a temporary folder, driven by a fake clock, fake window and fixed
 * random seed, and drives it frame by frame. For each engine part, options choose either a
 * recording fake logging into calls_ or the real part. The constructor changes process-wide state
 * (text encoding, pack lookup caches, dynamic settings) and the destructor restores the encoding
 * and clears the caches. A test writes game files, calls Boot, then uses Frame, RunUntil or Press
 * and reads log_, errors_ and the probe records. MakeKwz produces a binary script, and
 * AddProbeTags installs probe tags through which scripts reach into engine state.
 */
#include "support/engine_harness.h"

#include "engine/backlog_host.h"
#include "text/backlog.h"
#include "engine/save_data.h"

#include "lua/clua.h"
#include "net/engine_net.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "foundation/babel.h"
#include "foundation/dynamic_variables.h"
#include "foundation/pack_file.h"
#include "foundation/text_mode.h"
#include "graphics/tween_registry.h"
#include "platform/fake/fake_presenter.h"
#include "platform/virtual_keys.h"
#include "platform/window_defs.h"
#include "stage/stage.h"

namespace quenlow::test {

namespace {

// Always writes 4 bytes, low byte first, whatever the host order. For example, 258 gives 02 01 00
// 00 and -1 gives FF FF FF FF.
void AppendInt(std::string& out, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The length prefix excludes the trailing zero. For example, "ab" gives 02 00 00 00 'a' 'b' 00.
void AppendText(std::string& out, const std::string& text) {
    AppendInt(out, static_cast<std::int32_t>(text.size()));
    out += text;
    out += '\0';
}

}  // namespace

// clock_ reads options_ rather than the moved-from parameter. previousEncoding_ is captured before
// the body replaces the encoding.
EngineHarness::EngineHarness(HarnessOptions options)
    : options_(std::move(options)),
      previousEncoding_(GetTextEncodingMode()),
      currentDir_(dir_.Path()),
      clock_(options_.startTime) {
    // These settings are made before the engine is constructed at the end. Clearing the caches
    // stops files from an earlier harness from being found.
    SetTextEncodingMode(options_.encoding);
    ClearPackLookupCaches();
    ForgetLoggedPackDamage();
    CDynamicVariables& settings = *CDynamicVariables::GetInstance();
    settings.SetString("ini.Boot", options_.boot);
    settings.SetInt("ini.DebugMode", options_.debugMode);
    settings.SetInt("ini.DebugLevel", options_.debugLevel);

    // The window is 800x600, with the cursor placed at its centre (400, 300).
    window_.Create(0, 0, 800, 600, nullptr, "Quenlow", "", platform::WS_POPUP, platform::SW_SHOW, nullptr);
    platform_.SetForegroundWindow(window_.GetWindowHandle());
    platform_.SetScreenCursorPos(400, 300);

    CEngineParts parts;
    // Each factory stores what it makes in a member, so tests can reach the fake after the engine
    // has made it.
    parts.makeStage = [this](CGameWindow&) { return stage_ = std::make_shared<FakeStage>(calls_); };
    // The real stage needs a fake screen, a presenter and ini.Width/ini.Height, all at the
    // window's 800x600.
    if (options_.realStage) {
        screen_ = std::make_shared<platform::FakeScreen>();
        screen_->clientWidth = 800;
        screen_->clientHeight = 600;
        presenter_ = std::make_unique<platform::ScopedFakePresenter>(screen_);
        settings.SetInt("ini.Width", 800);
        settings.SetInt("ini.Height", 600);
        parts.makeStage = [this](CGameWindow& window) -> std::shared_ptr<IStage> {
            platform::IWindow* handle = window.GetWindowHandle();
            CStageParts stageParts = MakeProgramStageParts();
            stageParts.makeGpuRenderer = nullptr;  // software, on the fake screen
            // A window without a handle gives the stage a null native handle.
            return realStage_ =
                       std::make_shared<CStage>(handle ? handle->GetNativeHandle() : nullptr, std::move(stageParts));
        };
    }
    parts.makeBacklog = [this](CQuenlow&) { return backlog_ = std::make_shared<FakeBacklogView>(calls_); };
    if (options_.realBacklog) {
        // The real backlog is not stored, so backlog_ stays null in this mode.
        parts.makeBacklog = [](CQuenlow& engine) -> std::shared_ptr<IBacklogView> {
            return std::make_shared<CBackLog>(MakeEngineBacklogHost(engine));
        };
    }
    parts.makeSaveData = [this](CQuenlow&) { return save_ = std::make_shared<FakeSaveData>(calls_); };
    if (options_.realSaveData) {
        // Real save files go into the temporary folder.
        settings.SetString("SaveDataPath", dir_.Path() + "/save");
        parts.makeSaveData = [this](CQuenlow& engine) -> std::shared_ptr<ISaveData> {
            return realSave_ = std::make_shared<CSaveData>(engine);
        };
    }
    // Real and fake are chosen when the engine asks, not when the lambda is set.
    parts.makeLua = [this](CQuenlow& engine) -> std::shared_ptr<ILuaHost> {
        if (options_.realLua) return realLua_ = std::make_shared<CLua>(&engine);
        return lua_ = std::make_shared<FakeLuaHost>(calls_);
    };
    parts.makeDialog = [this](CQuenlow&) { return dialog_ = std::make_shared<FakeDialog>(calls_); };
    parts.makeHttp = [this](CQuenlow&) { return http_ = std::make_shared<FakeScriptHttp>(calls_); };
    if (options_.realSound) {
        audio_ = std::make_unique<platform::fake::ScopedFakeAudio>();
        // The fake audio device is rendered up to the start time, so it begins level with the
        // clock.
        audio_->Device().RenderUntil(clock_.Now());
    }
    parts.makeSoundManager = [this](CQuenlow& engine, bool music) -> std::shared_ptr<ISoundManager> {
        // Counts every manager made, real or fake.
        ++soundManagersMade_;
        if (options_.realSound) {
            static_cast<void>(engine);
            return std::make_shared<CSoundManager>(
                std::make_shared<CSoundPlayerFactory>(window_.GetWindowHandle()->GetNativeHandle()),
                MakeSoundLoaders(std::make_shared<CQuenlowPackFileFactory>()));
        }
        auto manager = std::make_shared<FakeSoundManager>(calls_, music ? "music" : "effects");
        (music ? music_ : effects_) = manager;
        return manager;
    };
    // Logging "link.Make" when the link is created shows in the call log when the engine asked for
    // it.
    parts.makeDebuggerLink = [this](CQuenlow&) {
        calls_.push_back("link.Make");
        return std::make_shared<FakeDebuggerLink>(calls_);
    };
    parts.makeDebugServer = [this](CQuenlow&, int port, const std::string& root) {
        calls_.push_back("server.Make " + std::to_string(port) + " " + root);
        return std::make_shared<FakeDebugServer>(calls_);
    };
    parts.makeSaveServerSync = MakeSaveServerSync;
    // realNet swaps in the network HTTP, debugger link and debug server. The dialog stays fake,
    // and save-server sync is real in every mode.
    if (options_.realNet) {
        parts.makeHttp = MakeScriptHttp;
        parts.makeDebuggerLink = MakeDebuggerLink;
        parts.makeDebugServer = MakeDebugServer;
    }
    const std::uint32_t seed = options_.seed;
    // The seed is captured by value, so the lambda does not depend on options_.
    parts.randomSeed = [seed] { return seed; };
    // Console text can arrive in pieces. Each complete line becomes one log_ entry without its
    // newline, and the tail waits for the next piece. For example, "a\nb" logs "a" and keeps "b",
    // then "c\n" logs "bc". A final piece with no newline is never logged.
    parts.consoleSink = [this](const std::string& utf8) {
        partialLine_ += utf8;
        std::size_t end;
        while ((end = partialLine_.find('\n')) != std::string::npos) {
            log_.push_back(partialLine_.substr(0, end));
            partialLine_.erase(0, end + 1);
        }
    };
    parts.errorObserver = [this](const std::string& utf8) { errors_.push_back(utf8); };
    // The engine is made last, after every factory and setting is in place.
    engine_ = std::make_unique<CQuenlow>(window_, std::move(parts));
    // As Boot will set them, so that tests that do not boot log too.
    engine_->debugMode = options_.debugMode;
    engine_->debugLevel = options_.debugLevel;
    // Probe tags go straight into tagTable, so they need the engine to exist.
    if (options_.probes) AddProbeTags();
}

EngineHarness::~EngineHarness() {
    // The engine goes first, so its parts are released before the keep-alive sound players, fake
    // audio, stage and presenter they were built on.
    engine_.reset();
    CSoundPlayer::ReleaseKeepAlive();
    audio_.reset();
    realStage_.reset();
    presenter_.reset();
    ReleaseRegistries();
    ClearPackLookupCaches();
    SetTextEncodingMode(previousEncoding_);
}

void EngineHarness::WriteFile(const std::string& name, const std::string& bytes) {
    test::WriteFile(dir_ / name, bytes);
    // Clearing after each write makes a rewritten file visible to the next lookup.
    ClearPackLookupCaches();
}

void EngineHarness::WriteScript(const std::string& name, const std::string& utf8) {
    // The script is written in the harness's encoding, the same one the constructor set.
    WriteFile(name, babel::Utf8ToMode(utf8, options_.encoding));
}

void EngineHarness::CopyDemoGame() {
    // The whole game, its folders (lua/ among them) included.
    const std::filesystem::path demo = std::filesystem::path(QUENLOW_SOURCE_DIR) / "games" / "demo";
    // Parent folders are created for each file, and each copy goes through WriteFile, so the
    // caches are cleared.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(demo)) {
        // Links (the program linked in by scripts/demo.sh) are not the game.
        if (entry.is_symlink() || !entry.is_regular_file()) continue;
        const std::filesystem::path relative = entry.path().lexically_relative(demo);
        std::filesystem::create_directories(dir_ / relative.parent_path());
        WriteFile(relative.string(), ReadFile(entry.path().string()));
    }
}

bool EngineHarness::Boot() { return engine_->Boot(false); }

// These casts are meaningful only with realSound, where the managers are CSoundManager.
CSoundManager& EngineHarness::RealMusic() { return static_cast<CSoundManager&>(*engine_->music); }
CSoundManager& EngineHarness::RealEffects() { return static_cast<CSoundManager&>(*engine_->soundEffects); }

void EngineHarness::Frame() {
    // Pressed keys are down during exactly one Update and released after it. The clock advances
    // first, so with frameMs 16 and a start time of 1000, the first Update sees 1016.
    for (int key : pressed_) platform_.SetKeyDown(key, true);
    clock_.Advance(options_.frameMs);
    if (audio_) audio_->Device().RenderUntil(clock_.Now());
    ++frames_;
    engine_->Update(clock_.Now());
    for (int key : pressed_) platform_.SetKeyDown(key, false);
    pressed_.clear();
}

void EngineHarness::Frames(int count) {
    for (int i = 0; i < count; ++i) Frame();
}

int EngineHarness::RunUntil(const std::function<bool()>& done, int maxFrames) {
    // Returns the 1-based count of frames after which done held, or -1 if it never held within
    // maxFrames. done is not checked before the first frame.
    for (int i = 1; i <= maxFrames; ++i) {
        Frame();
        if (done()) return i;
    }
    return -1;
}

bool EngineHarness::RunUntilOnRealTime(const std::function<bool()>& done, int maxFrames) {
    for (int i = 0; i < maxFrames; ++i) {
        Frame();
        if (done()) return true;
        // The short real sleep gives work outside the fake clock time to progress between frames.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
}

int EngineHarness::RunToEnd(int maxFrames) {
    // Returns 0 without running a frame when the script has already ended.
    if (Ended()) return 0;
    return RunUntil([this] { return Ended(); }, maxFrames);
}

// The key is held only for the next Frame.
void EngineHarness::Press(int key) { pressed_.push_back(key); }

// Unlike Press, this stays set across frames until changed.
void EngineHarness::SetKeyDown(int key, bool down) { platform_.SetKeyDown(key, down); }

void EngineHarness::Click(int key) {
    Press(key);
    Frame();
}

bool EngineHarness::Logged(const std::string& text) const {
    // Matches the text anywhere in any logged line.
    for (const std::string& line : log_)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// Layout: "KWZ", byte 1, byte 0, record count, then for each record its type and text. Only type 0
// adds a line number, a param count and key/value texts. For example, one type 1 record with text
// "x" is 5 + 4 + 4 + 4 + 2 = 19 bytes.
std::string EngineHarness::MakeKwz(const std::vector<KwzRecord>& records) {
    std::string out = "KWZ";
    out += '\x01';
    out += '\0';
    AppendInt(out, static_cast<std::int32_t>(records.size()));
    for (const KwzRecord& record : records) {
        AppendInt(out, record.type);
        AppendText(out, record.text);
        if (record.type != 0) continue;
        AppendInt(out, record.line);
        AppendInt(out, static_cast<std::int32_t>(record.params.size()));
        for (const auto& [key, value] : record.params) {
            AppendText(out, key);
            AppendText(out, value);
        }
    }
    return out;
}

void EngineHarness::AddProbeTags() {
    CQuenlow& e = *engine_;
    // Replaces any handler already registered under that name.
    auto add = [&e](const char* name, CQuenlow::TagHandler handler) { e.tagTable[name] = std::move(handler); };
    add("probe.record", [this](CScriptBlock& block, bool) {
        // Stores the block together with the number of Frame calls so far, so a probe run during
        // Boot records 0.
        records_.push_back(block);
        recordFrames_.push_back(frames_);
    });
    add("probe.state", [&e](CScriptBlock& block, bool) {
        const std::int32_t state = std::atoi(block.GetParam("state").c_str());
        // With direct=1 the caret status is set directly, and skipped while loading; otherwise it
        // goes through SetScriptStatus.
        if (block.GetParam("direct") == "1") {
            if (e.caret.status != CQuenlow::STATUS_LOADING) e.caret.SetStatus(state);
        } else {
            e.SetScriptStatus(state);
        }
    });
    add("probe.wait", [&e](CScriptBlock& block, bool) {
        CQuenlow::CCaret& caret = e.caret;
        // time, se and video are set only when given. text and cleared are always rewritten, so
        // they become false when absent. input=1 makes it a click wait rather than a plain wait.
        if (block.HasParam("time")) {
            caret.waitTime = true;
            caret.waitDeadline = e.MakeDeadline(static_cast<std::uint32_t>(std::atoi(block.GetParam("time").c_str())));
        }
        caret.waitTextShown = block.GetParam("text") == "1";
        caret.waitTextCleared = block.GetParam("cleared") == "1";
        if (block.HasParam("se")) {
            caret.waitSound = true;
            caret.soundChannel = std::atoi(block.GetParam("se").c_str());
        }
        if (block.HasParam("video")) {
            caret.waitVideo = true;
            caret.videoLayer = block.GetParam("video");
        }
        e.SetScriptStatus(block.GetParam("input") == "1" ? CQuenlow::STATUS_CLICK_WAIT : CQuenlow::STATUS_WAITING);
    });
    add("probe.set", [&e](CScriptBlock& block, bool) {
        // With number=1 the value goes through atoi, so non-numeric text becomes 0.
        if (block.GetParam("number") == "1")
            e.variables->SetNumber(block.GetParam("name"), std::atoi(block.GetParam("value").c_str()));
        else
            e.variables->SetString(block.GetParam("name"), block.GetParam("value"));
    });
    add("probe.jump", [&e](CScriptBlock& block, bool) {
        // A true return counts as failure and sets the script variable "error" to 1; the same
        // holds for probe.call and probe.handler.
        if (e.Jump(block.GetParam("label"), block.GetParam("file"))) e.variables->SetNumber("error", 1);
    });
    add("probe.call", [&e](CScriptBlock& block, bool) {
        if (e.Call(block.GetParam("label"), block.GetParam("file"))) e.variables->SetNumber("error", 1);
    });
    add("probe.return", [&e](CScriptBlock&, bool) {
        // A true return from Return ends the script.
        if (e.Return()) e.SetScriptStatus(CQuenlow::STATUS_ENDED);
    });
    add("probe.exit", [&e](CScriptBlock&, bool) { e.SetScriptStatus(CQuenlow::STATUS_ENDED); });
    add("probe.handler", [&e](CScriptBlock& block, bool) {
        CScriptBlock handler = block;
        if (e.RunHandler(handler)) e.variables->SetNumber("error", 1);
    });
    add("probe.post", [&e](CScriptBlock& block, bool) {
        CScriptBlock handler = block;
        // kind and forced are removed from the copy, so the posted handler carries only the
        // remaining params; forced is true only for "1".
        const int kind = std::atoi(block.GetParam("kind").c_str());
        const bool forced = block.GetParam("forced") == "1";
        handler.params.erase("kind");
        handler.params.erase("forced");
        e.PostHandler(kind, forced, handler);
    });
}

}  // namespace quenlow::test

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/quenlow.h"
#include "media/sound_manager.h"
#include "platform/fake/fake_audio.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_platform.h"
#include "platform/virtual_keys.h"
#include "shell/game_window.h"
#include "support/engine_fakes.h"
#include "support/test_util.h"

// Runs the engine headless: a fake platform window, a fake clock, a fixed
// random seed, scenario files in a temporary game folder (the current
// directory while the harness lives) and recording fakes for every part of
// another subsystem. A test writes scripts, boots, steps frames, presses keys
// and looks at variables, the caret, the call stack, the log and the fakes'
// calls.
//
//   EngineHarness h;
//   h.WriteScript("main.iet", "[probe.record n=1]\n[probe.wait time=100]\n[probe.record n=2]\n");
//   ASSERT_FALSE(h.Boot());
//   h.Frame();                         // records n=1, then waits
//   EXPECT_EQ(h.Records().size(), 1u);
//   EXPECT_GE(h.RunToEnd(), 0);        // the wait ends, n=2, the script ends
//
// Probe tags (test-only, added to the tag table by the harness):
//   probe.record ...         keeps a copy of the block (Records())
//   probe.state state=N [direct=1]   SetScriptStatus(N), or the caret's status set without side effects
//   probe.wait [time=MS] [text=1] [cleared=1] [se=CHANNEL] [video=LAYER] [input=1]
//                            the wait of the `wait` tag: state 4 (1 with input=1) with those conditions
//   probe.set name=N value=V [number=1]   sets a variable
//   probe.jump / probe.call [file=] [label=]   CQuenlow::Jump / Call ("$error" set to 1 on failure)
//   probe.return             CQuenlow::Return; the script ends when it fails
//   probe.exit               state 14
//   probe.handler ...        CQuenlow::RunHandler with the block's own parameters
//   probe.post kind=K [forced=1] ...   CQuenlow::PostHandler with the block's own parameters
namespace quenlow {
class CLua;
class CSaveData;
class CStage;
namespace platform {
struct FakeScreen;
class ScopedFakePresenter;
}  // namespace platform
}  // namespace quenlow

namespace quenlow::test {

struct HarnessOptions {
    int encoding = 2;                  // text-encoding mode: 0 Shift_JIS, 1 EUC-JP, 2 UTF-8
    std::uint32_t startTime = 100000;  // the clock at construction
    std::uint32_t frameMs = 16;        // the clock's step per frame
    std::uint32_t seed = 12345;        // random seed
    int debugMode = 1;                 // "ini.DebugMode": 1 the log goes to Log()
    int debugLevel = 3;                // "ini.DebugLevel"
    std::string boot = "main.iet";     // "ini.Boot"
    bool probes = true;                // add the probe tags
    // Real sound managers (CSoundManager) on a fake audio device that each
    // frame renders up to the clock, 48 frames per ms, instead of the
    // recording fakes.
    bool realSound = false;
    // The engine draws through a real CStage (software renderer) on a fake
    // screen of the window's size, 800 x 600, instead of the recording fake.
    bool realStage = false;
    // The real Lua binding (CLua) instead of the recording fake.
    bool realLua = false;
    // The real backlog (CBackLog) instead of the recording fake; Backlog()
    // is then not available.
    bool realBacklog = false;
    // The real save data (CSaveData) instead of the recording fake; the save
    // folder ("SaveDataPath") is "save" in the game folder.
    bool realSaveData = false;
    // The real network parts (CQuenlowHttp, the debug server on loopback,
    // the debugger link) instead of the recording fakes; Http() is then
    // not available.
    bool realNet = false;
};

// The real sound managers (mixed without a device) on a 10 ms frame.
inline HarnessOptions RealSoundOptions() {
    HarnessOptions options;
    options.realSound = true;
    options.frameMs = 10;
    return options;
}

// The engine on a real stage (software renderer on a fake screen).
inline HarnessOptions RealStageOptions(std::uint32_t frameMs = 16) {
    HarnessOptions options;
    options.realStage = true;
    options.frameMs = frameMs;
    return options;
}

class EngineHarness {
public:
    explicit EngineHarness(HarnessOptions options = {});
    ~EngineHarness();
    EngineHarness(const EngineHarness&) = delete;
    EngineHarness& operator=(const EngineHarness&) = delete;

    // --- Files in the game folder ---
    // Bytes as given.
    void WriteFile(const std::string& name, const std::string& bytes);
    // UTF-8 text written in the engine's encoding (Shift_JIS, EUC-JP or UTF-8).
    void WriteScript(const std::string& name, const std::string& utf8);
    // Every file of the bundled demo game (games/demo), as it is.
    void CopyDemoGame();
    std::string GameDir() const { return dir_.Path(); }

    // --- Running ---
    // CQuenlow::Boot(false): the boot script loads. True on failure.
    bool Boot();
    // One frame: the clock moves by the frame step, then CQuenlow::Update.
    void Frame();
    void Frames(int count);
    // Frames until done() holds after a frame; the frames run, or -1 when
    // maxFrames ran without it.
    int RunUntil(const std::function<bool()>& done, int maxFrames = 10000);
    // The same with a little real time after each frame, for a run that talks
    // to real sockets: the engine's clock does not run far ahead of a server.
    // True once done() holds.
    bool RunUntilOnRealTime(const std::function<bool()>& done, int maxFrames = 3000);
    // Frames until the script has ended (state 14).
    int RunToEnd(int maxFrames = 10000);
    bool Ended() const { return engine_->caret.status == CQuenlow::STATUS_ENDED; }

    // --- Input ---
    // Holds the key (a virtual-key code) down for the next frame only.
    void Press(int key);
    void SetKeyDown(int key, bool down);
    // A frame with the key pressed, then it is released.
    void Click(int key = platform::VK_LBUTTON);

    // --- Looking inside ---
    CQuenlow& Engine() { return *engine_; }
    CQuenlow::CCaret& Caret() { return engine_->caret; }
    std::deque<CQuenlow::CCaret>& CallStack() { return engine_->callStack; }
    std::int32_t Status() const { return engine_->caret.status; }
    std::string Var(const std::string& name) { return engine_->variables->GetString(name); }
    std::int32_t Num(const std::string& name) { return engine_->variables->GetNumber(name); }
    bool HasVar(const std::string& name) { return engine_->variables->Find(name) != nullptr; }
    // Log lines written to the console (debug mode 1), UTF-8 without line feeds.
    const std::vector<std::string>& Log() const { return log_; }
    // Every level-1 line, whatever the debug mode.
    const std::vector<std::string>& Errors() const { return errors_; }
    // True when some log line contains the text.
    bool Logged(const std::string& text) const;
    const std::vector<CScriptBlock>& Records() const { return records_; }
    // The frame (1 for the first Frame after Boot) of each record.
    const std::vector<int>& RecordFrames() const { return recordFrames_; }
    CallLog& Calls() { return calls_; }
    // The calls since the last ClearCalls.
    void ClearCalls() { calls_.clear(); }
    int FrameCount() const { return frames_; }

    // --- The fakes ---
    FakeStage& Stage() { return *stage_; }
    // With realStage: the stage and the screen it presents to.
    CStage& RealStage() { return *realStage_; }
    platform::FakeScreen& Screen() { return *screen_; }
    FakeMessageText& Text() { return stage_->Current(); }
    FakeSoundManager& Music() { return *music_; }
    // With realSound: the engine's managers and the device with its mix.
    CSoundManager& RealMusic();
    CSoundManager& RealEffects();
    platform::fake::FakeAudioDevice& Audio() { return audio_->Device(); }
    FakeSoundManager& Effects() { return *effects_; }
    FakeLuaHost& Lua() { return *lua_; }
    // With realLua: the engine's Lua.
    CLua& RealLua() { return *realLua_; }
    FakeSaveData& SaveData() { return *save_; }
    // With realSaveData: the engine's save data, and the save folder.
    CSaveData& RealSaveData() { return *realSave_; }
    std::string SaveDir() const { return dir_.Path() + "/save"; }
    FakeBacklogView& Backlog() { return *backlog_; }
    FakeScriptHttp& Http() { return *http_; }
    FakeDialog& Dialog() { return *dialog_; }
    // The number of sound managers made (2 at construction, 2 per boot).
    int SoundManagersMade() const { return soundManagersMade_; }

    platform::fake::FakePlatform& Platform() { return platform_; }
    platform::fake::FakeClock& Clock() { return clock_; }
    CGameWindow& Window() { return window_; }

    // Writes a pre-parsed ("KWZ") file from records.
    struct KwzRecord {
        std::int32_t type = 0;  // 0 block, 1 label
        std::string text;       // tag or label name
        std::int32_t line = 0;
        std::vector<std::pair<std::string, std::string>> params;
    };
    static std::string MakeKwz(const std::vector<KwzRecord>& records);

private:
    void AddProbeTags();

    HarnessOptions options_;
    int previousEncoding_;
    TempDir dir_;
    ScopedCurrentDir currentDir_;
    platform::fake::FakePlatform platform_;
    platform::fake::FakeClock clock_;
    CGameWindow window_;
    CallLog calls_;
    std::vector<std::string> log_;
    std::string partialLine_;
    std::vector<std::string> errors_;
    std::vector<CScriptBlock> records_;
    std::vector<int> recordFrames_;
    std::vector<int> pressed_;
    int frames_ = 0;
    int soundManagersMade_ = 0;
    std::shared_ptr<FakeStage> stage_;
    std::unique_ptr<platform::fake::ScopedFakeAudio> audio_;
    std::shared_ptr<platform::FakeScreen> screen_;
    std::unique_ptr<platform::ScopedFakePresenter> presenter_;
    std::shared_ptr<CStage> realStage_;
    std::shared_ptr<FakeSoundManager> music_;
    std::shared_ptr<FakeSoundManager> effects_;
    std::shared_ptr<FakeLuaHost> lua_;
    std::shared_ptr<CLua> realLua_;
    std::shared_ptr<FakeSaveData> save_;
    std::shared_ptr<CSaveData> realSave_;
    std::shared_ptr<FakeBacklogView> backlog_;
    std::shared_ptr<FakeScriptHttp> http_;
    std::shared_ptr<FakeDialog> dialog_;
    std::unique_ptr<CQuenlow> engine_;
};

}  // namespace quenlow::test

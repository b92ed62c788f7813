#pragma once

#include <algorithm>
#include <array>
#include <cstdarg>
#include <boost/random/mersenne_twister.hpp>
#include <boost/random/uniform_int_distribution.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/engine_parts.h"
#include "engine/entry_interfaces.h"
#include "engine/lua_host.h"
#include "engine/net_interfaces.h"
#include "engine/save_data_interface.h"
#include "foundation/frame_wake.h"
#include "foundation/geometry.h"
#include "foundation/serializer.h"
#include "media/sound_interface.h"
#include "script/quenlow_variables.h"
#include "script/script_block.h"
#include "script/script_program.h"
#include "shell/ime_input.h"
#include "shell/input.h"
#include "shell/key_config.h"
#include "shell/multi_touch.h"
#include "stage/stage_interface.h"
#include "text/backlog_view.h"
#include "text/font_property.h"
#include "text/text_tween_info.h"

namespace quenlow {

class CGameWindow;
class CLayerSet;
class CTweenQueue;
class MainThreadLogSink;

// The hash of tag names: over the bytes in order, each taken as a signed
// 8-bit value c, hash ^= c + 0x9E3779B9 + (hash << 6) + (hash >> 2).
struct TagNameHash {
    std::size_t operator()(const std::string& name) const noexcept {
        std::uint32_t hash = 0;
        for (char c : name)
            hash ^= static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c))) + 0x9E3779B9u +
                    (hash << 6) + (hash >> 2);
        return hash;
    }
};

// The script engine: one object per process. It owns everything a scenario
// touches (input, touch, stage, variables, backlog, save data, Lua, sound,
// HTTP, the debugger link) and the interpreter's state (caret, call stack,
// script cache, run-state flags), and runs the scenario frame by frame.
//
// The main window makes it after its own window, calls Boot, then Update once
// per frame. Tag handlers, the Lua binding, save data and the debug server
// reach its members directly, so they are public.
//
// Tag handlers are members declared here and defined in tags/ (one file per
// family of tags); each takes the interpreter's own copy of the block and the
// replay flag.
class CQuenlow {
public:
    // Run states.
    enum STATUS : std::int32_t {
        STATUS_RUNNING = 0,
        STATUS_CLICK_WAIT = 1,
        STATUS_TRANSITION = 2,
        STATUS_STOPPED = 3,
        STATUS_WAITING = 4,
        STATUS_HIDDEN = 5,   // message window hidden
        STATUS_BACKLOG = 6,
        STATUS_MOVIE = 7,
        STATUS_HTTP = 8,
        STATUS_DIALOG = 9,
        STATUS_LOADING = 13,
        STATUS_ENDED = 14,
    };

    // The engine's handler blocks, by event.
    enum HANDLER : int {
        HANDLER_AUTOMODE_IN = 0,
        HANDLER_AUTOMODE_OUT,
        HANDLER_COMMANDSKIP_IN,
        HANDLER_COMMANDSKIP_OUT,
        HANDLER_CONTROLSKIP_IN,
        HANDLER_CONTROLSKIP_OUT,
        HANDLER_HIDE_IN,
        HANDLER_HIDE_OUT,
        HANDLER_BACKLOG_IN,
        HANDLER_BACKLOG_OUT,
        HANDLER_WINDOW_BUTTON,
        HANDLER_DIRCHG,  // screen-direction change: kept and saved, never run here
        HANDLER_COUNT
    };

    // The Lua hook names, by hook.
    enum HOOK : int {
        HOOK_ENTER_FRAME = 0,
        HOOK_CLICK_WAIT_IN,
        HOOK_CLICK_WAIT_OUT,
        HOOK_SAVE,
        HOOK_LOAD,
        HOOK_DEBUG_SKIP_OUT,
        HOOK_COUNT
    };

    // Text-transition maps of a message layer, by use.
    enum TEXT_TRANSITION : int { TRANSITION_IN = 0, TRANSITION_OUT, TRANSITION_SHOW, TRANSITION_HIDE };

    // Event kinds of posted handlers (those of layer events).
    enum EVENT_KIND : int { EVENT_CLICK = 0, EVENT_ROLLOVER, EVENT_ROLLOUT, EVENT_DRAGIN, EVENT_DRAG, EVENT_DRAGOUT };

    // A script position and what the script waits for there.
    class CCaret : public ISerializable {
    public:
        CCaret() = default;
        CCaret(std::string file, std::int32_t index) : file(std::move(file)), index(index) {}
        ~CCaret() override = default;
        CCaret(const CCaret&) = default;
        CCaret(CCaret&&) noexcept = default;
        CCaret& operator=(const CCaret&) = default;
        CCaret& operator=(CCaret&&) noexcept = default;

        void Assign(const CCaret& other) { *this = other; }
        // Previous status := status; status := s. No side effect.
        void SetStatus(std::int32_t s) {
            previousStatus = status;
            status = s;
        }
        // Any of the wait flags or the video flag set.
        bool HasWaitFlags() const { return waitTime || waitTextShown || waitTextCleared || waitSound || waitVideo; }
        // Deadline 0 and every wait flag cleared.
        void ClearWait();

        // Written: 1 the status to restore, 2 the previous status, 3 file,
        // 4 index, 6 queued blocks, 8 block. Read also: 5 the deadline of
        // older data. Wait flags are never written.
        void Serialize(CSerializer& serializer) override;
        void Deserialize(CSerializer& serializer) override;

        std::string file;
        std::int32_t index = 0;         // the next block of the file to run
        std::uint32_t waitDeadline = 0; // engine clock, ms; 0 none
        bool waitTime = false;
        bool waitTextShown = false;
        bool waitTextCleared = false;
        bool waitSound = false;
        std::string soundName;
        std::int32_t soundChannel = 0;
        bool waitVideo = false;
        std::string videoLayer;
        std::deque<CScriptBlock> queue;  // run first to last before the block at index
        CScriptBlock block;              // the block at index, kept only for save data
        std::int32_t status = STATUS_RUNNING;
        std::int32_t previousStatus = STATUS_RUNNING;
    };

    // The click-wait glyph of one message layer (the `glyph` tag).
    class CGlyphInfo : public ISerializable {
    public:
        void Serialize(CSerializer& serializer) override;
        void Deserialize(CSerializer& serializer) override;

        std::uint8_t mode = 0;  // 0 a layer at its own position; else it follows the end of the text
        bool lineOn = false;
        bool pageOn = false;
        std::string lineLayer;
        std::string pageLayer;
        TPoint<int> linePosition;
        TPoint<int> pagePosition;
    };

    // The auto-mode (or backlog) icon of one message layer.
    class CIconInfo : public ISerializable {
    public:
        void Serialize(CSerializer& serializer) override;
        void Deserialize(CSerializer& serializer) override;

        std::uint8_t on = 0;
        std::string layer;
    };

    using TagHandler = std::function<void(CScriptBlock& block, bool replay)>;
    using TagTable = std::unordered_map<std::string, TagHandler, TagNameHash>;
    using LabelMap = std::unordered_map<std::string, std::int32_t>;
    using ScriptBlocks = CScriptProgram;

    // Most blocks run in one frame before the interpreter gives the frame up
    // (a script that loops without waiting must not freeze the window).
    static constexpr std::int64_t kMaxBlocksPerFrame = 1000000;
    // Deepest nesting of ExecuteTag (the `tag` tag, Lua's tag in a filter).
    static constexpr int kMaxTagDepth = 64;
    // Deepest call stack: a call, macro or handler call beyond it fails.
    static constexpr std::size_t kMaxCallDepth = 10000;
    // Most bytes the call stack's parameters and local variables may hold: a
    // call, macro or handler call that would pass it fails, as one past
    // kMaxCallDepth does.
    static constexpr std::uint64_t kMaxCallStackBytes = 64ull << 20;
    // Log lines are indented two blanks per call level, up to this many levels.
    static constexpr std::size_t kMaxLogIndentLevels = 32;
    // Size of the log's formatting buffer (with its terminating zero).
    static constexpr std::size_t kLogBufferSize = 10240;
    // Trace text kept while no debugger link takes it.
    static constexpr std::size_t kMaxTraceText = 1 << 20;

    // Builds the engine for the game window. parts chooses the
    // implementations of the other subsystems.
    CQuenlow(CGameWindow& window, CEngineParts parts);
    ~CQuenlow();
    CQuenlow(const CQuenlow&) = delete;
    CQuenlow& operator=(const CQuenlow&) = delete;

    // --- Boot and loading ---
    // Puts the engine into its starting state and loads the boot script
    // ("ini.Boot"); reset is set for the `reset` tag. True on failure.
    bool Boot(bool reset);
    // Loads a script file into the cache (text or pre-parsed "KWZ"); name
    // becomes name + ".iet" when only that opened. True on failure.
    bool LoadScript(std::string& name);

    // --- Frame ---
    void Update(std::uint32_t now);
    // One poll of the debug server. What the server runs (Lua sent to it,
    // the tags that Lua runs) may replace the server with the `debug` tag:
    // the replacement waits until the poll is over, and a poll from inside
    // it does nothing.
    void PollDebugServer();
    // Adds to wake when the next Update has work to do unless input comes
    // first: a time it is due at (a timed wait, the cursor's hiding), or
    // every frame whenever that cannot be told (tweens, sounds, skipping,
    // a frame hook, states other than the waits for input or time).
    void AddFrameWake(FrameWake& wake);
    // now + ms, never 0 (0 means "no deadline").
    std::uint32_t MakeDeadline(std::uint32_t ms) const {
        const std::uint32_t deadline = frameTime + ms;
        return deadline == 0 ? 1 : deadline;
    }

    // --- Tags ---
    void ExecuteTag(bool replay, CScriptBlock block);

    // --- Run states ---
    void SetScriptStatus(std::int32_t state);
    void RestoreScriptStatus();
    bool IsSkipping() const {
        return (skipAllowed && (commandSkip || controlSkip)) || fastForwardTarget != 0;
    }

    // --- Log ---
    // Written when debugMode is not 0 and level <= debugLevel; level-1 lines
    // also reach the error observer in every mode. Formats are the program's
    // own texts (UTF-8 in the source); outside text goes in through "%s".
    void Log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void LogAt(int level, const CScriptBlock& block, const char* format, ...) __attribute__((format(printf, 4, 5)));
    void WriteLog(const std::string& line);
    // A parameter whose value logs as "***" ("pass", "password", the key of
    // the HMAC built-in of `var`).
    static bool IsSecretParam(const CScriptBlock& block, const std::string& key);
    // The block as tag text, secret values as "***".
    static std::string MaskedTagString(const CScriptBlock& block);
    // Whether a line of this level would be formatted at all.
    bool WantsLog(int level) const {
        return (debugMode != 0 && level <= debugLevel) || (level == 1 && parts.errorObserver);
    }

    // --- Caret, calls and handler blocks (true on failure) ---
    bool Jump(const std::string& label, const std::string& file);
    bool Call(const std::string& label, const std::string& file);
    bool Return();
    // True (and logged, at the block when given) when one more call would
    // pass kMaxCallDepth.
    bool CallDepthExceeded(const CScriptBlock* block = nullptr);
    // True (and logged, at the block when given) when a call that adds
    // extraBytes of parameters would pass kMaxCallStackBytes.
    bool CallMemoryExceeded(std::uint64_t extraBytes, const CScriptBlock* block = nullptr);
    // The indentation of a log line at the current call depth.
    std::string LogIndent() const {
        return std::string(std::min(callStack.size(), kMaxLogIndentLevels) * 2, ' ');
    }
    bool RunHandler(const CScriptBlock& handler);
    void PostHandler(int eventKind, bool forced, const CScriptBlock& handler);
    void ShowGlyph();
    void HideGlyph();
    void EndTransition();
    // Completion callbacks of the `dialog` and `ime` tags.
    void OnDialogDone(int button, const std::string& utf8Text);
    void OnImeText(const std::string& utf8Text);
    void OnImeDone();

    // --- Play modes ---
    void SetAutoMode(bool on, bool force);
    void SetSkipAllowed(bool allowed);
    void SetCommandSkip(bool on, bool force);
    void SetControlSkip(bool on);
    void SetAvoid(bool on);
    void FadeOutLayer(const std::string& name);
    void FadeInLayer(const std::string& name);

    // --- System variables, volumes, text ---
    void SetSystemVariables();
    void ApplyVolumes();
    std::string FromUtf8(const std::string& text) const;
    std::string ToUtf8(const std::string& text) const;

    // --- Window events ---
    void OnDestroy();
    bool OnWindowButton(int kind);
    void OnResize();
    void ToggleFullscreen();
    // A mouse movement: a cursor that the auto-hide delay hid shows again,
    // and the delay starts over.
    void WakeCursor();

    // --- Macros ---
    // A name the tag table does not hold: a macro call, or an error.
    void RunUnknownTag(CScriptBlock& block);

    // The blocks of a cached file, or null.
    const ScriptBlocks* FindScript(const std::string& file) const {
        auto it = scriptCache.find(file);
        return it == scriptCache.end() ? nullptr : &it->second;
    }
    // The current message layer (never null).
    IMessageText& MessageText() { return *stage->GetCurrentMessageLayer(); }
    // The next random number, 0 to 65535.
    int NextRandom() { return randomRange(random); }

    // --- Tag handlers ---
    void TagGoto(CScriptBlock& block, bool replay);
    void TagTag(CScriptBlock& block, bool replay);
    void TagStop(CScriptBlock& block, bool replay);
    void TagJump(CScriptBlock& block, bool replay);
    void TagCall(CScriptBlock& block, bool replay);
    void TagReturn(CScriptBlock& block, bool replay);
    void TagExit(CScriptBlock& block, bool replay);
    void TagNop(CScriptBlock& block, bool replay);
    void TagCallLua(CScriptBlock& block, bool replay);
    void TagCallNative(CScriptBlock& block, bool replay);
    void TagDebug(CScriptBlock& block, bool replay);
    void TagDebugPrint(CScriptBlock& block, bool replay);
    void TagDebugReload(CScriptBlock& block, bool replay);
    void TagDialog(CScriptBlock& block, bool replay);
    void TagCaption(CScriptBlock& block, bool replay);
    void TagOpenBrowser(CScriptBlock& block, bool replay);
    void TagKeyConfig(CScriptBlock& block, bool replay);
    void TagMouse(CScriptBlock& block, bool replay);
    void TagRClick(CScriptBlock& block, bool replay);
    void TagAvoid(CScriptBlock& block, bool replay);
    void TagAutoSave(CScriptBlock& block, bool replay);
    void TagSave(CScriptBlock& block, bool replay);
    void TagLoad(CScriptBlock& block, bool replay);
    void TagUnison(CScriptBlock& block, bool replay);
    void TagReset(CScriptBlock& block, bool replay);
    void TagSlider(CScriptBlock& block, bool replay);
    void TagUiDel(CScriptBlock& block, bool replay);
    void TagClickWait(CScriptBlock& block, bool replay);
    void TagWait(CScriptBlock& block, bool replay);
    void TagPrint(CScriptBlock& block, bool replay);
    void TagRt(CScriptBlock& block, bool replay);
    void TagRp(CScriptBlock& block, bool replay);
    void TagSceIn(CScriptBlock& block, bool replay);
    void TagSceOut(CScriptBlock& block, bool replay);
    void TagSceTween(CScriptBlock& block, bool replay);
    void TagFontDefault(CScriptBlock& block, bool replay);
    void TagFontInit(CScriptBlock& block, bool replay);
    void TagFont(CScriptBlock& block, bool replay);
    void TagFontEnd(CScriptBlock& block, bool replay);
    void TagProhibit(CScriptBlock& block, bool replay);
    void TagIndent(CScriptBlock& block, bool replay);
    void TagWordParts(CScriptBlock& block, bool replay);
    void TagRuby(CScriptBlock& block, bool replay);
    void TagRubyEnd(CScriptBlock& block, bool replay);
    void TagLink(CScriptBlock& block, bool replay);
    void TagLinkEnd(CScriptBlock& block, bool replay);
    void TagLinkEnable(CScriptBlock& block, bool replay);
    void TagLinkDisable(CScriptBlock& block, bool replay);
    void TagChgMsg(CScriptBlock& block, bool replay);
    void TagChgMsgEnd(CScriptBlock& block, bool replay);
    void TagBacklogLayer(CScriptBlock& block, bool replay);
    void TagWriteBacklog(CScriptBlock& block, bool replay);
    void TagGlyph(CScriptBlock& block, bool replay);
    void TagIme(CScriptBlock& block, bool replay);
    void TagAutoMode(CScriptBlock& block, bool replay);
    void TagSkip(CScriptBlock& block, bool replay);
    void TagAlreadyRead(CScriptBlock& block, bool replay);
    void TagHide(CScriptBlock& block, bool replay);
    void TagBacklog(CScriptBlock& block, bool replay);
    void TagExec(CScriptBlock& block, bool replay);
    void TagLyc(CScriptBlock& block, bool replay);
    void TagLyProp(CScriptBlock& block, bool replay);
    void TagLyEvent(CScriptBlock& block, bool replay);
    void TagLyDrag(CScriptBlock& block, bool replay);
    void TagLyEdit(CScriptBlock& block, bool replay);
    void TagLySave(CScriptBlock& block, bool replay);
    void TagLyDel(CScriptBlock& block, bool replay);
    void TagLyTween(CScriptBlock& block, bool replay);
    void TagLyTweenDel(CScriptBlock& block, bool replay);
    void TagTweenSet(CScriptBlock& block, bool replay);
    void TagTweenSetEnd(CScriptBlock& block, bool replay);
    void TagAnime(CScriptBlock& block, bool replay);
    void TagSetOn(CScriptBlock& block, bool replay);
    void TagDelOn(CScriptBlock& block, bool replay);
    void TagFlip(CScriptBlock& block, bool replay);
    void TagTrans(CScriptBlock& block, bool replay);
    void TagTakeSs(CScriptBlock& block, bool replay);
    void TagSaveSs(CScriptBlock& block, bool replay);
    void TagSPlay(CScriptBlock& block, bool replay);
    void TagSStop(CScriptBlock& block, bool replay);
    void TagSXFade(CScriptBlock& block, bool replay);
    void TagSFade(CScriptBlock& block, bool replay);
    void TagSPan(CScriptBlock& block, bool replay);
    void TagSePlay(CScriptBlock& block, bool replay);
    void TagSeStop(CScriptBlock& block, bool replay);
    void TagSeFade(CScriptBlock& block, bool replay);
    void TagSePan(CScriptBlock& block, bool replay);
    void TagVoice(CScriptBlock& block, bool replay);
    void TagVoiceEnd(CScriptBlock& block, bool replay);
    void TagVideo(CScriptBlock& block, bool replay);
    void TagVar(CScriptBlock& block, bool replay);
    void TagIf(CScriptBlock& block, bool replay);
    void TagFile(CScriptBlock& block, bool replay);
    void TagHttp(CScriptBlock& block, bool replay);
    void TagMacroAdd(CScriptBlock& block, bool replay);
    void TagMacroDel(CScriptBlock& block, bool replay);

    // ===== Data, in the order of construction =====
    CEngineParts parts;
    CGameWindow& window;

    std::shared_ptr<CQuenlowInput> input;
    std::shared_ptr<CQuenlowTouch> touch;
    std::shared_ptr<IStage> stage;
    std::array<std::uint8_t, 2> handlerGuards{};  // one click and one rollover per frame
    std::uint8_t autoModeAllowed = 0;
    std::uint8_t autoMode = 0;
    std::map<std::string, CIconInfo> iconRecords;
    std::uint8_t skipAllowed = 1;
    std::uint8_t commandSkip = 0;
    std::uint8_t controlSkip = 0;
    std::uint8_t avoid = 0;
    TagTable tagTable;
    std::shared_ptr<CQuenlowKeyConfig> keyConfig;
    TRect<int> textFieldRect;
    std::shared_ptr<CQuenlowVariables> variables;
    std::shared_ptr<IBacklogView> backlog;
    std::shared_ptr<ISaveData> saveData;
    std::shared_ptr<ILuaHost> lua;
    std::uint32_t frameTime = 0;
    std::vector<std::function<void()>> deferredCalls;
    boost::random::mt19937 random;
    boost::random::uniform_int_distribution<int> randomRange{0, 65535};
    int encoding = 0;
    std::map<std::string, ScriptBlocks> scriptCache;
    std::unordered_map<std::string, LabelMap> labelMaps;
    // How many LoadScript calls are under way (a Lua chunk of a file may
    // read another file): above 0 while a script file is read, so that a log
    // line can be told to come from reading one.
    std::int32_t readingScripts = 0;
    std::vector<std::string> macroFiles;
    std::map<std::string, std::set<std::int32_t>> readMarks;
    std::uint8_t readTracking = 1;
    std::uint8_t alreadyReadShown = 0;
    CCaret caret;
    std::deque<CCaret> callStack;
    std::deque<CScriptBlock> queuedHandlers;
    std::uint8_t rightClickRequested = 0;
    std::uint8_t hideRequested = 0;
    std::uint8_t backlogRequested = 0;
    std::uint8_t rightClickAllowed = 0;
    std::string rightClickScript = "rclick.iet";
    std::uint8_t inRightClick = 0;
    std::int32_t rightClickDepth = 0;
    std::int32_t autoSaveMode = 0;
    std::string traceText;
    std::int32_t fastForwardTarget = 0;
    std::int32_t debugMode = 0;
    std::int32_t debugLevel = 0;
    std::shared_ptr<IDialog> dialog;
    struct DialogTexts {
        std::string varName;       // variable that gets the pressed button
        std::string textFieldVar;  // variable that gets the entered text
        std::int32_t textFieldSize = 0;
    } dialogTexts;
    std::uint8_t autoModeStopByClick = 1;
    std::uint8_t autoModeStopByStop = 1;
    std::vector<std::string> autoModeVoices;
    std::uint8_t skipUnread = 0;
    std::string avoidImage;
    std::int32_t avoidWindowButton = 0;
    std::string messageLayer;
    std::deque<std::string> messageLayerStack;
    CFontProperty defaultStyle;  // `fontdefault`
    // Per message layer: the text-style stack of the font tags (bottom: the
    // layer's base style). A name without a stack reads as an empty one.
    std::map<std::string, std::deque<CFontProperty>> styleStacks;
    TextTweenList noTransitions;  // never filled: text shows at once while skipping
    std::array<TextTweenMap, 4> textTransitions;  // TEXT_TRANSITION
    struct RubyState {
        std::int32_t open = 0;
        std::string base;
        std::string reading;
    } rubyState;
    std::uint8_t hideAllowed = 0;
    std::set<std::string> hideLayers;
    std::string backlogMessageLayer = "backlog";
    std::uint8_t writeBacklog = 1;
    std::uint8_t backlogIncludesStyle = 1;
    std::uint8_t backlogAllowed = 0;
    std::set<std::string> backlogHideLayers;
    std::map<std::string, CIconInfo> backlogIconRecords;
    std::map<std::string, CGlyphInfo> glyphRecords;
    std::shared_ptr<CLayerSet> glyphLayer;
    std::string glyphName;
    std::int32_t transitionTween = 0;
    std::unique_ptr<CTweenQueue> tweenSet;
    std::set<std::string> tweenSetLayers;  // layer ids whose tweens went into tweenSet
    std::int32_t cursorHideDelay = 0;
    std::uint32_t lastMouseMove = 0;
    std::uint8_t cursorState = 0;
    std::map<std::int32_t, CScriptBlock> keyHandlers;
    std::map<std::int32_t, CScriptBlock> repeatKeyHandlers;
    std::array<CScriptBlock, HANDLER_COUNT> handlerBlocks;
    std::shared_ptr<ISoundManager> music;
    std::array<std::int32_t, 2> musicChannels{};
    std::shared_ptr<ISoundManager> soundEffects;
    std::map<std::string, std::int32_t> soundEffectChannels;
    std::array<std::string, HOOK_COUNT> hookNames;
    std::shared_ptr<IScriptHttp> http;
    std::shared_ptr<IDebugServer> debugServer;
    bool pollingDebugServer = false;
    // A server the `debug` tag asked for while the old one was polled.
    struct DebugServerRequest {
        bool pending = false;
        int port = 0;
        std::string root;
    } debugServerRequest;
    std::unique_ptr<IImeInput> ime;
    std::unique_ptr<ITextField> textField;
    std::int32_t videoSkipMode = 0;
    std::shared_ptr<IDebuggerLink> debuggerLink;

    std::string imeVariable;  // the `ime` tag's variable for the entered text
    // Current nesting of ExecuteTag.
    int tagDepth = 0;
    // The shown glyph was moved into glyphLayer (it follows the text).
    bool glyphAttached = false;

private:
    void BuildTagTable();
    void MakeSoundManagers();
    // The interpreter loop of Update.
    void RunInterpreter();
    // The running state's step: the next queued block, else the block at
    // the caret (a return at the end of a file; the end of the script ends
    // the frame). Skipped: nothing ran, the loop goes on.
    enum class BlockResult { Ran, Skipped, EndFrame };
    BlockResult RunNextBlock();
    static bool IsInScript(const ScriptBlocks* blocks, std::int32_t index);
    // Marks the block at the caret read (ending a command skip of unread
    // text, whose handler may move the caret); false when nothing is left to
    // run at the caret.
    bool MarkRead(const ScriptBlocks*& blocks);
    // One frame's pass of a state that blocks the script (transition,
    // hidden window, backlog, movie, HTTP request, dialog, loading); true
    // when the frame must end there even in a fast-forward.
    bool BlockedStatePass();
    // One frame's pass of a waiting state (1, 3, 4): Loop when the script
    // runs on, Waited when it goes on waiting, EndFrame when the frame must
    // end.
    enum class WaitResult { Loop, Waited, EndFrame };
    WaitResult WaitingState(bool& yieldFrame);
    // What the player's keys ask while the script waits: the key handlers,
    // the right-click script, hiding the message window, the backlog, auto
    // and skip mode, the debug reload. Empty when nothing was asked.
    std::optional<WaitResult> PlayerAction();
    // The key handlers whose key fired; false when the frame must end.
    bool RunKeyHandlers();
    std::optional<WaitResult> RightClickAction();
    std::optional<WaitResult> HideOrBacklogAction();
    // Whether the wait of the current state has ended.
    WaitResult WaitTest(bool& yieldFrame);
    void FinishFastForward();
    void AutoSave();
    void LeaveHiddenWindow();
    void LeaveBacklog();
    void HideMessageWindowText();
    void ShowMessageWindowText();
    // The debug reload (F5, `debugreload`): every cached script read again;
    // a message box says so unless showBox is false.
    void ReloadScripts(bool showBox = true);
    void ReportHookFailure(int hook, const char* what);
    void LogLine(int level, const CScriptBlock* block, const char* format, va_list args);
    const char* LogFormat(const char* format);
    std::unordered_map<const char*, std::string> logFormats_;
    // The lines of the script parser and the foundation, from any thread:
    // those of other threads are written on the engine's own thread, before
    // its next line and at every frame.
    std::unique_ptr<MainThreadLogSink> foundationLog_;
    // The handler ExecuteTag found last and the name it found it by (runs of
    // one tag, as a replay's are, look it up once). Entries of the tag table
    // stay where they are: the table only grows. Taken only while the table
    // holds as many entries as it did then.
    std::string lastTagName_;
    TagHandler* lastTagHandler_ = nullptr;
    std::size_t lastTagTableSize_ = 0;
};

}  // namespace quenlow

#include <memory>
#include <string_view>

#include "engine/quenlow.h"
#include "foundation/dynamic_variables.h"
#include "foundation/pack_file.h"
#include "graphics/tween.h"
#include "graphics/tween_registry.h"
#include "platform/input.h"
#include "platform/large_buffer.h"
#include "platform/log.h"
#include "script/kwz_reader.h"
#include "script/quenlow_parser.h"

namespace quenlow {

namespace {

// The most times the cursor's display count is raised or lowered in one go.
constexpr int kMaxCursorSteps = 256;

const char kWordsFromLaterLines[] =
    "タグが次の行以降の語を取り込みました。閉じる ] が抜けている可能性があります。";

// Built-in tags that take words alone (positional parameters): calllua hands
// every parameter to its Lua function, and the event tags (seton..., lyevent)
// hand them to their handler tag, which may be a macro.
bool TakesWordsAlone(std::string_view name) {
    return name == "calllua" || name == "lyevent" || name.starts_with("seton");
}

}  // namespace

bool CQuenlow::LoadScript(std::string& name) {
    struct Reading {
        std::int32_t& count;
        ~Reading() { --count; }
    } reading{++readingScripts};
    if (scriptCache.count(name)) return false;
    const std::string withExtension = name + ".iet";
    if (scriptCache.count(withExtension)) {
        name = withExtension;
        return false;
    }

    CQuenlowPackFile file;
    std::string opened = name;
    if (name.empty() || file.Open(name.c_str())) {
        opened = withExtension;
        if (file.Open(withExtension.c_str())) return true;
    }
    const std::int64_t size = std::max<std::int64_t>(file.GetSize(), 0);
    // The whole file and a terminating zero (the bytes are not cleared
    // first: they are all read over).
    auto text = std::make_unique<platform::LargeBuffer>(static_cast<std::size_t>(size) + 1);
    if (!*text) return true;
    std::size_t length = 0;
    while (static_cast<std::int64_t>(length) < size) {
        const auto chunk =
            static_cast<std::uint32_t>(std::min<std::int64_t>(size - static_cast<std::int64_t>(length), 1 << 30));
        const std::int32_t got = file.Read(text->data() + length, chunk);
        if (got <= 0) break;
        length += static_cast<std::size_t>(got);
    }
    text->data()[length] = '\0';
    file.Close();
    name = opened;

    ScriptBlocks blocks;
    LabelMap labels;
    std::vector<std::string> errors;
    std::vector<CQuenlowParser::WordsFromLaterLines> wordsFromLaterLines;
    if (IsKwz(text->data(), length)) {
        if (ReadKwz(text->data(), length, blocks, labels))
            Log(1, "%s: 事前解析済みスクリプトが壊れています。読めた所までを使います。", name.c_str());
    } else {
        CQuenlowParser parser(CQuenlowParser::LoadLineTagTable());
        parser.SetSource(text->data());
        parser.Parse();
        blocks = parser.TakeProgram();
        labels = parser.TakeLabels();
        errors = parser.GetErrors();
        wordsFromLaterLines = parser.GetWordsFromLaterLines();
    }
    // The text is no longer needed while the Lua blocks run.
    text.reset();

    for (std::size_t i : blocks.IndicesOf("lua")) {
        CScriptBlock block = blocks.Get(i);
        std::string& script = block.params["script"];
        if (lua->RunString(script)) Log(1, "%s(%d): [Lua] %s", name.c_str(), block.line, lua->GetErrorText().c_str());
        // A Lua chunk may have changed the cache; the block stays ours.
        script.clear();
        blocks.Replace(i, std::move(block));
    }

    scriptCache[name] = std::move(blocks);
    labelMaps[name] = std::move(labels);
    for (const std::string& error : errors) Log(1, "%s%s", name.c_str(), error.c_str());
    // A built-in tag given words it takes nothing for from the lines after
    // its '[' has mostly lost its ']': the log names the line of the '['.
    // (A macro takes any words.)
    for (const auto& taken : wordsFromLaterLines) {
        const ScriptBlocks& loaded = scriptCache.at(name);
        if (taken.index < 0 || static_cast<std::size_t>(taken.index) >= loaded.size()) continue;
        CScriptBlock block = loaded.Get(static_cast<std::size_t>(taken.index));
        if (!tagTable.count(block.name) || TakesWordsAlone(block.name)) continue;
        // (The hidden jump target of if and loop is never shown.)
        for (auto it = block.params.begin(); it != block.params.end();)
            it = !it->first.empty() && it->first[0] == '\x0b' ? block.params.erase(it) : it + 1;
        block.line = -taken.openLine;
        block.file = name;
        LogAt(1, block, kWordsFromLaterLines);
    }
    return false;
}

bool CQuenlow::Boot(bool reset) {
    CDynamicVariables& settings = *CDynamicVariables::GetInstance();
    std::string bootScript = settings.GetString("ini.Boot");
    HideGlyph();
    SetAutoMode(false, false);
    // Nothing could end the avoid screen once its image is gone.
    SetAvoid(false);
    touch->SetLongPressEnabled(false);

    autoModeAllowed = 0;
    skipAllowed = 1;
    iconRecords.clear();
    keyConfig = std::make_shared<CQuenlowKeyConfig>();
    deferredCalls.clear();
    macroFiles.assign(1, "macro.iet");
    readTracking = 1;
    alreadyReadShown = 0;
    caret = CCaret(bootScript, 0);
    callStack.clear();
    queuedHandlers.clear();
    rightClickRequested = hideRequested = backlogRequested = 0;
    rightClickAllowed = 0;
    rightClickScript = "rclick.iet";
    inRightClick = 0;
    rightClickDepth = 0;
    autoSaveMode = 0;
    fastForwardTarget = 0;
    debugMode = settings.GetInt("ini.DebugMode");
    debugLevel = settings.GetInt("ini.DebugLevel");
    // What the platform said before the log was made (of the window, the
    // drawing device, the desktop session) joins it now that its level is
    // known.
    for (const HeldLogLine& line : TakeHeldFoundationLog(debugMode != 0 ? debugLevel : 0))
        Log(line.level, "%s", line.message.c_str());
    autoModeStopByClick = autoModeStopByStop = 1;
    autoModeVoices.clear();
    skipUnread = 0;
    avoidImage.clear();
    messageLayer.clear();
    messageLayerStack.clear();
    defaultStyle = CFontProperty();
    styleStacks.clear();
    styleStacks[""].push_back(defaultStyle);
    styleStacks["backlog"].push_back(defaultStyle);
    for (auto& map : textTransitions) map.clear();
    rubyState = RubyState();
    hideAllowed = 0;
    hideLayers.clear();
    backlogMessageLayer = "backlog";
    writeBacklog = 1;
    backlogIncludesStyle = 1;
    backlogAllowed = 0;
    backlogHideLayers.clear();
    backlogIconRecords.clear();
    glyphRecords.clear();

    if (transitionTween != 0) FinishTween(transitionTween);
    transitionTween = 0;
    tweenSet.reset();
    tweenSetLayers.clear();

    cursorHideDelay = 0;
    lastMouseMove = 0;
    if (platform::IInputSystem* system = platform::GetInputSystem()) {
        for (int i = 0; i < kMaxCursorSteps && system->ShowCursor(true) < 0; ++i) {
        }
    }

    keyHandlers.clear();
    repeatKeyHandlers.clear();
    for (int i = 0; i < HANDLER_COUNT; ++i)
        if (i != HANDLER_WINDOW_BUTTON) handlerBlocks[i] = CScriptBlock();

    musicChannels = {0, 0};
    soundEffectChannels.clear();
    MakeSoundManagers();
    for (auto& hook : hookNames) hook.clear();

    stage->ResetLayers();

    if (!reset) {
        for (const char* name : {"s.bgmvol", "s.sevol", "s.videovol", "s.automodewait"})
            variables->SetNumber(name, 1000);
        saveData->Load(false, "saveg.dat");
        saveData->Load(false, "system.dat");
        SetSystemVariables();
    }
    ApplyVolumes();
    saveData->ClearReplayRecords();

    if (LoadScript(bootScript)) return true;
    caret.file = bootScript;
    return false;
}

}  // namespace quenlow

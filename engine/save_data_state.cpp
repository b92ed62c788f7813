// The engine state in a slot file (WriteState), its restore with the replay
// of the records (Restore) and the record of one text effect.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/quenlow.h"
#include "engine/save_data.h"
#include "foundation/numbers.h"
#include "graphics/layer_set.h"

namespace quenlow {

using BlockListMap = CSaveData::BlockListMap;

namespace {

// Field ids of the engine state.
enum : std::uint32_t {
    F_AUTO_MODE_ALLOWED = 1, F_AUTO_MODE = 72, F_ICON_RECORDS = 19, F_SKIP_ALLOWED = 2, F_COMMAND_SKIP = 73,
    F_CONTROL_SKIP = 74, F_MACRO_FILES = 36, F_READ_TRACKING = 71, F_CARET = 3, F_CALL_STACK = 4,
    F_RCLICK_ALLOWED = 6, F_RCLICK_SCRIPT = 51, F_IN_RCLICK = 7, F_RCLICK_DEPTH = 8, F_AUTO_SAVE_MODE = 5,
    F_DEBUG_MODE = 9, F_DEBUG_LEVEL = 39, F_STOP_BY_CLICK = 57, F_STOP_BY_STOP = 58, F_AUTO_MODE_VOICES = 35,
    F_SKIP_UNREAD = 68, F_AVOID_IMAGE = 81, F_AVOID_BUTTON = 82, F_MESSAGE_LAYER = 11, F_MESSAGE_STACK = 12,
    F_DEFAULT_STYLE = 63, F_TRANS_IN = 13, F_TRANS_OUT = 14, F_TRANS_SHOW = 59, F_TRANS_HIDE = 60,
    F_HIDE_ALLOWED = 15, F_HIDE_LAYERS = 16, F_BACKLOG_LAYER = 62, F_WRITE_BACKLOG = 52, F_BACKLOG_STYLE = 61,
    F_BACKLOG_ALLOWED = 17, F_BACKLOG_HIDE = 37, F_BACKLOG_ICONS = 20, F_GLYPHS = 18, F_CURSOR_DELAY = 79,
    F_KEY_HANDLERS = 56, F_REPEAT_KEY_HANDLERS = 78, F_TEXT_RECORDS = 24, F_FONT_STACKS = 25, F_KINSOKU = 66,
    F_PENDING_KINSOKU = 67, F_INDENT = 75, F_PENDING_INDENT = 76, F_LAYER_RECORDS = 26, F_SE_RECORDS = 53,
    F_MUSIC_PLAYING = 28, F_MUSIC_RECORD = 29, F_KEY_CONFIG = 65, F_VARIABLES = 30, F_IN_TREE = 64, F_BACKLOG = 31,
};

// The handler blocks' ids, in the engine's order of handler blocks.
constexpr std::uint32_t kHandlerIds[CQuenlow::HANDLER_COUNT] = {40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 77, 33};
// The Lua hooks' ids, in the engine's order of hooks.
constexpr std::uint32_t kHookIds[CQuenlow::HOOK_COUNT] = {34, 38, 50, 69, 70, 80};
constexpr const char* kHookNames[CQuenlow::HOOK_COUNT] = {"onEnterFrame", "onClickWaitIn", "onClickWaitOut",
                                                          "onSave",       "onLoad",        "onDebugSkipOut"};

// Key codes a key handler may have.
constexpr std::int32_t kMaxKeyCode = 319;

// Field ids of a text-effect record.
enum : std::uint32_t {
    T_OUT = 1, T_LOOPS = 2, T_VALUE = 3, T_EASE = 4, T_PROPERTY = 5, T_DELAY = 6, T_TIME = 7, T_ENTIRE = 8,
    T_RANDOM = 9, T_FLOAT_MARK = 10,
};
constexpr std::int32_t kPropertyNone = 6;
constexpr std::int32_t kEaseUnknown = 31;

// A text-effect record as an object of the archive.
class TweenObject : public ISerializable {
public:
    explicit TweenObject(CTextTweenInfo& info) : info_(info) {}
    void Serialize(CSerializer& s) override {
        s.WriteInt(1, T_FLOAT_MARK);
        s.WriteInt(info_.kind >= 0 && info_.kind < kPropertyNone ? info_.kind : kPropertyNone, T_PROPERTY);
        s.WriteBool(info_.entire, T_ENTIRE);
        s.WriteInt(info_.ease, T_EASE);
        s.WriteFloat(info_.diff, T_VALUE);
        s.WriteFloat(static_cast<float>(info_.time), T_TIME);
        s.WriteFloat(static_cast<float>(info_.delay), T_DELAY);
        s.WriteBool(info_.randomDelay, T_RANDOM);
        s.WriteInt(info_.loops, T_LOOPS);
        s.WriteBool(info_.out, T_OUT);
    }
    void Deserialize(CSerializer& s) override {
        std::int32_t mark = 0;
        const bool floatValue = s.IsSequential() || !s.SeekField(T_FLOAT_MARK, false);
        if (floatValue) s.ReadInt(mark, T_FLOAT_MARK);
        std::int32_t property = info_.kind >= 0 && info_.kind < kPropertyNone ? info_.kind : kPropertyNone;
        s.ReadInt(property, T_PROPERTY);
        if (property < 0 || property > kPropertyNone) property = kPropertyNone;
        info_.kind = property == kPropertyNone ? -1 : property;
        s.ReadBool(info_.entire, T_ENTIRE);
        s.ReadInt(info_.ease, T_EASE);
        if (info_.ease < 0 || info_.ease > kEaseUnknown) info_.ease = kEaseUnknown;
        if (floatValue) {
            s.ReadFloat(info_.diff, T_VALUE);
        } else {
            std::int32_t v = 0;
            const bool absent = s.SeekField(T_VALUE, false);
            if (!absent) {
                s.ReadInt(v, 0);
                info_.diff = OldValue(property, v);
            }
        }
        if (!std::isfinite(info_.diff)) info_.diff = 0.0f;
        float time = static_cast<float>(info_.time), delay = static_cast<float>(info_.delay);
        s.ReadFloat(time, T_TIME);
        s.ReadFloat(delay, T_DELAY);
        info_.time = Milliseconds(time);
        info_.delay = Milliseconds(delay);
        s.ReadBool(info_.randomDelay, T_RANDOM);
        s.ReadInt(info_.loops, T_LOOPS);
        s.ReadBool(info_.out, T_OUT);
    }

    // The value of data without the float mark: alpha in 1/255, scales in
    // 16.16 fixed point, the others whole numbers.
    static float OldValue(std::int32_t property, std::int32_t v) {
        if (property == CTextTweenInfo::KIND_ALPHA) return static_cast<float>(v / 255.0);
        if (property == CTextTweenInfo::KIND_SCALE_X || property == CTextTweenInfo::KIND_SCALE_Y)
            return OldFixedScale(v);
        return static_cast<float>(v);
    }
    // A saved time rounded to whole milliseconds; what is no time is 0.
    static std::int32_t Milliseconds(float value) {
        if (!std::isfinite(value)) return 0;
        const double rounded = std::nearbyint(static_cast<double>(value));
        if (rounded <= 0.0) return 0;
        if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
            return std::numeric_limits<std::int32_t>::max();
        return static_cast<std::int32_t>(rounded);
    }

private:
    CTextTweenInfo& info_;
};

// ---- containers ------------------------------------------------------------------------------

// Whether a container field is there (its reader then empties the target).
bool Enter(CSerializer& s, std::uint32_t id) { return s.IsSequential() || !s.SeekField(id, false); }
void Mark(CSerializer& s, std::uint32_t id) {
    if (!s.IsSequential()) s.MarkField(id, false);
}

template <class List>
void WriteStrings(CSerializer& s, const List& list, std::uint32_t id) {
    Mark(s, id);
    s.WriteCount(static_cast<std::uint32_t>(list.size()));
    for (const std::string& text : list) s.WriteString(text, 0);
}

template <class List>
void ReadStrings(CSerializer& s, List& list, std::uint32_t id) {
    if (!Enter(s, id)) return;
    list.clear();
    const std::uint32_t count = s.ReadCount(4);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string text;
        s.ReadString(text, 0);
        if constexpr (requires { list.push_back(text); })
            list.push_back(std::move(text));
        else
            list.insert(std::move(text));
    }
}

template <class Key>
void WriteKey(CSerializer& s, const Key& key) {
    if constexpr (std::is_same_v<Key, std::string>)
        s.WriteString(key, 0);
    else
        s.WriteInt(key, 0);
}
template <class Key>
void ReadKey(CSerializer& s, Key& key) {
    if constexpr (std::is_same_v<Key, std::string>)
        s.ReadString(key, 0);
    else
        s.ReadInt(key, 0);
}

// map key -> object
template <class Key, class Object>
void WriteObjectMap(CSerializer& s, std::map<Key, Object>& map, std::uint32_t id) {
    Mark(s, id);
    s.WriteCount(static_cast<std::uint32_t>(map.size()));
    for (auto& [key, value] : map) {
        WriteKey(s, key);
        s.WriteObject(value, 0);
    }
}
template <class Key, class Object>
void ReadObjectMap(CSerializer& s, std::map<Key, Object>& map, std::uint32_t id) {
    if (!Enter(s, id)) return;
    map.clear();
    const std::uint32_t count = s.ReadCount(4);
    for (std::uint32_t i = 0; i < count && s.CanReadObject(); ++i) {
        Key key{};
        Object value;
        ReadKey(s, key);
        s.ReadObject(value, 0);
        if (!s.CanReadObject()) break;
        map.emplace(std::move(key), std::move(value));
    }
}

// an object list without a field mark
template <class List>
void WriteObjectList(CSerializer& s, List& list) {
    s.WriteCount(static_cast<std::uint32_t>(list.size()));
    for (auto& value : list) s.WriteObject(value, 0);
}
template <class List>
void ReadObjectList(CSerializer& s, List& list) {
    list.clear();
    const std::uint32_t count = s.ReadCount(1);
    if constexpr (requires { list.reserve(count); }) list.reserve(std::min<std::uint32_t>(count, 1024));
    for (std::uint32_t i = 0; i < count && s.CanReadObject(); ++i) {
        list.emplace_back();
        s.ReadObject(list.back(), 0);
        if (!s.CanReadObject()) list.pop_back();
    }
}

// map string -> object list (or deque)
template <class List>
void WriteListMap(CSerializer& s, std::map<std::string, List>& map, std::uint32_t id) {
    Mark(s, id);
    s.WriteCount(static_cast<std::uint32_t>(map.size()));
    for (auto& [key, list] : map) {
        s.WriteString(key, 0);
        WriteObjectList(s, list);
    }
}
template <class List>
void ReadListMap(CSerializer& s, std::map<std::string, List>& map, std::uint32_t id) {
    if (!Enter(s, id)) return;
    map.clear();
    const std::uint32_t count = s.ReadCount(8);
    for (std::uint32_t i = 0; i < count && s.CanReadObject(); ++i) {
        std::string key;
        List list;
        s.ReadString(key, 0);
        ReadObjectList(s, list);
        map.emplace(std::move(key), std::move(list));
    }
}

// As ReadObjectList, reading into the blocks the list already holds (each
// first made as a new one, its room kept) and dropping the rest.
void ReadBlockListInPlace(CSerializer& s, std::vector<CScriptBlock>& list) {
    const std::uint32_t count = s.ReadCount(1);
    if (list.capacity() < count) list.reserve(std::min<std::uint32_t>(count, 1024));
    std::size_t n = 0;
    for (std::uint32_t i = 0; i < count && s.CanReadObject(); ++i) {
        if (n < list.size()) {
            CScriptBlock& block = list[n];
            block.name.clear();
            block.params.clear();
            block.file.clear();
            block.line = 0;
        } else {
            list.emplace_back();
        }
        s.ReadObject(list[n], 0);
        if (s.CanReadObject()) ++n;
    }
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(n), list.end());
}

// As ReadListMap, the entries read taking the nodes in spare (their keys,
// lists and blocks reused) while there are any.
void ReadListMap(CSerializer& s, BlockListMap& map, std::uint32_t id, std::vector<BlockListMap::node_type>& spare) {
    if (!Enter(s, id)) return;
    map.clear();
    const std::uint32_t count = s.ReadCount(8);
    for (std::uint32_t i = 0; i < count && s.CanReadObject(); ++i) {
        if (spare.empty()) {
            std::string key;
            std::vector<CScriptBlock> list;
            s.ReadString(key, 0);
            ReadObjectList(s, list);
            map.emplace(std::move(key), std::move(list));
            continue;
        }
        BlockListMap::node_type node = std::move(spare.back());
        spare.pop_back();
        node.key().clear();
        s.ReadString(node.key(), 0);
        ReadBlockListInPlace(s, node.mapped());
        // (A key read twice: the first stays.)
        auto done = map.insert(std::move(node));
        if (!done.inserted) spare.push_back(std::move(done.node));
    }
}

void WriteTweenMap(CSerializer& s, TextTweenMap& map, std::uint32_t id) {
    Mark(s, id);
    s.WriteCount(static_cast<std::uint32_t>(map.size()));
    for (auto& [key, list] : map) {
        s.WriteString(key, 0);
        s.WriteCount(static_cast<std::uint32_t>(list.size()));
        for (const CTextTweenInfo& info : list) s.WriteAny(std::any(info));
    }
}
void ReadTweenMap(CSerializer& s, TextTweenMap& map, std::uint32_t id) {
    if (!Enter(s, id)) return;
    map.clear();
    const std::uint32_t count = s.ReadCount(8);
    for (std::uint32_t i = 0; i < count && s.CanReadObject(); ++i) {
        std::string key;
        s.ReadString(key, 0);
        TextTweenList list;
        const std::uint32_t n = s.ReadCount(1);
        for (std::uint32_t k = 0; k < n && s.CanReadObject(); ++k) {
            std::any holder = CTextTweenInfo();
            s.ReadAny(holder);
            list.push_back(std::any_cast<CTextTweenInfo&>(holder));
        }
        map.emplace(std::move(key), std::move(list));
    }
}

// ---- sanitising ------------------------------------------------------------------------------

bool IsScriptName(const std::string& name) { return CSaveData::IsContainedName(name); }

// A name that loads nothing (the script counts as missing).
const char* const kMissingScript = "";

void SanitizeCaret(CQuenlow::CCaret& caret, std::uint32_t now) {
    if (!IsScriptName(caret.file)) caret.file = kMissingScript;
    auto state = [](std::int32_t& s) {
        if (s < CQuenlow::STATUS_RUNNING || s > CQuenlow::STATUS_WAITING) s = CQuenlow::STATUS_RUNNING;
    };
    state(caret.status);
    state(caret.previousStatus);
    if (caret.index < 0) caret.index = 0;
    // A deadline of an older file was taken on another run's clock: due now.
    if (caret.waitDeadline != 0) caret.waitDeadline = now == 0 ? 1 : now;
}

void SanitizeHandler(CScriptBlock& block) {
    auto file = block.params.find("file");
    if (file != block.params.end() && !IsScriptName(file->second)) block = CScriptBlock();
}

// The caret's block index moved back onto its block after the script changed.
void RepairCaret(CQuenlow& engine, CQuenlow::CCaret& caret) {
    static const CQuenlow::ScriptBlocks kNone;
    const CQuenlow::ScriptBlocks* blocks = engine.FindScript(caret.file);
    const CQuenlow::ScriptBlocks& list = blocks ? *blocks : kNone;
    if (caret.block.line < 1) {
        // Nothing to compare; an index past the file's end ends the file.
        if (static_cast<std::size_t>(caret.index) > list.size()) caret.index = static_cast<std::int32_t>(list.size());
        return;
    }
    auto equal = [](const CScriptBlock& a, const CScriptBlock& b) {
        return a.line == b.line && a.name == b.name && a.params == b.params;
    };
    if (static_cast<std::size_t>(caret.index) >= list.size()) {
        engine.Log(1, "ロードデータの自己修復に失敗しました file:%s index:%d", caret.file.c_str(), caret.index);
        // An index past the file's end ends the file there.
        caret.index = static_cast<std::int32_t>(list.size());
        return;
    }
    if (equal(list[static_cast<std::size_t>(caret.index)], caret.block)) return;
    for (std::size_t j = 0; j < list.size(); ++j) {
        if (!equal(list[j], caret.block)) continue;
        engine.Log(1, "ロードデータを自己修復しました file:%s index:%d->%lu", caret.file.c_str(), caret.index,
                   static_cast<unsigned long>(j));
        caret.index = static_cast<std::int32_t>(j);
        return;
    }
    engine.Log(1, "ロードデータの自己修復に失敗しました file:%s index:%d", caret.file.c_str(), caret.index);
}

std::vector<CQuenlow::CCaret*> CaretsOf(CQuenlow& e) {
    std::vector<CQuenlow::CCaret*> carets;
    for (CQuenlow::CCaret& caret : e.callStack) carets.push_back(&caret);
    carets.push_back(&e.caret);
    return carets;
}

bool IsCreatingTag(const std::string& name) { return name == "lyc" || name == "anime" || name == "video"; }

// What a slot file holds, read apart from the engine: the members of the
// engine and the records of the save data that the state sets, of the same
// types. Reading a file into it first finds damage before the engine changes.
struct ScratchState {
    decltype(CQuenlow::autoModeAllowed) autoModeAllowed{};
    decltype(CQuenlow::autoMode) autoMode{};
    decltype(CQuenlow::iconRecords) iconRecords;
    decltype(CQuenlow::skipAllowed) skipAllowed{};
    decltype(CQuenlow::commandSkip) commandSkip{};
    decltype(CQuenlow::controlSkip) controlSkip{};
    decltype(CQuenlow::macroFiles) macroFiles;
    decltype(CQuenlow::readTracking) readTracking{};
    decltype(CQuenlow::caret) caret;
    decltype(CQuenlow::callStack) callStack;
    decltype(CQuenlow::rightClickAllowed) rightClickAllowed{};
    decltype(CQuenlow::rightClickScript) rightClickScript;
    decltype(CQuenlow::inRightClick) inRightClick{};
    decltype(CQuenlow::rightClickDepth) rightClickDepth{};
    decltype(CQuenlow::autoSaveMode) autoSaveMode{};
    decltype(CQuenlow::debugMode) debugMode{};
    decltype(CQuenlow::debugLevel) debugLevel{};
    decltype(CQuenlow::autoModeStopByClick) autoModeStopByClick{};
    decltype(CQuenlow::autoModeStopByStop) autoModeStopByStop{};
    decltype(CQuenlow::autoModeVoices) autoModeVoices;
    decltype(CQuenlow::skipUnread) skipUnread{};
    decltype(CQuenlow::avoidImage) avoidImage;
    decltype(CQuenlow::avoidWindowButton) avoidWindowButton{};
    decltype(CQuenlow::messageLayer) messageLayer;
    decltype(CQuenlow::messageLayerStack) messageLayerStack;
    decltype(CQuenlow::defaultStyle) defaultStyle;
    decltype(CQuenlow::textTransitions) textTransitions;
    decltype(CQuenlow::hideAllowed) hideAllowed{};
    decltype(CQuenlow::hideLayers) hideLayers;
    decltype(CQuenlow::backlogMessageLayer) backlogMessageLayer;
    decltype(CQuenlow::writeBacklog) writeBacklog{};
    decltype(CQuenlow::backlogIncludesStyle) backlogIncludesStyle{};
    decltype(CQuenlow::backlogAllowed) backlogAllowed{};
    decltype(CQuenlow::backlogHideLayers) backlogHideLayers;
    decltype(CQuenlow::backlogIconRecords) backlogIconRecords;
    decltype(CQuenlow::glyphRecords) glyphRecords;
    decltype(CQuenlow::cursorHideDelay) cursorHideDelay{};
    decltype(CQuenlow::keyHandlers) keyHandlers;
    decltype(CQuenlow::repeatKeyHandlers) repeatKeyHandlers;
    decltype(CQuenlow::handlerBlocks) handlerBlocks;
    decltype(CQuenlow::hookNames) hookNames;
    decltype(CQuenlow::keyConfig) keyConfig;
    decltype(CQuenlow::variables) variables = std::make_shared<CQuenlowVariables>();

    decltype(CSaveData::textRecords) textRecords;
    decltype(CSaveData::fontStackRecords) fontStackRecords;
    decltype(CSaveData::kinsokuRecords) kinsokuRecords;
    decltype(CSaveData::pendingKinsokuRecords) pendingKinsokuRecords;
    decltype(CSaveData::indentRecords) indentRecords;
    decltype(CSaveData::pendingIndentRecords) pendingIndentRecords;
    decltype(CSaveData::layerRecords) layerRecords;
    decltype(CSaveData::soundEffectRecords) soundEffectRecords;
    decltype(CSaveData::musicPlaying) musicPlaying{};
    decltype(CSaveData::musicRecord) musicRecord;

    // The engine's backlog reads its stored form apart from itself.
    IBacklogView* backlogChecker = nullptr;
};

// Every field of the engine state in a slot, in the order of the archive,
// with its id and its encoding: the one list that writing and reading both
// follow. e is the engine (or, when reading, a scratch copy of its saved
// members), r the save data's records (or a scratch copy); io a StateWriter
// or a StateReader.
template <class Io, class Engine, class Records>
void StateFields(Io& io, Engine& e, Records& r) {
    io.Byte(e.autoModeAllowed, F_AUTO_MODE_ALLOWED);
    io.Byte(e.autoMode, F_AUTO_MODE);
    io.ObjectMap(e.iconRecords, F_ICON_RECORDS);
    io.Byte(e.skipAllowed, F_SKIP_ALLOWED);
    io.Byte(e.commandSkip, F_COMMAND_SKIP);
    io.Byte(e.controlSkip, F_CONTROL_SKIP);
    io.Strings(e.macroFiles, F_MACRO_FILES);
    io.Byte(e.readTracking, F_READ_TRACKING);
    io.Object(e.caret, F_CARET);
    io.ObjectList(e.callStack, F_CALL_STACK);
    io.Byte(e.rightClickAllowed, F_RCLICK_ALLOWED);
    io.String(e.rightClickScript, F_RCLICK_SCRIPT);
    io.Byte(e.inRightClick, F_IN_RCLICK);
    io.Int(e.rightClickDepth, F_RCLICK_DEPTH);
    io.Int(e.autoSaveMode, F_AUTO_SAVE_MODE);
    io.Int(e.debugMode, F_DEBUG_MODE);
    io.Int(e.debugLevel, F_DEBUG_LEVEL);
    io.Byte(e.autoModeStopByClick, F_STOP_BY_CLICK);
    io.Byte(e.autoModeStopByStop, F_STOP_BY_STOP);
    io.Strings(e.autoModeVoices, F_AUTO_MODE_VOICES);
    io.Byte(e.skipUnread, F_SKIP_UNREAD);
    io.String(e.avoidImage, F_AVOID_IMAGE);
    io.Int(e.avoidWindowButton, F_AVOID_BUTTON);
    io.String(e.messageLayer, F_MESSAGE_LAYER);
    io.Strings(e.messageLayerStack, F_MESSAGE_STACK);
    io.Object(e.defaultStyle, F_DEFAULT_STYLE);
    io.TweenMap(e.textTransitions[CQuenlow::TRANSITION_IN], F_TRANS_IN);
    io.TweenMap(e.textTransitions[CQuenlow::TRANSITION_OUT], F_TRANS_OUT);
    io.TweenMap(e.textTransitions[CQuenlow::TRANSITION_SHOW], F_TRANS_SHOW);
    io.TweenMap(e.textTransitions[CQuenlow::TRANSITION_HIDE], F_TRANS_HIDE);
    io.Byte(e.hideAllowed, F_HIDE_ALLOWED);
    io.Strings(e.hideLayers, F_HIDE_LAYERS);
    io.String(e.backlogMessageLayer, F_BACKLOG_LAYER);
    io.Byte(e.writeBacklog, F_WRITE_BACKLOG);
    io.Byte(e.backlogIncludesStyle, F_BACKLOG_STYLE);
    io.Byte(e.backlogAllowed, F_BACKLOG_ALLOWED);
    io.Strings(e.backlogHideLayers, F_BACKLOG_HIDE);
    io.ObjectMap(e.backlogIconRecords, F_BACKLOG_ICONS);
    io.ObjectMap(e.glyphRecords, F_GLYPHS);
    io.Int(e.cursorHideDelay, F_CURSOR_DELAY);
    io.ObjectMap(e.keyHandlers, F_KEY_HANDLERS);
    io.ObjectMap(e.repeatKeyHandlers, F_REPEAT_KEY_HANDLERS);
    for (int i = 0; i < CQuenlow::HANDLER_COUNT; ++i) io.Object(e.handlerBlocks[i], kHandlerIds[i]);
    for (int i = 0; i < CQuenlow::HOOK_COUNT; ++i) io.String(e.hookNames[i], kHookIds[i]);
    io.ListMap(r.textRecords, F_TEXT_RECORDS);
    io.ListMap(r.fontStackRecords, F_FONT_STACKS);
    io.ObjectMap(r.kinsokuRecords, F_KINSOKU);
    io.ObjectMap(r.pendingKinsokuRecords, F_PENDING_KINSOKU);
    io.ObjectMap(r.indentRecords, F_INDENT);
    io.ObjectMap(r.pendingIndentRecords, F_PENDING_INDENT);
    io.ListMap(r.layerRecords, F_LAYER_RECORDS);
    io.ObjectMap(r.soundEffectRecords, F_SE_RECORDS);
    io.Bool(r.musicPlaying, F_MUSIC_PLAYING);
    // (When reading, the value just read.)
    if (r.musicPlaying) io.Object(r.musicRecord, F_MUSIC_RECORD);
    io.KeyConfig(e.keyConfig, F_KEY_CONFIG);
    io.Object(*e.variables, F_VARIABLES);
    io.MessageLayersInTree(e, F_IN_TREE);
    io.Backlog(e, F_BACKLOG);
}

// Writes each field of the list.
struct StateWriter {
    CSerializer& s;
    bool withBacklog;

    template <class T>
    void Byte(const T& value, std::uint32_t id) { s.WriteByte(value, id); }
    void Bool(bool value, std::uint32_t id) { s.WriteBool(value, id); }
    void Int(std::int32_t value, std::uint32_t id) { s.WriteInt(value, id); }
    void String(const std::string& value, std::uint32_t id) { s.WriteString(value, id); }
    void Object(ISerializable& object, std::uint32_t id) { s.WriteObject(object, id); }
    template <class List>
    void Strings(const List& list, std::uint32_t id) { WriteStrings(s, list, id); }
    template <class Map>
    void ObjectMap(Map& map, std::uint32_t id) { WriteObjectMap(s, map, id); }
    template <class List>
    void ObjectList(List& list, std::uint32_t id) {
        Mark(s, id);
        WriteObjectList(s, list);
    }
    template <class Map>
    void ListMap(Map& map, std::uint32_t id) { WriteListMap(s, map, id); }
    void TweenMap(TextTweenMap& map, std::uint32_t id) { WriteTweenMap(s, map, id); }
    void KeyConfig(const std::shared_ptr<CQuenlowKeyConfig>& config, std::uint32_t id) {
        if (config) s.WriteObject(*config, id);
    }
    // The message layers that stand in the layer tree, in name order.
    void MessageLayersInTree(CQuenlow& e, std::uint32_t id) { WriteStrings(s, e.stage->MessageLayersInTree(), id); }
    void Backlog(CQuenlow& e, std::uint32_t id) {
        if (withBacklog) e.backlog->WriteSaved(s, id);
    }
};

// Reads each field of the list; an absent one leaves its target as it is.
struct StateReader {
    CSerializer& s;
    std::vector<std::string> inTree;
    // Record nodes whose room the block lists read may take (or null).
    std::vector<BlockListMap::node_type>* spare = nullptr;

    template <class T>
    void Byte(T& target, std::uint32_t id) { s.ReadByte(target, id); }
    void Bool(bool& target, std::uint32_t id) { s.ReadBool(target, id); }
    void Int(std::int32_t& target, std::uint32_t id) { s.ReadInt(target, id); }
    void String(std::string& target, std::uint32_t id) { s.ReadString(target, id); }
    void Object(ISerializable& object, std::uint32_t id) { s.ReadObject(object, id); }
    template <class List>
    void Strings(List& list, std::uint32_t id) { ReadStrings(s, list, id); }
    template <class Map>
    void ObjectMap(Map& map, std::uint32_t id) { ReadObjectMap(s, map, id); }
    template <class List>
    void ObjectList(List& list, std::uint32_t id) {
        if (Enter(s, id)) ReadObjectList(s, list);
    }
    template <class Map>
    void ListMap(Map& map, std::uint32_t id) {
        if constexpr (std::is_same_v<Map, BlockListMap>) {
            if (spare) return ReadListMap(s, map, id, *spare);
        }
        ReadListMap(s, map, id);
    }
    void TweenMap(TextTweenMap& map, std::uint32_t id) { ReadTweenMap(s, map, id); }
    // A new key configuration takes what the slot holds.
    void KeyConfig(std::shared_ptr<CQuenlowKeyConfig>& config, std::uint32_t id) {
        config = std::make_shared<CQuenlowKeyConfig>();
        s.ReadObject(*config, id);
    }
    template <class Engine>
    void MessageLayersInTree(Engine&, std::uint32_t id) { ReadStrings(s, inTree, id); }
    void Backlog(CQuenlow& e, std::uint32_t id) { e.backlog->ReadSaved(s, id); }
    void Backlog(ScratchState& e, std::uint32_t id) {
        if (e.backlogChecker) e.backlogChecker->CheckSaved(s, id);
    }
};

}  // namespace

void ReplayLayerRecords(CQuenlow& engine) {
    // Copies, in the order they run: a replayed block changes no record, but
    // the lists must not move under the loop.
    const std::map<std::string, std::vector<CScriptBlock>>& records = engine.saveData->LayerRecords();
    std::vector<CScriptBlock> blocks;
    std::size_t count = 0;
    for (const auto& [id, list] : records) count += list.size();
    blocks.reserve(count);
    for (const bool creating : {true, false})
        for (const auto& [id, list] : records)
            for (const CScriptBlock& block : list)
                if (!block.name.empty() && IsCreatingTag(block.name) == creating) blocks.push_back(block);
    for (CScriptBlock& block : blocks) engine.ExecuteTag(true, std::move(block));
}

// ---- the text-effect record ------------------------------------------------------------------

bool CSaveData::CTweenInfoSerializer::Write(CSerializer& serializer, const std::any& holder) {
    const CTextTweenInfo* info = std::any_cast<CTextTweenInfo>(&holder);
    if (!info) return false;
    CTextTweenInfo copy = *info;
    TweenObject object(copy);
    serializer.WriteObject(object, 0);
    return true;
}

bool CSaveData::CTweenInfoSerializer::Read(CSerializer& serializer, std::any& holder) {
    CTextTweenInfo* info = std::any_cast<CTextTweenInfo>(&holder);
    if (!info) return false;
    TweenObject object(*info);
    serializer.ReadObject(object, 0);
    return true;
}

// ---- writing ---------------------------------------------------------------------------------

void CSaveData::WriteState(CSerializer& s, bool withBacklog) {
    CQuenlow& e = engine;
    // The current caret's copy is refreshed too, so that a save taken
    // outside any call also finds its place in an edited script.
    for (CQuenlow::CCaret* position : CaretsOf(e)) {
        CQuenlow::CCaret& caret = *position;
        const CQuenlow::ScriptBlocks* blocks = e.FindScript(caret.file);
        if (blocks && caret.index >= 0 && static_cast<std::size_t>(caret.index) < blocks->size())
            blocks->Get(static_cast<std::size_t>(caret.index), caret.block);
        else
            caret.block = CScriptBlock();
    }
    StateWriter writer{s, withBacklog};
    StateFields(writer, e, *this);
}

// ---- reading ---------------------------------------------------------------------------------

void CSaveData::ReadState(CSerializer& s, std::vector<BlockListMap::node_type>* spare) {
    StateReader reader{s, {}, spare};
    StateFields(reader, engine, *this);
    // Kept for the restore's step 6.
    inTree_ = std::move(reader.inTree);
}

std::string CSaveData::CheckState(CSerializer& s) {
    ScratchState scratch;
    scratch.backlogChecker = engine.backlog.get();
    StateReader reader{s, {}};
    StateFields(reader, scratch, scratch);
    return s.GetDamage();
}

void CSaveData::SanitizeState() {
    CQuenlow& e = engine;
    const std::uint32_t now = e.frameTime;
    SanitizeCaret(e.caret, now);
    for (CQuenlow::CCaret& caret : e.callStack) SanitizeCaret(caret, now);
    std::erase_if(e.macroFiles, [](const std::string& name) { return !IsScriptName(name); });
    if (!IsScriptName(e.rightClickScript)) e.rightClickScript = kMissingScript;
    e.rightClickDepth = std::clamp<std::int32_t>(e.rightClickDepth, 0, static_cast<std::int32_t>(e.callStack.size()));
    for (auto* handlers : {&e.keyHandlers, &e.repeatKeyHandlers}) {
        std::erase_if(*handlers, [](const auto& entry) { return entry.first < 0 || entry.first > kMaxKeyCode; });
        for (auto& [key, block] : *handlers) SanitizeHandler(block);
        std::erase_if(*handlers, [](const auto& entry) { return entry.second.params.empty(); });
    }
    for (CScriptBlock& block : e.handlerBlocks) SanitizeHandler(block);
}

void CSaveData::Replay(CScriptBlock block) {
    if (block.name.empty()) return;
    engine.ExecuteTag(true, std::move(block));
}

void CSaveData::Restore(CSerializer& s) {
    CQuenlow& e = engine;
    // 1. A fresh engine; 2. the state read into it. The page and layer
    // records it replaces lend their room to the ones read.
    std::vector<BlockListMap::node_type> spare;
    spare.reserve(textRecords.size() + layerRecords.size());
    for (BlockListMap* records : {&textRecords, &layerRecords})
        while (!records->empty()) spare.push_back(records->extract(records->begin()));
    e.Boot(true);
    ReadState(s, &spare);
    spare.clear();
    SanitizeState();

    // 3. The scripts of the saved positions, 4. the positions repaired.
    auto load = [&](CQuenlow::CCaret& caret) {
        std::string name = caret.file;
        if (!name.empty() && !e.LoadScript(name)) caret.file = name;
    };
    for (CQuenlow::CCaret& caret : e.callStack) load(caret);
    load(e.caret);
    for (CQuenlow::CCaret& caret : e.callStack) RepairCaret(e, caret);
    RepairCaret(e, e.caret);

    // The hooks a file names run only functions of the game's own scripts
    // (a save must not choose to run a library function). The engine's own
    // snapshots hold what the game set.
    if (fromFile_) {
        for (int i = 0; i < CQuenlow::HOOK_COUNT; ++i) {
            std::string& name = e.hookNames[i];
            if (name.empty() || e.lua->IsScriptFunction(name)) continue;
            e.Log(1, "セーブデータのLuaフック %s が指す %s はゲームのスクリプトが定義した関数ではないので呼びません。",
                  kHookNames[i], name.c_str());
            name.clear();
        }
    }

    // 5. Loading: no state change takes effect until the end.
    const std::int32_t savedPrevious = e.caret.previousStatus;
    e.SetScriptStatus(CQuenlow::STATUS_LOADING);

    // 6. The message layers that stood in the layer tree.
    for (const std::string& name : inTree_) e.stage->SelectMessageText(name, 1);
    inTree_.clear();

    // 7. The style stacks, and each layer's current style (a layer that
    // never turned a page keeps the stack the boot gave it).
    for (const auto& [name, stack] : fontStackRecords) e.styleStacks[name] = stack;
    for (const auto& [name, stack] : fontStackRecords) {
        if (stack.empty()) continue;
        e.stage->SelectMessageText(name, 0)->SetTextStyle(stack.back().property);
    }

    // 8, 9. The line-breaking and indent settings of each page (the
    // replayed tags see the layer they belong to as the current one).
    const std::string current = e.messageLayer;
    for (const auto& records : {kinsokuRecords, indentRecords}) {
        for (const auto& [name, block] : records) {
            e.stage->SelectMessageText(name, 0);
            e.messageLayer = name;
            Replay(block);
        }
    }

    // 10, 11. The text of every page, shown or hidden as it stood.
    auto pages = textRecords;
    for (auto& [name, blocks] : pages) {
        IMessageText* text = e.stage->SelectMessageText(name, 0);
        e.messageLayer = name;
        bool hidden = false;
        for (CScriptBlock& block : blocks) {
            if (block.name == "scein")
                hidden = false;
            else if (block.name == "sceout")
                hidden = true;
            else
                Replay(std::move(block));
        }
        text = e.stage->FindMessageLayer(name) ? e.stage->FindMessageLayer(name) : text;
        auto& transitions = e.textTransitions[hidden ? CQuenlow::TRANSITION_HIDE : CQuenlow::TRANSITION_SHOW];
        auto found = transitions.find(name);
        text->ShowText(found != transitions.end() ? found->second : TextTweenList(), false);
        if (hidden) text->FinishTweens();
    }

    // 12. The current message layer as it was saved.
    e.stage->SelectMessageText(current, 0);
    e.messageLayer = current;
    e.variables->SetString("s.current_message_layer", current);

    // 13. Every recorded layer made first, then changed.
    ReplayLayerRecords(e);

    // 14. Click-wait glyphs stay hidden until their next click wait.
    if (std::shared_ptr<CLayerSet> root = e.stage->GetRootLayer()) {
        for (const auto& [name, glyph] : e.glyphRecords) {
            for (const std::string* layer : {&glyph.lineLayer, &glyph.pageLayer}) {
                if (layer->empty()) continue;
                if (std::shared_ptr<CLayerSet> found = root->FindChild(*layer)) found->SetVisible(false);
            }
        }
    }

    // 15, 16. The music and the looping sound effects.
    if (musicPlaying) Replay(CScriptBlock(musicRecord));
    auto effects = soundEffectRecords;
    for (auto& [id, block] : effects) Replay(std::move(block));

    // 17. The saved run state (and the state before it); 18. the play modes off.
    e.RestoreScriptStatus();
    e.caret.previousStatus = savedPrevious;
    e.SetAutoMode(false, false);
    e.SetCommandSkip(false, false);
    e.SetControlSkip(false);
}

}  // namespace quenlow

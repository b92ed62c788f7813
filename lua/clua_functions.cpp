// The 37 functions of the class "CLua", in their order of registration.
//
// Each takes exactly its arguments (the object and none or one value); a
// wrong count or a call on anything but the engine's object is a Lua error.
// A value of the wrong type is reported as a debug line and the function
// returns nil (getScriptBlock an empty table); no Lua error is raised.
#include <array>
#include <cstring>
#include <memory>
#include <utility>

#include "engine/quenlow.h"
#include "foundation/babel.h"
#include "foundation/file.h"
#include "foundation/pack_file.h"
#include "graphics/surface_manager.h"
#include "lua/clua_internal.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "text/font_cache.h"

namespace quenlow::lua_binding {

namespace {

using Function = int (*)(CLua& lua, lua_State* L);

// The argument of a one-argument function.
constexpr int kArg = 2;

CQuenlow& EngineOf(CLua& lua) { return *lua.Engine(); }

// Copies by length rather than up to the first NUL, so Lua strings with embedded zero bytes
// survive; every caller checks that the slot holds a string first.
std::string StringAt(lua_State* L, int index) {
    std::size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    return std::string(text, length);
}

// Visits every pair of the table at `index`: visit(keyIndex, valueIndex)
// returns false to stop.
template <class Visit>
void ForEachPair(lua_State* L, int index, Visit&& visit) {
    // The nil key starts the traversal, and lua_next then leaves the key at -2 and the value at
    // -1, which is why the visitor gets those indices; `index` must be absolute (as kArg is),
    // since each push would shift a negative index.
    lua_pushnil(L);
    while (lua_next(L, index)) {
        if (!visit(-2, -1)) {
            // Stopping early must drop both key and value; a normal step drops only the value,
            // keeping the key lua_next needs for the next pair. When lua_next ends it pops the key
            // itself, so the stack ends where it began.
            lua_pop(L, 2);
            return;
        }
        lua_pop(L, 1);
    }
}

// The type is checked before lua_tostring so a number key is never converted in place, which would
// disturb a running lua_next.
bool KeyIs(lua_State* L, int index, const char* name) {
    return lua_type(L, index) == LUA_TSTRING && std::strcmp(lua_tostring(L, index), name) == 0;
}

// Reads the whole of an open file.
bool ReadAll(CFile& file, std::string* out) {
    const std::int64_t size = file.GetSize();
    // A negative size means failure; sizes past INT32_MAX are refused so each Read length stays
    // within what its 32-bit count can report.
    if (size < 0 || size > INT32_MAX) return false;
    out->resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    while (got < out->size()) {
        const std::int32_t n = file.Read(out->data() + got, static_cast<std::uint32_t>(out->size() - got));
        // A zero or negative read ends the loop and the string is cut to what arrived, so a short
        // read yields a prefix and still counts as success.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    out->resize(got);
    return true;
}

// Loads and runs a chunk; its error, if any, becomes a debug line.
void RunChunk(CLua& lua, lua_State* L, const std::string& code, const std::string& chunkName) {
    // Loading and running are joined by ||, so a syntax error skips the call; either failure
    // leaves one error value on the stack, which is turned into text and popped to keep the stack
    // balanced.
    if (luaL_loadbuffer(L, code.data(), code.size(), chunkName.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
        const std::string error = ErrorText(L, -1);
        lua_pop(L, 1);
        DebugPrint(lua, L, 1, error.c_str(), false);
    }
}

// --- 1 to 23: scripts and the engine ---

int Include(CLua& lua, lua_State* L) {
    if (lua_type(L, kArg) != LUA_TSTRING) {
        lua.ReportError("includeの引数が不正です");
        return 0;
    }
    const std::string name = StringAt(L, kArg);
    std::string code;
    // A loose file runs once, whatever happens; the packs are looked at only
    // when there is none.
    CFile plain;
    // Open's result is a failure flag throughout this file, zero meaning opened; a loose file that
    // opens runs under an "@" chunk name, which LuaPosition and BlockFromLua need to report its
    // file and line. A failed read is silent.
    if (!plain.Open(name.c_str())) {
        if (ReadAll(plain, &code)) RunChunk(lua, L, code, "@" + plain.GetPath());
        return 0;
    }
    CQuenlowPackFile packed;
    // Pack contents run under the bare name without "@", so debug lines and tags coming from them
    // carry no file position and print as "Lua: ".
    if (packed.Open(name.c_str()) || !ReadAll(packed, &code)) {
        lua.ReportError("includeで対象のファイルが見つかりません");
        return 0;
    }
    RunChunk(lua, L, code, name);
    return 0;
}

int Debug(CLua& lua, lua_State* L) {
    // With debug mode off every call does nothing, even one whose argument is wrong.
    if (EngineOf(lua).debugMode == 0) return 0;
    const int type = lua_type(L, kArg);
    // A plain string prints at level 0 with the caller's position in front.
    if (type == LUA_TSTRING) {
        DebugPrint(lua, L, 0, lua_tostring(L, kArg), false);
        return 0;
    }
    if (type != LUA_TTABLE) {
        lua.ReportError("debugの引数が不正です");
        return 0;
    }
    std::int32_t level = 0;
    std::string data;
    bool raw = false;
    bool bad = false;
    // Accepted keys are level (must round to an int32), data (string) and raw (boolean); any other
    // key, or data or raw of another type, marks the table bad and stops the walk.
    ForEachPair(L, kArg, [&](int key, int value) {
        if (KeyIs(L, key, "level"))
            bad = !ToInt32(L, value, &level);
        else if (KeyIs(L, key, "data") && lua_type(L, value) == LUA_TSTRING)
            data = StringAt(L, value);
        else if (KeyIs(L, key, "raw") && lua_type(L, value) == LUA_TBOOLEAN)
            raw = lua_toboolean(L, value) != 0;
        else
            bad = true;
        return !bad;
    });
    if (bad) {
        lua.ReportError("debugの引数が不正です");
        return 0;
    }
    // A missing data prints an empty line and a missing level means 0; DebugPrint still drops the
    // line when level exceeds the engine's debugLevel.
    DebugPrint(lua, L, level, data.c_str(), raw);
    return 0;
}

int DebugSkip(CLua& lua, lua_State* L) {
    const char* const badArgument = "debugSkipの引数が不正です";
    if (lua_type(L, kArg) != LUA_TTABLE) {
        lua.ReportError(badArgument);
        return 0;
    }
    // -1 marks a key as not given, so an explicit -1 acts the same and anything below it is
    // rejected. Unknown keys and wrong-typed values are ignored here, unlike in debug.
    std::int32_t index = -1;
    std::int32_t line = -1;
    std::string label;
    bool bad = false;
    ForEachPair(L, kArg, [&](int key, int value) {
        if (KeyIs(L, key, "index") && lua_type(L, value) == LUA_TNUMBER)
            bad = !ToInt32(L, value, &index);
        else if (KeyIs(L, key, "line") && lua_type(L, value) == LUA_TNUMBER)
            bad = !ToInt32(L, value, &line);
        else if (KeyIs(L, key, "label") && lua_type(L, value) == LUA_TSTRING)
            label = StringAt(L, value);
        return !bad;
    });
    if (bad || index < -1 || line < -1) {
        lua.ReportError(badArgument);
        return 0;
    }
    CQuenlow& engine = EngineOf(lua);
    if (index != -1) {
        engine.fastForwardTarget = index;
        return 0;
    }
    if (line != -1) {
        // Both the line and the label search look only in the script the caret is in.
        if (const CQuenlow::ScriptBlocks* blocks = engine.FindScript(engine.caret.file)) {
            for (std::size_t i = 0; i < blocks->size(); ++i) {
                // The scan stops at the first block with that line, and the target is that block's
                // position in the list, not the line.
                if (blocks->Line(i) == line) {
                    engine.fastForwardTarget = static_cast<std::int32_t>(i);
                    return 0;
                }
            }
        }
    }
    if (!label.empty()) {
        auto labels = engine.labelMaps.find(engine.caret.file);
        if (labels != engine.labelMaps.end()) {
            auto it = labels->second.find(label);
            if (it != labels->second.end()) {
                engine.fastForwardTarget = it->second;
                return 0;
            }
        }
    }
    // Reached when nothing given resolves, or when nothing is given at all, such as an empty
    // table.
    lua.ReportError("debugSkipのターゲットを見つけられませんでした。lineパラメータまたはlabelパラメータを確認してください");
    return 0;
}

int SetHttpResponse(CLua& lua, lua_State* L) {
    if (lua_type(L, kArg) != LUA_TSTRING) {
        lua.ReportError("setHttpResponseの引数が不正です");
        return 0;
    }
    // The whole string, embedded NULs included, becomes the message text.
    lua.SetMessageText(StringAt(L, kArg));
    return 0;
}

int Now(CLua&, lua_State* L) {
    // Keeping the low 31 bits means the result is never negative: a clock of 0x80000005 gives 5,
    // so the value wraps back to small numbers instead.
    lua_pushnumber(L, platform::GetTime() & 0x7FFFFFFFu);
    return 1;
}

int Random(CLua& lua, lua_State* L) {
    // Each call advances the engine's one shared generator.
    lua_pushnumber(L, EngineOf(lua).NextRandom());
    return 1;
}

int EncodingCode(const std::string& name) {
    if (name == "sjis") return babel::enc_sjis;
    if (name == "euc") return babel::enc_euc;
    if (name == "jis") return babel::enc_jis;
    if (name == "utf8") return babel::enc_utf8;
    // Names are matched exactly and with case; anything else, including a missing key read as the
    // empty string, gives enc_none.
    return babel::enc_none;
}

int ConvertEncoding(CLua& lua, lua_State* L) {
    const char* const badArgument = "convertEncodingの引数が不正です";
    if (lua_type(L, kArg) != LUA_TTABLE) {
        lua.ReportError(badArgument);
        lua_pushnil(L);
        return 1;
    }
    std::string from, to, source;
    ForEachPair(L, kArg, [&](int key, int value) {
        // Pairs whose value is not a string are skipped, so a number source counts as missing.
        if (lua_type(L, value) != LUA_TSTRING) return true;
        if (KeyIs(L, key, "from")) from = StringAt(L, value);
        if (KeyIs(L, key, "to")) to = StringAt(L, value);
        if (KeyIs(L, key, "source")) source = StringAt(L, value);
        return true;
    });
    // An absent or unknown "from" falls back to detection on the source bytes; an absent or
    // unknown "to" returns nil with an error. A missing source converts the empty string.
    int fromCode = EncodingCode(from);
    const int toCode = EncodingCode(to);
    if (toCode == babel::enc_none) {
        lua.ReportError(badArgument);
        lua_pushnil(L);
        return 1;
    }
    if (fromCode == babel::enc_none) fromCode = babel::DetectEncoding(source.data(), source.size(), 8192);
    const std::string converted = babel::TranslateEncoding(source, fromCode, toCode);
    lua_pushlstring(L, converted.data(), converted.size());
    return 1;
}

int File(CLua& lua, lua_State* L) {
    if (lua_type(L, kArg) != LUA_TSTRING) {
        lua.ReportError("fileの引数が不正です");
        lua_pushnil(L);
        return 1;
    }
    CQuenlowPackFile file;
    std::string bytes;
    // Only CQuenlowPackFile is tried, without include's loose-file-first order; the bytes come
    // back as one Lua string, so binary content survives.
    if (file.Open(lua_tostring(L, kArg)) || !ReadAll(file, &bytes)) {
        lua.ReportError("指定されたファイルが見つかりません");
        lua_pushnil(L);
        return 1;
    }
    lua_pushlstring(L, bytes.data(), bytes.size());
    return 1;
}

int IsFileExists(CLua& lua, lua_State* L) {
    if (lua_type(L, kArg) != LUA_TSTRING) {
        lua.ReportError("isFileExistsの引数が不正です");
        lua_pushnil(L);
        return 1;
    }
    CQuenlowPackFile file;
    // The same Open as in file, without reading; its zero-on-success result is negated into true
    // for found.
    lua_pushboolean(L, !file.Open(lua_tostring(L, kArg)));
    return 1;
}

int SetMagicPathFunction(CLua& lua, lua_State* L) {
    if (lua_type(L, kArg) != LUA_TTABLE) {
        lua.ReportError("setMagicPathの引数が不正です");
        return 0;
    }
    std::string alias, directory;
    ForEachPair(L, kArg, [&](int key, int value) {
        // Reads the positional pair {alias, directory}; keys are compared as numbers, so 1.0
        // counts as 1, and every other pair is ignored.
        if (lua_type(L, key) != LUA_TNUMBER || lua_type(L, value) != LUA_TSTRING) return true;
        const double number = lua_tonumber(L, key);
        if (number == 1) alias = StringAt(L, value);
        if (number == 2) directory = StringAt(L, value);
        return true;
    });
    // A missing entry is passed on as an empty string.
    SetMagicPath(alias, directory);
    return 0;
}

int Tag(CLua& lua, lua_State* L) {
    CScriptBlock block;
    // A tag name or a tag table becomes a block that runs at once through ExecuteTag, where
    // enqueueTag only appends it.
    if (!BlockFromLua(lua, L, kArg, block)) {
        lua.ReportError("tagの引数が不正です");
        return 0;
    }
    EngineOf(lua).ExecuteTag(false, std::move(block));
    return 0;
}

int EnqueueTag(CLua& lua, lua_State* L) {
    CScriptBlock block;
    if (!BlockFromLua(lua, L, kArg, block)) {
        lua.ReportError("tagの引数が不正です");
        return 0;
    }
    // The block joins the current caret's queue, the list getScriptStack reports as
    // reservedCommands.
    EngineOf(lua).caret.queue.push_back(std::move(block));
    return 0;
}

int Var(CLua& lua, lua_State* L) {
    if (lua_type(L, kArg) != LUA_TSTRING) {
        lua.ReportError("varの引数が不正です");
        lua_pushnil(L);
        return 1;
    }
    // The engine's variable store evaluates the text, and the answer is returned as a string in
    // every case.
    const std::string value = EngineOf(lua).variables->Evaluate(StringAt(L, kArg));
    lua_pushlstring(L, value.data(), value.size());
    return 1;
}

// Keeps the value at kArg in a registry slot.
void Store(lua_State* L, int& ref) {
    // The previous reference is released before a new one is taken, so replacing a filter lets the
    // old value be collected; luaL_ref pops the copy pushed just before and returns its slot.
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
    lua_pushvalue(L, kArg);
    ref = luaL_ref(L, LUA_REGISTRYINDEX);
}

int SetTagFilter(CLua& lua, lua_State* L) {
    if (lua_type(L, kArg) != LUA_TTABLE) {
        lua.ReportError("setTagFilterの引数が不正です");
        return 0;
    }
    // The tag filter must be a table while the log filter must be a function; each call replaces
    // the one stored before.
    Store(L, CLuaAccess::TagFilterRef(lua));
    return 0;
}

int SetLogFilter(CLua& lua, lua_State* L) {
    if (lua_type(L, kArg) != LUA_TFUNCTION) {
        lua.ReportError("setLogFilterの引数が不正です");
        return 0;
    }
    Store(L, CLuaAccess::LogFilterRef(lua));
    return 0;
}

int GetScriptStatus(CLua& lua, lua_State* L) {
    lua_pushnumber(L, EngineOf(lua).caret.status);
    return 1;
}

int SetScriptStatus(CLua& lua, lua_State* L) {
    std::int32_t state = 0;
    // The status goes through ToInt32, so 1.5 becomes 2 and 2.5 stays 2, and a numeric string such
    // as "1" is rejected.
    if (!ToInt32(L, kArg, &state)) {
        lua.ReportError("setScriptStatusの引数が不正です");
        return 0;
    }
    EngineOf(lua).caret.SetStatus(state);
    return 0;
}

int GetScriptWaitReason(CLua& lua, lua_State* L) {
    const CQuenlow::CCaret& caret = EngineOf(lua).caret;
    // Only active wait reasons become fields, so a caret that waits for nothing yields an empty
    // table; textTween and textClearTween are flags set to 1.
    lua_newtable(L);
    if (caret.waitTime) {
        lua_pushnumber(L, caret.waitDeadline);
        lua_setfield(L, -2, "time");
    }
    if (caret.waitTextShown) {
        lua_pushnumber(L, 1);
        lua_setfield(L, -2, "textTween");
    }
    if (caret.waitTextCleared) {
        lua_pushnumber(L, 1);
        lua_setfield(L, -2, "textClearTween");
    }
    if (caret.waitSound) {
        lua_pushlstring(L, caret.soundName.data(), caret.soundName.size());
        lua_setfield(L, -2, "sound");
    }
    if (caret.waitVideo) {
        lua_pushlstring(L, caret.videoLayer.data(), caret.videoLayer.size());
        lua_setfield(L, -2, "video");
    }
    return 1;
}

void PushStackEntry(lua_State* L, const CQuenlow::CCaret& caret) {
    // Each entry is {file, index, reservedCommands}, the queue listed from 1 in queue order as
    // block tables.
    lua_createtable(L, 0, 3);
    lua_pushlstring(L, caret.file.data(), caret.file.size());
    lua_setfield(L, -2, "file");
    lua_pushnumber(L, caret.index);
    lua_setfield(L, -2, "index");
    lua_createtable(L, static_cast<int>(caret.queue.size()), 0);
    int n = 0;
    for (const CScriptBlock& block : caret.queue) {
        PushBlock(L, block);
        lua_rawseti(L, -2, ++n);
    }
    lua_setfield(L, -2, "reservedCommands");
}

int GetScriptStack(CLua& lua, lua_State* L) {
    const CQuenlow& engine = EngineOf(lua);
    // Callers come first in callStack order and the current caret last, so the array has
    // callStack.size()+1 entries and its last one is the running position.
    lua_createtable(L, static_cast<int>(engine.callStack.size()) + 1, 0);
    int n = 0;
    for (const CQuenlow::CCaret& caller : engine.callStack) {
        PushStackEntry(L, caller);
        lua_rawseti(L, -2, ++n);
    }
    PushStackEntry(L, engine.caret);
    lua_rawseti(L, -2, ++n);
    return 1;
}

int SetScriptStack(CLua& lua, lua_State* L) {
    const char* const badArgument = "setScriptStackの引数が不正です";
    if (lua_type(L, kArg) != LUA_TTABLE) {
        lua.ReportError(badArgument);
        return 0;
    }
    // The pointer doubles as a was-given flag, while fileText holds the text past the end of the
    // traversal.
    const std::string* file = nullptr;
    std::string fileText;
    std::int32_t index = 0;
    bool hasIndex = false;
    bool bad = false;
    ForEachPair(L, kArg, [&](int key, int value) {
        if (KeyIs(L, key, "file") && lua_type(L, value) == LUA_TSTRING) {
            fileText = StringAt(L, value);
            file = &fileText;
        } else if (KeyIs(L, key, "index") && lua_type(L, value) == LUA_TNUMBER) {
            hasIndex = true;
            // A negative index, or one ToInt32 rejects, stops the walk and leaves the caret
            // untouched; keys other than file and index are ignored.
            bad = !ToInt32(L, value, &index) || index < 0;
        }
        return !bad;
    });
    if (bad) {
        lua.ReportError(badArgument);
        return 0;
    }
    CQuenlow::CCaret& caret = EngineOf(lua).caret;
    // Only the current caret changes, callers on the call stack stay as they were, and a field not
    // given keeps its value.
    if (file) caret.file = *file;
    if (hasIndex) caret.index = index;
    return 0;
}

int GetScriptBlock(CLua& lua, lua_State* L) {
    if (lua_type(L, kArg) != LUA_TTABLE) {
        lua.ReportError("getScriptBlockの引数が不正です");
        lua_newtable(L);
        return 1;
    }
    std::string file;
    std::int32_t index = 0;
    bool bad = false;
    ForEachPair(L, kArg, [&](int key, int value) {
        if (KeyIs(L, key, "file") && lua_type(L, value) == LUA_TSTRING)
            file = StringAt(L, value);
        else if (KeyIs(L, key, "index") && lua_type(L, value) == LUA_TNUMBER)
            bad = !ToInt32(L, value, &index);
        return !bad;
    });
    // A missing file looks up the empty name and a missing index means 0; a failed conversion
    // skips the lookup and goes straight to the error.
    const CQuenlow::ScriptBlocks* blocks = bad ? nullptr : EngineOf(lua).FindScript(file);
    // The index is range-checked against the script's block count before Get is called.
    if (!blocks || index < 0 || static_cast<std::size_t>(index) >= blocks->size()) {
        lua.ReportError("getScriptBlockの引数が不正です。指定されたブロックは見つかりません");
        lua_newtable(L);
        return 1;
    }
    PushBlock(L, blocks->Get(static_cast<std::size_t>(index)));
    return 1;
}

int RestoreFontCache(CLua& lua, lua_State* L) {
    if (lua_type(L, kArg) != LUA_TSTRING) {
        lua.ReportError("loadFontCacheの引数が不正です");
        return 0;
    }
    IStage& stage = *EngineOf(lua).stage;
    auto renderer = stage.GraphicsRenderer();
    auto loader = stage.ImageLoader();
    // With no renderer or no image loader the call does nothing and reports nothing; otherwise the
    // cache is read through a fresh pack file.
    if (renderer && loader) LoadFontCache(std::make_shared<CQuenlowPackFile>(), renderer, loader, StringAt(L, kArg));
    return 0;
}

int SetEventHandler(CLua& lua, lua_State* L) {
    if (lua_type(L, kArg) != LUA_TTABLE) {
        lua.ReportError("setEventHandlerの引数が不正です");
        return 0;
    }
    // onClickWait and onClickWaitIn set the same hook; if a table holds both, the one lua_next
    // visits last wins, and that order is not defined.
    static const std::pair<const char*, int> kHooks[] = {
        {"onEnterFrame", CQuenlow::HOOK_ENTER_FRAME},   {"onClickWait", CQuenlow::HOOK_CLICK_WAIT_IN},
        {"onClickWaitIn", CQuenlow::HOOK_CLICK_WAIT_IN}, {"onClickWaitOut", CQuenlow::HOOK_CLICK_WAIT_OUT},
        {"onSave", CQuenlow::HOOK_SAVE},                 {"onLoad", CQuenlow::HOOK_LOAD},
        {"onDebugSkipOut", CQuenlow::HOOK_DEBUG_SKIP_OUT},
    };
    auto& names = EngineOf(lua).hookNames;
    ForEachPair(L, kArg, [&](int key, int value) {
        // Key and value must both be strings; unknown hook names are ignored and hooks not named
        // keep their earlier handler.
        if (lua_type(L, key) != LUA_TSTRING || lua_type(L, value) != LUA_TSTRING) return true;
        const std::string hook = StringAt(L, key);
        for (const auto& [name, index] : kHooks)
            if (hook == name) names[static_cast<std::size_t>(index)] = StringAt(L, value);
        return true;
    });
    return 0;
}

// --- 24 to 37: surfaces, input and the clipboard ---

int BindSurface(CLua& lua, lua_State* L) {
    if (lua_type(L, kArg) != LUA_TSTRING) {
        lua.ReportError("bindSurfaceの引数が不正です");
        return 0;
    }
    // A stage without a surface cache makes this and unbindSurface silent no-ops.
    if (auto cache = EngineOf(lua).stage->SurfaceCache()) cache->Get(StringAt(L, kArg));
    return 0;
}

int UnbindSurface(CLua& lua, lua_State* L) {
    if (lua_type(L, kArg) != LUA_TSTRING) {
        lua.ReportError("unbindSurfaceの引数が不正です");
        return 0;
    }
    if (auto cache = EngineOf(lua).stage->SurfaceCache()) cache->Release(StringAt(L, kArg));
    return 0;
}

// The five key queries: keys outside 0 to 319 answer false.
template <bool (CQuenlowInput::*Query)(int)>
int KeyQuery(CLua& lua, lua_State* L, const char* badArgument) {
    std::int32_t key = 0;
    if (!ToInt32(L, kArg, &key)) {
        lua.ReportError(badArgument);
        lua_pushnil(L);
        return 1;
    }
    CQuenlowInput& input = *EngineOf(lua).input;
    // The && stops before the query when a key is out of range, so the input object is never asked
    // about one; a non-number key gives nil rather than false.
    lua_pushboolean(L, key >= 0 && key < CQuenlowInput::OVERRIDE_COUNT && (input.*Query)(key));
    return 1;
}
int IsPush(CLua& lua, lua_State* L) { return KeyQuery<&CQuenlowInput::IsPush>(lua, L, "isPushの引数が不正です"); }
int IsDown(CLua& lua, lua_State* L) { return KeyQuery<&CQuenlowInput::IsDown>(lua, L, "isDownの引数が不正です"); }
int IsDownEdge(CLua& lua, lua_State* L) {
    return KeyQuery<&CQuenlowInput::IsDownEdge>(lua, L, "isDownEdgeの引数が不正です");
}
int IsUpEdge(CLua& lua, lua_State* L) { return KeyQuery<&CQuenlowInput::IsUpEdge>(lua, L, "isUpEdgeの引数が不正です"); }
int IsDecide(CLua& lua, lua_State* L) { return KeyQuery<&CQuenlowInput::IsDecide>(lua, L, "isDecideの引数が不正です"); }

int GetMousePoint(CLua& lua, lua_State* L) {
    // The cursor position is passed on as stored, with none of the offset and scale getTouchPoint
    // applies.
    const TPoint<float> point = EngineOf(lua).input->GetCursorPosition();
    lua_createtable(L, 0, 2);
    lua_pushnumber(L, point.x);
    lua_setfield(L, -2, "x");
    lua_pushnumber(L, point.y);
    lua_setfield(L, -2, "y");
    return 1;
}

int GetTouchCount(CLua& lua, lua_State* L) {
    lua_pushnumber(L, EngineOf(lua).touch->GetTouchCount());
    return 1;
}

int GetTouchPoint(CLua& lua, lua_State* L) {
    const CQuenlow& engine = EngineOf(lua);
    const float scale = engine.input->GetScale();
    const float offsetX = engine.input->GetOffsetX();
    const float offsetY = engine.input->GetOffsetY();
    lua_newtable(L);
    for (const auto& [id, point] : engine.touch->GetTouchPoints()) {
        // The input offset is removed, the result scaled and rounded half up: with offset 10 and
        // scale 0.5, x 111 gives 101*0.5+0.5 = 51, and x 110 gives 50.5, floored to 50.
        const float x = (static_cast<float>(point.current.x) - offsetX) * scale + 0.5f;
        const float y = (static_cast<float>(point.current.y) - offsetY) * scale + 0.5f;
        // The table is keyed by touch id rather than numbered from 1, so ipairs may miss entries;
        // lua_rawset pops id and point into the outer table.
        lua_pushnumber(L, id);
        lua_createtable(L, 0, 2);
        lua_pushnumber(L, std::floor(x));
        lua_setfield(L, -2, "x");
        lua_pushnumber(L, std::floor(y));
        lua_setfield(L, -2, "y");
        lua_rawset(L, -3);
    }
    return 1;
}

int SetUseMultiTouch(CLua& lua, lua_State* L) {
    std::int32_t count = 0;
    if (!ToInt32(L, kArg, &count)) {
        lua.ReportError("setUseMultiTouchの引数が不正です");
        return 0;
    }
    EngineOf(lua).touch->SetMaxTouches(count);
    return 0;
}

int SetFlickSensitivity(CLua& lua, lua_State* L) {
    std::int32_t pixels = 0;
    if (!ToInt32(L, kArg, &pixels)) {
        lua.ReportError("setFlickSensitivityの引数が不正です");
        return 0;
    }
    EngineOf(lua).touch->SetFlickSensitivity(pixels);
    return 0;
}

int OverrideKey(CLua& lua, lua_State* L) {
    const char* const badArgument = "overrideKeyの引数が不正です";
    if (lua_type(L, kArg) != LUA_TTABLE) {
        lua.ReportError(badArgument);
        return 0;
    }
    std::int32_t key = -1;
    std::int32_t status = -1;
    bool bad = false;
    ForEachPair(L, kArg, [&](int k, int value) {
        if (KeyIs(L, k, "key") && lua_type(L, value) == LUA_TNUMBER)
            bad = !ToInt32(L, value, &key);
        else if (KeyIs(L, k, "status") && lua_type(L, value) == LUA_TNUMBER)
            bad = !ToInt32(L, value, &status);
        return !bad;
    });
    // A key of -1, given or missing, means every key; 0 to 255 address one key.
    if (bad || key < -1 || key > 255) {
        lua.ReportError(badArgument);
        return 0;
    }
    // A status of -1, given or missing, clears the override with word 0; any other keeps its low
    // six bits and sets bit 0, so 6 becomes 7, 0 becomes 1 and 64 becomes 1.
    const std::uint32_t word = status == -1 ? 0 : ((static_cast<std::uint32_t>(status) & 63u) | 1u);
    CQuenlowInput& input = *EngineOf(lua).input;
    if (key == -1) {
        // The all-keys case covers every OVERRIDE_COUNT slot, not just 0 to 255.
        for (int k = 0; k < CQuenlowInput::OVERRIDE_COUNT; ++k) input.SetOverride(k, word);
    } else {
        input.SetOverride(key, word);
    }
    return 0;
}

int WriteClipboard(CLua& lua, lua_State* L) {
    if (lua_type(L, kArg) != LUA_TSTRING) {
        lua.ReportError("writeClipboardの引数が不正です");
        return 0;
    }
    CQuenlow& engine = EngineOf(lua);
    // The text ends at its first NUL; the clipboard holds UTF-8.
    const std::string utf8 = babel::ModeToUtf8(lua_tostring(L, kArg), engine.encoding);
    platform::IWindowSystem* system = platform::GetWindowSystem();
    // A missing window system and a failed write are both only logged at level 1; the script sees
    // no error.
    if (!system || !system->SetClipboardText(utf8)) engine.Log(1, "[Lua] writeClipboard: クリップボードに書き込めませんでした");
    return 0;
}

// --- The table ---

struct Entry {
    const char* name;
    // The count of values after the object, checked exactly by Dispatch.
    int arguments;
    Function function;
};

// Dispatch<I> and RegisterFunctions both index this one array, so reordering it keeps each name
// paired with its body.
constexpr Entry kEntries[] = {
    {"include", 1, Include},
    {"debug", 1, Debug},
    {"debugSkip", 1, DebugSkip},
    {"setHttpResponse", 1, SetHttpResponse},
    {"now", 0, Now},
    {"random", 0, Random},
    {"convertEncoding", 1, ConvertEncoding},
    {"file", 1, File},
    {"isFileExists", 1, IsFileExists},
    {"setMagicPath", 1, SetMagicPathFunction},
    {"tag", 1, Tag},
    {"enqueueTag", 1, EnqueueTag},
    {"var", 1, Var},
    {"setTagFilter", 1, SetTagFilter},
    {"setLogFilter", 1, SetLogFilter},
    {"getScriptStatus", 0, GetScriptStatus},
    {"setScriptStatus", 1, SetScriptStatus},
    {"getScriptWaitReason", 0, GetScriptWaitReason},
    {"getScriptStack", 0, GetScriptStack},
    {"setScriptStack", 1, SetScriptStack},
    {"getScriptBlock", 1, GetScriptBlock},
    {"restoreFontCache", 1, RestoreFontCache},
    {"setEventHandler", 1, SetEventHandler},
    {"bindSurface", 1, BindSurface},
    {"unbindSurface", 1, UnbindSurface},
    {"isPush", 1, IsPush},
    {"isDown", 1, IsDown},
    {"isDownEdge", 1, IsDownEdge},
    {"isUpEdge", 1, IsUpEdge},
    {"isDecide", 1, IsDecide},
    {"getMousePoint", 0, GetMousePoint},
    {"getTouchCount", 0, GetTouchCount},
    {"getTouchPoint", 0, GetTouchPoint},
    {"setUseMultiTouch", 1, SetUseMultiTouch},
    {"setFlickSensitivity", 1, SetFlickSensitivity},
    {"overrideKey", 1, OverrideKey},
    {"writeClipboard", 1, WriteClipboard},
};
constexpr std::size_t kFunctionCount = sizeof kEntries / sizeof kEntries[0];
// Adding or removing an entry stops the build until the count here is changed too.
static_assert(kFunctionCount == 37);

// The Lua side of function i: the object, the argument count, then the body.
template <std::size_t I>
int Dispatch(lua_State* L) {
    constexpr Entry entry = kEntries[I];
    // Upvalue 1 is the light userdata RegisterFunctions pushed with each closure.
    CLua& lua = *static_cast<CLua*>(lua_touserdata(L, lua_upvalueindex(1)));
    const int given = lua_gettop(L) - 1;
    // Only this CLua's exact userdata block passes, so a dot call such as lua.f(x) or a call on
    // another object is an error; luaL_error raises and does not return.
    if (lua_type(L, 1) != LUA_TUSERDATA || lua_touserdata(L, 1) != CLuaAccess::ObjectBlock(lua))
        return luaL_error(L, "CLua.%s must be called on the engine's object (lua:%s(...))", entry.name, entry.name);
    if (given != entry.arguments)
        return luaL_error(L, "CLua:%s takes %d argument%s (%d given)", entry.name, entry.arguments,
                          entry.arguments == 1 ? "" : "s", given);
    // L is recorded as the running thread while the body runs, and the previous value comes back
    // when the body returns.
    RunningThread running(lua, L);
    return entry.function(lua, L);
}

// One Dispatch<I> per index, so the whole table of C functions is built at compile time.
template <std::size_t... I>
constexpr std::array<lua_CFunction, kFunctionCount> MakeDispatchers(std::index_sequence<I...>) {
    return {Dispatch<I>...};
}
constexpr auto kDispatchers = MakeDispatchers(std::make_index_sequence<kFunctionCount>());

}  // namespace

// Expects the target table on top; each lua_setfield pops its closure, leaving the stack as it
// was. The CLua pointer is stored raw, so the object must outlive every call of these functions.
void RegisterFunctions(lua_State* L, CLua* lua) {
    for (std::size_t i = 0; i < kFunctionCount; ++i) {
        lua_pushlightuserdata(L, lua);
        lua_pushcclosure(L, kDispatchers[i], 1);
        lua_setfield(L, -2, kEntries[i].name);
    }
}

}  // namespace quenlow::lua_binding

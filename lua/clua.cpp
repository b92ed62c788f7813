#include "lua/clua.h"

#include <cstring>
#include <new>

#include <lualib.h>

#include "engine/quenlow.h"
#include "foundation/strings.h"
#include "lua/clua_internal.h"
#include "lua/lua51_internals.h"
#include "lua/persist.h"
#include "platform/filesystem.h"
#include "platform/log.h"

namespace quenlow {

using namespace lua_binding;

namespace {

const char kNotFound[] = "指定されたfunctionが見つかりません";

// A body to run in protected mode, handed to Runner as a light userdata.
struct Thunk {
    void (*call)(void* body, lua_State* L);
    void* body;
};

int Runner(lua_State* L) {
    auto* thunk = static_cast<Thunk*>(lua_touserdata(L, 1));
    lua_pop(L, 1);
    thunk->call(thunk->body, L);
    return 0;
}

int Construct(lua_State* L) { return luaL_error(L, "CLua objects are made by the engine only"); }

// package.path and package.cpath name the game folder only (LUA_PATH and
// LUA_CPATH are not used).
void SetPackagePaths(lua_State* L) {
    std::string folder = platform::CurrentDirectory();
    if (folder == "/") folder.clear();
    lua_getglobal(L, "package");
    const std::string path = folder + "/?.lua;" + folder + "/lua/?.lua;" + folder + "/?/init.lua";
    lua_pushlstring(L, path.data(), path.size());
    lua_setfield(L, -2, "path");
    const std::string cpath = folder + "/?.so";
    lua_pushlstring(L, cpath.data(), cpath.size());
    lua_setfield(L, -2, "cpath");
    lua_pop(L, 1);
}

// forget(changed, ...): drops the file layer's directory listings when
// changed is true, and gives back the other arguments.
int ForgetListings(lua_State* L) {
    if (lua_toboolean(L, 1)) platform::ForgetDirectoryListings();
    return lua_gettop(L) - 1;
}

// The io and os functions that make, remove or rename files or run commands,
// wrapped so that the engine sees their changes at once; closing a file too,
// as a command started by io.popen may make files until its handle closes.
// The wrappers are Lua functions that call the originals through locals of
// the same names, so error messages name the functions as before.
const char kWatchFileChanges[] = R"(
local forget, io, os, files, find, select, type = ...
local open, output, popen, close, fileclose = io.open, io.output, io.popen, io.close, files.close
local remove, rename, tmpname, execute = os.remove, os.rename, os.tmpname, os.execute
io.open = function(...)
  local mode = select(2, ...)
  return forget(type(mode) == "string" and find(mode, "[wa+]") ~= nil, open(...))
end
io.output = function(...) return forget(type((...)) == "string", output(...)) end
io.popen = function(...) return forget(true, popen(...)) end
io.close = function(...) return forget(true, close(...)) end
files.close = function(...) return forget(true, fileclose(...)) end
os.remove = function(...) return forget(true, remove(...)) end
os.rename = function(...) return forget(true, rename(...)) end
os.tmpname = function(...) return forget(true, tmpname(...)) end
os.execute = function(...) return forget(true, execute(...)) end
)";

void WatchFileChanges(lua_State* L) {
    if (luaL_loadbuffer(L, kWatchFileChanges, sizeof kWatchFileChanges - 1, "=watch") != 0) {
        lua_pop(L, 1);
        return;
    }
    lua_pushcfunction(L, ForgetListings);
    lua_getglobal(L, "io");
    lua_getglobal(L, "os");
    luaL_getmetatable(L, LUA_FILEHANDLE);
    lua_getglobal(L, "string");
    lua_getfield(L, -1, "find");
    lua_remove(L, -2);
    lua_getglobal(L, "select");
    lua_getglobal(L, "type");
    lua_call(L, 7, 0);
}

// The registry key of the set of functions the state held before any game
// code ran (the standard libraries, the engine's own).
const char kBuiltinFunctions[] = "quenlow.builtin_functions";

// Adds every function reachable from the table at index (through its fields,
// their fields, ...) to the set at setIndex; visited keeps the tables seen.
void CollectFunctions(lua_State* L, int index, int setIndex, int visitedIndex, int depth) {
    lua_checkstack(L, 6);
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        const int value = lua_gettop(L);
        if (lua_type(L, value) == LUA_TFUNCTION) {
            lua_pushvalue(L, value);
            lua_pushboolean(L, 1);
            lua_rawset(L, setIndex);
        } else if (lua_type(L, value) == LUA_TTABLE && depth < 8) {
            lua_pushvalue(L, value);
            lua_rawget(L, visitedIndex);
            const bool seen = lua_toboolean(L, -1);
            lua_pop(L, 1);
            if (!seen) {
                lua_pushvalue(L, value);
                lua_pushboolean(L, 1);
                lua_rawset(L, visitedIndex);
                CollectFunctions(L, value, setIndex, visitedIndex, depth + 1);
            }
        }
        lua_pop(L, 1);
    }
}

void RememberBuiltinFunctions(lua_State* L) {
    lua_newtable(L);
    const int set = lua_gettop(L);
    lua_newtable(L);
    const int visited = lua_gettop(L);
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    lua_pushboolean(L, 1);
    lua_rawset(L, visited);
    CollectFunctions(L, LUA_GLOBALSINDEX, set, visited, 0);
    lua_pushvalue(L, LUA_REGISTRYINDEX);
    CollectFunctions(L, lua_gettop(L), set, visited, 0);
    lua_pop(L, 2);
    lua_setfield(L, LUA_REGISTRYINDEX, kBuiltinFunctions);
}

int Setup(lua_State* L) {
    auto* self = static_cast<CLua*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    luaL_openlibs(L);
    WatchFileChanges(L);
    SetPackagePaths(L);

    // The class: its functions, not callable.
    lua_newtable(L);
    RegisterFunctions(L, self);
    lua_createtable(L, 0, 2);
    lua_pushcfunction(L, Construct);
    lua_setfield(L, -2, "__call");
    lua_pushliteral(L, "CLua");
    lua_setfield(L, -2, "__metatable");
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_setglobal(L, "CLua");

    // The one object: a userdata that knows the CLua, with the class's
    // functions as methods.
    auto** block = static_cast<CLua**>(lua_newuserdata(L, sizeof(CLua*)));
    *block = self;
    lua_createtable(L, 0, 2);
    lua_pushvalue(L, 1);
    lua_setfield(L, -2, "__index");
    lua_pushliteral(L, "CLua");
    lua_setfield(L, -2, "__metatable");
    lua_setmetatable(L, -2);
    OpenPersistence(L);
    // Everything above is the engine's and the libraries': no game code has
    // run yet.
    RememberBuiltinFunctions(L);
    return 1;
}

}  // namespace

template <class Body>
bool CLua::Protected(Body&& body) {
    using Plain = std::remove_reference_t<Body>;
    Thunk thunk{[](void* b, lua_State* L) { (*static_cast<Plain*>(b))(L); }, &body};
    lua_State* L = Thread();
    lua_checkstack(L, 4);
    lua_rawgeti(L, LUA_REGISTRYINDEX, runnerRef_);
    lua_pushlightuserdata(L, &thunk);
    if (lua_pcall(L, 1, 0, 0) == 0) return false;
    message_ = ErrorText(L, -1);
    lua_pop(L, 1);
    return true;
}

CLua::CLua(CQuenlow* engine)
    : engine_(engine), tagFilterRef_(LUA_NOREF), logFilterRef_(LUA_NOREF), objectRef_(LUA_NOREF), runnerRef_(LUA_NOREF) {
    L_ = luaL_newstate();
    if (L_ == nullptr) throw std::bad_alloc();
    lua_pushcfunction(L_, Setup);
    lua_pushlightuserdata(L_, this);
    if (lua_pcall(L_, 1, 1, 0) != 0) {
        lua_close(L_);
        throw std::bad_alloc();
    }
    objectBlock_ = lua_touserdata(L_, -1);
    objectRef_ = luaL_ref(L_, LUA_REGISTRYINDEX);
    lua_pushcfunction(L_, Runner);
    runnerRef_ = luaL_ref(L_, LUA_REGISTRYINDEX);
    // The interpreter's layout is checked now, once for the process.
    if (!lua51::InternalsUsable())
        FoundationLog(LOG_ERROR, "[Lua] this Lua library is not the expected 5.1.5 build: "
                                 "functions and threads cannot be persisted");
}

CLua::~CLua() {
    luaL_unref(L_, LUA_REGISTRYINDEX, tagFilterRef_);
    luaL_unref(L_, LUA_REGISTRYINDEX, logFilterRef_);
    lua_close(L_);
}

void CLua::PushObject(lua_State* L) const { lua_rawgeti(L, LUA_REGISTRYINDEX, objectRef_); }

bool CLua::PushDotted(lua_State* L, const std::string& name) const {
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    const char* p = name.c_str();
    const char* const end = p + name.size();
    for (;;) {
        // The next part ends at a '.' that is a character of its own.
        const char* dot = p;
        while (dot < end && *dot != '.') {
            int following = 0;
            dot += IsLeadByte(static_cast<unsigned char>(*dot), &following, engine_->encoding) ? 1 + following : 1;
        }
        if (dot > end) dot = end;
        // Only tables and values with a metatable can be indexed.
        if (lua_type(L, -1) != LUA_TTABLE) {
            if (!lua_getmetatable(L, -1)) {
                lua_pop(L, 1);
                return false;
            }
            lua_pop(L, 1);
        }
        lua_pushlstring(L, p, static_cast<std::size_t>(dot - p));
        lua_gettable(L, -2);
        lua_remove(L, -2);
        if (!lua_toboolean(L, -1)) {
            lua_pop(L, 1);
            return false;
        }
        if (dot == end) break;
        p = dot + 1;
    }
    if (lua_type(L, -1) != LUA_TFUNCTION) {
        lua_pop(L, 1);
        return false;
    }
    return true;
}

bool CLua::RunString(const std::string& code) {
    return Protected([&](lua_State* L) {
        // The chunk is named by its own text, up to its first NUL.
        const char* text = code.c_str();
        if (luaL_loadbuffer(L, text, std::strlen(text), text) != 0) lua_error(L);
        lua_call(L, 0, 0);
    });
}

bool CLua::CallFunction(const std::string& name, const std::map<std::string, std::string>& params) {
    bool found = true;
    const bool failed = Protected([&](lua_State* L) {
        if (!PushDotted(L, name)) {
            found = false;
            return;
        }
        PushObject(L);
        if (params.empty()) {
            lua_call(L, 1, 0);
        } else {
            PushParams(L, params);
            lua_call(L, 2, 0);
        }
    });
    if (failed) return true;
    if (found) return false;
    message_ = engine_->FromUtf8(kNotFound);
    return true;
}

bool CLua::CallHook(const std::string& name) { return CallFunction(name, {}); }

bool CLua::IsScriptFunction(const std::string& name) {
    bool script = false;
    Protected([&](lua_State* L) {
        if (!PushDotted(L, name)) return;
        lua_getfield(L, LUA_REGISTRYINDEX, kBuiltinFunctions);
        lua_pushvalue(L, -2);
        lua_rawget(L, -2);
        script = lua_isnil(L, -1);
        lua_pop(L, 3);
    });
    return script;
}

bool CLua::HasTagFilter() const { return tagFilterRef_ != LUA_NOREF; }

bool CLua::CallTagFilter(const CScriptBlock& block, int& result) {
    if (tagFilterRef_ == LUA_NOREF) return false;
    return Protected([&](lua_State* L) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, tagFilterRef_);
        lua_pushlstring(L, block.name.data(), block.name.size());
        lua_gettable(L, -2);
        if (lua_type(L, -1) != LUA_TFUNCTION) return;
        PushObject(L);
        PushParams(L, block.params);
        lua_call(L, 2, 1);
        result = FilterAnswer(L, -1);
    });
}

bool CLua::HasLogFilter() const { return logFilterRef_ != LUA_NOREF && !inLogFilter_; }

bool CLua::CallLogFilter(const std::string& line, int& result) {
    if (logFilterRef_ == LUA_NOREF || inLogFilter_) return false;
    inLogFilter_ = true;
    const bool failed = Protected([&](lua_State* L) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, logFilterRef_);
        PushObject(L);
        lua_pushlstring(L, line.data(), line.size());
        lua_call(L, 2, 1);
        result = FilterAnswer(L, -1);
    });
    inLogFilter_ = false;
    if (failed) {
        // A broken filter is switched off; the line goes through.
        luaL_unref(L_, LUA_REGISTRYINDEX, logFilterRef_);
        logFilterRef_ = LUA_NOREF;
    }
    return failed;
}

void CLua::DebugPrint(int level, const char* text, bool raw) { lua_binding::DebugPrint(*this, Thread(), level, text, raw); }

void CLua::ReportError(const char* utf8Message) {
    const std::string message = engine_->FromUtf8(utf8Message);
    DebugPrint(1, message.c_str(), false);
}

}  // namespace quenlow

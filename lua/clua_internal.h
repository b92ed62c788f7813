#pragma once

// Private to lua/: what the binding's files share.

#include <cstdint>
#include <map>
#include <string>

#include <lauxlib.h>
#include <lua.h>

#include "foundation/param_map.h"
#include "lua/clua.h"

namespace quenlow {

class CScriptBlock;

// The parts of CLua that the function table reaches.
struct CLuaAccess {
    static void* ObjectBlock(const CLua& lua) { return lua.objectBlock_; }
    static int& TagFilterRef(CLua& lua) { return lua.tagFilterRef_; }
    static int& LogFilterRef(CLua& lua) { return lua.logFilterRef_; }
    static std::string& Message(CLua& lua) { return lua.message_; }
    static lua_State*& Running(CLua& lua) { return lua.running_; }
};

// While a function of the binding runs: the thread it runs on.
class RunningThread {
public:
    RunningThread(CLua& lua, lua_State* L) : slot_(CLuaAccess::Running(lua)), previous_(slot_) { slot_ = L; }
    ~RunningThread() { slot_ = previous_; }
    RunningThread(const RunningThread&) = delete;
    RunningThread& operator=(const RunningThread&) = delete;

private:
    lua_State*& slot_;
    lua_State* previous_;
};

namespace lua_binding {

// The integer a Lua number stands for where the engine needs one: rounded
// to the nearest integer, halves to even. False (and nothing written) for a
// value that is not a number (a numeric string is not one), not finite, or
// outside 32 bits.
bool ToInt32(lua_State* L, int index, std::int32_t* out);
// The answer of a tag or log filter: a number rounded as ToInt32 (NaN 0,
// beyond 32 bits the nearest end); anything else is 0.
int FilterAnswer(lua_State* L, int index);
// A printable form of an error value.
std::string ErrorText(lua_State* L, int index);

// A new table of one string field per parameter.
void PushParams(lua_State* L, const std::map<std::string, std::string>& params);
void PushParams(lua_State* L, const CParamMap& params);
// A new block table {command, line, parameter}.
void PushBlock(lua_State* L, const CScriptBlock& block);
// A tag name (a string) or a tag table made into a block whose position is
// that of the Lua code running on L. False when the value is neither.
bool BlockFromLua(CLua& lua, lua_State* L, int index, CScriptBlock& block);

// The file and line of the Lua code one level above the running function on
// L: "file(line): " for code from a file, "Lua: " otherwise.
std::string LuaPosition(lua_State* L);
// CLua::DebugPrint for code running on L.
void DebugPrint(CLua& lua, lua_State* L, int level, const char* text, bool raw);

// Puts the 37 functions into the table on top of the stack, each with the
// CLua object as its upvalue.
void RegisterFunctions(lua_State* L, CLua* lua);

}  // namespace lua_binding

}  // namespace quenlow

// Values between the engine and Lua: numbers where the engine wants
// integers, error texts, parameter and block tables.
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "engine/quenlow.h"
#include "lua/clua_internal.h"

namespace quenlow::lua_binding {

namespace {

// Rounds to the nearest integer, halves to even, whatever the floating-point
// rounding mode.
double RoundHalfEven(double d) {
    const double floor = std::floor(d);
    const double rest = d - floor;
    // 2.5 gives 2 and 3.5 gives 4; for -2.5 the floor -3 is odd, so it gives -2, and -0.5 gives 0.
    if (rest > 0.5 || (rest == 0.5 && std::fmod(floor, 2.0) != 0.0)) return floor + 1.0;
    return floor;
}

// The text of a number in a tag table: taken in single precision (the
// largest float where it is beyond), rounded down, written as a decimal
// integer. NaN has no text.
bool TagNumberText(double value, std::string* out) {
    if (std::isnan(value)) return false;
    // Clamping before the narrowing keeps infinities and huge doubles finite, so they still get a
    // text.
    const float single = value > FLT_MAX ? FLT_MAX : value < -FLT_MAX ? -FLT_MAX : static_cast<float>(value);
    // Rounding down comes after the narrowing: 2.7 gives "2" and -2.5 gives "-3".
    const double whole = std::floor(static_cast<double>(single));
    if (whole >= -2147483648.0 && whole <= 2147483647.0) {
        *out = std::to_string(static_cast<std::int32_t>(whole));
    } else {
        // Beyond 32 bits every float is a whole number: its exact decimal.
        char buffer[64];
        // "%.0f" prints a whole double exactly, so FLT_MAX comes out with all its digits.
        std::snprintf(buffer, sizeof buffer, "%.0f", whole);
        *out = buffer;
    }
    return true;
}

}  // namespace

bool ToInt32(lua_State* L, int index, std::int32_t* out) {
    // Only true numbers pass, since lua_type reports a numeric string as a string.
    if (lua_type(L, index) != LUA_TNUMBER) return false;
    const double value = lua_tonumber(L, index);
    if (!std::isfinite(value)) return false;
    // Rounding comes before the range check, so 2147483647.4 is accepted but 2147483647.5 rounds
    // to 2147483648 and is refused.
    const double rounded = RoundHalfEven(value);
    if (rounded < -2147483648.0 || rounded > 2147483647.0) return false;
    *out = static_cast<std::int32_t>(rounded);
    return true;
}

int FilterAnswer(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TNUMBER) return 0;
    const double value = lua_tonumber(L, index);
    if (std::isnan(value)) return 0;
    const double rounded = RoundHalfEven(value);
    // Infinities pass the NaN test and are clamped here: 3e9 and +inf both give INT32_MAX.
    if (rounded <= -2147483648.0) return INT32_MIN;
    if (rounded >= 2147483647.0) return INT32_MAX;
    return static_cast<int>(rounded);
}

std::string ErrorText(lua_State* L, int index) {
    const int type = lua_type(L, index);
    switch (type) {
    case LUA_TSTRING:
    case LUA_TNUMBER: {
        std::size_t length = 0;
        // lua_tolstring turns a number into its text in place, so the slot holds a string
        // afterwards.
        const char* text = lua_tolstring(L, index, &length);
        return std::string(text, length);
    }
    case LUA_TNIL: return "nil";
    case LUA_TBOOLEAN: return lua_toboolean(L, index) ? "true" : "false";
    // Tables, functions and other values are named only by type, since they have no text of their
    // own.
    default: return std::string("(error object is a ") + lua_typename(L, type) + " value)";
    }
}

namespace {
template <class Map>
void PushPairs(lua_State* L, const Map& params) {
    // The hash part is sized for every pair up front, and lua_rawset bypasses any metamethod.
    lua_createtable(L, 0, static_cast<int>(params.size()));
    for (const auto& [key, value] : params) {
        lua_pushlstring(L, key.data(), key.size());
        lua_pushlstring(L, value.data(), value.size());
        lua_rawset(L, -3);
    }
}
}  // namespace

void PushParams(lua_State* L, const std::map<std::string, std::string>& params) { PushPairs(L, params); }
void PushParams(lua_State* L, const CParamMap& params) { PushPairs(L, params); }

void PushBlock(lua_State* L, const CScriptBlock& block) {
    lua_createtable(L, 0, 3);
    lua_pushlstring(L, block.name.data(), block.name.size());
    lua_setfield(L, -2, "command");
    lua_pushnumber(L, block.line);
    lua_setfield(L, -2, "line");
    PushParams(L, block.params);
    lua_setfield(L, -2, "parameter");
}

bool BlockFromLua(CLua& lua, lua_State* L, int index, CScriptBlock& block) {
    block.line = -1;
    if (lua.Engine()->debugMode != 0) {
        lua_Debug ar;
        if (lua_getstack(L, 1, &ar) && lua_getinfo(L, "Sl", &ar) && ar.source[0] == '@' && ar.currentline > 0) {
            block.line = -ar.currentline;
            block.file = ar.source + 1;
        }
    }
    const int type = lua_type(L, index);
    if (type == LUA_TSTRING) {
        std::size_t length = 0;
        const char* name = lua_tolstring(L, index, &length);
        block.name.assign(name, length);
        return true;
    }
    if (type != LUA_TTABLE) return false;
    // A relative index becomes absolute because the nil key and each pair pushed below would shift
    // it.
    if (index < 0) index = lua_gettop(L) + index + 1;
    lua_pushnil(L);
    while (lua_next(L, index)) {
        const int keyType = lua_type(L, -2);
        const int valueType = lua_type(L, -1);
        // Entry [1] holding a string names the command; string keys with string or number values
        // become parameters; all other pairs are ignored, as is a NaN that TagNumberText refuses.
        if (keyType == LUA_TNUMBER && lua_tonumber(L, -2) == 1 && valueType == LUA_TSTRING) {
            std::size_t length = 0;
            const char* name = lua_tolstring(L, -1, &length);
            block.name.assign(name, length);
        } else if (keyType == LUA_TSTRING && (valueType == LUA_TSTRING || valueType == LUA_TNUMBER)) {
            std::size_t keyLength = 0;
            const char* key = lua_tolstring(L, -2, &keyLength);
            std::string text;
            if (valueType == LUA_TSTRING) {
                std::size_t length = 0;
                const char* value = lua_tolstring(L, -1, &length);
                text.assign(value, length);
                block.params[std::string(key, keyLength)] = std::move(text);
            } else if (TagNumberText(lua_tonumber(L, -1), &text)) {
                block.params[std::string(key, keyLength)] = std::move(text);
            }
        }
        // Only the value is popped; the key stays for the next lua_next.
        lua_pop(L, 1);
    }
    return true;
}

std::string LuaPosition(lua_State* L) {
    lua_Debug ar;
    // Level 1 is the Lua function that called the running C function.
    if (lua_getstack(L, 1, &ar) && lua_getinfo(L, "Sl", &ar) && ar.source[0] == '@')
        return std::string(ar.source + 1) + "(" + std::to_string(ar.currentline) + "): ";
    return "Lua: ";
}

void DebugPrint(CLua& lua, lua_State* L, int level, const char* text, bool raw) {
    const CQuenlow& engine = *lua.Engine();
    // Nothing is written with debug mode off or when level exceeds debugLevel, so a debugLevel of
    // 1 drops a level-2 line.
    if (engine.debugMode == 0 || engine.debugLevel < level) return;
    std::string line = engine.LogIndent();
    // raw leaves out the position prefix; the engine's indent and the newline are added either
    // way.
    if (!raw) line += LuaPosition(L);
    line += text;
    line += '\n';
    lua.Engine()->WriteLog(line);
}

}  // namespace quenlow::lua_binding

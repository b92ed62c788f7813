/*
 * Runs persist and unpersist in throwaway Lua states, so callers need no Lua state of their own.
 * Each public function creates a state and opens the standard libraries and pluto. It then runs a
 * worker under lua_cpcall, which turns any Lua error into a message on the stack, and closes the
 * state again. The worker receives its argument as the light userdata at stack index 1.
 */
#include "lua/persist_probe.h"

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include "lua/persist.h"

namespace quenlow {

namespace {

// unpersist({}, bytes), then persist({}, value): runs inside lua_cpcall so a
// failed allocation or any other Lua error comes back as a message.
int RoundTrip(lua_State* L) {
    const auto* bytes = static_cast<const std::string*>(lua_touserdata(L, 1));
    lua_getglobal(L, "pluto");
    lua_getfield(L, -1, "unpersist");
    lua_newtable(L);
    lua_pushlstring(L, bytes->data(), bytes->size());
    lua_call(L, 2, 1);
    lua_getfield(L, -2, "persist");
    lua_newtable(L);
    // The stack is now userdata, pluto, the rebuilt value, persist and the empty table, so -3 is
    // the rebuilt value.
    lua_pushvalue(L, -3);
    lua_call(L, 2, 1);
    return 0;
}

struct PersistCall {
    const std::string* expression;
    std::string* stream;
};

int PersistExpression(lua_State* L) {
    auto* call = static_cast<PersistCall*>(lua_touserdata(L, 1));
    const std::string chunk = "return " + *call->expression;
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=expression") != 0) lua_error(L);
    lua_call(L, 0, 1);
    lua_getglobal(L, "pluto");
    lua_getfield(L, -1, "persist");
    lua_newtable(L);
    // The stack is userdata, the expression's value, pluto, persist and the table, so -4 picks the
    // value.
    lua_pushvalue(L, -4);
    lua_call(L, 2, 1);
    std::size_t n = 0;
    const char* bytes = lua_tolstring(L, -1, &n);
    // A non-string result gives a null pointer, which is stored as an empty stream.
    call->stream->assign(bytes ? bytes : "", bytes ? n : 0);
    return 0;
}

}  // namespace

bool PersistInFreshState(const std::string& expression, std::string* stream, std::string* error) {
    lua_State* L = luaL_newstate();
    if (!L) {
        *error = "not enough memory";
        // True means failure, matching the return of the cpcall path below.
        return true;
    }
    luaL_openlibs(L);
    OpenPersistence(L);
    PersistCall call{&expression, stream};
    const bool failed = lua_cpcall(L, PersistExpression, &call) != 0;
    if (failed) *error = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(error value)";
    lua_close(L);
    return failed;
}

std::string UnpersistInFreshState(const std::string& bytes) {
    lua_State* L = luaL_newstate();
    if (!L) return "not enough memory";
    std::string message;
    luaL_openlibs(L);
    OpenPersistence(L);
    // lua_cpcall takes a non-const pointer; RoundTrip only reads the string.
    if (lua_cpcall(L, RoundTrip, const_cast<std::string*>(&bytes)) != 0) {
        message = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(error value)";
        // Keeps a failure distinct from the empty string that means success.
        if (message.empty()) message = "(empty error)";
    }
    lua_close(L);
    return message;
}

}  // namespace quenlow

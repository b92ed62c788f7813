// Lua binding speed: value persistence on a save-like graph.
#include <benchmark/benchmark.h>

#include <string>

#include "lua/persist.h"
#include "support/lua_state.h"

using quenlow::test::LuaState;

namespace {

// A save-like graph: `count` records with strings, numbers and flags, each
// pointing at one of a hundred shared subtables.
const char* kMakeGraph = R"(
local count = ...
local shared = {}
for i = 1, 100 do shared[i] = {id = i, name = "shared " .. i, tags = {"a", "b", i}} end
local save = {records = {}, meta = {version = 3, title = "chapter"}}
for i = 1, count do
  save.records[i] = {name = "record" .. i, count = i * 7, ratio = i / 3, seen = i % 2 == 0,
                     text = "line of text number " .. i, shared = shared[i % 100 + 1],
                     position = {x = i % 640, y = i % 480}}
end
graph = save
)";

void Prepare(LuaState& lua, int count) {
    luaL_loadstring(lua.L(), kMakeGraph);
    lua_pushinteger(lua.L(), count);
    lua_call(lua.L(), 1, 0);
}

std::int64_t Persist(lua_State* L) {
    lua_getglobal(L, "pluto");
    lua_getfield(L, -1, "persist");
    lua_newtable(L);
    lua_getglobal(L, "graph");
    lua_call(L, 2, 1);
    const auto bytes = static_cast<std::int64_t>(lua_objlen(L, -1));
    lua_settop(L, 0);
    return bytes;
}

// Every run starts from a collected heap, after one untimed run.
void BM_LuaPersist(benchmark::State& state) {
    LuaState lua;
    Prepare(lua, static_cast<int>(state.range(0)));
    Persist(lua.L());
    std::int64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        lua_gc(lua.L(), LUA_GCCOLLECT, 0);
        state.ResumeTiming();
        bytes += Persist(lua.L());
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_LuaPersist)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_LuaUnpersist(benchmark::State& state) {
    LuaState lua;
    Prepare(lua, static_cast<int>(state.range(0)));
    lua.Run("stream = pluto.persist({}, graph) graph = nil collectgarbage()");
    lua_getglobal(lua.L(), "stream");
    const auto size = static_cast<std::int64_t>(lua_objlen(lua.L(), -1));
    lua_pop(lua.L(), 1);
    lua.Run("pluto.unpersist({}, stream) collectgarbage()");
    for (auto _ : state) {
        lua_getglobal(lua.L(), "pluto");
        lua_getfield(lua.L(), -1, "unpersist");
        lua_newtable(lua.L());
        lua_getglobal(lua.L(), "stream");
        lua_call(lua.L(), 2, 1);
        lua_settop(lua.L(), 0);
        state.PauseTiming();
        lua_gc(lua.L(), LUA_GCCOLLECT, 0);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_LuaUnpersist)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace

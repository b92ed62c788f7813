// Lua binding speed: value persistence on a save-like graph, calls from the
// engine into Lua and from Lua into the engine.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "lua/clua.h"
#include "lua/persist.h"
#include "support/engine_harness.h"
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

// Runs kMakeGraph with count as its only argument, read through `...`. lua_call asks for no
// results, and the chunk leaves the table in the global graph.
void Prepare(LuaState& lua, int count) {
    luaL_loadstring(lua.L(), kMakeGraph);
    lua_pushinteger(lua.L(), count);
    lua_call(lua.L(), 1, 0);
}

// Calls pluto.persist({}, graph) and returns the length of the result. lua_settop(0) clears the
// pluto table and the result, so the stack is empty for the next call.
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
        // The full collection is paused out of the timing, so its cost is not counted.
        lua_gc(lua.L(), LUA_GCCOLLECT, 0);
        state.ResumeTiming();
        bytes += Persist(lua.L());
    }
    // bytes sums the stream length of every run, so the throughput is stream bytes produced per
    // second.
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_LuaPersist)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_LuaUnpersist(benchmark::State& state) {
    LuaState lua;
    Prepare(lua, static_cast<int>(state.range(0)));
    // The stream is made once, then graph is dropped and collected, so the timed unpersists
    // rebuild the graph while no other copy is alive.
    lua.Run("stream = pluto.persist({}, graph) graph = nil collectgarbage()");
    lua_getglobal(lua.L(), "stream");
    const auto size = static_cast<std::int64_t>(lua_objlen(lua.L(), -1));
    lua_pop(lua.L(), 1);
    // One unpersist runs untimed before the loop. Each timed call then rebuilds from the same
    // stream, and the collection after it is paused out of the timing.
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
    // The throughput is stream bytes read per second, and the size is the same in every iteration.
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_LuaUnpersist)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

// --- Calls between the engine and Lua ---

// The engine with its real Lua; a.b.f is the called function and `object`
// the engine's object, kept in the registry for the C API version.
struct LuaEngine {
    // The options come from an immediately called lambda so that the harness can be a default
    // member initializer. realLua selects the real Lua binding.
    quenlow::test::EngineHarness harness{[] {
        quenlow::test::HarnessOptions options;
        options.realLua = true;
        options.debugMode = 0;
        return options;
    }()};
    int objectRef = LUA_NOREF;
    LuaEngine() {
        harness.WriteScript("main.iet", "[probe.wait time=100000000]\n");
        harness.Boot();
        harness.Frame();
        harness.RealLua().RunString(
            "calls = 0\n"
            "a = {b = {f = function(lua, p) calls = calls + 1 end}}\n"
            "function grab(lua) object = lua end");
        // grab stores the value it receives in the global object. luaL_ref pops that value into
        // the registry, so the C API benchmark can push it again without a global lookup.
        harness.RealLua().CallHook("grab");
        lua_State* L = harness.RealLua().State();
        lua_getglobal(L, "object");
        objectRef = luaL_ref(L, LUA_REGISTRYINDEX);
    }
};

const std::map<std::string, std::string> kThreeParams = {{"file", "save1.dat"}, {"slot", "3"}, {"title", "chapter"}};

void BM_LuaCallFunction(benchmark::State& state) {
    LuaEngine engine;
    quenlow::CLua& lua = engine.harness.RealLua();
    // CallFunction receives the dotted path and a map of three string parameters. The C API
    // version below does the same lookups by hand.
    for (auto _ : state) benchmark::DoNotOptimize(lua.CallFunction("a.b.f", kThreeParams));
}
BENCHMARK(BM_LuaCallFunction);

// The same call written on the C API.
void BM_LuaCallFunctionCApi(benchmark::State& state) {
    LuaEngine engine;
    lua_State* L = engine.harness.RealLua().State();
    for (auto _ : state) {
        // Looks up a, a.b and f, pushes the engine object and a table of the three parameters,
        // then calls f with those two arguments. lua_settop(0) drops a, b and any error value.
        lua_getglobal(L, "a");
        lua_getfield(L, -1, "b");
        lua_getfield(L, -1, "f");
        lua_rawgeti(L, LUA_REGISTRYINDEX, engine.objectRef);
        lua_createtable(L, 0, 3);
        for (const auto& [key, value] : kThreeParams) {
            lua_pushlstring(L, value.data(), value.size());
            lua_setfield(L, -2, key.c_str());
        }
        benchmark::DoNotOptimize(lua_pcall(L, 2, 0, 0));
        lua_settop(L, 0);
    }
}
BENCHMARK(BM_LuaCallFunctionCApi);

// Zero-initialized because it is a global, so bareIsDown(13) returns false.
bool g_keys[320];

// Only a range check and an array read, so it measures the bare cost of calling C from Lua, for
// comparison with the engine's isDown.
int BareIsDown(lua_State* L) {
    const int key = static_cast<int>(lua_tonumber(L, 1));
    lua_pushboolean(L, key >= 0 && key < 320 && g_keys[key]);
    return 1;
}

// Calls from a Lua loop of a million, per call.
void LuaLoop(benchmark::State& state, const char* call) {
    LuaEngine engine;
    lua_State* L = engine.harness.RealLua().State();
    lua_register(L, "bareIsDown", BareIsDown);
    // The call is pasted into a loop of 1,000,000 iterations, for example `local d =
    // lua:isDown(13)`. The chunk is compiled once and luaL_ref keeps it in the registry, so the
    // timing covers only running it.
    const std::string code = std::string("local lua = object for i = 1, 1000000 do local d = ") + call + " end";
    luaL_loadstring(L, code.c_str());
    const int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
        lua_call(L, 0, 0);
    }
    // One item is one call, a million per run, so the rate is calls per second.
    state.SetItemsProcessed(state.iterations() * 1000000);
}
void BM_LuaIsDown(benchmark::State& state) { LuaLoop(state, "lua:isDown(13)"); }
void BM_LuaBareCFunction(benchmark::State& state) { LuaLoop(state, "bareIsDown(13)"); }
BENCHMARK(BM_LuaIsDown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaBareCFunction)->Unit(benchmark::kMillisecond);

}  // namespace

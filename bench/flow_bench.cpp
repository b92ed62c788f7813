// Tag dispatch, a script loop through the interpreter and a macro call.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "support/engine_harness.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

using Clock = std::chrono::steady_clock;

HarnessOptions Quiet() {
    HarnessOptions options;
    options.debugMode = 0;
    options.debugLevel = 0;
    return options;
}

// ExecuteTag of a block with two parameters whose handler does nothing
// ("trophy" is bound to the empty handler), against what it cannot do
// without: a copy of the block, the table lookup and the handler call.
void BM_ExecuteTagDispatch(benchmark::State& state) {
    EngineHarness h(Quiet());
    h.WriteScript("main.iet", "");
    if (h.Boot()) state.SkipWithError("boot failed");
    CQuenlow& engine = h.Engine();
    engine.debugMode = 0;
    CScriptBlock block("trophy");
    block.params = {{"id", "first"}, {"name", "a trophy"}};
    for (auto _ : state) engine.ExecuteTag(false, block);

    const std::int64_t n = state.iterations();
    const auto start = Clock::now();
    for (std::int64_t i = 0; i < n; ++i) {
        CScriptBlock copy = block;
        benchmark::DoNotOptimize(copy);
        auto it = engine.tagTable.find(copy.name);
        if (it != engine.tagTable.end()) it->second(copy, false);
    }
    const double baseline = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / n;
    state.counters["baseline_ns"] = baseline;
    state.counters["tags"] = static_cast<double>(engine.tagTable.size());
}
BENCHMARK(BM_ExecuteTagDispatch);

// 1e6 iterations of a loop that counts in a variable (3e6 tags through the
// interpreter), against evaluating its two expressions alone.
constexpr int kLoopCount = 1000000;

void BM_ScriptLoop(benchmark::State& state) {
    double tagNs = 0, evaluateNs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        EngineHarness h(Quiet());
        h.WriteScript("main.iet",
                      "[var name=i data=0]\n[loop estimate=\"$i < 1000000\"]\n[var name=i data=\"$i + 1\"]\n[/loop]\n");
        if (h.Boot()) state.SkipWithError("boot failed");
        state.ResumeTiming();
        const auto start = Clock::now();
        while (!h.Ended()) h.Frame();
        tagNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / (3.0 * kLoopCount);
        state.PauseTiming();
        if (h.Num("i") != kLoopCount) state.SkipWithError("the loop did not count");

        CQuenlowVariables variables;
        variables.AddQuoteCharacter('\'');
        variables.SetString("i", "0");
        const std::string condition = "i < 1000000", next = "i + 1";
        const auto evaluateStart = Clock::now();
        while (variables.Evaluate(condition) != "0") variables.SetString("i", variables.Evaluate(next));
        evaluateNs = std::chrono::duration<double, std::nano>(Clock::now() - evaluateStart).count();
        state.ResumeTiming();
    }
    state.counters["ns_per_tag"] = tagNs;
    state.counters["evaluate_ns_per_iteration"] = evaluateNs / kLoopCount;
    state.counters["loop_over_evaluate"] = tagNs * 3.0 * kLoopCount / evaluateNs;

    // For scale: the same loop in Lua 5.1, the counter a string in a table.
    if (FILE* lua = popen("lua5.1 -e 'local t = {i = \"0\"} local c = os.clock() "
                          "while tonumber(t.i) < 1000000 do t.i = tostring(tonumber(t.i) + 1) end "
                          "print((os.clock() - c) * 1e9)' 2>/dev/null",
                          "r")) {
        double luaNs = 0;
        if (std::fscanf(lua, "%lf", &luaNs) == 1) state.counters["lua_ns_per_iteration"] = luaNs / kLoopCount;
        pclose(lua);
    }
}
BENCHMARK(BM_ScriptLoop)->Iterations(3)->Unit(benchmark::kMillisecond);

// A macro call with two parameters and its return.
void BM_MacroCall(benchmark::State& state) {
    EngineHarness h(Quiet());
    h.WriteScript("macro.iet", "*greet\n[return]\n");
    h.WriteScript("main.iet", "[probe.wait time=100000]\n");
    if (h.Boot()) state.SkipWithError("boot failed");
    h.Frame();
    CQuenlow& engine = h.Engine();
    CScriptBlock call("greet");
    call.params = {{"who", "you"}, {"mood", "glad"}};
    const CScriptBlock back("return");
    for (auto _ : state) {
        engine.ExecuteTag(false, call);
        engine.ExecuteTag(false, back);
    }
    if (!engine.callStack.empty() || !h.Errors().empty()) state.SkipWithError("the macro did not run");
}
BENCHMARK(BM_MacroCall);

}  // namespace

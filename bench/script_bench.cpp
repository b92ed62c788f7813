// Scenario building and expression speed.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include "bench/scenario_text.h"
#include "foundation/text_mode.h"
#include "script/quenlow_parser.h"
#include "script/quenlow_variables.h"

using namespace quenlow;

namespace {

// Built from the line-tag text in the header, once per benchmark, and shared by every build.
std::shared_ptr<const CIni> TagTable() { return CQuenlowParser::MakeLineTagTable(kScenarioLineTags, TEXT_MODE_UTF8); }

// The encoding is set before the source is given; the caller's text stays alive for the whole
// parse.
CScriptProgram Build(const std::string& text, const std::shared_ptr<const CIni>& table) {
    CQuenlowParser parser(table);
    parser.SetEncoding(TEXT_MODE_UTF8);
    parser.SetSource(text.c_str());
    parser.Parse();
    return parser.TakeProgram();
}

void BM_BuildScenario5MB(benchmark::State& state) {
    const std::string text = GenerateScenario(5 * 1024 * 1024);
    const auto table = TagTable();
    std::size_t blocks = 0;
    for (auto _ : state) {
        auto result = Build(text, table);
        blocks = result.size();
        benchmark::DoNotOptimize(result);
    }
    // Input bytes per second, since each iteration parses the whole text.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["blocks"] = static_cast<double>(blocks);

    // Memory that the built blocks hold, per block (heap bytes in use).
    malloc_trim(0);
    const auto inUse = [] {
        const struct mallinfo2 m = mallinfo2();
        return m.uordblks + m.hblkhd;
    };
    const std::size_t before = inUse();
    auto held = Build(text, table);
    const std::size_t after = inUse();
    state.counters["bytes_per_block"] = static_cast<double>(after - before) / static_cast<double>(held.size());
}
BENCHMARK(BM_BuildScenario5MB)->Unit(benchmark::kMillisecond);

void BM_EvaluateCondition(benchmark::State& state) {
    CQuenlowVariables vars;
    vars.AddQuoteCharacter('\'');
    vars.SetNumber("f.flag", 1);
    vars.SetNumber("f.count", 4);
    // 500 more variables, so the expression's two lookups search a fuller table.
    for (int i = 0; i < 500; ++i) vars.SetNumber("f.other" + std::to_string(i), i);
    const std::string expression = "f.flag == 1 && f.count > 3";
    for (auto _ : state) {
        std::string value = vars.Evaluate(expression);
        benchmark::DoNotOptimize(value.data());
    }
}
BENCHMARK(BM_EvaluateCondition);

}  // namespace

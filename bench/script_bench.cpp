// Scenario building and expression speed.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include "engine/quenlow_parser.h"
#include "engine/quenlow_variables.h"
#include "foundation/text_mode.h"

using namespace quenlow;

namespace {

// A scenario of about `bytes` bytes in the style of a real game (UTF-8).
std::string GenerateScenario(std::size_t bytes) {
    std::string s;
    s.reserve(bytes + 1024);
    for (int i = 0; s.size() < bytes; ++i) {
        const std::string n = std::to_string(i);
        s += "*label" + n + "\n";
        s += "[if estimate=\"$f.flag == 1\"]\n";
        s += "「これはテスト" + n + "の文章です。」@\n";
        s += "[elseif estimate=$f.count]\n";
        s += "bg image" + n + ".png, 500\n";
        s += "[else]\n";
        s += "[lyc id=chara file=\"chara" + n + ".png\" left=100 top=200 alpha=255]\n";
        s += "[/if]\n";
        s += "; a comment line\n";
        s += "地の文が続きます。ソ表ー" + n + "[r]\n";
        s += "次の行です。/* 注釈 */そして終わり。@\n";
        s += "[loop estimate=\"$t.i < 3\"]\n[wait time=100]\n[/loop]\n\n";
    }
    return s;
}

std::shared_ptr<const CIni> TagTable() { return CQuenlowParser::MakeLineTagTable("[bg]\n0=file\n1=time\n", TEXT_MODE_UTF8); }

std::vector<CScriptBlock> Build(const std::string& text, const std::shared_ptr<const CIni>& table) {
    CQuenlowParser parser(table);
    parser.SetEncoding(TEXT_MODE_UTF8);
    parser.SetSource(text.c_str());
    parser.Parse();
    return parser.TakeBlocks();
}

void BM_BuildScenario5MB(benchmark::State& state) {
    const std::string text = GenerateScenario(5 * 1024 * 1024);
    const auto table = TagTable();
    std::size_t blocks = 0;
    for (auto _ : state) {
        auto result = Build(text, table);
        blocks = result.size();
        benchmark::DoNotOptimize(result.data());
    }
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
    for (int i = 0; i < 500; ++i) vars.SetNumber("f.other" + std::to_string(i), i);
    const std::string expression = "f.flag == 1 && f.count > 3";
    for (auto _ : state) {
        std::string value = vars.Evaluate(expression);
        benchmark::DoNotOptimize(value.data());
    }
}
BENCHMARK(BM_EvaluateCondition);

}  // namespace

// Character-code conversion and detection speed on 10 MB of Japanese text (the
// Japanese manual pages), side by side with glibc's iconv in the same run.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>

#include "foundation/babel.h"
#include "support/japanese_text.h"

using namespace quenlow;

namespace {

// The raw text goes to CP932 and back, so utf8 holds only what CP932 can encode and both encodings
// carry the same characters.
struct Texts {
    std::string utf8, sjis;
    Texts() {
        // Only characters that code page 932 holds, so both sides convert the same text.
        std::string raw = test::JapaneseText(10u << 20);
        sjis = test::Iconv(raw, "CP932", "UTF-8");
        utf8 = test::Iconv(sjis, "UTF-8", "CP932");
    }
};

const Texts& GetTexts() {
    // The texts are built once, at the first benchmark that needs them, and all benchmarks share
    // them.
    static const Texts texts;
    return texts;
}

bool Ready(benchmark::State& state, const std::string& text) {
    // An empty text means the test text could not be produced, so the benchmark is skipped with
    // this message.
    if (text.empty()) {
        state.SkipWithError("the Japanese manual pages (manpages-ja) are not installed");
        return false;
    }
    return true;
}

// glibc's iconv into a buffer large enough for the whole result.
void RunIconv(benchmark::State& state, const std::string& in, const char* to, const char* from) {
    if (!Ready(state, in)) return;
    iconv_t cd = iconv_open(to, from);
    // Twice the input plus 64 bytes. For the 10 MB text that is 20 MB + 64.
    std::string out(in.size() * 2 + 64, '\0');
    for (auto _ : state) {
        // This call resets the conversion state, so every iteration starts as a fresh conversion.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char* ip = const_cast<char*>(in.data());
        std::size_t il = in.size();
        char* op = out.data();
        std::size_t ol = out.size();
        iconv(cd, &ip, &il, &op, &ol);
        benchmark::DoNotOptimize(op);
    }
    iconv_close(cd);
    // Throughput is counted in input bytes for each iteration, as in the babel benchmarks, so both
    // sides compare directly.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}

void BM_SjisToUtf8(benchmark::State& state) {
    const std::string& in = GetTexts().sjis;
    if (!Ready(state, in)) return;
    for (auto _ : state) benchmark::DoNotOptimize(babel::SjisToUtf8(in));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}
void BM_SjisToUtf8_iconv(benchmark::State& state) { RunIconv(state, GetTexts().sjis, "UTF-8", "CP932"); }

void BM_Utf8ToSjis(benchmark::State& state) {
    const std::string& in = GetTexts().utf8;
    if (!Ready(state, in)) return;
    for (auto _ : state) benchmark::DoNotOptimize(babel::Utf8ToSjis(in));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}
void BM_Utf8ToSjis_iconv(benchmark::State& state) { RunIconv(state, GetTexts().utf8, "CP932", "UTF-8"); }

void Detect(benchmark::State& state, const std::string& in, int expected) {
    if (!Ready(state, in)) return;
    for (auto _ : state) {
        int code = babel::DetectEncoding(in, in.size());
        // A wrong answer marks the run as an error instead of reporting a speed for wrong output.
        if (code != expected) state.SkipWithError("wrong encoding detected");
        benchmark::DoNotOptimize(code);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}
void BM_DetectEncodingSjis(benchmark::State& state) { Detect(state, GetTexts().sjis, babel::enc_sjis); }
void BM_DetectEncodingUtf8(benchmark::State& state) { Detect(state, GetTexts().utf8, babel::enc_utf8); }

}  // namespace

// Each of the six benchmarks reports in milliseconds.
BENCHMARK(BM_SjisToUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SjisToUtf8_iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8ToSjis)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8ToSjis_iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectEncodingSjis)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectEncodingUtf8)->Unit(benchmark::kMillisecond);

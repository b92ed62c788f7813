// Pack-archive and serializer speed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "foundation/pack_file.h"
#include "foundation/serializer.h"
#include "support/pack_writer.h"
#include "support/test_util.h"

using namespace quenlow;

namespace {

// Writes a pack "root.pfs" of count entries into a temporary directory and makes that directory
// current. It clears the pack lookup caches on construction and destruction. Because cwd is
// declared after dir, it is destroyed first, so the old directory is restored before the temporary
// one goes away.
struct PackFixture {
    test::TempDir dir;
    std::unique_ptr<test::ScopedCurrentDir> cwd;
    std::vector<std::string> names;
    explicit PackFixture(int count, int version, std::size_t entrySize = 16) {
        std::vector<test::PackEntry> entries;
        entries.reserve(count);
        for (int i = 0; i < count; ++i) {
            // For example, i = 12 gives data\image12.png; the same names are kept so the
            // benchmarks can open entries.
            std::string name = "data\\image" + std::to_string(i) + ".png";
            entries.push_back({name, std::string(entrySize, static_cast<char>(i))});
            names.push_back(name);
        }
        test::PackOptions options;
        options.version = version;
        test::WriteFile(dir / "root.pfs", test::BuildPack(entries, options));
        // A game's folder as players have it, installed well before it runs.
        test::BackdateFolders(dir.Path());
        cwd = std::make_unique<test::ScopedCurrentDir>(dir.Path());
        // The caches are cleared once the archive is in place and current, so the benchmark's
        // first lookup reads it fresh.
        ClearPackLookupCaches();
    }
    ~PackFixture() { ClearPackLookupCaches(); }
};

void BM_PackIndexLoadPer1000Entries(benchmark::State& state) {
    PackFixture fixture(100000, 6);
    for (auto _ : state) {
        // The caches are cleared inside the timed loop, so every GetRootIndex parses the
        // 100,000-entry index again.
        ClearPackLookupCaches();
        CPackFile f;
        benchmark::DoNotOptimize(f.GetRootIndex("root.pfs"));
    }
    // Iterations times 100 (100,000 entries is 100 thousands), taken as a rate and inverted, gives
    // seconds per 1000 entries. For example, one iteration in 0.5 s gives 200 per second, inverted
    // to 0.005 s.
    state.counters["ms_per_1000"] = benchmark::Counter(
        state.iterations() * 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PackIndexLoadPer1000Entries)->Unit(benchmark::kMillisecond);

void BM_PackOpenEntry(benchmark::State& state) {
    PackFixture fixture(100000, 6);
    // Opening one entry before timing means the first timed Open does not pay for loading the
    // index.
    CPackFile warm;
    warm.Open(fixture.names[0].c_str());
    std::size_t i = 0;
    for (auto _ : state) {
        CPackFile f;
        // The index wraps modulo the name count, so successive opens touch different entries.
        benchmark::DoNotOptimize(f.Open(fixture.names[i++ % fixture.names.size()].c_str()));
    }
}
BENCHMARK(BM_PackOpenEntry)->Unit(benchmark::kMicrosecond);

void ReadEntry(benchmark::State& state, int version) {
    // One 8 MiB entry is read in 64 KiB chunks, which is 128 reads per iteration. The versions 6
    // and 8 are passed to BuildPack as given.
    PackFixture fixture(1, version, 8 << 20);
    std::vector<char> buf(64 << 10);
    for (auto _ : state) {
        CPackFile f;
        f.Open(fixture.names[0].c_str());
        while (f.Read(buf.data(), static_cast<std::uint32_t>(buf.size())) > 0) {
        }
    }
    state.SetBytesProcessed(state.iterations() * (8 << 20));
}
void BM_PackReadPlain(benchmark::State& state) { ReadEntry(state, 6); }
void BM_PackReadScrambled(benchmark::State& state) { ReadEntry(state, 8); }
BENCHMARK(BM_PackReadPlain);
BENCHMARK(BM_PackReadScrambled);

// Deserialize must read in the same order and with the same tags that Serialize writes. It reads
// into the existing numbers vector, so that vector's size decides how many ints are read. This is
// why BM_SerializerRead fills it with 50000 zeros first.
struct SaveLike : ISerializable {
    std::unordered_map<std::string, std::string> vars;
    std::map<std::string, std::string> params;
    std::vector<std::int32_t> numbers;
    void Serialize(CSerializer& s) override {
        s.WriteInt(1, 1);
        s.WriteStringHashMap(vars, 2);
        s.WriteStringMap(params, 3);
        for (std::int32_t n : numbers) s.WriteInt(n, 0);
    }
    void Deserialize(CSerializer& s) override {
        std::int32_t one = 0;
        s.ReadInt(one, 1);
        s.ReadStringHashMap(vars, 2);
        s.ReadStringMap(params, 3);
        for (std::int32_t& n : numbers) s.ReadInt(n, 0);
    }
};

// Produces 20,000 hash-map entries, 20,000 ordered-map entries and 50,000 ints, each equal to 3.
SaveLike MakeSave() {
    SaveLike save;
    for (int i = 0; i < 20000; ++i) {
        save.vars["f.variable" + std::to_string(i)] = std::to_string(i * 7);
        save.params["p" + std::to_string(i)] = "value " + std::to_string(i);
    }
    save.numbers.assign(50000, 3);
    return save;
}

void BM_SerializerWrite(benchmark::State& state) {
    SaveLike save = MakeSave();
    std::int64_t bytes = 0;
    for (auto _ : state) {
        CSerializer s;
        s.WriteObject(save, 0);
        auto m = s.Finish();
        bytes += m->GetSize();
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_SerializerWrite)->Unit(benchmark::kMillisecond);

void BM_SerializerRead(benchmark::State& state) {
    SaveLike save = MakeSave();
    CSerializer w;
    w.WriteObject(save, 0);
    // The blob is written once, before timing; each iteration only loads and reads it.
    auto blob = w.Finish();
    for (auto _ : state) {
        SaveLike back;
        back.numbers.assign(50000, 0);
        CSerializer r;
        r.Load(blob);
        r.ReadObject(back, 0);
        benchmark::DoNotOptimize(back.vars.size());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(blob->GetSize()));
}
BENCHMARK(BM_SerializerRead)->Unit(benchmark::kMillisecond);

}  // namespace

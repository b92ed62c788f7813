// What a run's copies cost in a game folder of many files: each iteration is
// a run (the folders looked through are forgotten) that writes 100 files
// bit by bit, as `file` copies and downloads do, over files of those names
// in a folder holding 0 or 100,000 other files.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/replace_file.h"
#include "support/test_util.h"

using namespace quenlow;

namespace {

void BM_HundredCopiesInAFolderOf(benchmark::State& state) {
    test::TempDir dir;
    const auto make = [&](const std::string& name) { std::fclose(std::fopen((dir / name).c_str(), "w")); };
    for (long i = 0; i < state.range(0); ++i) make("f" + std::to_string(i));
    for (int copy = 0; copy < 100; ++copy) make("copy" + std::to_string(copy) + ".bin");
    const std::string bytes(4096, 'c');
    for (auto _ : state) {
        platform::ForgetFoldersLookedThrough();
        for (int copy = 0; copy < 100; ++copy) {
            const std::string name = "copy" + std::to_string(copy) + ".bin";
            std::string temp;
            std::FILE* file = platform::OpenTempFileBeneath(dir.Path(), name, &temp);
            if (!file) {
                state.SkipWithError("no temporary file");
                return;
            }
            std::fwrite(bytes.data(), 1, bytes.size(), file);
            if (!platform::CommitTempFileBeneath(file, dir.Path(), temp, name)) {
                state.SkipWithError("no commit");
                return;
            }
        }
    }
}
BENCHMARK(BM_HundredCopiesInAFolderOf)->Arg(0)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

// tollwick's extraction into a folder of its own: whatever the pack says,
// nothing may be written beside the folder.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "fuzz/pack_fuzz_common.h"
#include "tools/tollwick/tollwick.h"

using namespace quenlow;

namespace {
fuzz::CScratchDir* g_dir = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogs();
    static fuzz::CScratchDir scratch;
    g_dir = &scratch;
    std::filesystem::create_directories(g_dir->PathOf("out/inner"));
    if (::chdir(g_dir->PathOf("out/inner").c_str()) != 0) std::abort();
    // The tool's "NAME ... OK" lines and complaints go nowhere.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string path = fuzz::WritePack(*g_dir, data, size);
    ExtractPack(path.c_str());
    std::fflush(stdout);
    // Only the archive, its volumes and the output folder may be there.
    const std::set<std::string> expected = {"game.pfs", "game.pfs.000", "game.pfs.001", "out"};
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(g_dir->Path(), error))
        if (!expected.count(entry.path().filename().string())) std::abort();
    for (const auto& entry : std::filesystem::directory_iterator(g_dir->PathOf("out"), error))
        if (entry.path().filename() != "inner") std::abort();
    for (const auto& entry : std::filesystem::directory_iterator(g_dir->PathOf("out/inner"), error))
        std::filesystem::remove_all(entry.path(), error);
    return 0;
}

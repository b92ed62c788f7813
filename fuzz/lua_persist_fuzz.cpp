// Streams of persisted Lua values. The first byte chooses whether the stream
// is signed with this user's key first (so records of code are read too).
#include <cstdlib>

#include "fuzz/support/fuzz_support.h"
#include "lua/persist_key.h"
#include "lua/persist_probe.h"

using namespace quenlow;

namespace {
fuzz::CScratchDir* g_home = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogs();
    // The persistence key goes into a folder of the fuzzer's own.
    static fuzz::CScratchDir scratch;
    g_home = &scratch;
    ::setenv("XDG_DATA_HOME", g_home->Path().c_str(), 1);
    PersistKey();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1u << 16)) return 0;
    std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1) AppendPersistTrailer(stream);
    UnpersistInFreshState(stream);
    return 0;
}

// Pre-parsed script files.
#include "fuzz/support/quiet_start.h"
#include "script/kwz_reader.h"
#include "script/script_block.h"

using namespace quenlow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<CScriptBlock> blocks;
    std::unordered_map<std::string, std::int32_t> labels;
    const char* text = reinterpret_cast<const char*>(data);
    // ReadKwz runs only on input that IsKwz accepts; anything else leaves blocks and labels empty.
    if (IsKwz(text, size)) ReadKwz(text, size, blocks, labels);
    // Each label index must lie in 0 to blocks.size() inclusive (one past the last block counts);
    // any other index traps.
    for (const auto& [name, index] : labels)
        if (index < 0 || index > static_cast<std::int32_t>(blocks.size())) __builtin_trap();
    return 0;
}

#pragma once

// Packs for the pack targets: the input is a pack and up to two patch
// volumes, separated by kVolumeSeparator, written beside each other as
// game.pfs, game.pfs.000 and game.pfs.001 (a volume may be empty, so the
// folder always lists the same names).
#include <string_view>

#include "foundation/pack_file.h"
#include "fuzz/support/fuzz_support.h"

namespace quenlow::fuzz {

constexpr std::string_view kVolumeSeparator = "\n--volume--\n";

// Writes the pack and its volumes; the pack's path.
inline std::string WritePack(const CScratchDir& dir, const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size), part;
    const char* names[] = {"game.pfs", "game.pfs.000", "game.pfs.001"};
    for (int i = 0; i < 3; ++i) {
        if (i == 2) {
            part = rest;
            rest = {};
        } else {
            SplitAt(rest, kVolumeSeparator, part, rest);
        }
        dir.Write(names[i], part.data(), part.size());
    }
    ClearPackLookupCaches();
    return dir.PathOf("game.pfs");
}

}  // namespace quenlow::fuzz

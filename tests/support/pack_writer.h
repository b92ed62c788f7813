#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A pack-archive writer for tests only; the project itself never writes packs.
namespace quenlow::test {

struct PackEntry {
    std::string name;
    std::string data;
};

enum class ExePrefix {
    None,
    AtOffset28,  // "MZ" header whose u32 at offset 28 names the pack start
    AtEnd,       // offset 28 holds 0; the last four bytes name the pack start
};

struct PackOptions {
    int version = 6;
    ExePrefix prefix = ExePrefix::None;
    std::size_t prefixSize = 64;  // bytes of executable before the pack
    std::string indexPackPath = "packer\\original.pfs";  // pack path stored in the index
};

// The bytes of a pack holding the entries.
std::string BuildPack(const std::vector<PackEntry>& entries, const PackOptions& options = {});

// Makes a game's folder and every folder below it look last changed an hour
// ago, as when installed long before the game runs: the file layer then
// trusts their listings (after the next ClearPackLookupCaches or change of
// directory).
void BackdateFolders(const std::string& dir);

// The index blob of a pack as the reader parses it (after the index-table
// XOR), for checking the scrambling key.
std::string ParsedIndexBlob(const std::vector<PackEntry>& entries, const PackOptions& options = {});

}  // namespace quenlow::test

#include <gtest/gtest.h>

#include "foundation/pack_file.h"
#include "support/engine_harness.h"
#include "support/pack_writer.h"
#include "support/test_util.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

std::string PackWord(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// A pack of the version whose index is given as the reader parses it (the
// index-table XOR is applied here): header, index size, index.
std::string PackOfIndex(int version, std::string index) {
    if (version == 3 || version == 5 || version == 7 || version == 9)
        for (std::size_t j = 0; j < index.size(); ++j) index[j] ^= static_cast<char>(kPackIndexTable[j % 20]);
    return std::string("pf") + static_cast<char>('0' + version) + PackWord(static_cast<std::uint32_t>(index.size())) +
           index;
}

// The engine's level-1 lines from its pack layer: lookups of several names,
// each pass after the caches were cleared.
std::vector<std::string> LinesOfLookups(EngineHarness& h) {
    for (int pass = 0; pass < 3; ++pass) {
        ClearPackLookupCaches();
        for (const char* name : {"a.txt", "b.txt", "d.txt", "missing.txt", "folder\\missing.txt"}) {
            CQuenlowPackFile file;
            file.Open(name);
        }
    }
    return h.Errors();
}

}  // namespace

// A pack whose index is damaged, or whose entries lie past its end, is said
// once per pack file in a level-1 line, however often it is looked up again
// (after the caches are cleared as well); a whole pack says nothing.
TEST(PackDamageLog, EachDamagedPackFileIsToldOnce) {
    const std::vector<PackEntry> entries = {{"a.txt", "first"}, {"b.txt", "second"}, {"c.txt", "third"}};
    const std::string whole = BuildPack(entries, PackOptions{});
    PackOptions version0;
    version0.version = 0;
    struct Case {
        const char* what;
        std::string pack;
        std::string volume;  // root.pfs.000 (empty: none)
        std::vector<std::string> logged;
    } cases[] = {
        {"a whole pack", whole, "", {}},
        {"an index that claims more entries than it holds", PackOfIndex(6, PackWord(5) + PackWord(0)), "",
         {"pack root.pfs: the index claims 5 entries, more than its 8 bytes can hold"}},
        {"an index that claims 1 entry and holds none", PackOfIndex(1, PackWord(0) + PackWord(1) + "abcd"), "",
         {"pack root.pfs: the index claims 1 entry, more than its 12 bytes can hold"}},
        {"an index without its directory", PackOfIndex(6, PackWord(0) + PackWord(0xFFFF)), "",
         {"pack root.pfs: the index does not read whole (the directory lies outside the archive)"}},
        {"an index of no bytes", PackOfIndex(7, ""), "",
         {"pack root.pfs: the index is empty, without even a count of entries"}},
        {"an index blob longer than the file", "pf6" + PackWord(64) + "abc", "",
         {"pack root.pfs: the index of 64 bytes is longer than the file"}},
        {"an index blob of 1 byte past the end", "pf6" + PackWord(1), "",
         {"pack root.pfs: the index of 1 byte is longer than the file"}},
        {"records longer than the file", "pf0" + PackWord(2) + std::string(300, 'a'), "",
         {"pack root.pfs: the index of 2 entries is longer than the file"}},
        {"a record longer than the file", "pf0" + PackWord(1) + std::string(30, 'a'), "",
         {"pack root.pfs: the index of 1 entry is longer than the file"}},
        {"a header cut short", "pf6" + std::string(2, '\x01'), "", {"pack root.pfs: the pack header is cut short"}},
        {"the last byte cut", whole.substr(0, whole.size() - 1), "",
         {"pack root.pfs: 1 entry lies outside the file and is left out"}},
        {"cut into the second entry", whole.substr(0, whole.size() - 6), "",
         {"pack root.pfs: 2 entries lie outside the file and are left out"}},
        {"a version-0 pack cut short", BuildPack(entries, version0).substr(0, BuildPack(entries, version0).size() - 1),
         "", {"pack root.pfs: 1 entry lies outside the file and is left out"}},
        {"a damaged patch volume", whole, PackOfIndex(8, PackWord(5) + PackWord(0)),
         {"pack root.pfs.000: the index claims 5 entries, more than its 8 bytes can hold"}},
        {"a patch volume cut short", whole, BuildPack({{"d.txt", "fourth"}}, PackOptions{}).substr(0, BuildPack({{"d.txt", "fourth"}}, PackOptions{}).size() - 1),
         {"pack root.pfs.000: 1 entry lies outside the file and is left out"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HarnessOptions options;
        options.debugLevel = 1;
        EngineHarness h(options);
        const std::string rootPack = GetRootPackPath();
        SetRootPackPath("root.pfs");
        h.WriteFile("root.pfs", c.pack);
        if (!c.volume.empty()) h.WriteFile("root.pfs.000", c.volume);
        EXPECT_EQ(LinesOfLookups(h), c.logged);
        EXPECT_EQ(h.Log(), c.logged);
        SetRootPackPath(rootPack);
    }
}

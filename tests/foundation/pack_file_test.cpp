/*
 * Tests reading entries from pack files. Archives are made by BuildPack in versions 0 to 9,
 * optionally behind an executable prefix, together with numbered patch volumes, packs named after
 * a folder, alias paths, and loose files that take precedence over entries. PackTest runs each
 * test in a temporary current directory with root.pfs as the root pack and Shift_JIS text mode. It
 * clears the lookup caches on entry and exit and blanks every alias path afterwards. ReadEntry
 * opens a name through CQuenlowPackFile and returns "<missing>" when it fails. The final group
 * uses the file layer's counters of system calls and folder listings to show when lookups are
 * answered from cached listings.
 */
#include "foundation/pack_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "foundation/text_mode.h"
#include "platform/filesystem.h"
#include "support/pack_writer.h"
#include "support/test_util.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

class PackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The current directory is switched first, so the relative root pack path and every name
        // used in a test resolve inside the temporary folder.
        cwd_ = std::make_unique<ScopedCurrentDir>(dir_.Path());
        ClearPackLookupCaches();
        SetRootPackPath("root.pfs");
        previousMode_ = GetTextEncodingMode();
        SetTextEncodingMode(TEXT_MODE_SJIS);
    }
    void TearDown() override {
        ClearPackLookupCaches();
        // Aliases are cleared while iterating a copy of the map, so SetMagicPath never changes the
        // map being walked. The directory is restored last, after the caches have been cleared.
        for (const auto& [alias, dir] : std::map<std::string, std::string>(GetMagicPaths())) SetMagicPath(alias, "");
        SetTextEncodingMode(previousMode_);
        cwd_.reset();
    }
    // Reads in 64-byte pieces until Read returns zero or less, so an error ends the loop the same
    // way the end of data does.
    std::string ReadAll(CFile& f) {
        std::string out;
        char buf[64];
        std::int32_t n;
        while ((n = f.Read(buf, sizeof buf)) > 0) out.append(buf, n);
        return out;
    }
    // A nonzero Open result means failure, the same convention the ASSERT_FALSE checks on Open
    // rely on.
    std::string ReadEntry(const std::string& name) {
        CQuenlowPackFile f;
        if (f.Open(name.c_str())) return "<missing>";
        return ReadAll(f);
    }

    TempDir dir_;
    std::unique_ptr<ScopedCurrentDir> cwd_;
    int previousMode_ = 0;
};

// The bytes depend only on the seed, so the 1000-byte entry is the same in every run.
std::string Pattern(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::mt19937 rng(seed);
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

// The order matters: ListFiles must give back names in this order. The last name has a Shift_JIS
// folder whose trail byte equals the separator byte.
const std::vector<PackEntry> kEntries = {
    {"bgm\\title.ogg", Pattern(1000, 1)},
    {"a.txt", "hello pack"},
    {"empty.dat", ""},
    {"\x95\x5C\\a.txt", "shift_jis folder"},
};

}  // namespace

// For each of ten versions and three prefix layouts, the pack is rebuilt and every entry is read
// back. ListFiles replaces the "stale" content of the vector rather than appending to it. An entry
// opened from the pack reports the pack path, its own name and its size, which is 10 for "hello
// pack".
TEST_F(PackTest, EveryVersionWithAndWithoutExecutablePrefix) {
    for (int version = 0; version <= 9; ++version) {
        for (ExePrefix prefix : {ExePrefix::None, ExePrefix::AtOffset28, ExePrefix::AtEnd}) {
            SCOPED_TRACE("version " + std::to_string(version) + " prefix " + std::to_string(int(prefix)));
            ClearPackLookupCaches();
            PackOptions options;
            options.version = version;
            options.prefix = prefix;
            WriteFile(dir_ / "root.pfs", BuildPack(kEntries, options));
            for (const PackEntry& e : kEntries) EXPECT_EQ(ReadEntry(e.name), e.data) << e.name;
            CPackFile f;
            std::vector<std::string> names{"stale"};
            ASSERT_FALSE(f.ListFiles("root.pfs", names));
            ASSERT_EQ(names.size(), kEntries.size());
            for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], kEntries[i].name);
            ASSERT_FALSE(f.Open("a.txt"));
            EXPECT_EQ(f.GetPackPath(), "root.pfs");
            EXPECT_EQ(f.GetPath(), "a.txt");
            EXPECT_EQ(f.GetSize(), 10);
        }
    }
}

// For each listed version, the root index must be marked scrambled, and its key must equal the
// SHA-1 of ParsedIndexBlob. That digest is taken from the first 40 hex digits that openssl -r
// prints, matching the 20 key bytes.
TEST_F(PackTest, ScramblingKeyIsTheDigestOfTheParsedIndex) {
    if (!HaveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
    for (int version : {4, 5, 8, 9}) {
        ClearPackLookupCaches();
        PackOptions options;
        options.version = version;
        WriteFile(dir_ / "root.pfs", BuildPack(kEntries, options));
        WriteFile(dir_ / "blob.bin", ParsedIndexBlob(kEntries, options));
        std::string out;
        ASSERT_EQ(RunCommand("openssl dgst -sha1 -r blob.bin", &out), 0);
        CPackFile f;
        auto index = f.GetRootIndex("root.pfs");
        ASSERT_TRUE(index);
        EXPECT_TRUE(index->scrambled);
        EXPECT_EQ(HexOf(index->key.data(), 20), out.substr(0, 40)) << "version " << version;
    }
}

// A read of 7 bytes, then one of 30, then 50 passes of random lengths from 1 to 53, must all give
// the plain data. This shows that unscrambling depends only on the position within the entry, not
// on how the reads are split.
TEST_F(PackTest, ScrambledEntryReadsAlikeInAnySplit) {
    PackOptions options;
    options.version = 9;
    WriteFile(dir_ / "root.pfs", BuildPack(kEntries, options));
    const std::string& expected = kEntries[0].data;
    CPackFile f;
    ASSERT_FALSE(f.Open("bgm\\title.ogg"));
    char buf[1024];
    ASSERT_EQ(f.Read(buf, 7), 7);
    ASSERT_EQ(f.Read(buf + 7, 30), 30);
    EXPECT_EQ(std::string(buf, 37), expected.substr(0, 37));
    std::mt19937 rng(5);
    for (int round = 0; round < 50; ++round) {
        f.Seek(0, 0);
        std::string got;
        while (got.size() < expected.size()) {
            std::int32_t n = f.Read(buf, 1 + rng() % 53);
            ASSERT_GT(n, 0);
            got.append(buf, n);
        }
        ASSERT_EQ(got, expected);
    }
    // Seeking into the middle unscrambles from the right key byte.
    ASSERT_EQ(f.Seek(413, 0), 0);
    ASSERT_EQ(f.Read(buf, 100), 100);
    EXPECT_EQ(std::string(buf, 100), expected.substr(413, 100));
    // Raw reads give the stored bytes.
    f.SetRaw(true);
    f.Seek(0, 0);
    ASSERT_EQ(f.Read(buf, 20), 20);
    // Raw bytes that differ from the plain ones show that this version stores the entry scrambled.
    EXPECT_NE(std::string(buf, 20), expected.substr(0, 20));
}

// A loose file at the entry's path, reached with either separator, is read instead of the pack
// entry. Its GetPackPath is empty and its size is the loose file's 11 bytes.
TEST_F(PackTest, LooseFileWinsAndIsNeverUnscrambled) {
    PackOptions options;
    options.version = 8;
    WriteFile(dir_ / "root.pfs", BuildPack(kEntries, options));
    ::mkdir((dir_ / "bgm").c_str(), 0777);
    WriteFile(dir_ / "bgm/title.ogg", "loose bytes");
    EXPECT_EQ(ReadEntry("bgm\\title.ogg"), "loose bytes");
    EXPECT_EQ(ReadEntry("bgm/title.ogg"), "loose bytes");
    CPackFile f;
    ASSERT_FALSE(f.Open("bgm\\title.ogg"));
    EXPECT_EQ(f.GetPackPath(), "");
    EXPECT_EQ(f.GetSize(), 11);
}

// Volumes apply in number order: volume 3 replaces volume 2's c.txt, volume 2 replaces the root's
// a.txt, and b.txt still comes from the root. Each volume keeps its own version and prefix, and
// ListFiles merges the names from all of them.
TEST_F(PackTest, PatchVolumesReplaceEntriesWithTheirOwnKey) {
    PackOptions base;
    base.version = 6;
    WriteFile(dir_ / "root.pfs", BuildPack({{"a.txt", "root a"}, {"b.txt", "root b"}}, base));
    PackOptions v2;
    v2.version = 9;
    WriteFile(dir_ / "root.pfs.002", BuildPack({{"a.txt", "volume two a"}, {"c.txt", "volume two c"}}, v2));
    PackOptions v3;
    v3.version = 4;
    v3.prefix = ExePrefix::AtEnd;
    WriteFile(dir_ / "root.pfs.003", BuildPack({{"c.txt", "volume three c"}}, v3));
    EXPECT_EQ(ReadEntry("a.txt"), "volume two a");
    EXPECT_EQ(ReadEntry("b.txt"), "root b");
    EXPECT_EQ(ReadEntry("c.txt"), "volume three c");
    CPackFile f;
    ASSERT_FALSE(f.Open("a.txt"));
    EXPECT_EQ(f.GetPackPath(), "root.pfs.002");
    std::vector<std::string> names;
    ASSERT_FALSE(f.ListFiles("root.pfs", names));
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
}

// Volumes are found from one listing of the pack's folder: any letter case,
// up to .999, in number order; names that only look alike are no volumes.
TEST_F(PackTest, PatchVolumesAreFoundByListingTheFolder) {
    // Volumes 001, found here in upper case, and 999 apply. The look-alikes are skipped: one with
    // a single digit, one with four digits, one with a non-numeric suffix, and one with an extra
    // leading letter.
    PackOptions options;
    options.version = 6;
    WriteFile(dir_ / "root.pfs", BuildPack({{"a.txt", "root a"}, {"b.txt", "root b"}}, options));
    WriteFile(dir_ / "ROOT.PFS.001", BuildPack({{"a.txt", "volume one a"}, {"b.txt", "volume one b"}}, options));
    WriteFile(dir_ / "root.pfs.999", BuildPack({{"b.txt", "volume 999 b"}}, options));
    for (const char* lookalike : {"root.pfs.1", "root.pfs.0002", "root.pfs.bak", "xroot.pfs.003"})
        WriteFile(dir_ / lookalike, BuildPack({{"a.txt", "not a volume"}}, options));
    EXPECT_EQ(ReadEntry("a.txt"), "volume one a");
    EXPECT_EQ(ReadEntry("b.txt"), "volume 999 b");
}

// A name whose first folder is sound is looked up in sound.pfs with that folder removed. GetPath
// reports the backslash form, and a name the pack lacks gives no entry.
TEST_F(PackTest, DirectoryPacks) {
    PackOptions options;
    options.version = 7;
    WriteFile(dir_ / "sound.pfs", BuildPack({{"bgm\\a.ogg", "in sound.pfs"}}, options));
    EXPECT_EQ(ReadEntry("sound\\bgm\\a.ogg"), "in sound.pfs");
    EXPECT_EQ(ReadEntry("sound/bgm/a.ogg"), "in sound.pfs");
    CPackFile f;
    ASSERT_FALSE(f.Open("sound/bgm/a.ogg"));
    EXPECT_EQ(f.GetPath(), "sound\\bgm\\a.ogg");
    EXPECT_EQ(f.GetPackPath(), "sound.pfs");
    EXPECT_EQ(ReadEntry("sound\\bgm\\b.ogg"), "<missing>");

    // A pack named exactly like the directory is searched instead.
    ClearPackLookupCaches();
    WriteFile(dir_ / "sound", BuildPack({{"bgm\\a.ogg", "in sound"}}, options));
    EXPECT_EQ(ReadEntry("sound\\bgm\\a.ogg"), "in sound");
}

// The first miss is cached, so a voice.pfs written afterwards stays unseen until
// ClearPackLookupCaches runs. Here PackOptions keeps its default settings.
TEST_F(PackTest, MissesAreRememberedUntilTheCachesAreCleared) {
    EXPECT_EQ(ReadEntry("voice\\a.ogg"), "<missing>");
    PackOptions options;
    WriteFile(dir_ / "voice.pfs", BuildPack({{"a.ogg", "voice"}}, options));
    EXPECT_EQ(ReadEntry("voice\\a.ogg"), "<missing>");
    ClearPackLookupCaches();
    EXPECT_EQ(ReadEntry("voice\\a.ogg"), "voice");
}

// On the 10-byte entry, Seek(-5, 1) and Seek(11, 1) from position 0 would leave the entry, so both
// fail and leave Tell at 0. Seek(-3, 2) lands at 7 and reads "ack". A read at the end returns 0
// bytes. After Close, Seek fails and Tell returns -1.
TEST_F(PackTest, SeekStaysInsideTheEntry) {
    PackOptions options;
    options.version = 5;
    WriteFile(dir_ / "root.pfs", BuildPack(kEntries, options));
    CPackFile f;
    ASSERT_FALSE(f.Open("a.txt"));
    EXPECT_NE(f.Seek(-5, 1), 0);
    EXPECT_EQ(f.Tell(), 0);
    EXPECT_NE(f.Seek(11, 1), 0);
    EXPECT_EQ(f.Tell(), 0);
    EXPECT_EQ(f.Seek(4, 1), 0);
    EXPECT_EQ(f.Tell(), 4);
    EXPECT_EQ(f.Seek(0, 2), 0);
    char c;
    EXPECT_EQ(f.Read(&c, 1), 0);
    EXPECT_EQ(f.Tell(), 10);
    EXPECT_EQ(f.Seek(-3, 2), 0);
    EXPECT_EQ(ReadAll(f), "ack");
    f.Close();
    EXPECT_NE(f.Seek(0, 1), 0);
    EXPECT_EQ(f.Tell(), -1);
}

// A name starting with ':' and an alias resolves under the alias's folder, with either separator.
// An unknown alias, an empty alias and a bare ':' give nothing, and setting an empty target
// disables the alias. A file made by the factory before an alias is set still sees that alias when
// it opens.
TEST_F(PackTest, AliasPaths) {
    ::mkdir((dir_ / "img").c_str(), 0777);
    ::mkdir((dir_ / "img/back").c_str(), 0777);
    WriteFile(dir_ / "img/back/a.png", "png bytes");
    SetMagicPath("bg", "img\\back");
    EXPECT_EQ(ReadEntry(":bg/a.png"), "png bytes");
    EXPECT_EQ(ReadEntry(":bg\\a.png"), "png bytes");
    EXPECT_EQ(ReadEntry(":x/a.png"), "<missing>");
    EXPECT_EQ(ReadEntry(":/a.png"), "<missing>");
    EXPECT_EQ(ReadEntry(":"), "<missing>");
    EXPECT_EQ(ReadEntry("img\\back\\a.png"), "png bytes");
    SetMagicPath("bg", "");
    EXPECT_EQ(ReadEntry(":bg/a.png"), "<missing>");
    CQuenlowPackFileFactory factory;
    auto file = factory.Create();
    SetMagicPath("i", "img");
    EXPECT_FALSE(file->Open(":i/back/a.png"));
}

TEST_F(PackTest, ClonesKeepTheEntry) {
    PackOptions options;
    options.version = 9;
    WriteFile(dir_ / "root.pfs", BuildPack(kEntries, options));
    CQuenlowPackFile f;
    ASSERT_FALSE(f.Open("bgm\\title.ogg"));
    // The clone is of the same type, has the same size, reads the whole plain entry, and can still
    // seek after the original is closed.
    auto copy = f.Clone(true);
    EXPECT_NE(dynamic_cast<CQuenlowPackFile*>(copy.get()), nullptr);
    EXPECT_EQ(copy->GetSize(), 1000);
    EXPECT_EQ(ReadAll(*copy), kEntries[0].data);
    f.Close();
    EXPECT_EQ(copy->Seek(0, 0), 0);
}

// Entries opened from one pack read through one shared descriptor, each at
// its own position; a copy goes on from where the original stood.
TEST_F(PackTest, OpenEntriesReadAtTheirOwnPositions) {
    PackOptions options;
    options.version = 8;
    WriteFile(dir_ / "root.pfs", BuildPack(kEntries, options));
    const std::string& music = kEntries[0].data;
    CPackFile first, second, text;
    ASSERT_FALSE(first.Open("bgm\\title.ogg"));
    ASSERT_FALSE(second.Open("bgm\\title.ogg"));
    ASSERT_FALSE(text.Open("a.txt"));
    char buf[600];
    ASSERT_EQ(first.Read(buf, 300), 300);
    EXPECT_EQ(std::string(buf, 300), music.substr(0, 300));
    ASSERT_EQ(second.Read(buf, 7), 7);
    EXPECT_EQ(std::string(buf, 7), music.substr(0, 7));
    EXPECT_EQ(ReadAll(text), "hello pack");
    // The clone is taken at position 300 and keeps that position while first reads on to 900. The
    // other open entries keep their own positions throughout.
    auto copy = first.Clone(true);
    ASSERT_EQ(first.Read(buf, 600), 600);
    EXPECT_EQ(std::string(buf, 600), music.substr(300, 600));
    EXPECT_EQ(copy->Tell(), 300);
    EXPECT_EQ(ReadAll(*copy), music.substr(300));
    EXPECT_EQ(ReadAll(second), music.substr(7));
    EXPECT_EQ(ReadAll(first), music.substr(900));
    // The pack stays readable for entries still open after the caches go.
    ASSERT_EQ(second.Seek(10, 0), 0);
    ClearPackLookupCaches();
    ASSERT_EQ(second.Read(buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), music.substr(10, 5));
}

// A loose file put beside the pack stands in for its entry from then on,
// whoever made it, in any letter case; removed, the entry is back.
TEST_F(PackTest, LooseFilesAddedLaterWin) {
    PackOptions options;
    options.version = 6;
    WriteFile(dir_ / "root.pfs", BuildPack(kEntries, options));
    EXPECT_EQ(ReadEntry("a.txt"), "hello pack");
    EXPECT_EQ(ReadEntry("bgm\\title.ogg"), kEntries[0].data);
    WriteFile(dir_ / "a.txt", "loose a");
    ::mkdir((dir_ / "BGM").c_str(), 0777);
    WriteFile(dir_ / "BGM/Title.OGG", "loose title");
    EXPECT_EQ(ReadEntry("a.txt"), "loose a");
    EXPECT_EQ(ReadEntry("bgm\\title.ogg"), "loose title");

    EXPECT_EQ(ReadEntry("empty.dat"), "");
    std::FILE* out = nullptr;
    // CreatePathAndOpen returns zero on success. A file it makes replaces the pack's empty.dat at
    // once, and removing that file brings the pack entry back.
    ASSERT_FALSE(CreatePathAndOpen("empty.dat", &out, GetTextEncodingMode()));
    std::fputs("made here", out);
    std::fclose(out);
    EXPECT_EQ(ReadEntry("empty.dat"), "made here");
    ASSERT_EQ(RemoveFile("empty.dat", GetTextEncodingMode()), 0);
    EXPECT_EQ(ReadEntry("empty.dat"), "");
}

TEST_F(PackTest, CorruptPacksAreRefusedWithoutCrashing) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    // u32 copies v in the host's byte order, so these packs are laid out for the machine running
    // the test.
    auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    // mzBad starts with MZ and stores 1 << 30 at byte 28, an offset far past its 40 bytes.
    std::string mzBad(40, '\0');
    mzBad[0] = 'M';
    mzBad[1] = 'Z';
    std::uint32_t far = 1u << 30;
    std::memcpy(&mzBad[28], &far, 4);
    std::vector<Case> cases = {
        {"empty", ""},
        {"header only", "pf6"},
        {"not a pack", "xyz1234567"},
        {"M without Z", "MQ" + std::string(40, '\0')},
        {"pack start past the end", mzBad},
        {"huge version 0 count", "pf0" + u32(0xFFFFFFF0u)},
        {"truncated version 0 record", "pf0" + u32(1) + std::string(100, 'a')},
        {"huge blob", "pf6" + u32(0x7FFFFFFFu) + "abc"},
        {"bad version", "pfX" + u32(0)},
    };
    // Each malformed root pack must make ListFiles report failure.
    for (const Case& c : cases) {
        ClearPackLookupCaches();
        WriteFile(dir_ / "root.pfs", c.bytes);
        CPackFile f;
        std::vector<std::string> names;
        EXPECT_TRUE(f.ListFiles("root.pfs", names)) << c.what;
    }
    // Random damage to valid packs of every version.
    std::mt19937 rng(99);
    for (int version = 0; version <= 9; ++version) {
        PackOptions options;
        options.version = version;
        std::string good = BuildPack(kEntries, options);
        for (int round = 0; round < 30; ++round) {
            std::string bad = good;
            // Four bytes are overwritten at random positions. The damaged pack may still be
            // accepted, but then each entry that opens must fit within the file and must read to
            // its end without a fault.
            for (int i = 0; i < 4; ++i) bad[rng() % bad.size()] = static_cast<char>(rng());
            ClearPackLookupCaches();
            WriteFile(dir_ / "root.pfs", bad);
            CPackFile f;
            std::vector<std::string> names;
            if (!f.ListFiles("root.pfs", names)) {
                for (const std::string& name : names) {
                    CPackFile g;
                    if (g.OpenPackEntry("root.pfs", name)) continue;
                    EXPECT_LE(g.GetSize(), static_cast<std::int64_t>(bad.size()));
                    ReadAll(g);
                }
            }
        }
    }
}

// Only the damaged record is dropped: a.txt still reads, while b.txt, whose size now runs past the
// file, is missing.
TEST_F(PackTest, EntriesOutsideTheFileAreLeftOut) {
    PackOptions options;
    options.version = 0;
    std::string pack = BuildPack({{"a.txt", "aaaa"}, {"b.txt", "bbbb"}}, options);
    // Make the second record's size absurd.
    std::uint32_t huge = 0x7FFFFFF0u;
    std::memcpy(&pack[7 + 268 + 264], &huge, 4);
    WriteFile(dir_ / "root.pfs", pack);
    EXPECT_EQ(ReadEntry("a.txt"), "aaaa");
    EXPECT_EQ(ReadEntry("b.txt"), "<missing>");
}

// A 300-byte name stored in a version 0 pack comes back cut to 260 bytes.
TEST_F(PackTest, VersionZeroNameIsBoundedBy260Bytes) {
    PackOptions options;
    options.version = 0;
    std::string longName(300, 'n');
    WriteFile(dir_ / "root.pfs", BuildPack({{longName, "long"}}, options));
    CPackFile f;
    std::vector<std::string> names;
    ASSERT_FALSE(f.ListFiles("root.pfs", names));
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], std::string(260, 'n'));
}

// --- Lookups from the listings of settled folders ---

namespace {

// Takes the difference of the global counters, so it counts calls made by any code between the
// snapshot and now.
std::uint64_t SystemCallsSince(const platform::FileLayerCounts& before) {
    return platform::GetFileLayerCounts().systemCalls - before.systemCalls;
}

}  // namespace

// In a folder left alone for a while, opening an entry asks the system
// nothing once the pack is open: the loose-file probe is answered from the
// folder's listing.
TEST_F(PackTest, EntriesOfASettledFolderOpenWithoutSystemCalls) {
    // The folders are backdated and the caches cleared, so the listing is read again and counts as
    // settled. After the first ReadEntry opens the pack, the later lookups must make no system
    // call. This covers the loose-file probe for an entry, a name in the wrong case, which misses
    // inside the pack, and an absent name.
    PackOptions options;
    options.version = 6;
    WriteFile(dir_ / "root.pfs", BuildPack(kEntries, options));
    BackdateFolders(dir_.Path());
    ClearPackLookupCaches();
    EXPECT_EQ(ReadEntry("a.txt"), "hello pack");
    const platform::FileLayerCounts before = platform::GetFileLayerCounts();
    EXPECT_EQ(ReadEntry("bgm\\title.ogg"), kEntries[0].data);
    EXPECT_EQ(ReadEntry("BGM/Title.ogg"), "<missing>");
    EXPECT_EQ(ReadEntry("nothing.txt"), "<missing>");
    EXPECT_EQ(SystemCallsSince(before), 0u);
}

// Whatever the program itself writes, renames or removes is seen at the next
// lookup, even where the folder's listing was trusted.
TEST_F(PackTest, TheProgramsOwnFileChangesAreSeenAtOnce) {
    const int mode = TEXT_MODE_SJIS;
    PackOptions options;
    options.version = 6;
    WriteFile(dir_ / "root.pfs", BuildPack(kEntries, options));
    BackdateFolders(dir_.Path());
    ClearPackLookupCaches();
    // write goes through CreatePathAndOpen, the program's own file layer, which creates any
    // folders the name needs.
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::FILE* out = nullptr;
        ASSERT_FALSE(CreatePathAndOpen(name, &out, mode));
        std::fputs(bytes.c_str(), out);
        std::fclose(out);
    };
    // settle backdates the folders and reads twice, so the listings are fetched and then trusted.
    // The third lookup must need no system call, which confirms the listings are in use before
    // each change is made.
    auto settle = [&] {
        BackdateFolders(dir_.Path());
        ReadEntry("x");
        ReadEntry("x");  // the listings are read, and trusted
        const platform::FileLayerCounts before = platform::GetFileLayerCounts();
        ReadEntry("y");
        EXPECT_EQ(SystemCallsSince(before), 0u);
    };

    settle();
    EXPECT_EQ(ReadEntry("a.txt"), "hello pack");
    write("a.txt", "written");  // a new file beside the pack
    EXPECT_EQ(ReadEntry("a.txt"), "written");
    write("bgm\\title.ogg", "in a new folder");
    EXPECT_EQ(ReadEntry("bgm\\title.ogg"), "in a new folder");

    settle();
    // The new file under another name does not replace empty.dat until it is renamed onto it.
    // After the rename, the old name is gone.
    write("empty.dat.part", "renamed");
    EXPECT_EQ(ReadEntry("empty.dat"), "");
    ASSERT_EQ(RenameFile("empty.dat.part", "empty.dat", mode), 0);
    EXPECT_EQ(ReadEntry("empty.dat"), "renamed");
    EXPECT_EQ(ReadEntry("empty.dat.part"), "<missing>");

    settle();
    // Removing the loose a.txt uncovers the pack entry again.
    ASSERT_EQ(RemoveFile("a.txt", mode), 0);
    EXPECT_EQ(ReadEntry("a.txt"), "hello pack");

    settle();
    // CreateDirectoryChain returns zero on success. A file in the newly made folder is found even
    // though that folder was missing from the trusted listing.
    ASSERT_FALSE(CreateDirectoryChain("voice", mode));
    write("voice\\a.ogg", "made in a made folder");
    EXPECT_EQ(ReadEntry("voice\\a.ogg"), "made in a made folder");
}

// A file put into a settled folder from outside is seen after the caches are
// cleared; in a folder changed moments ago it is seen at once (as
// LooseFilesAddedLaterWin shows).
TEST_F(PackTest, FilesAddedFromOutsideAreSeenAfterTheCachesAreCleared) {
    PackOptions options;
    options.version = 6;
    WriteFile(dir_ / "root.pfs", BuildPack(kEntries, options));
    BackdateFolders(dir_.Path());
    ClearPackLookupCaches();
    // The two reads make the listing trusted. A.TXT is written straight to disk, outside the
    // program's file layer, so it is found only after the caches are cleared, and then matches
    // a.txt despite its letter case.
    EXPECT_EQ(ReadEntry("a.txt"), "hello pack");
    EXPECT_EQ(ReadEntry("a.txt"), "hello pack");
    WriteFile(dir_ / "A.TXT", "from outside");
    ClearPackLookupCaches();
    EXPECT_EQ(ReadEntry("a.txt"), "from outside");
}

// Letter case and Shift_JIS folder names resolve from trusted listings as
// they do from the system.
TEST_F(PackTest, SettledFoldersMatchNamesAsBefore) {
    PackOptions options;
    options.version = 6;
    WriteFile(dir_ / "root.pfs", BuildPack(kEntries, options));
    ::mkdir((dir_ / "Data").c_str(), 0777);
    ::mkdir((dir_ / "表").c_str(), 0777);  // "\x95\x5C" in Shift_JIS, whose second byte is '\'
    WriteFile(dir_ / "Data/Image.PNG", "image");
    WriteFile(dir_ / "Data/image.png", "lower image");
    WriteFile(dir_ / "表/a.txt", "loose shift_jis folder");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"data\\image.png", "lower image"}, {"DATA\\Image.PNG", "image"},     {"data\\IMAGE.png", "<any>"},
        {"\x95\x5C\\a.txt", "loose shift_jis folder"}, {"\x95\x5C\\A.TXT", "loose shift_jis folder"},
        {"data\\none.png", "<missing>"},    {"a.txt", "hello pack"},          {"Bgm\\Title.ogg", "<missing>"},
    };
    // young records what each name reads before the folders are backdated. After backdating, two
    // passes from trusted listings must give the same answers. Exact-case names pick their own
    // file, and data\\IMAGE.png may match either variant.
    std::vector<std::string> young;
    for (const auto& [name, expected] : cases) young.push_back(ReadEntry(name));
    BackdateFolders(dir_.Path());
    ClearPackLookupCaches();
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const std::string got = ReadEntry(cases[i].first);
            EXPECT_EQ(got, young[i]) << cases[i].first;
            if (cases[i].second == "<any>")
                EXPECT_TRUE(got == "image" || got == "lower image") << got;
            else
                EXPECT_EQ(got, cases[i].second) << cases[i].first;
        }
    }
}

// Patch volumes come from one listing of the pack's folder, not from a
// probe of every possible volume name.
TEST_F(PackTest, OpeningAPackListsItsFolderOnce) {
    PackOptions options;
    options.version = 6;
    // Opening root.pfs must find both volumes, 004 and 350, with one folder listing and fewer than
    // 20 system calls, instead of probing every possible volume name.
    WriteFile(dir_ / "root.pfs", BuildPack({{"a.txt", "root a"}}, options));
    WriteFile(dir_ / "root.pfs.004", BuildPack({{"a.txt", "volume four a"}}, options));
    WriteFile(dir_ / "root.pfs.350", BuildPack({{"b.txt", "volume b"}}, options));
    ClearPackLookupCaches();
    const platform::FileLayerCounts before = platform::GetFileLayerCounts();
    CPackFile f;
    auto index = f.GetRootIndex("root.pfs");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->volumes.size(), 2u);
    const platform::FileLayerCounts after = platform::GetFileLayerCounts();
    EXPECT_EQ(after.listingsRead - before.listingsRead, 1u);
    EXPECT_LT(after.systemCalls - before.systemCalls, 20u);
}

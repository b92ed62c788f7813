#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "foundation/pack_file.h"
#include "foundation/text_mode.h"
#include "support/pack_writer.h"
#include "support/test_util.h"
#include "tools/tollwick/tollwick.h"

using namespace quenlow::test;

// A few tests run the program itself (its exit status, its one-line
// messages, --help, an extraction); the others run the code it runs in this
// process, which is much cheaper than a program started through the shell.

namespace {

const std::string kTool = std::string(QUENLOW_BINARY_DIR) + "/tollwick";

// A run with what it printed on each stream.
struct FullRun {
    int status;
    std::string out;
    std::string err;
};

// The program run through the shell in cwd, its arguments given as they are
// written on the command line, after prefix (a command that runs it).
FullRun TollwickProgram(const std::string& prefix, const std::string& cwd, const std::string& args) {
    TempDir streams;
    FullRun run;
    run.status = RunCommand("cd " + ShellQuote(cwd) + " && " + prefix + ShellQuote(kTool) + " " + args + " 2>" +
                                ShellQuote(streams / "err"),
                            &run.out);
    run.err = ReadFile(streams / "err");
    return run;
}

// A stream that gathers what is written to it in memory.
class MemoryStream {
public:
    MemoryStream() : file_(open_memstream(&data_, &size_)) {}
    ~MemoryStream() {
        if (file_ != nullptr) std::fclose(file_);
        std::free(data_);
    }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;
    std::FILE* File() const { return file_; }
    std::string Text() {
        std::fflush(file_);
        return std::string(data_ != nullptr ? data_ : "", size_);
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
};

// "tollwick ARCHIVE" run in this process in cwd, as the program runs it:
// every pack is read afresh as in a new process, and the process-wide
// state it changes is given back.
FullRun TollwickHere(const std::string& cwd, const std::string& archive) {
    FullRun run;
    MemoryStream out, err;
    const int mode = quenlow::GetTextEncodingMode();
    {
        ScopedCurrentDir inside(cwd);
        quenlow::ClearPackLookupCaches();
        const char* argv[] = {"tollwick", archive.c_str(), nullptr};
        run.status = quenlow::RunTollwick(2, argv, out.File(), err.File());
        quenlow::ClearPackLookupCaches();
        quenlow::ForgetLoggedPackDamage();
    }
    quenlow::SetTextEncodingMode(mode);
    run.out = out.Text();
    run.err = err.Text();
    return run;
}

// A folder of its own, with an empty "out" inside, for one case of a table:
// the cases share one temporary folder (each of those costs a process to
// remove).
class CaseFolder {
public:
    CaseFolder(const TempDir& top, std::size_t n) : path_(top / ("case" + std::to_string(n))) {
        std::filesystem::create_directories(path_ + "/out");
    }
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace

TEST(Tollwick, WritesEveryEntryBelowTheCurrentDirectory) {
    TempDir dir;
    ::mkdir((dir / "out").c_str(), 0777);
    const std::string title(3000, '\x5a');
    const std::string movie = "not really a movie";
    std::vector<PackEntry> entries = {
        {"bgm\\title.ogg", title},
        {"movie\\op.mp4", movie},
        {"after.txt", "after the movie"},
        {"clip.MP4", "upper-case extension"},
        {"x.mp4.bak", "backup"},
    };
    PackOptions options;
    options.version = 9;  // scrambled
    WriteFile(dir / "data.pfs", BuildPack(entries, options));

    const FullRun run = TollwickProgram("", dir / "out", ShellQuote(dir / "data.pfs"));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // The names printed are those of the files written, with '/'.
    EXPECT_NE(run.out.find("bgm/title.ogg ... OK\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("movie/op.mp4 ... OK\n"), std::string::npos);
    EXPECT_EQ(ReadFile(dir / "out/bgm/title.ogg"), title);
    EXPECT_EQ(ReadFile(dir / "out/after.txt"), "after the movie");
    EXPECT_EQ(ReadFile(dir / "out/clip.MP4"), "upper-case extension");
    EXPECT_EQ(ReadFile(dir / "out/x.mp4.bak"), "backup");
    // An entry named *.mp4 is written as stored, still scrambled.
    std::string stored = ReadFile(dir / "out/movie/op.mp4");
    EXPECT_EQ(stored.size(), movie.size());
    EXPECT_NE(stored, movie);
}

// The program fails with one line on standard error and nothing on standard
// output for an archive it cannot read.
TEST(Tollwick, SaysWhyAnArchiveCannotBeRead) {
    TempDir dir;
    WriteFile(dir / "junk.pfs", "this is not a pack");
    WriteFile(dir / "cut.pfs", "pf6\x01\x01");
    struct Case {
        std::string archive;
        std::string said;
    } cases[] = {
        {dir / "missing.pfs", "tollwick: " + dir / "missing.pfs" + ": No such file or directory\n"},
        {dir / "junk.pfs", "tollwick: " + dir / "junk.pfs" + " is not a pack archive that can be read\n"},
        {dir / "cut.pfs", "tollwick: " + dir / "cut.pfs" + " is damaged: the pack header is cut short\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        const FullRun run = TollwickProgram("", dir.Path(), ShellQuote(c.archive));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.said);
    }
}

TEST(Tollwick, RefusesNamesThatLeaveTheCurrentDirectory) {
    TempDir dir;
    ::mkdir((dir / "out").c_str(), 0777);
    std::vector<PackEntry> entries = {
        {"..\\escape.txt", "outside"},
        {"\\abs.txt", "absolute"},
        {"ok\\..\\..\\x.txt", "sneaky"},
        {"fine.txt", "fine"},
    };
    WriteFile(dir / "evil.pfs", BuildPack(entries, PackOptions{}));
    const FullRun run = TollwickHere(dir / "out", dir / "evil.pfs");
    EXPECT_NE(run.status, 0);
    EXPECT_FALSE(PathExists(dir / "escape.txt"));
    EXPECT_FALSE(PathExists("/abs.txt"));
    EXPECT_FALSE(PathExists(dir / "x.txt"));
    EXPECT_EQ(ReadFile(dir / "out/fine.txt"), "fine");
    EXPECT_NE(run.out.find("../escape.txt ... Failed.\n"), std::string::npos) << run.out;
}

TEST(Tollwick, WritesTheRestAfterAFileItCannotCreateAndSaysHowManyFailed) {
    // A directory where a file must go blocks it, whoever runs the test.
    TempDir dir;
    ::mkdir((dir / "out").c_str(), 0777);
    ::mkdir((dir / "out/b.txt").c_str(), 0777);
    std::vector<PackEntry> entries = {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}};
    WriteFile(dir / "p.pfs", BuildPack(entries, PackOptions{}));
    const FullRun run = TollwickHere(dir / "out", dir / "p.pfs");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "a.txt ... OK\nb.txt ... Failed.\nc.txt ... OK\n");
    EXPECT_EQ(ReadFile(dir / "out/c.txt"), "c");
    EXPECT_NE(run.err.find("tollwick: b.txt: cannot be created: Is a directory\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("tollwick: 1 of 3 entries could not be written\n"), std::string::npos) << run.err;
}

TEST(Tollwick, ShiftJisNamesBecomeUtf8) {
    TempDir dir;
    // 表 is 0x95 0x5C in Shift_JIS: its trail byte is no separator.
    std::vector<PackEntry> entries = {{"\x95\x5C\\a.txt", "in a Shift_JIS folder"}};
    WriteFile(dir / "s.pfs", BuildPack(entries, PackOptions{}));
    const FullRun run = TollwickHere(dir.Path(), dir / "s.pfs");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadFile(dir / "\xE8\xA1\xA8/a.txt"), "in a Shift_JIS folder");
    EXPECT_EQ(run.out, "\xE8\xA1\xA8/a.txt ... OK\n");
}

// A pack cut short lists entries whose data lie past its end: every whole
// entry is written, the tool says in one line how many were left out, and
// the run fails.
TEST(Tollwick, APackCutShortWritesItsWholeEntriesAndFails) {
    const std::vector<PackEntry> entries = {{"a.txt", "first"}, {"b.txt", "second"}, {"c.txt", "third"}};
    const std::string whole = BuildPack(entries, PackOptions{});
    struct Case {
        const char* what;
        std::size_t cut;        // bytes taken off the end
        bool blockB;            // a folder stands where b.txt goes
        std::size_t volumeCut;  // a patch volume with d.txt, cut by this much (0: none)
        int status;
        const char* out;
        std::vector<std::string> said;  // every line on standard error ("DIR/": the archive's folder)
    } cases[] = {
        {"whole", 0, false, 0, 0, "a.txt ... OK\nb.txt ... OK\nc.txt ... OK\n", {}},
        {"the last byte cut", 1, false, 0, 1, "a.txt ... OK\nb.txt ... OK\n",
         {"tollwick: DIR/p.pfs is cut short; 1 entry is left out\n"}},
        {"into the second entry", 6, false, 0, 1, "a.txt ... OK\n",
         {"tollwick: DIR/p.pfs is cut short; 2 entries are left out\n"}},
        {"cut, and an entry that cannot be written", 1, true, 0, 1, "a.txt ... OK\nb.txt ... Failed.\n",
         {"tollwick: b.txt: cannot be created: Is a directory\n", "tollwick: 1 of 2 entries could not be written\n",
          "tollwick: DIR/p.pfs is cut short; 1 entry is left out\n"}},
        {"a patch volume cut", 0, false, 1, 1, "a.txt ... OK\nb.txt ... OK\nc.txt ... OK\n",
         {"tollwick: DIR/p.pfs.000 is cut short; 1 entry is left out\n"}},
    };
    TempDir top;
    std::size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CaseFolder dir(top, n++);
        if (c.blockB) ::mkdir((dir / "out/b.txt").c_str(), 0777);
        WriteFile(dir / "p.pfs", whole.substr(0, whole.size() - c.cut));
        if (c.volumeCut != 0) {
            const std::string volume = BuildPack({{"d.txt", "fourth"}}, PackOptions{});
            WriteFile(dir / "p.pfs.000", volume.substr(0, volume.size() - c.volumeCut));
        }
        const FullRun run = TollwickHere(dir / "out", dir / "p.pfs");
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        std::string said;
        for (std::string line : c.said) {
            if (const std::size_t at = line.find("DIR/"); at != std::string::npos) line.replace(at, 3, dir.Path());
            said += line;
        }
        EXPECT_EQ(run.err, said);
        EXPECT_EQ(ReadFile(dir / "out/a.txt"), "first");
        EXPECT_EQ(PathExists(dir / "out/c.txt"), c.cut == 0);
    }
}

namespace {

std::string U32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// A pack of the version with the index given as the reader parses it (the
// index-table XOR is applied here): header, index size, index.
std::string PackWithIndex(int version, std::string index) {
    if (version == 3 || version == 5 || version == 7 || version == 9)
        for (std::size_t j = 0; j < index.size(); ++j) index[j] ^= static_cast<char>(quenlow::kPackIndexTable[j % 20]);
    return std::string("pf") + static_cast<char>('0' + version) + U32(static_cast<std::uint32_t>(index.size())) + index;
}

// An index of 8 bytes whose entry count says 5 and that holds no entry: the
// count follows the root object's empty field table in versions 1 to 5 and
// comes first in versions 6 to 9.
std::string ClaimsFiveHoldsNone(int version) {
    if (version == 0) return "pf0" + U32(5);
    return PackWithIndex(version, version <= 5 ? U32(0) + U32(5) : U32(5) + U32(0));
}

}  // namespace

// The reader tells an empty pack from a damaged one, in every version: an
// empty pack extracts to nothing and succeeds; a damaged one is refused in
// one line that names the file and what is wrong.
TEST(Tollwick, TellsAnEmptyPackFromADamagedOne) {
    struct Case {
        std::string what;
        std::string bytes;
        std::string said;  // the line on standard error after "tollwick: PATH" (empty: none, and success)
    };
    std::vector<Case> cases;
    for (int version = 0; version <= 9; ++version) {
        const std::string v = "version " + std::to_string(version) + ": ";
        PackOptions options;
        options.version = version;
        cases.push_back({v + "empty", BuildPack({}, options), ""});
        options.prefix = ExePrefix::AtEnd;
        cases.push_back({v + "empty, behind a program", BuildPack({}, options), ""});
        cases.push_back({v + "an index that claims 5 entries and holds none", ClaimsFiveHoldsNone(version),
                         version == 0 ? " is damaged: the index of 5 entries is longer than the file"
                                      : " is damaged: the index claims 5 entries, more than its 8 bytes can hold"});
        cases.push_back({v + "a header cut short", std::string("pf") + static_cast<char>('0' + version) + std::string(2, '\x01'),
                         " is damaged: the pack header is cut short"});
        if (version == 0) {
            cases.push_back({v + "an index longer than the file", "pf0" + U32(2) + std::string(300, 'a'),
                             " is damaged: the index of 2 entries is longer than the file"});
            continue;
        }
        cases.push_back({v + "an index longer than the file", std::string("pf") + static_cast<char>('0' + version) +
                                                                   U32(64) + "abc",
                         " is damaged: the index of 64 bytes is longer than the file"});
        cases.push_back({v + "an index of no bytes", PackWithIndex(version, ""),
                         " is damaged: the index is empty, without even a count of entries"});
    }
    cases.push_back({"the count of a version-1 index that claims 1 entry", PackWithIndex(1, U32(0) + U32(1) + "abcd"),
                     " is damaged: the index claims 1 entry, more than its 12 bytes can hold"});
    cases.push_back({"a version-6 index without its directory", PackWithIndex(6, U32(0) + U32(0xFFFF)),
                     " is damaged: the index does not read whole (the directory lies outside the archive)"});
    TempDir top;
    std::size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CaseFolder dir(top, n++);
        WriteFile(dir / "p.pfs", c.bytes);
        const FullRun run = TollwickHere(dir / "out", dir / "p.pfs");
        EXPECT_EQ(run.status, c.said.empty() ? 0 : 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.said.empty() ? std::string() : "tollwick: " + dir / "p.pfs" + c.said + "\n");
    }
}

// Random indexes (a fixed seed) behind the header of every version that has
// an index blob are damage, never an empty pack: one line, nothing written.
TEST(Tollwick, RandomIndexesAreDamageNotAnEmptyPack) {
    std::mt19937 rng(20240611u);
    TempDir top;
    for (int version = 1; version <= 9; ++version) {
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE("version " + std::to_string(version) + ", round " + std::to_string(round));
            std::string index(64, '\0');
            for (char& b : index) b = static_cast<char>(rng());
            const CaseFolder dir(top, static_cast<std::size_t>(version * 6 + round));
            WriteFile(dir / "p.pfs", std::string("pf") + static_cast<char>('0' + version) + U32(64) + index);
            const FullRun run = TollwickHere(dir / "out", dir / "p.pfs");
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, "");
            const std::string head = "tollwick: " + dir / "p.pfs" + " is damaged: the index ";
            EXPECT_EQ(run.err.rfind(head, 0), 0u) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
        }
    }
}

// Of a patch volume that is damaged or no pack nothing is written, the tool
// says so in one line, and the archive's own entries are still written.
TEST(Tollwick, ADamagedPatchVolumeIsReportedAndLeftOut) {
    struct Case {
        const char* what;
        std::string volume;
        const char* said;  // after "tollwick: PATH.000"
    } cases[] = {
        {"an index that claims 5 entries", ClaimsFiveHoldsNone(8),
         " is damaged: the index claims 5 entries, more than its 8 bytes can hold"},
        {"no pack", "not a pack at all", " is not a pack archive that can be read"},
    };
    TempDir top;
    std::size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CaseFolder dir(top, n++);
        WriteFile(dir / "p.pfs", BuildPack({{"a.txt", "first"}}, PackOptions{}));
        WriteFile(dir / "p.pfs.000", c.volume);
        const FullRun run = TollwickHere(dir / "out", dir / "p.pfs");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "a.txt ... OK\n");
        EXPECT_EQ(run.err, "tollwick: " + dir / "p.pfs.000" + c.said + "\n");
    }
}

// --help and -h print the usage on standard output and succeed; with no
// argument at all the usage goes to standard error and the run fails.
TEST(Tollwick, HelpPrintsTheUsage) {
    struct Case {
        const char* args;
        int status;
        bool onOut;  // the usage on standard output (else on standard error)
    } cases[] = {
        {"--help", 0, true},
        {"-h", 0, true},
        {"", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        TempDir dir;
        const FullRun run = TollwickProgram("", dir.Path(), c.args);
        EXPECT_EQ(run.status, c.status);
        const std::string& usage = c.onOut ? run.out : run.err;
        EXPECT_EQ(usage.rfind("usage: tollwick ARCHIVE\n", 0), 0u) << usage;
        EXPECT_EQ(c.onOut ? run.err : run.out, "");
        EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
    }
}

// An entry below a folder that cannot be made gives that folder's reason.
TEST(Tollwick, AnEntryBelowAFolderThatCannotBeMadeSaysWhy) {
    TempDir dir;
    // Root is refused nothing by the mode bits: it runs the tool as nobody.
    std::string prefix;
    if (::getuid() == 0) {
        if (!PathExists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv";
        prefix = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
        ::chmod(dir.Path().c_str(), 0755);
    }
    ::mkdir((dir / "out").c_str(), 0777);
    ::chmod((dir / "out").c_str(), 0777);
    ::mkdir((dir / "out/locked").c_str(), 0555);
    std::vector<PackEntry> entries = {{"locked\\sub\\a.txt", "a"}, {"free\\b.txt", "b"}};
    WriteFile(dir / "p.pfs", BuildPack(entries, PackOptions{}));
    ::chmod((dir / "p.pfs").c_str(), 0644);
    const FullRun run = TollwickProgram(prefix, dir / "out", ShellQuote(dir / "p.pfs"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "locked/sub/a.txt ... Failed.\nfree/b.txt ... OK\n");
    EXPECT_NE(run.err.find("tollwick: locked/sub/a.txt: cannot be created: Permission denied\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(ReadFile(dir / "out/free/b.txt"), "b");
}

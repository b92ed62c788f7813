#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/pack_writer.h"
#include "support/test_util.h"

using namespace quenlow::test;

namespace {

const std::string kTool = std::string(QUENLOW_BINARY_DIR) + "/tollwick";

struct ToolRun {
    int status;
    std::string output;
};

ToolRun Tollwick(const std::string& cwd, const std::string& args) {
    ToolRun run;
    run.status = RunCommand("cd " + ShellQuote(cwd) + " && " + ShellQuote(kTool) + " " + args + " 2>/dev/null", &run.output);
    return run;
}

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

    ToolRun run = Tollwick(dir / "out", ShellQuote(dir / "data.pfs"));
    EXPECT_EQ(run.status, 0);
    // The names printed are those of the files written, with '/'.
    EXPECT_NE(run.output.find("bgm/title.ogg ... OK\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("movie/op.mp4 ... OK\n"), std::string::npos);
    EXPECT_EQ(ReadFile(dir / "out/bgm/title.ogg"), title);
    EXPECT_EQ(ReadFile(dir / "out/after.txt"), "after the movie");
    EXPECT_EQ(ReadFile(dir / "out/clip.MP4"), "upper-case extension");
    EXPECT_EQ(ReadFile(dir / "out/x.mp4.bak"), "backup");
    // An entry named *.mp4 is written as stored, still scrambled.
    std::string stored = ReadFile(dir / "out/movie/op.mp4");
    EXPECT_EQ(stored.size(), movie.size());
    EXPECT_NE(stored, movie);
}

TEST(Tollwick, UsageAndFailures) {
    TempDir dir;
    ToolRun none = Tollwick(dir.Path(), "");
    EXPECT_NE(none.status, 0);
    EXPECT_EQ(none.output, "");

    ToolRun missing = Tollwick(dir.Path(), ShellQuote(dir / "missing.pfs"));
    EXPECT_NE(missing.status, 0);
    EXPECT_EQ(missing.output, "");

    WriteFile(dir / "junk.pfs", "this is not a pack");
    EXPECT_NE(Tollwick(dir.Path(), ShellQuote(dir / "junk.pfs")).status, 0);
}

TEST(Tollwick, SaysWhyAnArchiveCannotBeRead) {
    TempDir dir;
    WriteFile(dir / "junk.pfs", "this is not a pack");
    struct Case {
        std::string archive;
        std::string said;
    } cases[] = {
        {dir / "missing.pfs", "tollwick: " + dir / "missing.pfs" + ": No such file or directory\n"},
        {dir / "junk.pfs", "tollwick: " + dir / "junk.pfs" + " is not a pack archive that can be read\n"},
    };
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(RunCommand("cd " + ShellQuote(dir.Path()) + " && " + ShellQuote(kTool) + " " + ShellQuote(c.archive) +
                                 " 2>&1 >/dev/null",
                             &output),
                  1);
        EXPECT_EQ(output, c.said);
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
    ToolRun run = Tollwick(dir / "out", ShellQuote(dir / "evil.pfs"));
    EXPECT_NE(run.status, 0);
    EXPECT_FALSE(PathExists(dir / "escape.txt"));
    EXPECT_FALSE(PathExists("/abs.txt"));
    EXPECT_FALSE(PathExists(dir / "x.txt"));
    EXPECT_EQ(ReadFile(dir / "out/fine.txt"), "fine");
    EXPECT_NE(run.output.find("../escape.txt ... Failed.\n"), std::string::npos) << run.output;
}

TEST(Tollwick, WritesTheRestAfterAFileItCannotCreateAndSaysHowManyFailed) {
    // A directory where a file must go blocks it, whoever runs the test.
    TempDir dir;
    ::mkdir((dir / "out").c_str(), 0777);
    ::mkdir((dir / "out/b.txt").c_str(), 0777);
    std::vector<PackEntry> entries = {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}};
    WriteFile(dir / "p.pfs", BuildPack(entries, PackOptions{}));
    ToolRun run = Tollwick(dir / "out", ShellQuote(dir / "p.pfs"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "a.txt ... OK\nb.txt ... Failed.\nc.txt ... OK\n");
    EXPECT_EQ(ReadFile(dir / "out/c.txt"), "c");
    std::string said;
    RunCommand("cd " + ShellQuote(dir / "out") + " && " + ShellQuote(kTool) + " " + ShellQuote(dir / "p.pfs") +
                   " 2>&1 >/dev/null",
               &said);
    EXPECT_NE(said.find("tollwick: b.txt: cannot be created: Is a directory\n"), std::string::npos) << said;
    EXPECT_NE(said.find("tollwick: 1 of 3 entries could not be written\n"), std::string::npos) << said;
}

TEST(Tollwick, ShiftJisNamesBecomeUtf8) {
    TempDir dir;
    // 表 is 0x95 0x5C in Shift_JIS: its trail byte is no separator.
    std::vector<PackEntry> entries = {{"\x95\x5C\\a.txt", "in a Shift_JIS folder"}};
    WriteFile(dir / "s.pfs", BuildPack(entries, PackOptions{}));
    ToolRun run = Tollwick(dir.Path(), ShellQuote(dir / "s.pfs"));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadFile(dir / "\xE8\xA1\xA8/a.txt"), "in a Shift_JIS folder");
    EXPECT_EQ(run.output, "\xE8\xA1\xA8/a.txt ... OK\n");
}

namespace {

// A run with what it printed on each stream.
struct FullRun {
    int status;
    std::string out;
    std::string err;
};

FullRun TollwickAs(const std::string& prefix, const std::string& cwd, const std::string& archive) {
    TempDir streams;
    FullRun run;
    run.status = RunCommand("cd " + ShellQuote(cwd) + " && " + prefix + ShellQuote(kTool) + " " + ShellQuote(archive) +
                                " 2>" + ShellQuote(streams / "err"),
                            &run.out);
    run.err = ReadFile(streams / "err");
    return run;
}

}  // namespace

// A pack cut short lists entries whose data lie past its end: every whole
// entry is written, the tool says how many were left out, and the run fails.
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
        std::vector<std::string> said;  // lines on standard error
    } cases[] = {
        {"whole", 0, false, 0, 0, "a.txt ... OK\nb.txt ... OK\nc.txt ... OK\n", {}},
        {"the last byte cut", 1, false, 0, 1, "a.txt ... OK\nb.txt ... OK\n", {"p.pfs is cut short; entries left out: 1\n"}},
        {"into the second entry", 6, false, 0, 1, "a.txt ... OK\n", {"p.pfs is cut short; entries left out: 2\n"}},
        {"cut, and an entry that cannot be written", 1, true, 0, 1, "a.txt ... OK\nb.txt ... Failed.\n",
         {"tollwick: b.txt: cannot be created: Is a directory\n", "tollwick: 1 of 2 entries could not be written\n",
          "p.pfs is cut short; entries left out: 1\n"}},
        {"a patch volume cut", 0, false, 1, 1, "a.txt ... OK\nb.txt ... OK\nc.txt ... OK\n",
         {"p.pfs.000 is cut short; entries left out: 1\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ::mkdir((dir / "out").c_str(), 0777);
        if (c.blockB) ::mkdir((dir / "out/b.txt").c_str(), 0777);
        WriteFile(dir / "p.pfs", whole.substr(0, whole.size() - c.cut));
        if (c.volumeCut != 0) {
            const std::string volume = BuildPack({{"d.txt", "fourth"}}, PackOptions{});
            WriteFile(dir / "p.pfs.000", volume.substr(0, volume.size() - c.volumeCut));
        }
        const FullRun run = TollwickAs("", dir / "out", dir / "p.pfs");
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        for (const std::string& line : c.said) EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
        if (c.said.empty()) {
            EXPECT_EQ(run.err, "");
        }
        EXPECT_EQ(ReadFile(dir / "out/a.txt"), "first");
        EXPECT_EQ(PathExists(dir / "out/c.txt"), c.cut == 0);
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
    const FullRun run = TollwickAs(prefix, dir / "out", dir / "p.pfs");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "locked/sub/a.txt ... Failed.\nfree/b.txt ... OK\n");
    EXPECT_NE(run.err.find("tollwick: locked/sub/a.txt: cannot be created: Permission denied\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(ReadFile(dir / "out/free/b.txt"), "b");
}

// Names below a folder: nothing leads out of it, neither "..", an absolute
// name nor a link, with openat2 and with the component-by-component walk
// that kernels without it and sandboxes that refuse it (with whatever error)
// get.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/filesystem.h"
#include "platform/replace_file.h"
#include "support/test_util.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

// Runs the body with openat2, again as on a kernel without it (ENOSYS) and
// again under sandboxes' filters that refuse it (EPERM, EACCES).
class Beneath : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { platform::SetOpenat2Answer(GetParam()); }
    void TearDown() override { platform::SetOpenat2Answer(0); }

    // base/ holds in/file.txt and links: out -> the folder outside,
    // secret.txt -> a file outside, inner -> in (a link that stays below).
    void MakeTree() {
        std::filesystem::create_directories(base + "/in");
        WriteFile(base + "/in/file.txt", "inside");
        std::filesystem::create_directories(outside.Path());
        WriteFile(outside / "secret.txt", "secret");
        std::filesystem::create_directory_symlink(outside.Path(), base + "/out");
        std::filesystem::create_symlink(outside / "secret.txt", base + "/secret.txt");
        std::filesystem::create_directory_symlink("in", base + "/inner");
        std::filesystem::create_symlink("in/file.txt", base + "/alias.txt");
    }
    static std::string Read(std::FILE* f) {
        std::string out;
        char buffer[256];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
        std::fclose(f);
        return out;
    }

    TempDir dir;
    TempDir outside;
    std::string base = dir / "base";
};

TEST_P(Beneath, NamesThatLeaveTheFolderAreRefused) {
    MakeTree();
    for (const char* name : {"../base/in/file.txt", "in/../../x", "/etc/passwd", "\\etc\\passwd", "", "in/../.."}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(platform::OpenFileBeneath(base, name, "rb", false), nullptr);
        EXPECT_EQ(platform::OpenFileBeneath(base, name, "wb", true), nullptr);
        EXPECT_FALSE(platform::RemoveFileBeneath(base, name));
    }
    // Links that lead out: read, written, made into, removed through.
    for (const char* name : {"out/secret.txt", "secret.txt", "out\\secret.txt", "OUT/secret.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(platform::OpenFileBeneath(base, name, "rb", false), nullptr);
        const int code = errno;
        EXPECT_TRUE(code == EXDEV || code == ELOOP) << code;
        EXPECT_FALSE(platform::FileExistsBeneath(base, name));
        EXPECT_EQ(platform::OpenFileBeneath(base, name, "wb", true), nullptr);
    }
    EXPECT_EQ(platform::OpenFileBeneath(base, "out/new/file.txt", "wb", true), nullptr);
    EXPECT_FALSE(platform::RemoveFileBeneath(base, "out/secret.txt"));
    EXPECT_FALSE(platform::RenameFileBeneath(base, "out/secret.txt", "taken.txt"));
    EXPECT_FALSE(platform::RenameFileBeneath(base, "in/file.txt", "out/file.txt"));
    EXPECT_EQ(ReadFile(outside / "secret.txt"), "secret");
    EXPECT_FALSE(PathExists(outside / "new"));
    EXPECT_FALSE(PathExists(outside / "file.txt"));
    // A link itself may go: what it names stays.
    EXPECT_TRUE(platform::RemoveFileBeneath(base, "secret.txt"));
    EXPECT_EQ(ReadFile(outside / "secret.txt"), "secret");
}

TEST_P(Beneath, FilesBelowTheFolderAreReadWrittenMovedAndRemoved) {
    MakeTree();
    std::FILE* f = platform::OpenFileBeneath(base, "IN\\FILE.TXT", "rb", false);  // letter case as on Windows
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Read(f), "inside");
    f = platform::OpenFileBeneath(base, "made/deeper/new.txt", "wb", true);
    ASSERT_NE(f, nullptr);
    std::fputs("new", f);
    std::fclose(f);
    EXPECT_EQ(ReadFile(base + "/made/deeper/new.txt"), "new");
    EXPECT_TRUE(platform::RenameFileBeneath(base, "made/deeper/new.txt", "in/moved.txt"));
    EXPECT_EQ(ReadFile(base + "/in/moved.txt"), "new");
    EXPECT_TRUE(platform::RemoveFileBeneath(base, "in/moved.txt"));
    EXPECT_FALSE(PathExists(base + "/in/moved.txt"));
    // A folder never opens as a file.
    EXPECT_EQ(platform::OpenFileBeneath(base, "in", "rb", false), nullptr);
    // A file that is written is never reached through a link, even one that
    // stays below the folder.
    EXPECT_EQ(platform::OpenFileBeneath(base, "alias.txt", "wb", false), nullptr);
    EXPECT_EQ(ReadFile(base + "/in/file.txt"), "inside");
    // Reading through a link that stays below: openat2 follows it, the walk
    // without openat2 follows no link at all.
    EXPECT_EQ(platform::FileExistsBeneath(base, "inner/file.txt"), GetParam() == 0);
    // The folder "" is the current directory.
    ScopedCurrentDir here(base);
    EXPECT_TRUE(platform::FileExistsBeneath("", "in/file.txt"));
    EXPECT_FALSE(platform::FileExistsBeneath("", "out/secret.txt"));
}

TEST_P(Beneath, ReplacingAFileStaysBelowItsFolder) {
    MakeTree();
    std::string error;
    EXPECT_TRUE(platform::ReplaceFile(base, "saves/slot.dat", "one", 3, &error)) << error;
    EXPECT_EQ(ReadFile(base + "/saves/slot.dat"), "one");
    EXPECT_FALSE(platform::ReplaceFile(base, "out/slot.dat", "two", 3, &error));
    EXPECT_NE(error.find("leads out of its folder"), std::string::npos) << error;
    EXPECT_FALSE(PathExists(outside / "slot.dat"));
    // Over a link: the link is replaced, what it names is not written.
    EXPECT_TRUE(platform::ReplaceFile(base, "secret.txt", "three", 5, &error)) << error;
    EXPECT_EQ(ReadFile(outside / "secret.txt"), "secret");
    EXPECT_EQ(ReadFile(base + "/secret.txt"), "three");
    // A missing folder itself is made (the save folder of a first run).
    EXPECT_TRUE(platform::ReplaceFile(dir / "fresh/saves", "a.dat", "x", 1, &error)) << error;
    EXPECT_EQ(ReadFile(dir / "fresh/saves/a.dat"), "x");
}

INSTANTIATE_TEST_SUITE_P(Files, Beneath, ::testing::Values(0, ENOSYS, EPERM, EACCES),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0        ? "WithOpenat2"
                                    : info.param == ENOSYS ? "WithoutOpenat2"
                                    : info.param == EPERM  ? "Openat2Filtered"
                                                           : "Openat2FilteredWithEacces";
                         });

// Whatever openat2 answers, the way it takes: a kernel without it (ENOSYS)
// and a sandbox's filter, whatever error it answers with (EPERM, EACCES,
// ...), lead to the walk, learned once for the process; an answer about the
// name is the file's own and is passed on as it is.
TEST(Openat2Answers, OnlyAMissingOrRefusedCallLeadsToTheWalk) {
    struct Case {
        int answer;
        bool walks;
    } cases[] = {{ENOSYS, true},  {EPERM, true},   {EACCES, true},       {EINVAL, true},
                 {ENOENT, false}, {ENOTDIR, false}, {ENAMETOOLONG, false}, {EISDIR, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::strerror(c.answer));
        TempDir dir, outside;
        const std::string base = dir / "base";
        std::filesystem::create_directories(base + "/in");
        WriteFile(base + "/in/file.txt", "inside");
        std::filesystem::create_directory_symlink(outside.Path(), base + "/out");
        std::filesystem::create_directory_symlink("in", base + "/inner");
        platform::SetOpenat2Answer(c.answer);
        const auto callsToRead = [&](const char* name) {
            const std::uint64_t before = platform::GetFileLayerCounts().systemCalls;
            if (std::FILE* f = platform::OpenFileBeneath(base, name, "rb", false)) std::fclose(f);
            return platform::GetFileLayerCounts().systemCalls - before;
        };
        const std::uint64_t firstRead = callsToRead("in/file.txt");

        // A save is written and read back.
        std::string error;
        EXPECT_EQ(platform::ReplaceFile(base, "saves/slot.dat", "slot", 4, &error), c.walks) << error;
        errno = 0;
        std::FILE* f = platform::OpenFileBeneath(base, "saves/slot.dat", "rb", false);
        if (c.walks) {
            ASSERT_NE(f, nullptr) << std::strerror(errno);
            char bytes[8] = {};
            EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, f), 4u);
            std::fclose(f);
            EXPECT_EQ(std::string(bytes), "slot");
        } else {
            EXPECT_EQ(f, nullptr);
            EXPECT_EQ(errno, c.answer);
            EXPECT_NE(error.find(std::strerror(c.answer)), std::string::npos) << error;
        }
        // No link is followed, out of the folder or within it.
        EXPECT_FALSE(platform::ReplaceFile(base, "out/slot.dat", "slot", 4, &error));
        EXPECT_FALSE(PathExists(outside / "slot.dat"));
        EXPECT_EQ(platform::OpenFileBeneath(base, "out/slot.dat", "wb", true), nullptr);
        EXPECT_FALSE(PathExists(outside / "slot.dat"));
        EXPECT_FALSE(platform::FileExistsBeneath(base, "inner/file.txt"));
        // Once learned, openat2 is asked no more; another answer is asked
        // for again each time.
        const std::uint64_t laterRead = callsToRead("in/file.txt");
        if (c.walks) {
            EXPECT_LT(laterRead, firstRead);
        } else {
            EXPECT_EQ(laterRead, firstRead);
        }
    }
    platform::SetOpenat2Answer(0);

    // EACCES that is the file's own (a file its reader may not read) is
    // passed on and teaches nothing either. Root reads everything: the
    // reader is then another user.
    {
        TempDir dir;
        ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
        std::filesystem::create_directories(dir / "in");
        WriteFile(dir / "in/closed.txt", "closed");
        WriteFile(dir / "in/open.txt", "open");
        ASSERT_EQ(::chmod((dir / "in/closed.txt").c_str(), 0), 0);
        std::filesystem::create_directory_symlink("in", dir / "inner");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(4);
            errno = 0;
            if (std::FILE* f = platform::OpenFileBeneath(dir.Path(), "in/closed.txt", "rb", false)) {
                std::fclose(f);
                _exit(1);
            }
            if (errno != EACCES) _exit(2);
            _exit(platform::FileExistsBeneath(dir.Path(), "inner/open.txt") ? 0 : 3);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: read, 2: another error, 3: the walk was taken, 4: no other user";
    }

    // EPERM that is the file's own (an immutable file opened for writing)
    // is passed on and teaches nothing: links below the folder are still
    // followed afterwards.
    TempDir dir;
    std::filesystem::create_directories(dir / "in");
    WriteFile(dir / "in/locked.txt", "locked");
    std::filesystem::create_directory_symlink("in", dir / "inner");
    if (RunCommand("chattr +i " + ShellQuote(dir / "in/locked.txt") + " 2>/dev/null") != 0)
        GTEST_SKIP() << "no immutable files here";
    errno = 0;
    EXPECT_EQ(platform::OpenFileBeneath(dir.Path(), "in/locked.txt", "wb", false), nullptr);
    const int code = errno;
    RunCommand("chattr -i " + ShellQuote(dir / "in/locked.txt"));
    EXPECT_EQ(code, EPERM);
    EXPECT_TRUE(platform::FileExistsBeneath(dir.Path(), "inner/locked.txt"));
}

TEST(FreeDiskBytes, TellsWhatTheFileSystemHasLeft) {
    TempDir dir;
    const std::int64_t free = platform::FreeDiskBytes(dir.Path());
    EXPECT_GT(free, 0);
    std::string out;
    ASSERT_EQ(RunCommand("df -B1 --output=avail " + ShellQuote(dir.Path()) + " | tail -1", &out), 0);
    const double reported = std::stod(out);
    // The two looks are a moment apart.
    EXPECT_NEAR(static_cast<double>(free), reported, reported * 0.01 + 64.0 * 1024 * 1024);
    EXPECT_EQ(platform::FreeDiskBytes(dir / "missing/folder"), -1);
}

}  // namespace

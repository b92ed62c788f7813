// The atomic replace of a file: every failing step leaves the old file, and
// a process killed at any moment leaves the old or the new file, never a mix.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "platform/replace_file.h"
#include "support/test_util.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

int g_failStep = -1;
bool FailOne(int step) { return step == g_failStep; }

std::size_t CountFiles(const std::string& dir) {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) n += entry.is_regular_file() ? 1 : 0;
    return n;
}

bool Write(const std::string& path, const std::string& bytes, std::string* error = nullptr) {
    return platform::ReplaceFile(path, bytes.data(), bytes.size(), error);
}

}  // namespace

TEST(ReplaceFile, WritesAndReplaces) {
    TempDir dir;
    const std::string path = dir / "a/b/slot.dat";
    ASSERT_TRUE(Write(path, "first"));
    EXPECT_EQ(ReadFile(path), "first");
    ASSERT_TRUE(Write(path, std::string(100000, 'z')));
    EXPECT_EQ(ReadFile(path), std::string(100000, 'z'));
    ASSERT_TRUE(Write(path, ""));
    EXPECT_EQ(ReadFile(path), "");
    EXPECT_EQ(CountFiles(dir / "a/b"), 1u);
}

TEST(ReplaceFile, EachFailingStepKeepsTheOldFile) {
    TempDir dir;
    const std::string path = dir / "slot.dat";
    ASSERT_TRUE(Write(path, "old"));
    for (int step = 0; step < platform::REPLACE_STEP_COUNT; ++step) {
        g_failStep = step;
        platform::SetReplaceFaultHook(FailOne);
        std::string error;
        const bool ok = Write(path, "new contents", &error);
        platform::SetReplaceFaultHook(nullptr);
        EXPECT_FALSE(ok) << step;
        EXPECT_FALSE(error.empty()) << step;
        // Up to the rename the old file stays; after it the new one is whole.
        EXPECT_EQ(ReadFile(path), step < platform::REPLACE_SYNC_FOLDER ? "old" : "new contents") << step;
        EXPECT_EQ(CountFiles(dir.Path()), 1u) << "no temporary file left after step " << step;
        ASSERT_TRUE(Write(path, "old"));
    }
}

TEST(ReplaceFile, AFullFileSystemIsAFailure) {
    TempDir dir;
    const std::string path = dir / "slot.dat";
    ASSERT_TRUE(Write(path, "old"));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        const bool ok = Write(path, std::string(100000, 'n'), &error);
        _exit(ok ? 1 : (error.find("writing") != std::string::npos ? 0 : 2));
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(CountFiles(dir.Path()), 1u);
}

TEST(ReplaceFile, AProcessKilledAtAnyMomentLeavesOldOrNew) {
    TempDir dir;
    const std::string path = dir / "slot.dat";
    const std::string a(300000, 'a'), b(200000, 'b');
    ASSERT_TRUE(Write(path, a));
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) Write(path, i % 2 ? a : b);
        }
        usleep(std::uniform_int_distribution<int>(0, 20000)(random));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        const std::string now = ReadFile(path);
        ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
    }
    // Leftover temporary files harm no later write.
    ASSERT_TRUE(Write(path, "after"));
    EXPECT_EQ(ReadFile(path), "after");
}

namespace {
int g_killStep = -1;
bool KillAt(int step) {
    if (step == g_killStep) raise(SIGKILL);
    return false;
}
}  // namespace

TEST(ReplaceFile, AProcessKilledAtEachStepLeavesOldOrNew) {
    TempDir dir;
    const std::string path = dir / "slot.dat";
    const std::string before(5000, 'o'), after(7000, 'n');
    for (int step = 0; step < platform::REPLACE_STEP_COUNT; ++step) {
        ASSERT_TRUE(Write(path, before));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            g_killStep = step;
            platform::SetReplaceFaultHook(KillAt);
            Write(path, after);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << step;
        const std::string now = ReadFile(path);
        EXPECT_EQ(now, step <= platform::REPLACE_RENAME ? before : after) << step;
    }
    ASSERT_TRUE(Write(path, "later"));
    EXPECT_EQ(ReadFile(path), "later");
}

// A replaced file keeps the permission bits of the file it replaces, by path
// and beneath a folder alike; a new file gets them from the umask. A link in
// the file's place is replaced, not read through.
TEST(ReplaceFile, TheReplacementKeepsTheModeOfTheFileItReplaces) {
    struct Umask {
        Umask() : old(::umask(022)) {}
        ~Umask() { ::umask(old); }
        mode_t old;
    } umask022;
    struct Case {
        const char* what;
        int before;  // the old file's mode; -1 none, -2 a link to a file of mode 0600 outside
        mode_t after;
    } cases[] = {
        {"0600", 0600, 0600}, {"0640", 0640, 0640}, {"0755", 0755, 0755},  {"0444", 0444, 0444},
        {"0644", 0644, 0644}, {"no file", -1, 0644}, {"a link", -2, 0644},
    };
    for (bool beneath : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (beneath ? " beneath a folder" : " by path"));
            TempDir dir, outside;
            const std::string path = dir / "slot.dat";
            if (c.before >= 0) {
                WriteFile(path, "old");
                ::chmod(path.c_str(), static_cast<mode_t>(c.before));
            } else if (c.before == -2) {
                WriteFile(outside / "target.dat", "outside");
                ::chmod((outside / "target.dat").c_str(), 0600);
                std::filesystem::create_symlink(outside / "target.dat", path);
            }
            std::string error;
            const bool written = beneath ? platform::ReplaceFile(dir.Path(), "slot.dat", "new", 3, &error)
                                         : platform::ReplaceFile(path, "new", 3, &error);
            ASSERT_TRUE(written) << error;
            struct stat st {};
            ASSERT_EQ(::lstat(path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << (st.st_mode & 07777);
            EXPECT_EQ(ReadFile(path), "new");
            if (c.before == -2) {
                EXPECT_EQ(ReadFile(outside / "target.dat"), "outside");
            }
            // The next save keeps it again.
            ASSERT_TRUE(beneath ? platform::ReplaceFile(dir.Path(), "slot.dat", "next", 4, &error)
                                : platform::ReplaceFile(path, "next", 4, &error))
                << error;
            ASSERT_EQ(::lstat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << (st.st_mode & 07777);
        }
    }
}

// The atomic replace of a file: every failing step leaves the old file, and
// a process killed at any moment leaves the old or the new file, never a mix.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/filesystem.h"
#include "platform/replace_file.h"
#include "lock_and_flush_shim.h"
#include "support/child_process.h"
#include "support/temp_writer.h"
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

// Ages every file in the folder but the one named and has the next write
// look through the folder again, as a later run's first write does.
void AgeLeftoversBeside(const std::string& dir, const std::string& keep) {
    for (const std::string& name : NamesIn(dir)) {
        if (name == keep) continue;
        EXPECT_NE(name.find(".quenlow-"), std::string::npos) << name;
        EXPECT_TRUE(Backdate(dir + "/" + name)) << name;
    }
    platform::ForgetFoldersLookedThrough();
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
    // The temporary files that the killed writes left harm no later write,
    // and go at a later run's first write once old.
    ASSERT_TRUE(Write(path, "after"));
    EXPECT_EQ(ReadFile(path), "after");
    AgeLeftoversBeside(dir.Path(), "slot.dat");
    ASSERT_TRUE(Write(path, "later"));
    EXPECT_EQ(CountFiles(dir.Path()), 1u);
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
    AgeLeftoversBeside(dir.Path(), "slot.dat");
    ASSERT_TRUE(Write(path, "last"));
    EXPECT_EQ(CountFiles(dir.Path()), 1u) << "the killed writes' temporary files are gone";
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

namespace {

// What a replace in a child process saw of its temporary file just before
// the first byte went in.
std::string g_lookedFolder;
int g_tempModeSeen = -1;
bool LookAtTheTemporaryFile(int step) {
    if (step != platform::REPLACE_WRITE) return false;
    for (const auto& entry : std::filesystem::directory_iterator(g_lookedFolder)) {
        struct stat st {};
        if (entry.path().filename() != "slot.dat" && ::lstat(entry.path().c_str(), &st) == 0)
            g_tempModeSeen = static_cast<int>(st.st_mode & 07777);
    }
    return false;
}

// Makes every change of a file's mode (chmod, fchmod, fchmodat) in this
// process succeed without doing anything, so that a file keeps the bits it
// was made with. False when the kernel takes no system-call filter.
bool IgnoreModeChanges() {
    std::vector<long> calls = {__NR_fchmod, __NR_fchmodat};
#ifdef __NR_chmod
    calls.push_back(__NR_chmod);
#endif
#ifdef __NR_fchmodat2
    calls.push_back(__NR_fchmodat2);
#endif
    std::vector<sock_filter> program;
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const auto toIgnore = static_cast<unsigned char>(calls.size() - i);
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(calls[i]), toIgnore, 0));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0));
    const sock_fprog filter = {static_cast<unsigned short>(program.size()), program.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

}  // namespace

// The temporary file of a replace is never more open than the file it
// replaces: looked at before its first byte it has that file's bits (a new
// name: the umask's), and the bits it was made with, seen with every change
// of mode ignored, are no more open than those. By path and beneath a
// folder, under a loose and a strict umask.
TEST(ReplaceFile, TheTemporaryFileIsNeverMoreOpenThanTheFileItReplaces) {
    struct Case {
        const char* what;
        int before;  // the old file's mode; -1 none
    } cases[] = {{"0600", 0600}, {"0640", 0640}, {"0644", 0644}, {"no file", -1}};
    bool noFilter = false;
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        for (const bool beneath : {false, true}) {
            for (const Case& c : cases) {
                for (const bool modesIgnored : {false, true}) {
                    SCOPED_TRACE(std::string(c.what) + (beneath ? " beneath a folder" : " by path") + ", umask 0" +
                                 std::to_string(mask / 8) + std::to_string(mask % 8) +
                                 (modesIgnored ? ", as made" : ", before the first byte"));
                    const mode_t final = c.before >= 0 ? static_cast<mode_t>(c.before) : 0666 & ~mask;
                    TempDir dir;
                    const std::string path = dir / "slot.dat";
                    if (c.before >= 0) {
                        WriteFile(path, "old");
                        ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.before)), 0);
                    }
                    int report[2];
                    ASSERT_EQ(::pipe(report), 0);
                    const pid_t child = fork();
                    ASSERT_GE(child, 0);
                    if (child == 0) {
                        ::umask(mask);
                        int seen[2] = {-2, -1};  // -2: no filter could be set
                        if (!modesIgnored || IgnoreModeChanges()) {
                            g_lookedFolder = dir.Path();
                            platform::SetReplaceFaultHook(LookAtTheTemporaryFile);
                            std::string error;
                            const bool written =
                                beneath ? platform::ReplaceFile(dir.Path(), "slot.dat", "new", 3, &error)
                                        : platform::ReplaceFile(path, "new", 3, &error);
                            seen[0] = written ? g_tempModeSeen : -3;
                        }
                        struct stat st {};
                        if (::stat(path.c_str(), &st) == 0) seen[1] = static_cast<int>(st.st_mode & 07777);
                        _exit(::write(report[1], seen, sizeof seen) == sizeof seen ? 0 : 1);
                    }
                    ::close(report[1]);
                    int seen[2] = {};
                    const bool reported = ::read(report[0], seen, sizeof seen) == sizeof seen;
                    ::close(report[0]);
                    int status = 0;
                    waitpid(child, &status, 0);
                    ASSERT_TRUE(reported && WIFEXITED(status) && WEXITSTATUS(status) == 0);
                    if (seen[0] == -2) {
                        noFilter = true;
                        continue;
                    }
                    ASSERT_NE(seen[0], -3) << "the replace failed";
                    ASSERT_GE(seen[0], 0) << "no temporary file before the first byte";
                    const mode_t temp = static_cast<mode_t>(seen[0]);
                    EXPECT_EQ(temp & ~final, 0u) << "made " << std::oct << temp << ", the file is " << final;
                    if (!modesIgnored) {
                        EXPECT_EQ(temp, final) << std::oct << temp;
                        EXPECT_EQ(static_cast<mode_t>(seen[1]), final) << std::oct << seen[1];
                    }
                }
            }
        }
    }
    if (noFilter) GTEST_SKIP() << "no system-call filter here: the modes files are made with were not seen";
}

namespace {

std::string Repeated(const std::string& piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

// Whether the bytes are whole UTF-8 sequences.
bool IsWholeUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

// The names of the temporary files that a replace in this process had
// beside its target just before its first byte.
std::string g_longNameFolder;
std::string g_longNameTarget;
std::vector<std::string> g_longNameTemps;
bool SeeTheTemporaryNames(int step) {
    if (step != platform::REPLACE_WRITE) return false;
    for (const std::string& name : NamesIn(g_longNameFolder))
        if (name != g_longNameTarget) g_longNameTemps.push_back(name);
    return false;
}

// The three ways a file is replaced: whole by its path, whole below a
// folder, and bit by bit through a temporary file (as copies and downloads
// are written).
enum class Writer { ByPath, Beneath, BitByBit };
const char* WriterName(Writer writer) {
    return writer == Writer::ByPath ? "by path" : writer == Writer::Beneath ? "beneath a folder" : "bit by bit";
}

// Replaces dir/name with the bytes in the given way; the names of the
// temporary files it made go to *temps when it is given.
bool ReplaceAs(Writer writer, const std::string& dir, const std::string& name, const std::string& bytes,
               std::vector<std::string>* temps) {
    g_longNameFolder = dir;
    g_longNameTarget = name;
    g_longNameTemps.clear();
    if (writer != Writer::BitByBit) {
        platform::SetReplaceFaultHook(SeeTheTemporaryNames);
        std::string error;
        const bool ok = writer == Writer::ByPath ? platform::ReplaceFile(dir + "/" + name, bytes.data(), bytes.size(), &error)
                                                 : platform::ReplaceFile(dir, name, bytes.data(), bytes.size(), &error);
        platform::SetReplaceFaultHook(nullptr);
        if (temps) *temps = g_longNameTemps;
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    // Two at once: each has a name of its own.
    std::string temp, second;
    std::FILE* file = platform::OpenTempFileBeneath(dir, name, &temp);
    std::FILE* other = platform::OpenTempFileBeneath(dir, name, &second);
    EXPECT_TRUE(file && other) << std::strerror(errno);
    if (!file || !other) {
        if (file) std::fclose(file);
        if (other) std::fclose(other);
        return false;
    }
    if (temps) *temps = {temp, second};
    EXPECT_NE(temp, second);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool closed = std::fclose(file) == 0;
    std::fclose(other);
    platform::RemoveFileBeneath(dir, second);
    const bool renamed = platform::RenameFileBeneath(dir, temp, name);
    EXPECT_TRUE(written && closed && renamed);
    return written && closed && renamed;
}

}  // namespace

// A file of any name that its folder takes (up to NAME_MAX, 255 bytes) is
// written, in each way: its temporary file's name fits, stays whole UTF-8
// and is its own.
TEST(ReplaceFile, AnyNameItsFolderTakesIsWritten) {
    const std::string kana = "\xe3\x81\x82";  // three bytes
    struct Case {
        const char* what;
        std::string name;
    } cases[] = {
        {"242 bytes", std::string(242, 'a')},
        {"243 bytes", std::string(243, 'b')},
        {"250 bytes", std::string(246, 'c') + ".dat"},
        {"255 bytes", std::string(255, 'd')},
        {"249 bytes of kana", Repeated(kana, 83)},
        {"253 bytes, kana at the cut", "x" + Repeated(kana, 84)},
        {"254 bytes, kana at the cut", "xy" + Repeated(kana, 84)},
    };
    for (const Writer writer : {Writer::ByPath, Writer::Beneath, Writer::BitByBit}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + WriterName(writer));
            TempDir dir;
            WriteFile(dir / c.name, "old");
            std::vector<std::string> temps;
            ASSERT_TRUE(ReplaceAs(writer, dir.Path(), c.name, "new", &temps));
            EXPECT_EQ(ReadFile(dir / c.name), "new");
            EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{c.name});
            EXPECT_FALSE(temps.empty());
            for (const std::string& temp : temps) {
                EXPECT_LE(temp.size(), 255u);
                EXPECT_TRUE(IsWholeUtf8(temp)) << temp;
                EXPECT_NE(temp, c.name);
            }
        }
    }
}

// The first write into a folder removes the temporary files that writers
// killed midway left there long ago (of its target and of others), in each
// way of writing. A young leftover stays (its writer may live on a machine
// whose locks are not seen here), and so does a file that a live writer in
// another process holds however old, and everything else: a person's own
// files that end in ".tmp" (a date, the old form of eight digits), names
// that only look alike, and what a link of that form names.
TEST(ReplaceFile, TheFirstWriteInAFolderRemovesWhatEndedRunsLeftLongAgo) {
    struct Case {
        const char* what;
        std::string target;
        std::string other;  // another target beside it
    } cases[] = {
        {"a short name", "slot.dat", "other.dat"},
        {"a long name", std::string(240, 'n') + "-one.dat", std::string(240, 'n') + "-two.dat"},
    };
    for (const Writer writer : {Writer::ByPath, Writer::Beneath, Writer::BitByBit}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + WriterName(writer));
            TempDir dir, outside;
            const std::string target = c.target;
            WriteFile(dir / target, "old");
            // A person's files, and names that only look like temporary
            // files' (where the name fits), all old.
            WriteFile(outside / "victim", "victim");
            std::vector<std::string> alike;
            for (const std::string& name :
                 {target + ".20240115.tmp", target + ".0123abcd.tmp", target + ".part",
                  target + ".quenlow-0123456789ABCDEF.tmp", target + ".quenlow-0123456789abcde.tmp",
                  target + ".quenlow-0123456789abcdef.tmp.x", target + ".quenlow-0123456789abcdef",
                  std::string(".quenlow-0123456789abcdef.tmp")}) {
                if (name.size() > 255) continue;
                WriteFile(dir / name, "alike");
                ASSERT_TRUE(Backdate(dir / name));
                alike.push_back(name);
            }
            // A link, a folder and a pipe of the form, old too.
            const std::string link = "x.quenlow-00000000deadbeef.tmp", folder = "x.quenlow-00000000cafebabe.tmp",
                              pipe = "x.quenlow-000000000badf00d.tmp";
            std::filesystem::create_symlink(outside / "victim", dir / link);
            std::filesystem::create_directory(dir / folder);
            ASSERT_EQ(::mkfifo((dir / pipe).c_str(), 0600), 0);
            for (const std::string& name : {link, folder, pipe}) ASSERT_TRUE(Backdate(dir / name)) << name;

            // A writer at work in another process, untouched for long.
            test::TempFileWriter elsewhere(dir.Path(), target);
            // Tries killed midway: two of the target and one of another
            // long ago, one of the target just now.
            test::TempFileWriter first(dir.Path(), target), second(dir.Path(), target),
                another(dir.Path(), c.other), young(dir.Path(), target);
            for (test::TempFileWriter* killed : {&first, &second, &another, &young}) killed->Kill();
            for (const std::string& path : {elsewhere.Path(), first.Path(), second.Path(), another.Path()})
                ASSERT_TRUE(!path.empty() && Backdate(path)) << path;
            ASSERT_TRUE(PathExists(young.Path()));
            for (const std::string& path : {elsewhere.Path(), first.Path(), young.Path()})
                EXPECT_NE(path.find(".quenlow-"), std::string::npos) << path;

            ASSERT_TRUE(ReplaceAs(writer, dir.Path(), target, "new", nullptr));
            EXPECT_EQ(ReadFile(dir / target), "new");
            EXPECT_FALSE(PathExists(first.Path()));
            EXPECT_FALSE(PathExists(second.Path()));
            EXPECT_FALSE(PathExists(another.Path())) << "another target's leftovers go too";
            EXPECT_TRUE(PathExists(young.Path())) << "a young leftover stays";
            EXPECT_TRUE(PathExists(elsewhere.Path())) << "a writer in another process keeps its file";
            for (const std::string& name : alike) EXPECT_EQ(ReadFile(dir / name), "alike") << name;
            EXPECT_TRUE(std::filesystem::is_symlink(dir / link));
            EXPECT_TRUE(std::filesystem::is_directory(dir / folder));
            EXPECT_TRUE(std::filesystem::is_fifo(dir / pipe));
            EXPECT_EQ(ReadFile(outside / "victim"), "victim");

            // The writer at work ends as it would.
            elsewhere.LetGo();
            std::vector<std::string> left = alike;
            left.push_back(target);
            left.push_back(young.Path().substr(dir.Path().size() + 1));
            left.insert(left.end(), {link, folder, pipe});
            std::sort(left.begin(), left.end());
            EXPECT_EQ(NamesIn(dir.Path()), left);
        }
    }
}

// A folder is looked through for leftovers once in a run, at the first
// write into it: a write costs about the same in a folder of many files as
// in an empty one. A leftover that grows old later goes at the first write
// of a later run.
TEST(ReplaceFile, AFolderIsLookedThroughOnceARun) {
    TempDir dir;
    std::string error;
    ASSERT_TRUE(platform::ReplaceFile(dir.Path(), "a.dat", "1", 1, &error)) << error;
    const std::string left = test::TempFileOfAKilledWriter(dir.Path(), "a.dat");
    ASSERT_TRUE(!left.empty() && Backdate(left));
    for (const char* name : {"a.dat", "b.dat"})
        ASSERT_TRUE(platform::ReplaceFile(dir.Path(), name, "2", 1, &error)) << error;
    EXPECT_TRUE(PathExists(left));
    // A new run (or a reload, which starts as one) looks again.
    platform::ForgetFoldersLookedThrough();
    ASSERT_TRUE(platform::ReplaceFile(dir.Path(), "b.dat", "3", 1, &error)) << error;
    EXPECT_FALSE(PathExists(left));
    EXPECT_EQ(NamesIn(dir.Path()), (std::vector<std::string>{"a.dat", "b.dat"}));
}

// Whatever locks another process holds (on the folder, as a backup script
// that runs flock on it; on the target; on an old temporary file beside
// it), every way of writing goes on at once; the temporary file it holds
// stays.
TEST(ReplaceFile, NoWriteWaitsOnALockThatAnotherProcessHolds) {
    TempDir dir;
    WriteFile(dir / "slot.dat", "old");
    const std::string held = dir / "slot.dat.quenlow-00000000000000aa.tmp";
    WriteFile(held, "held");
    ASSERT_TRUE(Backdate(held));
    ChildProcess locker;
    // The shell holds the three locks (flock(1) on descriptors it opened)
    // until it is killed.
    ASSERT_TRUE(locker.Start({"/bin/sh", "-c",
                              "exec 3<\"$1\" 4<\"$2\" 5<\"$3\" && flock -x 3 && flock -x 4 && flock -x 5 && "
                              "echo held && exec sleep 300",
                              "sh", dir.Path(), dir / "slot.dat", held}));
    std::string line;
    ASSERT_TRUE(locker.ReadLine(&line, 10000));
    ASSERT_EQ(line, "held");

    std::atomic<bool> done{false};
    std::vector<std::string> written;
    std::thread writes([&] {
        for (const Writer writer : {Writer::ByPath, Writer::Beneath, Writer::BitByBit}) {
            const std::string bytes = std::string("new, ") + WriterName(writer);
            if (ReplaceAs(writer, dir.Path(), "slot.dat", bytes, nullptr))
                written.push_back(ReadFile(dir / "slot.dat"));
        }
        done = true;
    });
    for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool waited = !done;
    locker.Kill();  // lets a write that waits go on
    writes.join();
    EXPECT_FALSE(waited) << "a write waited on another process's lock";
    EXPECT_EQ(written, (std::vector<std::string>{"new, by path", "new, beneath a folder", "new, bit by bit"}));
    EXPECT_EQ(ReadFile(held), "held");
}

// Where locks do not reach another machine (NFS without its lock manager:
// every lock is granted here), a live writer's young temporary file stays,
// and its write ends whole; where the file system refuses locks (ENOLCK),
// every way of writing still works, and a leftover whose lock cannot be
// asked about stays.
TEST(ReplaceFile, WritesGoOnWhereLocksAreNotSharedOrRefused) {
    for (const test::FlockAnswer answer : {test::FlockAnswer::GrantedLocally, test::FlockAnswer::Refused}) {
        for (const Writer writer : {Writer::ByPath, Writer::Beneath, Writer::BitByBit}) {
            const bool granted = answer == test::FlockAnswer::GrantedLocally;
            SCOPED_TRACE(std::string(granted ? "granted locally, " : "refused, ") + WriterName(writer));
            TempDir dir;
            WriteFile(dir / "slot.dat", "old");
            // Another machine's writer at work, and a run that ended long ago.
            test::TempFileWriter live(dir.Path(), "slot.dat");
            const std::string ended = test::TempFileOfAKilledWriter(dir.Path(), "slot.dat");
            ASSERT_TRUE(!live.Path().empty() && !ended.empty() && Backdate(ended));
            test::SetFlockAnswer(answer);
            const bool ok = ReplaceAs(writer, dir.Path(), "slot.dat", "new", nullptr);
            test::SetFlockAnswer(test::FlockAnswer::Kernel);
            EXPECT_TRUE(ok);
            EXPECT_EQ(ReadFile(dir / "slot.dat"), "new");
            EXPECT_TRUE(PathExists(live.Path())) << "a young temporary file is never taken";
            // Granted locks take the old leftover; refused ones leave it.
            EXPECT_EQ(PathExists(ended), !granted);
        }
    }
}

// Writers beside one target at once, in threads of one process, each
// cleaning before it makes its own file: none ever loses its temporary file
// to another's cleaning, and each write ends whole.
TEST(ReplaceFile, WritersBesideOneTargetAtOnceKeepTheirTemporaryFiles) {
    TempDir dir;
    constexpr int kThreads = 4, kRounds = 150;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string bytes(1000 + t, static_cast<char>('a' + t));
            for (int round = 0; round < kRounds; ++round) {
                if ((t + round) % 2 == 0) {
                    std::string error;
                    if (!platform::ReplaceFile(dir.Path(), "slot.dat", bytes.data(), bytes.size(), &error)) ++failures[t];
                    continue;
                }
                std::string temp;
                std::FILE* file = platform::OpenTempFileBeneath(dir.Path(), "slot.dat", &temp);
                if (!file) {
                    ++failures[t];
                    continue;
                }
                std::fwrite(bytes.data(), 1, bytes.size(), file);
                if (!platform::CommitTempFileBeneath(file, dir.Path(), temp, "slot.dat")) ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
    const std::string last = ReadFile(dir / "slot.dat");
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last, std::string(last.size(), last[0]));
    EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{"slot.dat"});
}

// A temporary file written bit by bit reaches the disk before it takes its
// target's name: where that flush or the rename fails, the target stays as
// it was and the temporary file goes. The folder is flushed after the
// rename: where that fails, the target has the new bytes and the failure
// is told.
TEST(ReplaceFile, ATemporaryFileIsPutInPlaceOnlyOnceOnTheDisk) {
    for (const int step :
         {int{platform::REPLACE_SYNC_FILE}, int{platform::REPLACE_RENAME}, int{platform::REPLACE_SYNC_FOLDER}, -1}) {
        SCOPED_TRACE(step);
        TempDir dir;
        WriteFile(dir / "x.bin", "old");
        std::string temp;
        std::FILE* file = platform::OpenTempFileBeneath(dir.Path(), "x.bin", &temp);
        ASSERT_TRUE(file);
        std::fwrite("new", 1, 3, file);
        g_failStep = step;
        platform::SetReplaceFaultHook(FailOne);
        const bool placed = platform::CommitTempFileBeneath(file, dir.Path(), temp, "x.bin");
        platform::SetReplaceFaultHook(nullptr);
        EXPECT_EQ(placed, step < 0);
        EXPECT_EQ(ReadFile(dir / "x.bin"), step < 0 || step == platform::REPLACE_SYNC_FOLDER ? "new" : "old");
        EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{"x.bin"});
    }
}

// Every way of writing flushes the new bytes, renames, then flushes the
// target's folder, so that a power cut after it returns keeps the new file
// under its name: the flushes the kernel is asked for, in order.
TEST(ReplaceFile, TheNewFileAndThenItsFolderReachTheDisk) {
    for (const Writer writer : {Writer::ByPath, Writer::Beneath, Writer::BitByBit}) {
        SCOPED_TRACE(WriterName(writer));
        TempDir dir;
        std::filesystem::create_directory(dir / "sub");
        WriteFile(dir / "sub/x.bin", "old");
        const std::string folder = std::filesystem::canonical(dir / "sub").string();
        std::vector<std::string> flushes;  // "file" or "folder", and what the target held then
        test::SetFsyncObserver([&](int fd) {
            struct stat st {};
            if (::fstat(fd, &st) != 0) return;
            char path[4096] = {};
            const std::string link = "/proc/self/fd/" + std::to_string(fd);
            const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
            const std::string named = n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
            if (S_ISDIR(st.st_mode))
                flushes.push_back("folder " + std::string(named == folder ? "sub" : named) + ", target " +
                                  ReadFile(folder + "/x.bin"));
            else if (named.rfind(folder + "/", 0) == 0)
                flushes.push_back("file, target " + ReadFile(folder + "/x.bin"));
        });
        if (writer == Writer::BitByBit) {
            std::string temp;
            std::FILE* file = platform::OpenTempFileBeneath(dir.Path(), "sub/x.bin", &temp);
            ASSERT_TRUE(file);
            std::fwrite("new", 1, 3, file);
            EXPECT_TRUE(platform::CommitTempFileBeneath(file, dir.Path(), temp, "sub/x.bin"));
        } else {
            std::string error;
            EXPECT_TRUE(writer == Writer::ByPath ? platform::ReplaceFile(dir / "sub/x.bin", "new", 3, &error)
                                                 : platform::ReplaceFile(dir.Path(), "sub/x.bin", "new", 3, &error))
                << error;
        }
        test::SetFsyncObserver(nullptr);
        EXPECT_EQ(flushes, (std::vector<std::string>{"file, target old", "folder sub, target new"}));
    }
}

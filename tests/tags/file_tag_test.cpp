#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "foundation/pack_file.h"
#include "platform/replace_file.h"
#include "support/engine_harness.h"
#include "support/pack_writer.h"
#include "support/temp_writer.h"
#include "support/test_util.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

std::string Bytes(std::size_t n) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7) & 255);
    return out;
}

// A game whose pack holds data\big.bin (scrambled) and data\small.txt.
class FileTagTest : public ::testing::Test {
protected:
    void SetUp() override {
        PackOptions options;
        options.version = 8;
        h_.WriteFile("root.pfs", BuildPack({{"data\\big.bin", Bytes(2500000)}, {"data\\small.txt", "small"}}, options));
        SetRootPackPath("root.pfs");
        ClearPackLookupCaches();
    }
    void TearDown() override {
        SetRootPackPath("");
        ClearPackLookupCaches();
    }
    void Run(const std::string& script) {
        h_.WriteScript("main.iet", script);
        ASSERT_FALSE(h_.Boot());
        h_.RunToEnd();
    }
    std::string Game(const std::string& name) { return h_.GameDir() + "/" + name; }
    // Reads a file by name through the pack layer, as the game would.
    std::string ReadThroughPack(const std::string& name) {
        CQuenlowPackFile file;
        if (file.Open(name.c_str())) return "<missing>";
        std::string out(static_cast<std::size_t>(file.GetSize()), '\0');
        file.Read(out.data(), static_cast<std::uint32_t>(out.size()));
        return out;
    }

    EngineHarness h_;
};

TEST_F(FileTagTest, CopyMakesFoldersAndTheGameFindsTheCopy) {
    EXPECT_EQ(ReadThroughPack("out\\deep\\b.bin"), "<missing>");  // looked up once: remembered as missing
    Run("[file command=copy src=\"data\\\\big.bin\" dst=\"out/deep/b.bin\"]\n"
        "[file command=copy src=\"data\\\\small.txt\" dst=\"out\\\\deep\\\\s.txt\"]\n"
        "[file command=clear_cache]\n");
    EXPECT_TRUE(ReadFile(Game("out/deep/b.bin")) == Bytes(2500000));
    EXPECT_EQ(ReadFile(Game("out/deep/s.txt")), "small");
    EXPECT_TRUE(ReadThroughPack("out\\deep\\b.bin") == Bytes(2500000));
    // Nothing but the copies is left in their folder.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Game("out/deep")))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"b.bin", "s.txt"}));
    EXPECT_TRUE(h_.Errors().empty()) << h_.Errors()[0];
}

// A copy over a file keeps that file's permission bits, and its temporary
// file is its own: a file that another copy of the game is writing beside
// the target (the name a shared temporary file would have) is left alone.
TEST_F(FileTagTest, ACopyKeepsTheModeOfTheFileItReplacesAndWritesATemporaryFileOfItsOwn) {
    std::filesystem::create_directories(Game("keep"));
    h_.WriteFile("keep/x.txt", "old");
    h_.WriteFile("keep/x.txt.part", "another copy's bytes");
    ASSERT_EQ(chmod(Game("keep/x.txt").c_str(), 0600), 0);
    Run("[file command=copy src=\"data\\\\small.txt\" dst=\"keep\\\\x.txt\"]\n");
    EXPECT_EQ(ReadFile(Game("keep/x.txt")), "small");
    struct stat info {};
    ASSERT_EQ(stat(Game("keep/x.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFile(Game("keep/x.txt.part")), "another copy's bytes");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Game("keep"))) ++files;
    EXPECT_EQ(files, 2u);
    EXPECT_TRUE(h_.Errors().empty()) << h_.Errors()[0];
}

// A copy to any name that its folder takes is written.
TEST_F(FileTagTest, CopiesToLongNamesAreWritten) {
    std::string script;
    std::vector<std::string> names;
    for (const std::size_t length : {243u, 250u, 255u}) {
        names.push_back(std::string(length - 4, static_cast<char>('a' + length % 26)) + ".txt");
        script += "[file command=copy src=\"data\\\\small.txt\" dst=\"long/" + names.back() + "\"]\n";
    }
    Run(script);
    for (const std::string& name : names) EXPECT_EQ(ReadFile(Game("long/" + name)), "small") << name.size();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(test::NamesIn(Game("long")), names);
    EXPECT_TRUE(h_.Errors().empty()) << h_.Errors()[0];
}

// A copy killed midway leaves its temporary file beside its target; once
// nobody has written to it for long, the run's first copy into that folder
// removes it (and another try's), but not the file of a writer still at
// work.
TEST_F(FileTagTest, ACopyRemovesWhatKilledCopiesLeftBesideItsTarget) {
    std::filesystem::create_directories(Game("keep"));
    h_.WriteFile("keep/x.txt", "old");
    TempFileWriter working(h_.GameDir(), "keep/x.txt");
    TempFileWriter first(h_.GameDir(), "keep/x.txt"), second(h_.GameDir(), "keep/x.txt");
    first.Kill();
    second.Kill();
    for (const std::string& path : {working.Path(), first.Path(), second.Path()})
        ASSERT_TRUE(!path.empty() && PathExists(path) && Backdate(path)) << path;
    Run("[file command=copy src=\"data\\\\small.txt\" dst=\"keep\\\\x.txt\"]\n");
    EXPECT_EQ(ReadFile(Game("keep/x.txt")), "small");
    EXPECT_FALSE(PathExists(first.Path()));
    EXPECT_FALSE(PathExists(second.Path()));
    EXPECT_TRUE(PathExists(working.Path()));
    working.LetGo();
    EXPECT_EQ(test::NamesIn(Game("keep")), std::vector<std::string>{"x.txt"});
    EXPECT_TRUE(h_.Errors().empty()) << h_.Errors()[0];
}

int g_copyFaultStep = -1;
bool FailTheCopyStep(int step) { return step == g_copyFaultStep; }

// A copy reaches the disk before it takes its target's name: where that
// flush or the rename fails, the old file stays as it was, no temporary
// file is left, and the failure is logged.
TEST_F(FileTagTest, ACopyIsPutInPlaceOnlyOnceOnTheDisk) {
    std::filesystem::create_directories(Game("keep"));
    for (const int step : {int{platform::REPLACE_SYNC_FILE}, int{platform::REPLACE_RENAME}}) {
        SCOPED_TRACE(step);
        h_.WriteFile("keep/x.txt", "old");
        h_.WriteScript("main.iet", "[file command=copy src=\"data\\\\small.txt\" dst=\"keep\\\\x.txt\"]\n");
        ASSERT_FALSE(h_.Boot());
        g_copyFaultStep = step;
        platform::SetReplaceFaultHook(FailTheCopyStep);
        h_.RunToEnd();
        platform::SetReplaceFaultHook(nullptr);
        EXPECT_EQ(ReadFile(Game("keep/x.txt")), "old");
        EXPECT_EQ(test::NamesIn(Game("keep")), std::vector<std::string>{"x.txt"});
        ASSERT_FALSE(h_.Errors().empty());
        EXPECT_NE(h_.Errors().back().find("ファイルのコピーに失敗しました。"), std::string::npos) << h_.Errors().back();
    }
}

TEST_F(FileTagTest, CopyOverwritesAndDeleteRemoves) {
    std::filesystem::create_directories(Game("keep"));
    h_.WriteFile("keep/x.txt", "old text that is longer");
    h_.WriteScript("main.iet", "[file command=copy src=\"data\\\\small.txt\" dst=\"keep\\\\x.txt\"]\n"
                               "[probe.wait time=50]\n"
                               "[file command=delete target=\"keep/x.txt\"]\n[file command=delete target=none.txt]\n");
    ASSERT_FALSE(h_.Boot());
    h_.Frame();
    EXPECT_EQ(ReadFile(Game("keep/x.txt")), "small");
    h_.RunToEnd();
    EXPECT_FALSE(std::filesystem::exists(Game("keep/x.txt")));
    EXPECT_TRUE(h_.Errors().empty());
}

TEST_F(FileTagTest, RefusalsAndMisspelledCommands) {
    h_.WriteFile("stay.txt", "stay");
    Run("[file command=COPY src=\"data\\\\small.txt\" dst=a.txt]\n"
        "[file command=copy src=\"data\\\\none.txt\" dst=b.txt]\n"
        "[file command=copy src=\"data\\\\small.txt\" dst=\"../c.txt\"]\n"
        "[file command=copy src=\"data\\\\small.txt\" dst=\"/tmp/d.txt\"]\n"
        "[file command=delete target=\"sub\\\\..\\\\..\\\\stay.txt\"]\n"
        "[file command=Delete target=stay.txt]\n");
    EXPECT_FALSE(std::filesystem::exists(Game("a.txt")));
    EXPECT_FALSE(std::filesystem::exists(Game("b.txt")));
    EXPECT_FALSE(std::filesystem::exists(Game("../c.txt")));
    EXPECT_EQ(ReadFile(Game("stay.txt")), "stay");
    ASSERT_EQ(h_.Errors().size(), 4u) << h_.Errors()[0];
    EXPECT_NE(h_.Errors()[0].find("ファイルが見つかりません。"), std::string::npos);
}

TEST_F(FileTagTest, NoLinkLeadsACopyOrADeleteOutOfTheGameFolder) {
    TempDir outside;
    WriteFile(outside / "secret.txt", "secret");
    WriteFile(outside / "victim.txt", "victim");
    std::filesystem::create_directory_symlink(outside.Path(), Game("away"));
    std::filesystem::create_symlink(outside / "secret.txt", Game("secret.txt"));
    std::filesystem::create_symlink(outside / "victim.txt", Game("victim.txt"));
    h_.WriteFile("mine.txt", "mine");
    Run("[file command=copy src=\"data\\\\small.txt\" dst=\"away/copied.txt\"]\n"
        "[file command=copy src=\"data\\\\small.txt\" dst=\"away/new/copied.txt\"]\n"
        "[file command=delete target=\"away\\\\victim.txt\"]\n"
        "[file command=copy src=secret.txt dst=leaked.txt]\n"
        "[file command=copy src=\"away/secret.txt\" dst=leaked2.txt]\n"
        "[file command=copy src=\"" + outside / "secret.txt" + "\" dst=leaked3.txt]\n"
        "[file command=copy src=mine.txt dst=victim.txt]\n"
        "[file command=delete target=secret.txt]\n");
    // Nothing outside was written, made or removed.
    EXPECT_FALSE(PathExists(outside / "copied.txt"));
    EXPECT_FALSE(PathExists(outside / "new"));
    EXPECT_EQ(ReadFile(outside / "victim.txt"), "victim");
    EXPECT_EQ(ReadFile(outside / "secret.txt"), "secret");
    // Nothing outside was read into the game folder.
    EXPECT_FALSE(PathExists(Game("leaked.txt")));
    EXPECT_FALSE(PathExists(Game("leaked2.txt")));
    EXPECT_FALSE(PathExists(Game("leaked3.txt")));
    // A copy over a link and a delete of a link act on the link itself.
    EXPECT_EQ(ReadFile(Game("victim.txt")), "mine");
    EXPECT_FALSE(std::filesystem::is_symlink(Game("victim.txt")));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Game("secret.txt"))));
    // One level-1 line for each refusal.
    ASSERT_EQ(h_.Errors().size(), 6u);
    for (std::size_t i = 0; i < 2; ++i) EXPECT_NE(h_.Errors()[i].find("書き込み先ファイルが作成できません。"), std::string::npos);
    EXPECT_NE(h_.Errors()[2].find("削除するファイルにはゲームフォルダの中の相対パスを指定してください"), std::string::npos);
    for (std::size_t i = 3; i < 6; ++i)
        EXPECT_NE(h_.Errors()[i].find("ゲームフォルダとセーブフォルダの外のファイルは読めません。"), std::string::npos)
            << h_.Errors()[i];
}

TEST_F(FileTagTest, AFailedWriteKeepsTheOldFile) {
    std::filesystem::create_directories(Game("ro"));
    h_.WriteFile("ro/x.txt", "old");
    std::filesystem::permissions(Game("ro"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    Run("[file command=copy src=\"data\\\\small.txt\" dst=\"ro\\\\x.txt\"]\n");
    std::filesystem::permissions(Game("ro"), std::filesystem::perms::owner_all);
    EXPECT_EQ(ReadFile(Game("ro/x.txt")), ::geteuid() == 0 ? "small" : "old");
}

}  // namespace

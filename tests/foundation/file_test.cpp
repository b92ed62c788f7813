/*
 * These tests check the file layer. CFileName splits a path into directory, name, base and
 * extension. CFile opens, reads, seeks, clones and closes streams, and finds names
 * case-insensitively with either separator. Free helpers create directories, read modification
 * times, remove files and change the current directory, taking an encoding mode for the names.
 * Open and CreatePathAndOpen return false on success, while RemoveFile returns 0 and SetCurrentDir
 * nonzero on success.
 */
#include "foundation/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "foundation/text_mode.h"
#include "platform/filesystem.h"
#include "support/test_util.h"

using namespace quenlow;
using test::TempDir;

TEST(FileName, PartsOfAPath) {
    struct {
        const char* path;
        const char* dir;
        const char* file;
        const char* base;
        const char* ext;
        const char* noExt;
    } cases[] = {
        {"a\\b\\c.png", "a\\b", "c.png", "c", "png", "a\\b\\c"},
        {"c.png", "", "c.png", "c", "png", "c"},
        {"dir\\name", "dir", "name", "name", "", "dir\\name"},
        {"dir.d\\name", "dir.d", "name", "name", "", "dir.d\\name"},
        {".hidden", "", ".hidden", "", "hidden", ""},
        {"x.tar.gz", "", "x.tar.gz", "x.tar", "gz", "x.tar"},
        {"a\\b.c\\d", "a\\b.c", "d", "d", "", "a\\b.c\\d"},
    };
    for (auto& c : cases) {
        // The last dot of the last component marks the extension. A dot in a directory gives no
        // extension, and ".hidden" has an empty base.
        CFileName n(c.path);
        EXPECT_EQ(n.GetFullPath(), c.path);
        EXPECT_EQ(n.GetDirectory(), c.dir) << c.path;
        EXPECT_EQ(n.GetFileName(), c.file) << c.path;
        EXPECT_EQ(n.GetBaseName(), c.base) << c.path;
        EXPECT_EQ(n.GetExtension(), c.ext) << c.path;
        EXPECT_EQ(n.GetPathWithoutExtension(), c.noExt) << c.path;
    }
    EXPECT_EQ(CFileName("a\\b\\c").GetDirectoryWithSeparator(), "a\\b\\");
    EXPECT_EQ(CFileName("c").GetDirectoryWithSeparator(), "");
    // The optional second argument sets the separator, so a URL splits on '/'.
    EXPECT_EQ(CFileName("http://h/p/q.txt", '/').GetFileName(), "q.txt");
}

TEST(File, OpenReadSeekAndClose) {
    TempDir dir;
    test::WriteFile(dir / "data.bin", "0123456789");
    CFile f;
    // Open reports failure as true. A file that never opened then gives 0 from Read and -1 from
    // Seek, Tell, GetSize and Close.
    EXPECT_TRUE(f.Open((dir / "missing").c_str()));
    EXPECT_FALSE(f.IsOpen());
    char buf[16];
    EXPECT_EQ(f.Read(buf, 4), 0);
    EXPECT_EQ(f.Seek(0, 0), -1);
    EXPECT_EQ(f.Tell(), -1);
    EXPECT_EQ(f.GetSize(), -1);
    EXPECT_EQ(f.Close(), -1);

    ASSERT_FALSE(f.Open((dir / "data.bin").c_str()));
    EXPECT_EQ(f.GetPath(), dir / "data.bin");
    EXPECT_EQ(f.Read(buf, 3), 3);
    EXPECT_EQ(f.GetSize(), 10);
    EXPECT_EQ(f.Tell(), 3);  // GetSize leaves the position alone
    // Whence 2 counts from the end, so -2 puts the position at 8 of 10. A 16-byte read then
    // returns only the last 2 bytes.
    EXPECT_EQ(f.Seek(-2, 2), 0);
    EXPECT_EQ(f.Read(buf, 16), 2);
    EXPECT_EQ(std::string(buf, 2), "89");
    // A failed open closes the old file and keeps no path.
    EXPECT_TRUE(f.Open((dir / "missing").c_str()));
    EXPECT_EQ(f.GetPath(), "");
    EXPECT_FALSE(f.IsOpen());
}

TEST(File, DirectoriesDoNotOpenAsFiles) {
    TempDir dir;
    CFile f;
    // Open returns true (failure) for a directory.
    EXPECT_TRUE(f.Open(dir.Path().c_str()));
}

TEST(File, ClonesShareTheStreamSafely) {
    TempDir dir;
    test::WriteFile(dir / "a.txt", "abcdef");
    auto clone = [&] {
        CFile f;
        EXPECT_FALSE(f.Open((dir / "a.txt").c_str()));
        // Clone(true) shares the open stream, which outlives the CFile it came from when that
        // CFile leaves the lambda.
        return f.Clone(true);
    }();
    // The original is gone; the clone's stream is still open.
    char buf[8];
    EXPECT_EQ(clone->Read(buf, 6), 6);
    EXPECT_EQ(std::string(buf, 6), "abcdef");
    // Clone(false) gives a copy without a stream, so its reads return 0.
    auto empty = clone->Clone(false);
    EXPECT_EQ(empty->Read(buf, 1), 0);
    EXPECT_EQ(clone->Close(), 0);
    // Closing twice gives -1 the second time, because the stream is already closed.
    EXPECT_EQ(clone->Close(), -1);
}

TEST(File, NamesMatchCaseInsensitivelyAndUseBackslashes) {
    TempDir dir;
    ::mkdir((dir / "Data").c_str(), 0777);
    ::mkdir((dir / "Data/Scenario").c_str(), 0777);
    test::WriteFile(dir / "Data/Scenario/Main.IET", "x");
    test::ScopedCurrentDir cwd(dir.Path());
    CFile f;
    // Both separators and any letter case find the file on disk. A directory that does not exist
    // still makes Open fail.
    EXPECT_FALSE(f.Open("data\\scenario\\main.iet"));
    EXPECT_FALSE(f.Open("DATA/SCENARIO/MAIN.iet"));
    EXPECT_TRUE(f.Open("data\\other\\main.iet"));
    // NativePath uses the on-disk case for the parts that exist and keeps a missing last name as
    // given.
    EXPECT_EQ(platform::NativePath("data\\scenario\\nothing.txt"), "Data/Scenario/nothing.txt");
}

TEST(File, UnicodeNamesInUtf8Mode) {
    TempDir dir;
    test::WriteFile(dir / "\xE8\xA1\xA8.txt", "hyou");
    CFile f;
    // In UTF-8 mode the name's bytes are used as UTF-8 when opening.
    f.SetEncoding(TEXT_MODE_UTF8);
    EXPECT_FALSE(f.Open((dir / "\xE8\xA1\xA8.txt").c_str()));
}

TEST(CreatePathAndOpen, CreatesEveryDirectory) {
    TempDir dir;
    test::ScopedCurrentDir cwd(dir.Path());
    std::FILE* out = nullptr;
    // Returns false on success after creating both a and a/b. The opened stream is handed back
    // through out, and the caller closes it.
    ASSERT_FALSE(CreatePathAndOpen("a/b/c.dat", &out, TEXT_MODE_UTF8));
    std::fputs("hello", out);
    std::fclose(out);
    EXPECT_EQ(test::ReadFile(dir / "a/b/c.dat"), "hello");
    // Without an out argument an empty file is left, and an existing one is truncated.
    ASSERT_FALSE(CreatePathAndOpen("a\\b\\c.dat", nullptr, TEXT_MODE_UTF8));
    EXPECT_EQ(test::ReadFile(dir / "a/b/c.dat"), "");
    // This fails because c.dat is a file and cannot serve as a directory.
    EXPECT_TRUE(CreatePathAndOpen("a/b/c.dat/d", nullptr, TEXT_MODE_UTF8));
}

TEST(FileHelpers, RemoveModifiedTimeAndCurrentDirectory) {
    TempDir dir;
    test::WriteFile(dir / "t.txt", "x");
    std::tm tm{};
    std::time_t t = GetFileModifiedTime(dir / "t.txt", &tm, TEXT_MODE_UTF8);
    EXPECT_NE(t, 0);
    // tm_year counts from 1900, so 120 or more means a date in 2020 or later.
    EXPECT_GE(tm.tm_year, 120);
    EXPECT_EQ(GetFileModifiedTime(dir / "none.txt", nullptr, TEXT_MODE_UTF8), 0);
    EXPECT_EQ(RemoveFile(dir / "t.txt", TEXT_MODE_UTF8), 0);
    EXPECT_FALSE(test::PathExists(dir / "t.txt"));
    EXPECT_NE(RemoveFile(dir / "t.txt", TEXT_MODE_UTF8), 0);

    std::string before = platform::CurrentDirectory();
    // Success here is nonzero, the opposite of RemoveFile, whose success is 0.
    EXPECT_NE(SetCurrentDir(dir.Path(), TEXT_MODE_UTF8), 0);
    EXPECT_EQ(platform::CurrentDirectory(), dir.Path());
    EXPECT_EQ(SetCurrentDir(dir / "nowhere", TEXT_MODE_UTF8), 0);
    // The original directory is restored so later tests run where they started.
    SetCurrentDir(before, TEXT_MODE_UTF8);
}

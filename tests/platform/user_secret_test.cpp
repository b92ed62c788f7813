/*
 * Tests LoadOrCreateSecret and RandomBytes. A secret is created once, with mode 0600 inside parent
 * directories of mode 0700. Later calls read the same bytes back unchanged. The call refuses a
 * file others can read, a file whose size differs from the requested one, a path that is a
 * symbolic link and a relative path. RandomBytes is checked only by two calls giving different
 * output.
 */
#include "platform/user_secret.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_util.h"

using namespace quenlow;

namespace {

// Masking with 07777 keeps only the permission, setuid/setgid and sticky bits. lstat does not
// follow a symbolic link. A path that cannot be stat'ed gives 0, so a missing file never matches
// an expected 0600.
mode_t ModeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(UserSecret, MadeOncePrivateThenKept) {
    test::TempDir dir;
    const std::string path = dir / "a/b/secret.key";
    std::string first;
    std::string error;
    ASSERT_TRUE(platform::LoadOrCreateSecret(path, 32, &first, &error)) << error;
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(ModeOf(path), 0600u);
    // Neither a nor a/b existed before the call, so the call had to create them, and the innermost
    // one must be private to the owner.
    EXPECT_EQ(ModeOf(dir / "a/b"), 0700u);
    EXPECT_EQ(test::ReadFile(path), first);
    std::string again;
    ASSERT_TRUE(platform::LoadOrCreateSecret(path, 32, &again, &error)) << error;
    EXPECT_EQ(again, first);
    // Nothing but the secret is left behind.
    std::string listing;
    // ls -A lists dot files too, so any temporary file left beside the secret by the create step
    // would show up in the listing.
    test::RunCommand("ls -A " + test::ShellQuote(dir / "a/b"), &listing);
    EXPECT_EQ(listing, "secret.key\n");

    std::string other;
    ASSERT_TRUE(platform::LoadOrCreateSecret(dir / "other.key", 32, &other, &error)) << error;
    EXPECT_NE(other, first);
}

TEST(UserSecret, FilesOthersCouldReadOrOfAnotherSizeAreRefused) {
    test::TempDir dir;
    std::string secret;
    std::string error;
    test::WriteFile(dir / "open.key", std::string(32, 'k'));
    ::chmod((dir / "open.key").c_str(), 0644);
    EXPECT_FALSE(platform::LoadOrCreateSecret(dir / "open.key", 32, &secret, &error));
    EXPECT_NE(error.find("private"), std::string::npos);

    test::WriteFile(dir / "short.key", std::string(5, 'k'));
    ::chmod((dir / "short.key").c_str(), 0600);
    EXPECT_FALSE(platform::LoadOrCreateSecret(dir / "short.key", 32, &secret, &error));
    EXPECT_EQ(test::ReadFile(dir / "short.key"), std::string(5, 'k'));  // never replaced

    ASSERT_EQ(::symlink((dir / "short.key").c_str(), (dir / "link.key").c_str()), 0);
    // The link points at a 0600 file of exactly the requested size 5, so the refusal can only come
    // from the path being a symbolic link.
    EXPECT_FALSE(platform::LoadOrCreateSecret(dir / "link.key", 5, &secret, &error));
    EXPECT_FALSE(platform::LoadOrCreateSecret("relative.key", 32, &secret, &error));
    // None of the refused calls wrote anything into the output string.
    EXPECT_TRUE(secret.empty());
}

TEST(UserSecret, RandomBytesDiffer) {
    unsigned char a[32] = {};
    unsigned char b[32] = {};
    ASSERT_TRUE(platform::RandomBytes(a, sizeof a));
    ASSERT_TRUE(platform::RandomBytes(b, sizeof b));
    // Both buffers start zeroed, so a call that wrote nothing would leave them equal and fail this
    // check.
    EXPECT_NE(std::string(reinterpret_cast<char*>(a), 32), std::string(reinterpret_cast<char*>(b), 32));
}

}  // namespace

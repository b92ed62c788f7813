/*
 * Tests the platform helpers that answer Windows-style requests on a POSIX system. These cover
 * locating the running module, making relative paths absolute, special folders from HOME and XDG
 * settings, kernel release parsing, font family listing checked against fc-list, and calls into
 * plugin shared objects. Paths handed back to the engine use backslashes, so Engine converts the
 * expected POSIX paths before comparing. LogCapture redirects the foundation log sink while it
 * lives, so tests can count the lines a call writes. Each fixture isolates its state: environment
 * changes go through ScopedEnvironment, and plugins are copied into a temporary game folder and
 * freed in TearDown.
 */
#include "foundation/os_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <vector>

#include "foundation/babel.h"
#include "foundation/dynamic_variables.h"
#include "foundation/text_mode.h"
#include "platform/log.h"
#include "platform/system.h"
#include "support/test_util.h"

using namespace quenlow;
using quenlow::test::ScopedEnvironment;
using quenlow::test::TempDir;

namespace {

// Replaces each '/' with '\\'; for example "/srv/a" becomes "\\srv\\a", the separator form the
// tested functions return.
std::string Engine(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// Collects the foundation's log lines.
class LogCapture {
public:
    // The sink lambda captures this, so the sink must not outlive the object; the destructor
    // installs nullptr to detach it. The level argument is ignored; only message text is kept.
    LogCapture() {
        SetFoundationLogSink([this](int, const std::string& m) { lines.push_back(m); });
    }
    ~LogCapture() { SetFoundationLogSink(nullptr); }
    std::vector<std::string> lines;
};

}  // namespace

// The probe binary is built alongside the tests. What it prints must equal the path it was started
// from, in engine form.
TEST(GetModulePath, AbsoluteThroughLinksAndLongPaths) {
    const std::string probe = std::string(QUENLOW_BINARY_DIR) + "/tests/module_path_probe";
    ASSERT_TRUE(test::PathExists(probe));

    // Started by its absolute path.
    std::string out;
    ASSERT_EQ(test::RunCommand(test::ShellQuote(probe), &out), 0);
    EXPECT_EQ(out, Engine(probe));

    // Started through a symbolic link, by a relative name, from a folder whose
    // path is far longer than 260 bytes: the link's folder is the answer.
    TempDir dir;
    std::string game = dir.Path();
    // Each level adds "/" plus 50 letters plus a three-byte part, 54 bytes in all. Six levels add
    // 324 bytes beyond the temporary folder, which the ASSERT_GT check confirms passes 300.
    for (int i = 0; i < 6; ++i) {
        game += "/" + std::string(50, 'a' + i) + "\xE3\x82\xB2";  // a multibyte name part
        ASSERT_EQ(::mkdir(game.c_str(), 0755), 0);
    }
    ASSERT_GT(game.size(), 300u);
    ASSERT_EQ(::symlink(probe.c_str(), (game + "/quenlow").c_str()), 0);
    out.clear();
    // Running ./quenlow from inside the folder means the process is started through a link by a
    // relative name. The expected answer is the link's own path, not the probe it points to.
    ASSERT_EQ(test::RunCommand("cd " + test::ShellQuote(game) + " && ./quenlow", &out), 0);
    EXPECT_EQ(out, Engine(game + "/quenlow"));
}

// The cases show that "." components and doubled slashes are removed while ".." is kept as
// written. An absolute path ignores the directory argument, and the root directory joins without a
// doubled slash.
TEST(AbsolutePathFrom, Cases) {
    struct Case {
        const char* directory;
        const char* path;
        const char* expected;
    } cases[] = {
        {"/home/u/game", "./quenlow", "/home/u/game/quenlow"},
        {"/home/u/game", "bin/./quenlow", "/home/u/game/bin/quenlow"},
        {"/home/u/game", "../other/quenlow", "/home/u/game/../other/quenlow"},
        {"/home/u", "/usr//local/bin/quenlow", "/usr/local/bin/quenlow"},
        {"/", "quenlow", "/quenlow"},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::AbsolutePathFrom(c.directory, c.path), c.expected) << c.path;
}

class SpecialFolders : public ::testing::Test {
protected:
    // Each test gets a fresh HOME inside its own temporary folder with both XDG variables unset,
    // so the defaults depend on HOME alone.
    void SetUp() override {
        home_ = dir_.Path() + "/home";
        ::mkdir(home_.c_str(), 0755);
        env_.Set("HOME", home_);
        env_.Set("XDG_CONFIG_HOME", std::nullopt);
        env_.Set("XDG_DATA_HOME", std::nullopt);
    }
    TempDir dir_;
    std::string home_;
    ScopedEnvironment env_;
};

// Several identifiers share a folder: both documents identifiers map to Documents, the three
// desktop ones to Desktop, the three application-data ones to .local/share, and the profile to
// HOME itself. None of these lookups may write a log line.
TEST_F(SpecialFolders, DefaultsUnderHome) {
    struct Case {
        std::int32_t csidl;
        std::string expected;
    } cases[] = {
        {CSIDL_PERSONAL, home_ + "/Documents"},       {CSIDL_COMMON_DOCUMENTS, home_ + "/Documents"},
        {CSIDL_DESKTOP, home_ + "/Desktop"},          {CSIDL_DESKTOPDIRECTORY, home_ + "/Desktop"},
        {CSIDL_COMMON_DESKTOPDIRECTORY, home_ + "/Desktop"}, {CSIDL_APPDATA, home_ + "/.local/share"},
        {CSIDL_LOCAL_APPDATA, home_ + "/.local/share"}, {CSIDL_COMMON_APPDATA, home_ + "/.local/share"},
        {CSIDL_PROFILE, home_},
    };
    LogCapture log;
    for (const Case& c : cases) EXPECT_EQ(GetSpecialFolderPath(c.csidl), Engine(c.expected)) << c.csidl;
    EXPECT_TRUE(log.lines.empty());
}

// In user-dirs.dirs, quoted values are unquoted and may contain a space, and $HOME is expanded.
// The trailing slash of XDG_DATA_HOME is dropped, giving "\\var\\data".
TEST_F(SpecialFolders, XdgSettings) {
    const std::string config = dir_.Path() + "/config";
    ::mkdir(config.c_str(), 0755);
    test::WriteFile(config + "/user-dirs.dirs",
                    "# written by xdg-user-dirs-update\n"
                    "XDG_DESKTOP_DIR=\"/srv/desk top\"\n"
                    "XDG_DOCUMENTS_DIR=\"$HOME/\xE6\x96\x87\xE6\x9B\xB8\"\n");
    env_.Set("XDG_CONFIG_HOME", config);
    env_.Set("XDG_DATA_HOME", "/var/data/");
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_DESKTOP), "\\srv\\desk top");
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_PERSONAL), Engine(home_ + "/\xE6\x96\x87\xE6\x9B\xB8"));
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_APPDATA), "\\var\\data");
    // A relative XDG_DATA_HOME is not valid and is ignored.
    env_.Set("XDG_DATA_HOME", "data");
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_APPDATA), Engine(home_ + "/.local/share"));
}

// Identifiers with no counterpart, including negative and large ones, return an empty string and
// write exactly one log line. A new LogCapture for each identifier keeps the counts separate.
TEST_F(SpecialFolders, NoCounterpartIsALoggedFailure) {
    for (std::int32_t csidl : {CSIDL_WINDOWS, CSIDL_SYSTEM, 0x0D, 0x26, -1, 0x7FFF}) {
        LogCapture log;
        EXPECT_EQ(GetSpecialFolderPath(csidl), "") << csidl;
        EXPECT_EQ(log.lines.size(), 1u) << csidl;
    }
}

TEST_F(SpecialFolders, RootIsNeverAHome) {
    env_.Set("HOME", "/");
    // The password database answers instead; whatever it says, never "/".
    const std::string folder = GetSpecialFolderPath(CSIDL_PERSONAL);
    // These checks only show that HOME="/" was not used; the actual folder depends on the account
    // running the test.
    EXPECT_NE(folder, "\\Documents");
    EXPECT_NE(GetSpecialFolderPath(CSIDL_PROFILE), "\\");
}

// ParseSystemRelease needs a major and a minor number separated by a dot, and ignores anything
// after the minor digits. So "4.19-rc1" gives 4 and 19, while "6" and "x.1" fail. The outputs
// start at 99 but are compared only for the cases expected to succeed.
TEST(GetOsVersion, KernelRelease) {
    struct Case {
        const char* release;
        bool ok;
        std::uint32_t major, minor;
    } cases[] = {
        {"6.1.0-18-amd64", true, 6, 1}, {"5.10.0", true, 5, 10}, {"4.19-rc1", true, 4, 19},
        {"6", false, 0, 0},             {"x.1", false, 0, 0},    {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        std::uint32_t major = 99, minor = 99;
        EXPECT_EQ(platform::ParseSystemRelease(c.release, &major, &minor), c.ok) << c.release;
        if (c.ok) {
            EXPECT_EQ(major, c.major) << c.release;
            EXPECT_EQ(minor, c.minor) << c.release;
        }
    }

    // The live check reads uname -r in the same way. GetOsVersion returns false on success, the
    // same convention as the Open and ListFiles calls in these tests.
    std::string release;
    ASSERT_EQ(test::RunCommand("uname -r", &release), 0);
    unsigned major = 0, minor = 0;
    ASSERT_EQ(std::sscanf(release.c_str(), "%u.%u", &major, &minor), 2);
    std::uint32_t gotMajor = 0, gotMinor = 0;
    EXPECT_FALSE(GetOsVersion(gotMajor, gotMinor));
    EXPECT_EQ(gotMajor, major);
    EXPECT_EQ(gotMinor, minor);
}

class FontFamilies : public ::testing::Test {
protected:
    // fontconfig is pointed at a private configuration that lists only two font folders and a
    // cache inside the temporary folder. This way GetInstalledFontFamilies and fc-list see the
    // same small set of fonts. The test is skipped when fc-list is absent, and fails when either
    // font folder is missing.
    void SetUp() override {
        if (!test::HaveProgram("fc-list")) GTEST_SKIP() << "fc-list is not installed";
        for (const char* dir : {kIpaGothic, kDejaVu})
            ASSERT_TRUE(test::PathExists(dir)) << dir << " is missing (fonts-ipafont-gothic, fonts-dejavu-core)";
        const std::string conf = dir_.Path() + "/fonts.conf";
        test::WriteFile(conf, std::string("<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>") + kIpaGothic +
                                  "</dir>\n  <dir>" + kDejaVu + "</dir>\n  <cachedir>" + dir_.Path() +
                                  "/cache</cachedir>\n</fontconfig>\n");
        env_.Set("FONTCONFIG_FILE", conf);
        env_.Set("FONTCONFIG_PATH", std::nullopt);
    }

    // The family names fc-list gives for a pattern, every name of each face.
    static std::set<std::string> FcList(const std::string& pattern) {
        std::string out;
        EXPECT_EQ(test::RunCommand("fc-list " + test::ShellQuote(pattern) + " family", &out), 0);
        std::set<std::string> names;
        std::string name;
        for (std::size_t i = 0; i < out.size(); ++i) {
            const char c = out[i];
            if (c == '\\' && i + 1 < out.size()) {
                name += out[++i];
            } else if (c == ',' || c == '\n') {
                if (!name.empty()) names.insert(name);
                name.clear();
            } else {
                name += c;
            }
        }
        if (!name.empty()) names.insert(name);
        return names;
    }

    static std::set<std::string> Families(bool trueType, bool fixed, bool japanese) {
        std::set<std::string> names;
        GetInstalledFontFamilies(names, trueType, fixed, japanese);
        return names;
    }

    static constexpr const char* kIpaGothic = "/usr/share/fonts/opentype/ipafont-gothic";
    static constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu";
    TempDir dir_;
    ScopedEnvironment env_;
};

// Each flag on its own must match one fc-list query. Fixed pitch is the union of the mono, dual
// and charcell spacings, Japanese is lang=ja, and the first flag covers both the TrueType and CFF
// formats. With no flags set, every family name of every face is returned, including localised and
// style names.
TEST_F(FontFamilies, AgreeWithFcList) {
    const std::set<std::string> all = Families(false, false, false);
    EXPECT_EQ(all, FcList(":"));
    // Latin and localised names, and the second names of styles.
    for (const char* name : {"DejaVu Sans", "DejaVu Sans Light", "DejaVu Sans Mono", "IPAGothic",
                             "IPA\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF", "IPAPGothic"})
        EXPECT_TRUE(all.count(name)) << name;

    std::set<std::string> fixed = FcList(":spacing=mono");
    for (const char* spacing : {":spacing=dual", ":spacing=charcell"}) fixed.merge(FcList(spacing));
    EXPECT_EQ(Families(false, true, false), fixed);

    EXPECT_EQ(Families(false, false, true), FcList(":lang=ja"));

    std::set<std::string> outline = FcList(":fontformat=TrueType");
    outline.merge(FcList(":fontformat=CFF"));
    EXPECT_EQ(Families(true, false, false), outline);
}

// With all three flags set, only faces that meet every condition remain. The name already in the
// set is kept, because GetInstalledFontFamilies adds to the set without clearing it.
TEST_F(FontFamilies, FiltersCombineAndTheSetIsNotCleared) {
    std::set<std::string> names{"Kept"};
    GetInstalledFontFamilies(names, true, true, true);
    EXPECT_EQ(names, (std::set<std::string>{"Kept", "IPAGothic", "IPA\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF"}));
    EXPECT_EQ(Families(false, true, false),
              (std::set<std::string>{"DejaVu Sans Mono", "IPAGothic",
                                     "IPA\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF"}));
}

class Plugins : public ::testing::Test {
protected:
    // The test plugin is installed as Sample.so along with nodelete.so, and GameDataPath is set to
    // the engine form of the game folder, so plugin names resolve under its plugins folder.
    // TearDown unloads the plugins before deleting the variables instance, then restores the text
    // mode.
    void SetUp() override {
        plugins_ = game_.Path() + "/plugins";
        ASSERT_EQ(::mkdir(plugins_.c_str(), 0755), 0);
        Install("testplugin.so", "Sample.so");
        Install("nodelete.so", "nodelete.so");
        CDynamicVariables::GetInstance()->SetString("GameDataPath", Engine(game_.Path()));
        mode_ = GetTextEncodingMode();
    }
    void TearDown() override {
        FreePluginLibraries();
        CDynamicVariables::DeleteInstance();
        SetTextEncodingMode(mode_);
    }
    // The built object is copied by reading and writing its bytes, so the installed file is an
    // independent copy under the new name.
    void Install(const std::string& built, const std::string& as) {
        const std::string from = std::string(QUENLOW_BINARY_DIR) + "/tests/plugins/" + built;
        ASSERT_TRUE(test::PathExists(from)) << from;
        test::WriteFile(plugins_ + "/" + as, test::ReadFile(from));
    }
    TempDir game_;
    std::string plugins_;
    int mode_ = 0;
};

// A plugin name may leave out the .dll suffix or write it in any letter case. The Missing and
// Nothing calls, the nodelete object and an absent file all return an empty string, and none of
// them writes a log line.
TEST_F(Plugins, CallsAndResults) {
    struct Case {
        const char* dll;
        const char* function;
        const char* argument;
        const char* expected;
    } cases[] = {
        {"Sample", "Echo", "hi", "echo:hi"},
        {"Sample.dll", "Echo", "\x82\xA0", "echo:\x82\xA0"},  // bytes pass as they are
        {"sample.DLL", "Echo", "", "echo:"},                   // file names match without case
        {"Sample", "Missing", "x", ""},
        {"Sample", "Nothing", "x", ""},
        {"nodelete", "Echo", "x", ""},  // a result nobody can free is not used
        {"absent", "Echo", "x", ""},
    };
    LogCapture log;
    for (const Case& c : cases) EXPECT_EQ(CallPluginFunction(c.dll, c.function, c.argument), c.expected) << c.dll;
    EXPECT_TRUE(log.lines.empty());
}

// The Count and Deletes counters live inside the loaded object. So the third Count, made through a
// second spelling, reading 3 shows that both names share one loaded copy. After
// FreePluginLibraries releases both names, a new load starts again from 1.
TEST_F(Plugins, LoadedOnceAndFreedPerName) {
    EXPECT_EQ(CallPluginFunction("Sample", "Count", ""), "1");
    EXPECT_EQ(CallPluginFunction("Sample", "Echo", "a"), "echo:a");
    EXPECT_EQ(CallPluginFunction("Sample", "Count", ""), "2");
    // Every result was handed back to "Delete".
    EXPECT_EQ(CallPluginFunction("Sample", "Deletes", ""), "3");
    // Another spelling is another entry, on the same loaded object.
    EXPECT_EQ(CallPluginFunction("SAMPLE.dll", "Count", ""), "3");
    FreePluginLibraries();
    // Both entries let go: the object was unloaded and starts afresh.
    EXPECT_EQ(CallPluginFunction("Sample", "Count", ""), "1");
}

// A failed load is not remembered: once the file is installed, the next call with the same name
// succeeds.
TEST_F(Plugins, AFailedLoadIsTriedAgain) {
    EXPECT_EQ(CallPluginFunction("late", "Echo", "x"), "");
    Install("testplugin.so", "late.so");
    EXPECT_EQ(CallPluginFunction("late", "Echo", "x"), "echo:x");
}

// Names containing a separator of either kind, or a ".." sequence, are refused with exactly one
// log line. This includes x..y, which names an installed file, and ../escape, which would reach a
// link to a working plugin.
TEST_F(Plugins, NamesThatLeaveThePluginFolderAreRefused) {
    Install("testplugin.so", "x..y.so");
    ASSERT_EQ(::symlink((plugins_ + "/Sample.so").c_str(), (game_.Path() + "/escape.so").c_str()), 0);
    for (const char* name : {"../escape", "..\\escape", "sub/Sample", "sub\\Sample", "..", "x..y"}) {
        LogCapture log;
        EXPECT_EQ(CallPluginFunction(name, "Echo", "x"), "") << name;
        EXPECT_EQ(log.lines.size(), 1u) << name;
    }
}

TEST_F(Plugins, ShiftJisNamesAreReadByCharacter) {
    // "ソ" in Shift_JIS ends in the byte of '\'; as a character it is allowed.
    if (babel::SjisToUtf8("\x83\x5C") != "\xE3\x82\xBD") GTEST_SKIP() << "the Shift_JIS tables are not built in yet";
    // In Shift_JIS mode the name is read character by character, so the trail byte is not taken
    // for a separator, and the file is found under its UTF-8 name.
    SetTextEncodingMode(TEXT_MODE_SJIS);
    Install("testplugin.so", "\xE3\x82\xBD.so");
    LogCapture log;
    EXPECT_EQ(CallPluginFunction("\x83\x5C", "Echo", "x"), "echo:x");
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(Plugins, WithoutAGameFolderTheCurrentDirectoryIsUsed) {
    // With an empty GameDataPath, plugins resolve against the current directory, which
    // ScopedCurrentDir sets to the game folder for the length of this test.
    CDynamicVariables::GetInstance()->SetString("GameDataPath", "");
    test::ScopedCurrentDir cd(game_.Path());
    EXPECT_EQ(CallPluginFunction("Sample", "Echo", "x"), "echo:x");
}

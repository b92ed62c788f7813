/*
 * Checks startup as seen from outside: command-line parsing and rebuilding, reading system.ini
 * into the shared settings and text mode, and whole runs of the built program. The in-process
 * tests reset the dynamic-variable singleton, the text mode and the pack lookup caches around each
 * read, because ReadStartupConfig writes into that shared state. The program tests symlink the
 * binary into a temporary game folder under a chosen name. They run it through a shell with a
 * controlled environment and judge it by its exit code and standard error: the failure report,
 * display errors, held notices, and which shared libraries the dynamic loader loaded.
 */
#include "app/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "foundation/dynamic_variables.h"
#include "foundation/pack_file.h"
#include "foundation/text_mode.h"
#include "platform/gpu_device.h"
#include "support/test_util.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

using ArgumentMap = std::map<std::string, std::string>;

// Converts UTF-8 text to Shift_JIS bytes by running iconv on a temporary file and returning its
// standard output. A failing iconv is recorded as a test failure and yields whatever output was
// captured, so callers skip when iconv is absent.
std::string Sjis(const std::string& utf8) {
    TempDir dir;
    WriteFile(dir / "in", utf8);
    std::string out;
    EXPECT_EQ(RunCommand("iconv -f UTF-8 -t SHIFT_JIS " + ShellQuote(dir / "in"), &out), 0);
    return out;
}

// stat follows symbolic links, so a link to a folder also counts; a missing path or any stat error
// gives false.
bool IsDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// Each case pairs a line with the full map it must produce. Both "/" and "-" start an option, and
// an option takes the next plain token as its value ("/x bar" gives x=bar). Plain tokens left over
// are keyed "0", "1" and so on. Only blanks separate tokens, so a tab stays inside one. A bare "/"
// gives the empty key, "=" does not split a key, and a repeated option keeps its last value ("/s
// /s 2" gives s=2).
TEST(StartupCommandLine, ParsesOptionsTokensAndQuotes) {
    const struct {
        const char* line;
        ArgumentMap expected;
    } cases[] = {
        {"", {}},
        {"   ", {{"0", ""}}},
        {"foo /x bar -fsr 'a b'", {{"0", "foo"}, {"x", "bar"}, {"fsr", "a b"}}},
        {"/a /b", {{"a", ""}, {"b", ""}}},
        {"/p 1234", {{"p", "1234"}}},
        {"x /", {{"0", "x"}, {"", ""}}},
        {"/key=value", {{"key=value", ""}}},
        {"\"a b\" c", {{"0", "a b"}, {"1", "c"}}},
        {"/s /s 2", {{"s", "2"}}},
        {"a\tb", {{"0", "a\tb"}}},
    };
    // A fresh map for each case means one case's keys cannot leak into the next.
    for (const auto& c : cases) {
        ArgumentMap arguments;
        ParseCommandLine(c.line, arguments);
        EXPECT_EQ(arguments, c.expected) << "command line: [" << c.line << "]";
    }
}

// argv[0] is left out. An argument with a blank is wrapped in double quotes unless it holds a
// double quote itself, in which case single quotes are used. Parsing the joined line must give
// back the same arguments.
TEST(StartupCommandLine, JoinQuotesArgumentsWithBlanks) {
    const char* argv[] = {"quenlow", "a", "b c", "d\"e f", "-fsr"};
    const std::string line = JoinArguments(5, argv);
    EXPECT_EQ(line, "a \"b c\" 'd\"e f' -fsr");
    ArgumentMap arguments;
    ParseCommandLine(line, arguments);
    EXPECT_EQ(arguments, (ArgumentMap{{"0", "a"}, {"1", "b c"}, {"2", "d\"e f"}, {"fsr", ""}}));
}

// Gives each test a blank settings singleton and UTF-8 mode, and points the root pack at a file
// that is never written, so only the folder's system.ini can supply values.
class StartupConfig : public ::testing::Test {
protected:
    // The lookup caches are cleared as well, so paths remembered by an earlier test are not reused
    // against this test's folder.
    void SetUp() override {
        CDynamicVariables::DeleteInstance();
        SetTextEncodingMode(TEXT_MODE_UTF8);
        SetRootPackPath(dir / "none.pfs");
        ClearPackLookupCaches();
    }
    // The singleton and text mode are global, so they are reset on the way out too and later
    // suites are not affected.
    void TearDown() override {
        CDynamicVariables::DeleteInstance();
        SetTextEncodingMode(TEXT_MODE_UTF8);
        ClearPackLookupCaches();
    }
    // Reads bytes as system.ini; the mode it sets is returned.
    int Read(const std::optional<std::string>& bytes) {
        ::unlink((dir / "system.ini").c_str());
        // The old file was unlinked first, so nullopt really means that no system.ini exists.
        if (bytes) WriteFile(dir / "system.ini", *bytes);
        CDynamicVariables::DeleteInstance();
        // The mode is forced to UTF-8 before the read, so a Shift_JIS result can only come from
        // ReadStartupConfig itself.
        SetTextEncodingMode(TEXT_MODE_UTF8);
        ClearPackLookupCaches();
        // The read runs with the temporary folder as current directory, where system.ini was
        // written; the previous directory returns when the scope ends.
        ScopedCurrentDir current(dir.Path());
        ReadStartupConfig();
        return GetTextEncodingMode();
    }
    // Valid only after Read, which recreates the singleton through ReadStartupConfig.
    const CDynamicVariables& Settings() { return *CDynamicVariables::GetInstance(); }
    TempDir dir;
};

// The cases show these rules. CHARSET matches "utf-8" in any case but not "UTF8", which falls back
// to Shift_JIS. An empty WIDTH keeps the default of 800, while HEIGHT=abc becomes 0. "1280px"
// yields 1280. SIDECUT=2 is true and an empty SIDECUT is false. Keys outside [WINDOWS] are ignored
// entirely.
TEST_F(StartupConfig, KeysAndDefaults) {
    struct Case {
        const char* ini;
        int mode;
        int width, height;
        bool sideCut;
        const char* sidePicture;
        const char* boot;
    } cases[] = {
        {"[WINDOWS]\nCHARSET=utf-8\n", TEXT_MODE_UTF8, 800, 600, false, "", "main.iet"},
        {"[WINDOWS]\nCHARSET=UTF8\n", TEXT_MODE_SJIS, 800, 600, false, "", "main.iet"},
        {"[WINDOWS]\nCHARSET=UTF-8\nWIDTH=\nHEIGHT=abc\n", TEXT_MODE_UTF8, 800, 0, false, "", "main.iet"},
        {"[WINDOWS]\nCHARSET=UTF-8\nWIDTH=1280px\nHEIGHT=720\nSIDECUT=2\nSIDE_PICTURE=\nBOOT=a.iet\n",
         TEXT_MODE_UTF8, 1280, 720, true, "", "a.iet"},
        {"[WINDOWS]\nCHARSET=UTF-8\nSIDECUT=\nSIDE_PICTURE=side.png\n", TEXT_MODE_UTF8, 800, 600, false,
         "side.png", "main.iet"},
        // A byte-order mark before the section does not hide it.
        {"\xEF\xBB\xBF[WINDOWS]\r\nCHARSET=UTF-8\r\nWIDTH=1024\r\n", TEXT_MODE_UTF8, 1024, 600, false, "",
         "main.iet"},
        {"[OTHER]\nCHARSET=UTF-8\nWIDTH=1\n", TEXT_MODE_SJIS, 800, 600, false, "", "main.iet"},
    };
    // Every case also checks two keys it never sets: SavePathCSIDL must stay -1 and ScreenSaver
    // false.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        EXPECT_EQ(Read(std::string(c.ini)), c.mode);
        EXPECT_EQ(Settings().GetInt("ini.Width"), c.width);
        EXPECT_EQ(Settings().GetInt("ini.Height"), c.height);
        EXPECT_EQ(Settings().GetBool("ini.SideCut"), c.sideCut);
        EXPECT_EQ(Settings().GetString("ini.SidePicture"), c.sidePicture);
        EXPECT_EQ(Settings().GetString("ini.Boot"), c.boot);
        EXPECT_EQ(Settings().GetInt("ini.SavePathCSIDL"), -1);
        EXPECT_FALSE(Settings().GetBool("ini.ScreenSaver"));
    }
}

// With no file, even the charset is unknown, so the mode is Shift_JIS and every other key takes
// its default.
TEST_F(StartupConfig, MissingFileGivesDefaultsAndShiftJis) {
    EXPECT_EQ(Read(std::nullopt), TEXT_MODE_SJIS);
    EXPECT_EQ(Settings().GetInt("ini.Width"), 800);
    EXPECT_EQ(Settings().GetInt("ini.Height"), 600);
    EXPECT_EQ(Settings().GetString("ini.Boot"), "main.iet");
    EXPECT_EQ(Settings().GetInt("ini.DebugMode"), 0);
    EXPECT_FALSE(Settings().GetBool("ini.ForceSoftwareRender"));
}

// The second Read shows that an explicit 0 margin is kept rather than replaced by the default of
// 256.
TEST_F(StartupConfig, DownloadBoundsHaveGenerousDefaultsAndTheirOwnKeys) {
    EXPECT_EQ(Read(std::nullopt), TEXT_MODE_SJIS);
    EXPECT_EQ(Settings().GetInt("ini.DownloadSizeLimit"), 1024);
    EXPECT_EQ(Settings().GetInt("ini.DownloadFreeSpaceMargin"), 256);
    Read(std::string("[WINDOWS]\nCHARSET=UTF-8\nDOWNLOAD_SIZE_LIMIT=4096\nDOWNLOAD_FREE_SPACE_MARGIN=0\n"));
    EXPECT_EQ(Settings().GetInt("ini.DownloadSizeLimit"), 4096);
    EXPECT_EQ(Settings().GetInt("ini.DownloadFreeSpaceMargin"), 0);
}

// Without CHARSET the values are stored as the file's raw Shift_JIS bytes, so each expectation is
// converted the same way before comparing.
TEST_F(StartupConfig, ShiftJisFileKeepsItsBytes) {
    if (!HaveProgram("iconv")) GTEST_SKIP() << "iconv is missing";
    const std::string ini = Sjis("[WINDOWS]\nBOOT=開始.iet\nSCREEN_SAVER_TITLE=スクリーンセーバー\nDEBUG_MODE=1\n");
    EXPECT_EQ(Read(ini), TEXT_MODE_SJIS);
    EXPECT_EQ(Settings().GetString("ini.Boot"), Sjis("開始.iet"));
    EXPECT_EQ(Settings().GetString("ini.ScreenSaverTitle"), Sjis("スクリーンセーバー"));
    EXPECT_EQ(Settings().GetInt("ini.DebugMode"), 1);
}

// --- the program, started through a link in a game folder ---

class StartupProgram : public ::testing::Test {
protected:
    // QUENLOW_BINARY_DIR comes from the build. Without an executable the whole suite is skipped
    // instead of failing. home and xdg give the program its own HOME and XDG_DATA_HOME inside the
    // temporary root.
    void SetUp() override {
        program = std::string(QUENLOW_BINARY_DIR) + "/quenlow";
        if (::access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "the quenlow program is not built";
        game = root / "game";
        ::mkdir(game.c_str(), 0755);
        ::mkdir((root / "home").c_str(), 0755);
        ::mkdir((root / "xdg").c_str(), 0755);
    }
    // Links the program as game/NAME and runs it with the arguments (and
    // env's options and variables before the others); the exit code, with
    // standard error in *output.
    int Run(const std::string& folder, const std::string& name, const std::string& arguments,
            std::string* output, const std::string& environment = "") {
        // The program sees the link, not the binary, as itself: the pack expected in the failure
        // report is named after the link (foo.pfs).
        const std::string link = folder + "/" + name;
        ::unlink(link.c_str());
        // Any earlier link is unlinked first, so symlink fails only on a real error.
        EXPECT_EQ(::symlink(program.c_str(), link.c_str()), 0);
        // Running from / means the game folder cannot come from the current directory; the report
        // test expects the home directory to be the link's folder. "2>&1 >/dev/null" points
        // standard error at the captured pipe before standard output is discarded, so only
        // standard error is returned. timeout stops a run that hangs after 60 seconds.
        const std::string command = "cd / && env " + environment +
                                    " SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy HOME=" +
                                    ShellQuote(root / "home") + " XDG_DATA_HOME=" + ShellQuote(root / "xdg") +
                                    " timeout 60 " + ShellQuote(link) + " " + arguments + " 2>&1 >/dev/null";
        return RunCommand(command, output);
    }
    TempDir root;
    std::string program;
    std::string game;
};

// A boot script holding only a comment ends at once; -fsr is passed as an option, and the run must
// exit 0.
TEST_F(StartupProgram, AGameThatEndsExitsWithZero) {
    WriteFile(game + "/system.ini", "[WINDOWS]\nCHARSET=UTF-8\nWIDTH=320\nHEIGHT=240\n");
    WriteFile(game + "/main.iet", "; nothing to do\n");
    std::string output;
    EXPECT_EQ(Run(game, "foo", "-fsr", &output), 0) << output;
}

// No boot script exists, so every case fails to start and must print the full report. In the first
// case foo.pfs.000 and foo.pfs.002 are listed as volumes "0 2 ", each number followed by a space,
// while the missing .001 is skipped. With no foo.pfs at all the pack line names game/foo. A
// SAVEPATH_CSIDL of 26 puts the save folder under XDG_DATA_HOME, and 4660 keeps it in the game
// folder.
TEST_F(StartupProgram, FailureReportNamesPackVolumesAndFolders) {
    struct Case {
        std::vector<std::string> files;
        const char* ini;
        std::string pack;  // expected pack line
        std::string volumes;
        std::string saveFolder;
    } cases[] = {
        {{"foo.pfs", "foo.pfs.000", "foo.pfs.002", "root.pfs"},
         "[WINDOWS]\nCHARSET=UTF-8\nBOOT=missing.iet\n",
         game + "/foo.pfs <OK>",
         "0 2 ",
         game},
        {{"root.pfs"},
         "[WINDOWS]\nCHARSET=UTF-8\nBOOT=missing.iet\nSAVEPATH=save\n",
         game + "/root.pfs <OK>",
         "",
         game + "/save"},
        {{},
         "[WINDOWS]\nCHARSET=UTF-8\nBOOT=missing.iet\nSAVEPATH=quenlow/foo\nSAVEPATH_CSIDL=26\n",
         game + "/foo <OK>",
         "",
         root / "xdg/quenlow/foo"},
        // A CSIDL that has no folder here keeps the saves in the game folder.
        {{},
         "[WINDOWS]\nCHARSET=UTF-8\nBOOT=missing.iet\nSAVEPATH=save\nSAVEPATH_CSIDL=4660\n",
         game + "/foo <OK>",
         "",
         game + "/save"},
    };
    // The save folder must exist afterwards even though the start failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        // The folder is emptied for each case, so pack files from one case cannot show up in the
        // next; Run recreates the link.
        RunCommand("rm -rf " + ShellQuote(game) + " && mkdir " + ShellQuote(game));
        // The contents are not valid packs; the report still marks the path <OK>, so only
        // existence is checked here.
        for (const std::string& file : c.files) WriteFile(game + "/" + file, "not a pack");
        WriteFile(game + "/system.ini", c.ini);
        std::string output;
        EXPECT_EQ(Run(game, "foo", "-fsr", &output), kExitStartupFailed);
        EXPECT_NE(output.find(kStartupErrorCaption), std::string::npos) << output;
        EXPECT_NE(output.find("パックファイルパス: " + c.pack + "\n"), std::string::npos) << output;
        EXPECT_NE(output.find("パッチファイル状況: " + c.volumes + "\n"), std::string::npos) << output;
        EXPECT_NE(output.find("ホームディレクトリ: " + game + "\n"), std::string::npos) << output;
        EXPECT_NE(output.find("セーブディレクトリ: " + c.saveFolder + "\n"), std::string::npos) << output;
        EXPECT_NE(output.find("起動スクリプトパス: missing.iet\n"), std::string::npos) << output;
        EXPECT_TRUE(IsDirectory(c.saveFolder)) << c.saveFolder;
    }
}

// SAVEPATH=save/slot needs a folder named save where a file already stands. The run must still
// exit 0 and the file's bytes must be unchanged.
TEST_F(StartupProgram, SaveFolderBesideAFileOfThatNameLeavesTheFileWhole) {
    // "save" is a user's file: no folder can be made, the file keeps its bytes.
    WriteFile(game + "/save", "precious");
    WriteFile(game + "/system.ini", "[WINDOWS]\nCHARSET=UTF-8\nSAVEPATH=save/slot\n");
    WriteFile(game + "/main.iet", "");
    std::string output;
    EXPECT_EQ(Run(game, "foo", "-fsr", &output), 0) << output;
    EXPECT_EQ(ReadFile(game + "/save"), "precious");
}

// The same game runs three ways, distinguished only by the switch. /p 1234 must exit without
// showing the title. /c must show the title in a box, which reaches standard error here. /s with
// -fsr must run the game without the box.
TEST_F(StartupProgram, ScreenSaverSwitches) {
    WriteFile(game + "/system.ini",
              "[WINDOWS]\nCHARSET=UTF-8\nWIDTH=320\nHEIGHT=240\nSCREEN_SAVER=1\nSCREEN_SAVER_TITLE=My Saver\n");
    WriteFile(game + "/main.iet", "");
    std::string output;
    // Preview: ends at once, no window, no box.
    EXPECT_EQ(Run(game, "foo", "/p 1234", &output), 0);
    EXPECT_EQ(output.find("My Saver"), std::string::npos) << output;
    // Settings (/c, or nothing): the title in a box.
    output.clear();
    EXPECT_EQ(Run(game, "foo", "/c", &output), 0);
    EXPECT_NE(output.find("My Saver"), std::string::npos) << output;
    // Run: the game runs (and ends).
    output.clear();
    EXPECT_EQ(Run(game, "foo", "/s -fsr", &output), 0) << output;
    EXPECT_EQ(output.find("My Saver"), std::string::npos) << output;
}

// Both the folder name (Japanese plus an accented letter, in UTF-8 on disk) and the Shift_JIS
// names inside system.ini must map to real files. The run can find 開始.iet and create セーブ only if
// those names are converted.
TEST_F(StartupProgram, ShiftJisGameInAFolderWithJapaneseAndAccents) {
    if (!HaveProgram("iconv")) GTEST_SKIP() << "iconv is missing";
    const std::string folder = root / "ゲーム é";
    ::mkdir(folder.c_str(), 0755);
    // No CHARSET: the game's texts and names are Shift_JIS.
    WriteFile(folder + "/system.ini", Sjis("[WINDOWS]\nWIDTH=320\nHEIGHT=240\nSAVEPATH=セーブ\nBOOT=開始.iet\n"));
    WriteFile(folder + "/開始.iet", Sjis("; 始まり\n"));
    std::string output;
    EXPECT_EQ(Run(folder, "foo", "-fsr", &output), 0) << output;
    EXPECT_TRUE(IsDirectory(folder + "/セーブ"));
}

// Each game is run twice: once with no video driver named, and once asking for x11. DISPLAY,
// WAYLAND_DISPLAY and any inherited SDL_VIDEODRIVER are removed, so no window system is reachable
// in either run.
TEST_F(StartupProgram, NoDisplayExitsWithTheReasonWithinSeconds) {
    // Games good and bad: without a display none runs unseen, whatever it
    // holds; only a driver without a display that the user asks for
    // (SDL_VIDEODRIVER) is taken.
    struct Game {
        const char* what;
        const char* ini;   // null: no system.ini
        const char* boot;  // null: no boot script
    } games[] = {
        {"a good game", "[WINDOWS]\nCHARSET=UTF-8\n", ""},
        {"no system.ini", nullptr, ""},
        {"no boot script", "[WINDOWS]\nCHARSET=UTF-8\n", nullptr},
        {"syntax errors", "[WINDOWS]\nCHARSET=UTF-8\n", "[if estimate=\"$x ==\"]\n[nosuchtag\n"},
        {"a missing image", "[WINDOWS]\nCHARSET=UTF-8\n", "[lyc id=0 file=missing.png]\n[wait time=100]\n"},
    };
    // The folder is rebuilt and the link made directly, since Run would add
    // SDL_VIDEODRIVER=offscreen, which this test must avoid.
    for (const Game& g : games) {
        RunCommand("rm -rf " + ShellQuote(game) + " && mkdir " + ShellQuote(game));
        if (g.ini != nullptr) WriteFile(game + "/system.ini", g.ini);
        if (g.boot != nullptr) WriteFile(game + "/main.iet", g.boot);
        const std::string link = game + "/foo";
        ASSERT_EQ(::symlink(program.c_str(), link.c_str()), 0);
        for (const char* driver : {"", "SDL_VIDEODRIVER=x11"}) {
            SCOPED_TRACE(std::string(g.what) + " " + driver);
            std::string output;
            EXPECT_EQ(RunCommand(std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER ") + driver +
                                     " timeout 10 " + ShellQuote(link) + " 2>&1 >/dev/null",
                                 &output),
                      kExitStartupFailed)
                << output;
            // One line, which says what is missing.
            EXPECT_EQ(output.rfind("quenlow: cannot open ", 0), 0u) << output;
            EXPECT_NE(output.find("DISPLAY"), std::string::npos) << output;
            // Exactly one newline means exactly one line, so no library or script messages may
            // follow the reason.
            EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        }
    }
}

// sox writes a 0.2-second 440 Hz stereo tone, so the script actually plays a sound while it waits
// 300 units.
TEST_F(StartupProgram, NoSoundCardWritesNoSoundLibraryLines) {
    if (!HaveProgram("sox")) GTEST_SKIP() << "sox is missing";
    WriteFile(game + "/system.ini", "[WINDOWS]\nCHARSET=UTF-8\nWIDTH=320\nHEIGHT=240\n");
    ASSERT_EQ(RunCommand("sox -n -r 44100 -c 2 -b 16 " + ShellQuote(game + "/tone.wav") + " synth 0.2 sine 440"), 0);
    WriteFile(game + "/main.iet", "[seplay id=a file=tone.wav]\n[wait time=300]\n");
    const std::string link = game + "/foo";
    ASSERT_EQ(::symlink(program.c_str(), link.c_str()), 0);
    // ALSA asked for by name: on a machine without a sound card its library
    // would write its own lines.
    std::string output;
    // The audio driver is forced to alsa instead of dummy. Whether or not a sound card exists, the
    // run must exit 0 and standard error must carry no line from the ALSA library.
    EXPECT_EQ(RunCommand("cd / && env SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=alsa HOME=" + ShellQuote(root / "home") +
                             " XDG_DATA_HOME=" + ShellQuote(root / "xdg") + " timeout 60 " + ShellQuote(link) +
                             " -fsr 2>&1 >/dev/null",
                         &output),
              0);
    EXPECT_EQ(output.find("ALSA lib"), std::string::npos) << output;
}

// Where the machine shows no GPU device, the program's own choice is the
// software renderer, reached without loading any OpenGL library (libGL,
// libEGL, GLVND's dispatch, Mesa's drivers); OpenGL forced still loads them.
// What the dynamic loader reports covers libraries loaded and let go again.
TEST_F(StartupProgram, NoGpuDeviceLoadsNoOpenGl) {
    // Skipped where a GPU device node exists, because there the program's own choice may
    // legitimately load OpenGL.
    if (platform::HasGpuDeviceNode()) GTEST_SKIP() << "this machine shows a GPU device";
    WriteFile(game + "/system.ini", "[WINDOWS]\nCHARSET=UTF-8\nWIDTH=320\nHEIGHT=240\n");
    WriteFile(game + "/main.iet", "[wait time=50]\n");
    const struct {
        const char* what;
        const char* environment;
        const char* arguments;
        bool openGl;
    } cases[] = {
        {"the program's own choice", "", "", false},
        {"-fsr", "", "-fsr", false},
        {"OpenGL forced", "QUENLOW_FORCE_GL=1", "", true},
    };
    // n numbers the trace files so each case reads only its own loader output.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // glibc appends ".PID" to LD_DEBUG_OUTPUT, so the files are found by the prefix "loadsN."
        // (checked below with n - 1, the index just used); a child process would add its own file.
        const std::string trace = root / ("loads" + std::to_string(n++));
        std::string output;
        // QUENLOW_FORCE_GL is removed first, so only the third case sets it. LD_DEBUG=files makes
        // the loader log every object it opens.
        ASSERT_EQ(Run(game, "foo", c.arguments, &output,
                      "-u QUENLOW_FORCE_GL " + std::string(c.environment) +
                          " LD_DEBUG=files LD_DEBUG_OUTPUT=" + ShellQuote(trace)),
                  0)
            << output;
        std::string loaded;
        for (const auto& entry : std::filesystem::directory_iterator(root.Path()))
            if (entry.path().filename().string().rfind("loads" + std::to_string(n - 1) + ".", 0) == 0)
                loaded += ReadFile(entry.path().string());
        // libSDL2 always appears when the trace works, so its absence means the trace was empty,
        // not that nothing was loaded.
        ASSERT_NE(loaded.find("libSDL2"), std::string::npos) << "the loader reported nothing";
        std::vector<std::string> openGl;
        // Each "file=" record is scanned. The name runs up to the next blank, tab or newline:
        // "file=libGL.so.1 [0]" gives "libGL.so.1". The substrings cover the GL, GLX, EGL and
        // dispatch libraries and Mesa's driver objects.
        for (std::size_t at = loaded.find("file="); at != std::string::npos; at = loaded.find("file=", at + 1)) {
            const std::string name = loaded.substr(at + 5, loaded.find_first_of(" \t\n", at) - at - 5);
            for (const char* library : {"libGL.", "libGLX", "libEGL", "libOpenGL", "libGLdispatch", "libglapi",
                                        "_dri.so", "libgallium"})
                if (name.find(library) != std::string::npos) openGl.push_back(name);
        }
        // A gtest message is only built when the check fails, so front() is only reached when the
        // list is not empty.
        if (c.openGl)
            EXPECT_FALSE(openGl.empty());
        else
            EXPECT_TRUE(openGl.empty()) << openGl.front();
    }
}

// A start without DEBUG_MODE writes nothing to standard error: what the
// platform notes before the game's log exists (a window without OpenGL, no
// desktop bus) waits for the log and is written at its level.
TEST_F(StartupProgram, NoticesGoToTheLogAtItsLevelOnly) {
    // Run appends the display and audio settings itself, so the environment here only adds the bus
    // overrides.
    WriteFile(game + "/main.iet", "[wait time=50]\n");
    // Both bus addresses point at a socket path in the temporary root where no socket is made, so
    // reaching D-Bus fails and produces the notice.
    const std::string noBus = ShellQuote("unix:path=" + (root / "no-bus"));
    const std::string environment =
        "-u QUENLOW_FORCE_GL DBUS_SESSION_BUS_ADDRESS=" + noBus + " DBUS_SYSTEM_BUS_ADDRESS=" + noBus;
    // Made for the software renderer's window on a machine without a GPU
    // device, and for -fsr's everywhere.
    const bool noGpu = !platform::HasGpuDeviceNode();
    const struct {
        const char* debug;
        const char* arguments;
        bool notices;
    } cases[] = {
        {"", "", false},
        {"", "-fsr", false},
        {"DEBUG_MODE=1\nDEBUG_LEVEL=1\n", "", false},
        {"DEBUG_MODE=1\nDEBUG_LEVEL=3\n", "", true},
        {"DEBUG_MODE=1\nDEBUG_LEVEL=3\n", "-fsr", true},
    };
    // Notices must appear only at DEBUG_LEVEL=3. Without DEBUG_MODE, or at level 1, standard error
    // must be completely empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.debug) + c.arguments);
        WriteFile(game + "/system.ini", std::string("[WINDOWS]\nCHARSET=UTF-8\nWIDTH=320\nHEIGHT=240\n") + c.debug);
        std::string output;
        EXPECT_EQ(Run(game, "foo", c.arguments, &output, environment), 0) << output;
        if (!c.notices) {
            EXPECT_EQ(output, "");
            continue;
        }
        EXPECT_NE(output.find("no D-Bus session or system bus"), std::string::npos) << output;
        // The OpenGL notice is expected only on a machine without a GPU device and only when -fsr
        // is not passed, per the comment above the cases.
        if (noGpu && std::string(c.arguments).empty()) {
            EXPECT_NE(output.find("the window was not made for OpenGL"), std::string::npos) << output;
        }
    }
}

// A start that fails before the game's log exists (the software renderer's
// 1280x720 window on SDL's offscreen desktop of 1024x768) writes what waited
// for the log after its errors, at the game's level: nothing more without
// DEBUG_MODE or below the notices' level.
TEST_F(StartupProgram, FailedStartWritesTheHeldLinesAtTheGamesLevel) {
    WriteFile(game + "/main.iet", "[wait time=50]\n");
    const std::string noBus = ShellQuote("unix:path=" + (root / "no-bus"));
    const std::string environment =
        "-u QUENLOW_FORCE_GL DBUS_SESSION_BUS_ADDRESS=" + noBus + " DBUS_SYSTEM_BUS_ADDRESS=" + noBus;
    const char* const notice = "no D-Bus session or system bus";
    const struct {
        const char* debug;
        bool notices;
    } cases[] = {
        {"", false},
        {"DEBUG_MODE=1\nDEBUG_LEVEL=1\n", false},
        {"DEBUG_MODE=1\nDEBUG_LEVEL=3\n", true},
    };
    // Filled from the first case's output, which has no DEBUG_MODE. It must begin with the
    // desktop-too-small line, hold the caption and lack the notice; the later cases are compared
    // against it.
    std::string errors;  // of the start without DEBUG_MODE
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug);
        WriteFile(game + "/system.ini", std::string("[WINDOWS]\nCHARSET=UTF-8\nWIDTH=1280\nHEIGHT=720\n") + c.debug);
        std::string output;
        EXPECT_EQ(Run(game, "foo", "-fsr", &output, environment), kExitStartupFailed) << output;
        if (errors.empty()) {
            errors = output;
            EXPECT_EQ(errors.rfind(std::string(CMainWindow::kDesktopTooSmall) + "\n", 0), 0u) << errors;
            EXPECT_NE(errors.find(std::string(kStartupErrorCaption) + ": "), std::string::npos) << errors;
            EXPECT_EQ(errors.find(notice), std::string::npos) << errors;
        }
        // Below the notices' level the output must match the first run's output byte for byte.
        if (!c.notices) {
            EXPECT_EQ(output, errors);
            continue;
        }
        // compare returning 0 means the output starts with those errors; the held notice must
        // appear only after them.
        ASSERT_EQ(output.compare(0, errors.size(), errors), 0) << output;
        EXPECT_NE(output.find(notice, errors.size()), std::string::npos) << output;
    }
}

// A display that cannot be opened is reported in one line that names it.
TEST_F(StartupProgram, DisplayThatCannotBeOpenedIsNamedOnce) {
    // The test relies on :55 having no server; a socket at that path means one may answer, so the
    // run would not fail.
    if (PathExists("/tmp/.X11-unix/X55")) GTEST_SKIP() << "an X server answers on :55";
    WriteFile(game + "/system.ini", "[WINDOWS]\nCHARSET=UTF-8\n");
    WriteFile(game + "/main.iet", "");
    const std::string link = game + "/foo";
    ASSERT_EQ(::symlink(program.c_str(), link.c_str()), 0);
    // Wayland clients look for WAYLAND_DISPLAY under XDG_RUNTIME_DIR. Pointing it at the temporary
    // root, where no such socket exists, makes the Wayland display fail to open.
    const std::string runtime = " XDG_RUNTIME_DIR=" + ShellQuote(root.Path());
    const struct {
        const char* what;
        std::string environment;
        std::vector<std::string> named;
    } cases[] = {
        {"X11", "-u WAYLAND_DISPLAY DISPLAY=:55", {"display :55"}},
        {"X11 asked for", "-u WAYLAND_DISPLAY DISPLAY=:55 SDL_VIDEODRIVER=x11", {"display :55"}},
        {"Wayland", "-u DISPLAY WAYLAND_DISPLAY=quenlow-none-55" + runtime, {"Wayland display quenlow-none-55"}},
        {"both", "DISPLAY=:55 WAYLAND_DISPLAY=quenlow-none-55" + runtime,
         {"display :55", "Wayland display quenlow-none-55"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string output;
        // SDL_VIDEODRIVER is removed so the program chooses a driver itself, except in the case
        // that asks for x11. HOME is set, XDG_DATA_HOME is not.
        EXPECT_EQ(RunCommand("cd / && env -u SDL_VIDEODRIVER " + c.environment + " HOME=" + ShellQuote(root / "home") +
                                 " timeout 10 " + ShellQuote(link) + " 2>&1 >/dev/null",
                             &output),
                  kExitStartupFailed);
        EXPECT_EQ(output.rfind("quenlow: cannot open ", 0), 0u) << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        // With both displays set, the single line must still name each of them; the check on "not
        // available" below keeps driver-list wording out of it.
        for (const std::string& name : c.named) EXPECT_NE(output.find(name), std::string::npos) << output;
        EXPECT_EQ(output.find("not available"), std::string::npos) << output;
    }
}

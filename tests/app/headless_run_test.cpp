// The run harness on small games: exit codes for a clean end, an error line
// (also beside an accepted one) and a runaway script, the line that ends a
// good run, captures that repeat from run to run, and a fresh copy of the game
// played in place of the game.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "net/net_test_support.h"
#include "support/test_util.h"

using namespace quenlow::test;

namespace {

class HeadlessRun : public ::testing::Test {
protected:
    void SetUp() override {
        harness = std::string(QUENLOW_BINARY_DIR) + "/quenlow_headless";
        if (::access(harness.c_str(), X_OK) != 0) GTEST_SKIP() << "quenlow_headless is not built";
    }
    // A game of one script in a folder of its own.
    std::string Game(const std::string& name, const std::string& script) {
        const std::string folder = root / name;
        ::mkdir(folder.c_str(), 0755);
        WriteFile(folder + "/system.ini", "[WINDOWS]\nCHARSET=UTF-8\nWIDTH=320\nHEIGHT=240\n");
        WriteFile(folder + "/main.iet", script);
        return folder;
    }
    int Run(const std::string& arguments, std::string* output = nullptr) {
        std::string text;
        const int code = RunCommand("timeout 120 " + ShellQuote(harness) + " " + arguments + " 2>&1", &text);
        if (output) *output = text;
        return code;
    }
    TempDir root;
    std::string harness;
};

// The last line of a run's output.
std::string LastLine(std::string output) {
    while (!output.empty() && output.back() == '\n') output.pop_back();
    const std::size_t newline = output.rfind('\n');
    return newline == std::string::npos ? output : output.substr(newline + 1);
}

}  // namespace

TEST_F(HeadlessRun, ExitCodes) {
    const struct {
        const char* script;
        const char* options;
        int code;
    } cases[] = {
        {"; ends at once\n", "", 0},
        {"[jump label=nowhere]\n", "", 2},
        // Each frame of a runaway script spins through the interpreter's whole
        // allowance: a few frames show the limit (and keep a sanitizer build quick).
        {"*again\n[jump label=again]\n", "--max-frames 3", 3},
        // An expected error line is accepted; any other still fails the run.
        {"[keyconfig]\n", "--allow-error roleパラメータ", 0},
        {"[keyconfig]\n[jump label=nowhere]\n", "--allow-error roleパラメータ", 2},
        {"[jump label=nowhere]\n", "--allow-error roleパラメータ", 2},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const std::string game = Game("game" + std::to_string(n++), c.script);
        std::string output;
        EXPECT_EQ(Run(std::string("--software ") + c.options + " --out " + ShellQuote(game + "-out") + " " +
                          ShellQuote(game),
                      &output),
                  c.code)
            << output;
        EXPECT_NE(output.find("first present:"), std::string::npos) << output;
        // Only a good run says that it played to its end.
        EXPECT_EQ(LastLine(output).find("played to its end") != std::string::npos, c.code == 0) << output;
    }
}

TEST_F(HeadlessRun, AGoodRunEndsWithItsFramesAndItsCaptures) {
    // A page that waits for a click, and a tag whose error line the run allows.
    const std::string game = Game("game", "[&linetag]\nHello.@\n[keyconfig]\n");
    WriteFile(root / "input", "10 capture page\n20 button 1 10 10\n");
    const std::string out = root / "out";
    std::string output;
    ASSERT_EQ(Run("--software --allow-error roleパラメータ --input " + ShellQuote(root / "input") + " --out " +
                      ShellQuote(out) + " " + ShellQuote(game),
                  &output),
              0)
        << output;
    // Played to the click that ended the page (released the frame after).
    const std::string last = LastLine(output);
    const std::string head = "quenlow_headless: played to its end in ";
    ASSERT_EQ(last.compare(0, head.size(), head), 0) << output;
    const long frames = std::atol(last.c_str() + head.size());
    EXPECT_GE(frames, 20) << output;
    EXPECT_LE(frames, 22) << output;
    EXPECT_EQ(last.substr(std::min(last.find(" frames;"), last.size())), " frames; 1 capture in " + out) << output;
    EXPECT_TRUE(PathExists(out + "/page.png"));
    // The allowed line is expected, not an error.
    EXPECT_NE(output.find("quenlow_headless: expected log line: "), std::string::npos) << output;
    EXPECT_NE(output.find("roleパラメータ"), std::string::npos) << output;
    EXPECT_EQ(output.find("error line"), std::string::npos) << output;

    // Without captures it says so.
    std::string bare;
    ASSERT_EQ(Run("--software --out " + ShellQuote(root / "bare") + " " + ShellQuote(Game("bare", "; ends at once\n")),
                  &bare),
              0)
        << bare;
    const std::string bareLast = LastLine(bare);
    EXPECT_EQ(bareLast.compare(0, head.size(), head), 0) << bare;
    EXPECT_EQ(bareLast.substr(std::min(bareLast.find(" frames;"), bareLast.size())), " frames; no captures") << bare;
}

TEST_F(HeadlessRun, BadInputLineIsRefused) {
    const std::string game = Game("game", "");
    WriteFile(root / "input", "1 dance now\n");
    std::string output;
    EXPECT_EQ(Run("--software --input " + ShellQuote(root / "input") + " --out " + ShellQuote(root / "out") + " " +
                      ShellQuote(game),
                  &output),
              64)
        << output;
}

TEST_F(HeadlessRun, DemoCapturesRepeat) {
    // The demo writes into its folder (its network scene): each run plays its own copy.
    const std::string demo = std::string(QUENLOW_SOURCE_DIR) + "/games/demo";
    const std::string input = std::string(QUENLOW_SOURCE_DIR) + "/tests/demo/demo.input";
    // One debug port for both runs: the log names it. The pin is a slot
    // variable, so the menu's load on the way keeps it.
    const std::string port = " --var demo.port=" + std::to_string(FreeServerPort());
    std::string outputs[2];
    for (int run = 0; run < 2; ++run) {
        std::string& output = outputs[run];
        const std::string out = root / (run == 0 ? "a" : "b");
        // Everything the demo waits for follows the virtual clock, its sound
        // included.
        ASSERT_EQ(Run("--software --copy-game --audio disk --max-seconds 0 --max-frames 20000" + port + " --input " +
                          ShellQuote(input) + " --out " + ShellQuote(out) + " " + ShellQuote(demo),
                      &output),
                  0)
            << output;
        // The time to the first frame is the one figure of wall time.
        const std::size_t at = output.find("first present:");
        ASSERT_NE(at, std::string::npos) << output;
        output.erase(at, output.find('\n', at) - at);
        // The last line names the run's own folder.
        for (std::size_t folder = output.find(out); folder != std::string::npos; folder = output.find(out, folder))
            output.replace(folder, out.size(), "OUT");
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    const std::string sound = ReadFile(root / "a/audio.raw");
    EXPECT_GT(sound.size(), 48000u * 8 * 30);  // the demo's half a minute and more
    EXPECT_TRUE(sound == ReadFile(root / "b/audio.raw"));
    // Every capture is the same in both runs, whatever the machine's load.
    int compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root / "a")) {
        if (entry.path().extension() != ".png") continue;
        const std::string first = ReadFile(entry.path().string());
        EXPECT_FALSE(first.empty());
        EXPECT_EQ(first, ReadFile(root / ("b/" + entry.path().filename().string()))) << entry.path();
        ++compared;
    }
    EXPECT_GT(compared, 20);
}

TEST_F(HeadlessRun, DiskAudioHoldsTheMixedSound) {
    if (!HaveProgram("sox")) GTEST_SKIP() << "sox is missing";
    // The script plays a tone, then spins until the frame limit.
    const std::string game = Game("game", "[seplay id=a file=tone.wav]\n*spin\n[jump label=spin]\n");
    ASSERT_EQ(RunCommand("sox -n -r 44100 -c 2 -b 16 " + ShellQuote(game + "/tone.wav") + " synth 2 sine 440 vol 0.5"),
              0);
    std::string output;
    EXPECT_EQ(Run("--software --audio disk --max-frames 2 --out " + ShellQuote(root / "out") + " " + ShellQuote(game),
                  &output),
              3)
        << output;
    const std::string raw = ReadFile(root / "out/audio.raw");
    // The sound of the run's virtual time (48 kHz stereo floats), not of its
    // wall time: never more than the frames' few dozen milliseconds.
    EXPECT_GT(raw.size(), 0u);
    EXPECT_LT(raw.size(), 48u * 8 * 1000);
    EXPECT_EQ(raw.size() % 8, 0u);
    float loudest = 0;
    for (std::size_t i = 0; i + 4 <= raw.size(); i += 4) {
        float sample;
        std::memcpy(&sample, raw.data() + i, 4);
        loudest = std::max(loudest, std::fabs(sample));
    }
    EXPECT_GT(loudest, 0.2f);
}

TEST_F(HeadlessRun, CopyGamePlaysAFreshCopyAndLeavesTheGameAsItWas) {
    // The game copies a file into a folder of its own and deletes the file.
    const std::string game = Game("game",
                                  "[file command=copy src=main.iet dst=made/copy.iet]\n"
                                  "[file command=delete target=system.ini]\n");
    ASSERT_EQ(::symlink("/nowhere", (game + "/link").c_str()), 0);
    const auto listing = [](const std::string& folder) {
        std::string text;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            struct stat info {};
            ::lstat(entry.path().c_str(), &info);
            text += entry.path().string() + " " + std::to_string(info.st_mtim.tv_sec) + "." +
                    std::to_string(info.st_mtim.tv_nsec) + "\n";
        }
        struct stat info {};
        ::lstat(folder.c_str(), &info);
        return text + std::to_string(info.st_mtim.tv_nsec);
    };
    const std::string before = listing(game);
    const std::string out = root / "out";
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // A file left in the copy by anyone is gone in the next run's copy.
        if (run == 1) WriteFile(out + "/game/stale.txt", "old");
        std::string output;
        ASSERT_EQ(Run("--software --copy-game --out " + ShellQuote(out) + " " + ShellQuote(game), &output), 0)
            << output;
        EXPECT_EQ(ReadFile(out + "/game/made/copy.iet"), ReadFile(game + "/main.iet"));
        EXPECT_FALSE(PathExists(out + "/game/system.ini"));
        EXPECT_FALSE(PathExists(out + "/game/stale.txt"));
        EXPECT_FALSE(std::filesystem::is_symlink(out + "/game/link"));
        EXPECT_EQ(listing(game), before);
    }
    // The output folder may not lie inside the game folder.
    std::string output;
    EXPECT_EQ(Run("--software --copy-game --out " + ShellQuote(game + "/out") + " " + ShellQuote(game), &output), 64)
        << output;
}

namespace {

// Three pages, each ending in a click wait, that count their pages in a
// variable set by SET (NAME the variable) and show the count.
std::string CountingPages(const std::string& before, const std::string& set, const std::string& name) {
    std::string script = "[font left=0 top=100 width=320 height=140 size=16]\n" + before;
    for (int page = 0; page < 3; ++page) script += set + "頁[print data=$" + name + "]@\n[rp]\n";
    return script;
}

}  // namespace

TEST_F(HeadlessRun, ReloadAtWaitsKeepsWhatTheSlotKeepsAndLosesTheRest) {
    // A click ends each page; the next page's wait begins in the same frame
    // (the first click's button is still down then). The third click comes
    // two frames after the third wait began.
    WriteFile(root / "input",
              "10 button 1 10 10 down\n12 button 1 10 10 up\n20 capture two\n30 button 1 10 10\n32 button 1 10 10\n");
    const std::string counted = "[] 頁1\n[] 頁2\n[] 頁3\n";
    const std::string lost = "[] 頁1\n[] 頁1\n[] 頁1\n";
    // What a restarted program logs where the picture's alias is gone.
    const std::string noPicture = "[lyc file=\":pics/bg.png\" id=\"0\"] 指定されたファイルは見つからないか、非対応形式です。";
    const struct {
        const char* name;
        std::string script;
        std::string reloaded;     // the texts of the reload run
        std::string reloadLine;   // a level-1 line of the reload run alone
    } cases[] = {
        {"slot", CountingPages("[var name=n data=0]\n", "[var name=n data=\"$n + 1\"]", "n"), counted, ""},
        // A load clears t. variables.
        {"temporary", CountingPages("[var name=t.n data=0]\n", "[var name=t.n data=\"$t.n + 1\"]", "t.n"), lost, ""},
        // The new engine has a new Lua state.
        {"lua",
         CountingPages("[lua]\nfunction count(engine)\n  pages = (pages or 0) + 1\n"
                       "  engine:tag({'var', name = 'n', data = tostring(pages)})\nend\n[/lua]\n",
                       "[calllua function=count]", "n"),
         lost, ""},
        // A loaded page fades in (its effect for showing text): the input
        // goes on once it has shown, and the third click still ends its page.
        {"fading",
         CountingPages("[scetween mode=init type=show]\n"
                       "[scetween mode=add type=show param=alpha diff=-255 time=300]\n[var name=n data=0]\n",
                       "[var name=n data=\"$n + 1\"]", "n"),
         counted, ""},
        // An alias of setMagicPath lives in the process, not in the slot: a
        // new process has none, so the picture after the first wait is
        // not found, as a restarted program does not find it.
        {"alias",
         CountingPages("[lua]\nfunction alias(engine)\n  engine:setMagicPath({'pics', 'art'})\nend\n[/lua]\n"
                       "[calllua function=alias]\n[var name=n data=0]\n",
                       "[lyc id=0 file=\":pics/bg.png\"]\n[var name=n data=\"$n + 1\"]", "n"),
         counted, noPicture},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string game = Game(c.name, c.script);
        ::mkdir((game + "/art").c_str(), 0755);
        WriteFile(game + "/art/bg.png", ReadFile(std::string(QUENLOW_SOURCE_DIR) + "/games/demo/s00_choice.png"));
        std::string texts[2], lastLines[2];
        for (int reload = 0; reload < 2; ++reload) {
            const std::string out = root / (std::string(c.name) + (reload ? "-reload" : "-plain"));
            std::string output;
            ASSERT_EQ(Run(std::string("--software") + (reload ? " --reload-at-waits" : "") + " --max-frames 200" +
                              " --allow-error 指定されたファイルは見つからない" +
                              " --input " + ShellQuote(root / "input") + " --texts " + ShellQuote(out + ".txt") +
                              " --out " + ShellQuote(out) + " " + ShellQuote(game),
                          &output),
                      0)
                << output;
            texts[reload] = ReadFile(out + ".txt");
            // The same frame ends both runs: a reload takes no frame of the input's count.
            const std::string last = LastLine(output);
            lastLines[reload] = last.substr(0, last.find(';'));
            if (reload) {
                EXPECT_NE(output.find("quenlow_headless: 3 reloads at click waits\n"), std::string::npos) << output;
            }
            // The plain run logs no level-1 line; the reload run those of a
            // restarted program.
            const bool logged = output.find("expected log line: ") != std::string::npos;
            EXPECT_EQ(logged, reload && !c.reloadLine.empty()) << output;
            if (reload && !c.reloadLine.empty()) {
                EXPECT_NE(output.find(c.reloadLine), std::string::npos) << output;
            }
        }
        EXPECT_EQ(texts[0], counted);
        EXPECT_EQ(texts[1], c.reloaded);
        EXPECT_EQ(lastLines[0], "quenlow_headless: played to its end in 32 frames");
        EXPECT_EQ(lastLines[1], lastLines[0]);
        // An input line acts at the same place in both runs: the frame
        // captured between the clicks shows the same page.
        if (c.reloaded == counted && c.reloadLine.empty()) {
            EXPECT_TRUE(ReadFile(root / (std::string(c.name) + "-plain/two.png")) ==
                        ReadFile(root / (std::string(c.name) + "-reload/two.png")));
        }
    }
}

TEST_F(HeadlessRun, TextsHoldWhatTheVisibleMessageLayersShowAtEachClickWait) {
    // The default message layer, a name layer in the layer tree and a hidden
    // one; the waits of `@` and of `wait input=1`; the default layer hidden
    // at the last.
    const std::string game = Game("game",
                                  "[font left=0 top=100 width=320 height=140 size=16]\n"
                                  "[chgmsg id=name layered=1]\n[font left=0 top=0 width=320 height=40 size=16]\n"
                                  "案内\n[/chgmsg]\n"
                                  "[chgmsg id=secret layered=1]\n[font left=0 top=50 width=320 height=40 size=16]\n"
                                  "秘密\n[/chgmsg]\n[lyprop id=secret visible=0]\n[flip]\n"
                                  "一行目[rt]\n[ruby text=かん]漢[/ruby]字@\n[rp]\n"
                                  "二頁[wait time=100000 input=1]\n[rp]\n"
                                  "[lyprop id=~ visible=0]\n三頁@\n");
    WriteFile(root / "input", "10 button 1 10 10\n20 button 1 10 10\n30 button 1 10 10\n");
    std::string output;
    ASSERT_EQ(Run("--software --input " + ShellQuote(root / "input") + " --texts " + ShellQuote(root / "texts") +
                      " --out " + ShellQuote(root / "out") + " " + ShellQuote(game),
                  &output),
              0)
        << output;
    EXPECT_EQ(ReadFile(root / "texts"),
              "[] 一行目\\n漢《かん》字\t[name] 案内\n"
              "[] 二頁\t[name] 案内\n"
              "[name] 案内\n");
}

// CI's demo runs (tests/cmake/headless_demo.py) give each run's debug server
// a port of its own to search from (demo.port): a free one in the debug
// tag's range, never the demo's default, so that the runs side by side, a
// demo open on the desktop or another program on the default port never
// change a run's course. The game here stops with a level-1 line when it
// gets no such port, and listens on the one it gets.
TEST_F(HeadlessRun, TheCiRunsGiveTheDemoADebugPortOfItsOwn) {
    const std::string game = Game("game",
                                  "[font left=0 top=100 width=320 height=140 size=16]\n"
                                  "[if estimate=\"$demo.port < 1024 || demo.port > 49141 || demo.port == 48620\"]\n"
                                  "[jump label=no_port_of_its_own]\n[/if]\n"
                                  "[debug server=$demo.port server_root=.]\n一頁@\n[rp]\n");
    WriteFile(root / "input", "10 button 1 10 10\n");
    const std::string script = std::string(QUENLOW_SOURCE_DIR) + "/tests/cmake/headless_demo.py";
    const struct {
        const char* name;
        const char* against;  // the plain run the run is compared with
        const char* options;
    } cases[] = {
        {"plain", nullptr, "--software"},
        {"reload", "plain", "--software --reload-at-waits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = root / c.name;
        std::string output;
        const int code = RunCommand(
            "timeout 120 /usr/bin/python3 " + ShellQuote(script) + " " + ShellQuote(out) +
                (c.against ? " --against " + ShellQuote(root / c.against) : std::string()) + " -- " +
                ShellQuote(harness) + " " + c.options + " --input " + ShellQuote(root / "input") + " --texts " +
                ShellQuote(out + "/texts.txt") + " --layers " + ShellQuote(out + "/layers.txt") + " --out " +
                ShellQuote(out) + " " + ShellQuote(game) + " 2>&1",
            &output);
        EXPECT_EQ(code, 0) << output;
        EXPECT_EQ(output.find("error line"), std::string::npos) << output;
        EXPECT_EQ(ReadFile(out + "/texts.txt"), "[] 一頁\n") << output;
    }
}

// --texts writes only what the player can see: a message layer placed off
// the screen, or one under a parent that is hidden, at alpha 0 or off the
// screen, gives nothing; one partly on the screen, or under a shown parent,
// gives its text.
TEST_F(HeadlessRun, TextsLeaveOutMessageLayersThatThePlayerCannotSee) {
    // A message layer in a container of the layer tree, with a page of its
    // own, then the default layer's page and its click wait.
    const auto inBox = [](const std::string& box) {
        return "[font left=0 top=100 width=320 height=140 size=16]\n"
               "[chgmsg id=box.name layered=1]\n[font left=0 top=0 width=320 height=40 size=16]\n案内\n[/chgmsg]\n" +
               box + "[flip]\n頁@\n";
    };
    const struct {
        const char* name;
        std::string script;
        const char* texts;
    } cases[] = {
        {"on the screen", "[font left=0 top=100 width=320 height=140 size=16]\n頁@\n", "[] 頁\n"},
        {"partly on the screen", "[font left=300 top=100 width=320 height=140 size=16]\n頁@\n", "[] 頁\n"},
        {"right of the screen", "[font left=400 top=100 width=320 height=140 size=16]\n頁@\n", "\n"},
        {"below the screen", "[font left=0 top=300 width=320 height=140 size=16]\n頁@\n", "\n"},
        {"moved off the screen",
         "[font left=0 top=100 width=320 height=140 size=16]\n[lyprop id=~ left=-1000]\n頁@\n", "\n"},
        {"under a shown parent", inBox(""), "[] 頁\t[box.name] 案内\n"},
        {"under a hidden parent", inBox("[lyprop id=box visible=0]\n"), "[] 頁\n"},
        {"under a parent at alpha 0", inBox("[lyprop id=box alpha=0]\n"), "[] 頁\n"},
        {"under a parent off the screen", inBox("[lyprop id=box top=-500]\n"), "[] 頁\n"},
    };
    WriteFile(root / "input", "10 button 1 10 10\n");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string game = Game("unseen" + std::to_string(n), c.script);
        const std::string texts = root / ("unseen" + std::to_string(n++) + ".txt");
        std::string output;
        ASSERT_EQ(Run("--software --input " + ShellQuote(root / "input") + " --texts " + ShellQuote(texts) +
                          " --out " + ShellQuote(game + "-out") + " " + ShellQuote(game),
                      &output),
                  0)
            << output;
        EXPECT_EQ(ReadFile(texts), c.texts);
    }
}

// The reload check of CI's demo runs compares the level-1 lines of the two
// runs logged during play as multisets: a line that the reload run logs more
// often, or one of the plain run that it loses, fails as a line of its own
// does. A line logged at a start-up or while a script file is read comes
// again with each new engine, which reads its scripts again: such lines
// count by whether they occur. It compares the layers files too: a slider
// that a load does not bring back fails, shown with the first click wait
// that differs.
TEST_F(HeadlessRun, TheReloadCheckComparesLevelOneLinesBothWaysAndTheLayers) {
    // Three pages count in a slot variable and a temporary one (a load
    // clears the temporary one); a page where the condition holds logs a
    // level-1 line (a jump to no label), which both runs accept.
    const auto game = [](const std::string& condition) {
        std::string script = "[font left=0 top=100 width=320 height=140 size=16]\n"
                             "[var name=n data=0]\n[var name=t.n data=0]\n";
        for (int page = 0; page < 3; ++page)
            script += "[var name=n data=\"$n + 1\"]\n[var name=t.n data=\"$t.n + 1\"]\n[if estimate=\"" + condition +
                      "\"]\n[jump label=nowhere]\n[/if]\n頁[print data=$n]@\n[rp]\n";
        return script;
    };
    WriteFile(root / "input", "10 button 1 10 10\n20 button 1 10 10\n30 button 1 10 10\n");
    const std::string script = std::string(QUENLOW_SOURCE_DIR) + "/tests/cmake/headless_demo.py";
    // A slider lives until the engine ends: a load does not make it again.
    // A wait's line tells what the screen shows as the wait ends, after the
    // reload at it: the slider is missing from the first wait on.
    const std::string slider =
        "[font left=0 top=100 width=320 height=140 size=16]\n[var name=volume data=15]\n"
        "[slider id=volume x=10 y=10 width=200 background_path=s16_track.png controller_path=s16_knob.png "
        "var_min=10 var_max=20 var_name=volume]\n頁1@\n[rp]\n頁2@\n[rp]\n頁3@\n";
    // Three pages, each calling sub.iet first when called is set; a tag
    // whose ']' is missing logs a level-1 line when its file is read.
    const auto pages = [](bool called) {
        std::string script = "[font left=0 top=100 width=320 height=140 size=16]\n";
        for (int page = 1; page <= 3; ++page)
            script += std::string(called ? "[call file=sub.iet]\n" : "") + "頁" + std::to_string(page) + "@\n[rp]\n";
        return script;
    };
    const struct {
        const char* name;
        std::string script;
        int code;             // of the reload run's check
        const char* failure;  // what it says
    } cases[] = {
        {"the same lines", game("$n == 2"), 0, "headless_demo: as the plain run"},
        {"a line of the plain run lost", game("$t.n == 2"), 1,
         "a level-1 line of the plain run that this run did not log"},
        {"a line logged more often", game("$t.n == 1"), 1, "a level-1 line that the plain run did not log"},
        {"a slider lost", slider, 1,
         "the layers differ from the plain run's at click wait 1:\n"
         "  reload: \n  plain:  volume slider s16_track.png s16_knob.png 15\n"},
        // Read again at each reload's load.
        {"an unclosed tag in the first script", pages(false) + "[font size=16\n", 0,
         "headless_demo: as the plain run"},
        // Read again by each new engine at its next call.
        {"an unclosed tag in a script called on each page", pages(true), 0, "headless_demo: as the plain run"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = Game(std::string("lines") + std::to_string(&c - cases), c.script);
        for (const char* file : {"s16_track.png", "s16_knob.png"})
            WriteFile(folder + "/" + file, ReadFile(std::string(QUENLOW_SOURCE_DIR) + "/games/demo/" + file));
        WriteFile(folder + "/sub.iet", "[return]\n[font size=16\n");
        std::string outputs[2];
        int codes[2] = {-1, -1};
        for (int reload = 0; reload < 2; ++reload) {
            const std::string out = folder + (reload ? "-reload" : "-plain");
            codes[reload] = RunCommand(
                "timeout 120 /usr/bin/python3 " + ShellQuote(script) + " " + ShellQuote(out) +
                    (reload ? " --against " + ShellQuote(folder + "-plain") : std::string()) + " -- " +
                    ShellQuote(harness) + " --software" + (reload ? " --reload-at-waits" : "") +
                    " --allow-error 指定された場所は見つかりません --allow-error がありません --input " +
                    ShellQuote(root / "input") +
                    " --texts " + ShellQuote(out + "/texts.txt") + " --layers " + ShellQuote(out + "/layers.txt") +
                    " --out " + ShellQuote(out) + " " + ShellQuote(folder) + " 2>&1",
                &outputs[reload]);
        }
        EXPECT_EQ(codes[0], 0) << outputs[0];
        EXPECT_EQ(codes[1], c.code) << outputs[1];
        EXPECT_NE(outputs[1].find(c.failure), std::string::npos) << outputs[1];
    }
}

// --layers writes, per click wait, what the screen shows besides text in
// drawing order: image layers with their pictures ("-" for a filled
// colour), animation layers with their frames' pictures, movie layers with
// their movie, backlog views with the first page they show, sliders with
// their two pictures and value. What is hidden, at alpha 0 through its
// parent or off the screen is left out; a wait that shows nothing gives an
// empty line.
TEST_F(HeadlessRun, LayersListWhatIsShownBesidesTextAtEachClickWait) {
    const std::string game = Game("game",
                                  "[font left=0 top=180 width=320 height=60 size=16]\n[writebacklog mode=1]\n"
                                  "一頁@\n[rp]\n"
                                  "[lyc id=bg file=s16_box.png]\n"
                                  "[lyc id=away file=s16_box.png]\n[lyprop id=away left=1000]\n"
                                  "[lyc id=hidden file=s16_box.png]\n[lyprop id=hidden visible=0]\n"
                                  "[lyc id=box.pic file=s16_box.png]\n[lyprop id=box alpha=0]\n"
                                  "[lyc id=fill width=10 height=10 color=ff0000]\n"
                                  "[anime id=walk mode=init file=s16_walk_a.png]\n"
                                  "[anime id=walk mode=add file=s16_walk_b.png time=200]\n"
                                  "[var name=volume data=15]\n"
                                  "[slider id=volume x=10 y=10 width=200 background_path=s16_track.png "
                                  "controller_path=s16_knob.png var_min=10 var_max=20 var_name=volume]\n"
                                  "[slider id=aside x=1000 y=10 width=200 background_path=s16_track.png "
                                  "controller_path=s16_knob.png var_min=10 var_max=20 var_name=volume]\n"
                                  "[video id=orbit file=s22_orbit]\n"
                                  "[backloglayer id=log bind=1]\n[flip]\n"
                                  "二頁@\n[rp]\n"
                                  "[lydel id=bg]\n[flip]\n[wait time=100]\n"
                                  "三頁@\n");
    for (const char* file :
         {"s16_box.png", "s16_walk_a.png", "s16_walk_b.png", "s16_track.png", "s16_knob.png", "s22_orbit.ogv"})
        WriteFile(game + "/" + file, ReadFile(std::string(QUENLOW_SOURCE_DIR) + "/games/demo/" + file));
    WriteFile(root / "input", "10 button 1 10 10\n40 button 1 10 10\n60 button 1 10 10\n");
    std::string output;
    ASSERT_EQ(Run("--software --input " + ShellQuote(root / "input") + " --layers " + ShellQuote(root / "layers") +
                      " --out " + ShellQuote(root / "out") + " " + ShellQuote(game),
                  &output),
              0)
        << output;
    const std::string shown[] = {
        // Nothing but the page's text.
        "",
        // The backlog view bound in the wait's own frame has laid its pages
        // out by the time the wait ends.
        "bg image s16_box.png\tfill image -\tlog backlog 0\torbit movie s22_orbit\t"
        "walk animation s16_walk_a.png s16_walk_b.png\tvolume slider s16_track.png s16_knob.png 15",
        "fill image -\tlog backlog 0\torbit movie s22_orbit\twalk animation s16_walk_a.png s16_walk_b.png\t"
        "volume slider s16_track.png s16_knob.png 15",
    };
    std::string expected;
    for (const std::string& line : shown) expected += line + "\n";
    EXPECT_EQ(ReadFile(root / "layers"), expected);
}

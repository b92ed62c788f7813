// The save tags on the real save data, the engine's own saves, and the var
// built-ins of encodings, time, files and engine state.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <cstdlib>

#include "engine/save_data.h"
#include "support/engine_harness.h"
#include "support/test_util.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

// A harness that writes the real save data, with the given encoding passed through (2 when none is
// given).
HarnessOptions RealSave(int encoding = 2) {
    HarnessOptions options;
    options.realSaveData = true;
    options.encoding = encoding;
    return options;
}

// Every regular file under the save directory, recursively, as a path relative to it such as
// "slot.dat". The set is empty while the directory does not exist.
std::set<std::string> SaveFiles(EngineHarness& h) {
    std::set<std::string> found;
    if (!PathExists(h.SaveDir())) return found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(h.SaveDir()))
        if (entry.is_regular_file()) found.insert(std::filesystem::relative(entry.path(), h.SaveDir()).string());
    return found;
}

// Runs one var tag straight through TagVar, without a script or a frame, so a built-in's result
// can be read back at once.
void Var(EngineHarness& h, std::map<std::string, std::string> params) {
    CScriptBlock block("var");
    block.params = std::move(params);
    h.Engine().TagVar(block, false);
}

}  // namespace

// The script saves after x=1 and g.seen=1, then sets x=2 and stops. Loading slot.dat restores x=1
// and puts the caret at index 3, the block after [save], with the engine running. The next frame
// therefore sets x=2 again and stops, while g.seen stays 1.
TEST(SaveTags, SaveChangeLoadBringsItAllBack) {
    EngineHarness h(RealSave());
    h.WriteScript("main.iet",
                  "[var name=x data=1]\n[var name=g.seen data=1]\n[save file=slot.dat]\n"
                  "[var name=x data=2]\n[probe.state state=3]\n");
    ASSERT_FALSE(h.Boot());
    h.Frames(2);
    ASSERT_EQ(h.Status(), CQuenlow::STATUS_STOPPED);
    EXPECT_EQ(SaveFiles(h), (std::set<std::string>{"slot.dat", "saveg.dat", "system.dat"}));
    EXPECT_EQ(h.Num("x"), 2);
    CScriptBlock load("load");
    load.params["file"] = "slot.dat";
    h.Engine().TagLoad(load, false);
    EXPECT_EQ(h.Num("x"), 1);
    EXPECT_EQ(h.Caret().index, 3);
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_RUNNING);
    EXPECT_EQ(h.Num("g.seen"), 1);
    h.Frames(1);
    EXPECT_EQ(h.Num("x"), 2);
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_STOPPED);
}

// A load of a slot that does not exist leaves the variables and the script as they were, so the
// next block records x as 5.
TEST(SaveTags, LoadOfAMissingSlotChangesNothing) {
    EngineHarness h(RealSave());
    h.WriteScript("main.iet", "[var name=x data=5]\n[load file=none.dat type=1 time=500]\n[probe.record n=$x]\n");
    ASSERT_FALSE(h.Boot());
    h.RunToEnd();
    ASSERT_EQ(h.Records().size(), 1u);
    EXPECT_EQ(h.Records()[0].GetParam("n"), "5");
    // The global files were written first all the same.
    EXPECT_TRUE(SaveFiles(h).count("saveg.dat"));
}

// Cases run in order on one engine, each with the allow given and the autoSaveMode expected after
// it. "3" and an absent allow are expected to leave the 2 set by the case before.
TEST(SaveTags, AutoSaveModes) {
    struct Case {
        const char* allow;
        std::int32_t mode;
    } cases[] = {{"0", 0}, {"1", 1}, {"2", 2}, {"3", 2}, {nullptr, 2}};
    EngineHarness h(RealSave());
    h.WriteScript("main.iet", "");
    ASSERT_FALSE(h.Boot());
    h.Engine().autoSaveMode = 2;
    for (const Case& c : cases) {
        CScriptBlock block("autosave");
        if (c.allow) block.params["allow"] = c.allow;
        // Set to 0 first, so the check shows that allow=2 wrote 2 and did not just keep an earlier
        // value.
        if (c.allow && std::string(c.allow) == "2") h.Engine().autoSaveMode = 0;
        h.Engine().TagAutoSave(block, false);
        EXPECT_EQ(h.Engine().autoSaveMode, c.mode) << (c.allow ? c.allow : "none");
    }
}

// Each case boots a fresh engine and deletes the save directory, so only files written afterwards
// count. It then runs three frames and compares the files present. With allow=2 a click wait
// writes autosave.dat, but not with allow=1 or while skipping. With allow=1 closing the window
// writes it, while mode 0 does not. The end of the script and a reset write only the global files.
TEST(SaveTags, TheEnginesOwnSavesAsFilesWritten) {
    using Act = std::function<void(EngineHarness&)>;
    const Act skip = [](EngineHarness& h) {
        h.Engine().commandSkip = 1;
        h.Engine().skipUnread = 1;
    };
    const Act destroy = [](EngineHarness& h) { h.Engine().OnDestroy(); };
    const Act reset = [](EngineHarness& h) {
        CScriptBlock block("reset");
        h.Engine().TagReset(block, false);
    };
    struct Case {
        const char* what;
        std::string script;
        Act before, after;
        std::set<std::string> files;
    } cases[] = {
        {"click wait, mode 2", "[autosave allow=2]\n[probe.state state=1]\n", nullptr, nullptr,
         {"autosave.dat", "saveg.dat", "system.dat"}},
        {"click wait, mode 1", "[autosave allow=1]\n[probe.state state=1]\n", nullptr, nullptr,
         {"saveg.dat", "system.dat"}},
        {"click wait while skipping", "[autosave allow=2]\n[probe.state state=1]\n", skip, nullptr,
         {"saveg.dat", "system.dat"}},
        {"end of the script", "[probe.record n=1]\n", nullptr, nullptr, {"saveg.dat", "system.dat"}},
        {"window closed, mode 1", "[autosave allow=1]\n[probe.state state=3]\n", nullptr, destroy,
         {"autosave.dat", "saveg.dat", "system.dat"}},
        {"window closed, mode 0", "[probe.state state=3]\n", nullptr, destroy, {"saveg.dat", "system.dat"}},
        {"reset", "[probe.state state=3]\n", nullptr, reset, {"saveg.dat", "system.dat"}},
    };
    for (const Case& c : cases) {
        EngineHarness h(RealSave());
        h.WriteScript("main.iet", c.script);
        ASSERT_FALSE(h.Boot());
        std::filesystem::remove_all(h.SaveDir());
        h.Engine().variables->SetGlobalChanged(true);  // globals written by any save
        if (c.before) c.before(h);
        h.Frames(3);
        if (c.after) c.after(h);
        EXPECT_EQ(SaveFiles(h), c.files) << c.what;
    }
}

// The first run skips the if because g.keep is not yet 1, sets variables in four scopes and
// resets. One frame later the screen is fading in and autosave mode is back to 0. g. and s.
// variables survive, while t. and unprefixed ones are gone, and saveg.dat is written. After the
// fade the script starts again and enters the if, so "again" is the one record.
TEST(SaveTags, ResetKeepsGlobalsAndFadesIn) {
    EngineHarness h(RealSave());
    h.WriteScript("main.iet", "[if estimate=\"$g.keep == 1\"]\n[probe.record n=again]\n[probe.state state=3]\n[/if]\n"
                              "[var name=g.keep data=1]\n[var name=s.keep data=2]\n[var name=t.lose data=3]\n"
                              "[var name=lose data=4]\n[autosave allow=2]\n[reset]\n");
    ASSERT_FALSE(h.Boot());
    h.Frames(1);
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_TRANSITION);
    EXPECT_EQ(h.Engine().autoSaveMode, 0);
    EXPECT_EQ(h.Num("g.keep"), 1);
    EXPECT_EQ(h.Num("s.keep"), 2);
    EXPECT_FALSE(h.HasVar("t.lose"));
    EXPECT_FALSE(h.HasVar("lose"));
    EXPECT_EQ(h.Stage().transitionMode, 1);
    EXPECT_TRUE(SaveFiles(h).count("saveg.dat"));
    h.Frames(70);  // the 1000 ms fade ends, then the script runs from its start again
    ASSERT_EQ(h.Records().size(), 1u);
    EXPECT_EQ(h.Records()[0].GetParam("n"), "again");
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_STOPPED);
}

// ---- built-ins --------------------------------------------------------------------------------

TEST(VarBuiltins, CharacterReferences) {
    EngineHarness h(RealSave());
    h.WriteScript("main.iet", "");
    ASSERT_FALSE(h.Boot());
    // Decimal and hex (x or X) references become UTF-8; &#x3042; gives the three-byte UTF-8 form
    // of U+3042. A missing semicolon still converts, while an empty or cut-off reference stays as
    // text. 131137 = 2 * 65536 + 65 wraps to 65, which is A.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"&#65;", "A"},
        {"&#x3042;", "\xe3\x81\x82"},
        {"&#X3042;b", "\xe3\x81\x82" "b"},
        {"plain text", "plain text"},
        {"a&#66;c&#x43;", "aBcC"},
        {"&#65", "A"},
        {"&#;", "&#;"},
        {"&#", "&#"},
        {"&#131137;", "A"},  // modulo 65536
    };
    for (const auto& [source, expected] : cases) {
        Var(h, {{"name", "r"}, {"system", "character_reference_to_utf8"}, {"source", source}});
        EXPECT_EQ(h.Var("r"), expected) << source;
    }
}

TEST(VarBuiltins, EncodingsAgainstIconv) {
    EngineHarness h(RealSave());
    h.WriteScript("main.iet", "");
    ASSERT_FALSE(h.Boot());
    // The expected bytes come from iconv, CP932 for to_sjis and EUC-JP for euc, so the engine is
    // compared with a converter of its own.
    const std::string utf8 = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xa7\xe3\x81\x99";
    std::string sjis, euc;
    ASSERT_EQ(RunCommand("printf %s " + ShellQuote(utf8) + " | iconv -f UTF-8 -t CP932", &sjis), 0);
    ASSERT_EQ(RunCommand("printf %s " + ShellQuote(utf8) + " | iconv -f UTF-8 -t EUC-JP", &euc), 0);
    Var(h, {{"name", "r"}, {"system", "to_sjis"}, {"source", utf8}});
    EXPECT_EQ(h.Var("r"), sjis);
    Var(h, {{"name", "r"}, {"system", "to_utf8"}, {"source", sjis}});
    EXPECT_EQ(h.Var("r"), utf8);
    Var(h, {{"name", "r"}, {"system", "convert_encoding"}, {"from", "utf8"}, {"to", "euc"}, {"source", utf8}});
    EXPECT_EQ(h.Var("r"), euc);
    Var(h, {{"name", "r"}, {"system", "convert_encoding"}, {"to", "utf8"}, {"source", sjis}});
    EXPECT_EQ(h.Var("r"), utf8) << "the source's encoding detected";
    // A to value of UTF8 is rejected with an error line and no variable set, as are a missing to
    // and a missing source.
    Var(h, {{"name", "bad"}, {"system", "convert_encoding"}, {"to", "UTF8"}, {"source", utf8}});
    EXPECT_FALSE(h.HasVar("bad"));
    EXPECT_TRUE(h.Logged("変換先文字コード(to)の指定が不正です。"));
    Var(h, {{"name", "bad"}, {"system", "convert_encoding"}, {"source", utf8}});
    EXPECT_TRUE(h.Logged("変換先文字コード(to)の指定がありません。"));
    Var(h, {{"name", "bad"}, {"system", "convert_encoding"}, {"to", "sjis"}});
    EXPECT_TRUE(h.Logged("変換元(source)の指定がありません。"));
    EXPECT_FALSE(h.HasVar("bad"));
}

// For two zones, date and unixtime are compared with a Python run under the same TZ; tzset makes
// the C library re-read TZ after it changes. Up to 5 seconds may pass between the Python run and
// the var tags.
TEST(VarBuiltins, DateAndTimeAgainstPython) {
    for (const char* zone : {"Asia/Tokyo", "America/New_York"}) {
        ScopedEnvironment env;
        env.Set("TZ", std::string(zone));
        tzset();
        EngineHarness h(RealSave());
        h.WriteScript("main.iet", "");
        ASSERT_FALSE(h.Boot());
        std::string python;
        ASSERT_EQ(RunCommand("TZ=" + std::string(zone) +
                                 " /usr/bin/python3 -c 'import time; t=time.localtime(); "
                                 "print(t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, int(time.time()))'",
                             &python),
                  0);
        Var(h, {{"name", "d"}, {"system", "date"}});
        Var(h, {{"name", "u"}, {"system", "unixtime"}});
        std::istringstream in(python);
        int year, month, day, hour;
        long long unix = 0;
        in >> year >> month >> day >> hour >> unix;
        EXPECT_EQ(h.Num("d.year"), year) << zone;
        EXPECT_EQ(h.Num("d.month"), month) << zone;
        EXPECT_EQ(h.Num("d.day"), day) << zone;
        EXPECT_EQ(h.Num("d.hour"), hour) << zone;
        EXPECT_LE(std::llabs(h.Num("u") - unix), 5) << zone;
        EXPECT_GE(h.Num("d.minute"), 0);
        EXPECT_LE(h.Num("d.second"), 60);
    }
    // Re-reads TZ once the loop's ScopedEnvironment objects are gone.
    tzset();
}

// touch stamps slot.dat with New York local time while the process uses the same zone, so the
// clock time read back must match. Single letters print without padding (M=3, d=5, h=14, m=7,
// s=9), doubled ones pad to two digits, and yy keeps 24 of 2024. With no format the result is
// 2024/03/05 14:07:09.
TEST(VarBuiltins, FileUpdateTimeOfTouchedFiles) {
    ScopedEnvironment env;
    env.Set("TZ", std::string("America/New_York"));
    tzset();
    EngineHarness h(RealSave());
    h.WriteScript("main.iet", "");
    ASSERT_FALSE(h.Boot());
    std::filesystem::create_directories(h.SaveDir());
    WriteFile(h.SaveDir() + "/slot.dat", "x");
    ASSERT_EQ(RunCommand("TZ=America/New_York touch -d '2024-03-05 14:07:09' " + ShellQuote(h.SaveDir() + "/slot.dat")), 0);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"yyyy-M-d", "2024-3-5"}, {"yy/MM/dd", "24/03/05"}, {"", "2024/03/05 14:07:09"}, {"h:m:s", "14:7:9"}};
    for (const auto& [format, expected] : cases) {
        std::map<std::string, std::string> params = {{"name", "t"}, {"system", "file_update_time"}, {"file", "slot.dat"}};
        if (!format.empty()) params["format"] = format;
        Var(h, params);
        EXPECT_EQ(h.Var("t"), expected) << format;
    }
    // A missing file and a path leaving the save directory both give the noexist value instead of
    // a time.
    Var(h, {{"name", "t"}, {"system", "file_update_time"}, {"file", "none.dat"}, {"noexist", "never"}});
    EXPECT_EQ(h.Var("t"), "never");
    Var(h, {{"name", "t"}, {"system", "file_update_time"}, {"file", "../main.iet"}, {"noexist", "outside"}});
    EXPECT_EQ(h.Var("t"), "outside");
    tzset();
}

// The reference is zlib.crc32 from Python, printed in unpadded uppercase hex. zerox=1 adds 0x and
// caps=1 uppercases; the default is lowercase with no prefix. An empty file gives 0, and a missing
// file, an absolute path or a path leaving the game directory gives an empty string.
TEST(VarBuiltins, FileCrcAgainstPython) {
    EngineHarness h(RealSave());
    h.WriteScript("main.iet", "");
    ASSERT_FALSE(h.Boot());
    // 1,500,000 bytes, each holding bits 3 to 10 of i*7919, so the file is large and not one
    // repeated byte.
    std::string big(1500000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
    WriteFile(h.GameDir() + "/big.bin", big);
    WriteFile(h.GameDir() + "/empty.bin", "");
    std::string python;
    ASSERT_EQ(RunCommand("/usr/bin/python3 -c 'import zlib; print(\"%X\" % zlib.crc32(open(\"" + h.GameDir() +
                             "/big.bin\", \"rb\").read()))'",
                         &python),
              0);
    // Drops the newline of Python's print so the strings compare exactly.
    python.erase(python.find_last_not_of("\n") + 1);
    Var(h, {{"name", "c"}, {"system", "file_crc"}, {"file", "big.bin"}, {"zerox", "1"}, {"caps", "1"}});
    EXPECT_EQ(h.Var("c"), "0x" + python);
    std::string lower = python;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    Var(h, {{"name", "c"}, {"system", "file_crc"}, {"file", "big.bin"}});
    EXPECT_EQ(h.Var("c"), lower);
    Var(h, {{"name", "c"}, {"system", "file_crc"}, {"file", "empty.bin"}});
    EXPECT_EQ(h.Var("c"), "0");
    for (const char* name : {"none.bin", "/etc/hostname", "../x"}) {
        Var(h, {{"name", "c"}, {"system", "file_crc"}, {"file", name}});
        EXPECT_EQ(h.Var("c"), "") << name;
    }
}

// save=1 searches the save directory and ignores case, so SLOT.DAT finds slot.dat; without it the
// game directory is searched, where slot.dat is absent. Absolute paths and .. give 0.
TEST(VarBuiltins, FileExists) {
    EngineHarness h(RealSave());
    h.WriteScript("main.iet", "");
    ASSERT_FALSE(h.Boot());
    std::filesystem::create_directories(h.SaveDir());
    WriteFile(h.SaveDir() + "/slot.dat", "x");
    WriteFile(h.GameDir() + "/game.txt", "x");
    struct Case {
        const char* file;
        bool save;
        int expected;
    } cases[] = {{"slot.dat", true, 1},  {"SLOT.DAT", true, 1},  {"slot.dat", false, 0}, {"game.txt", false, 1},
                 {"none", true, 0},      {"/etc/hostname", false, 0}, {"../x", true, 0}};
    for (const Case& c : cases) {
        std::map<std::string, std::string> params = {{"name", "e"}, {"system", "file_exists"}, {"file", c.file}};
        if (c.save) params["save"] = "1";
        Var(h, params);
        EXPECT_EQ(h.Num("e"), c.expected) << c.file << " " << c.save;
    }
}

// os reports windows. get_message_tags lists each tag as name,param,value, with a comma in a value
// escaped by a backslash. allfont adds the one font stack entry to the two tags, giving size 3,
// and an unknown id sets no size. A new layer reads visible 1 and alpha 255, an unknown sound is
// not playing, and no font name starts with @.
TEST(VarBuiltins, EngineState) {
    EngineHarness h(RealSave());
    h.WriteScript("main.iet", "");
    ASSERT_FALSE(h.Boot());
    Var(h, {{"name", "o"}, {"system", "os"}});
    EXPECT_EQ(h.Var("o"), "windows");
    CSaveData& d = h.RealSaveData();
    CScriptBlock print("print");
    print.params["data"] = "hello, world";
    d.textRecords["msg"] = {print, CScriptBlock("rt")};
    d.fontStackRecords["msg"] = {CFontProperty()};
    Var(h, {{"name", "m"}, {"system", "get_message_tags"}, {"id", "msg"}});
    EXPECT_EQ(h.Num("m.size"), 2);
    EXPECT_EQ(h.Var("m.0"), "print,data,hello\\, world");
    EXPECT_EQ(h.Var("m.1"), "rt");
    Var(h, {{"name", "f"}, {"system", "get_message_tags"}, {"id", "msg"}, {"allfont", "1"}});
    EXPECT_EQ(h.Num("f.size"), 3);
    Var(h, {{"name", "none"}, {"system", "get_message_tags"}, {"id", "other"}});
    EXPECT_FALSE(h.HasVar("none.size"));
    h.Stage().AddLayer("bg");
    Var(h, {{"name", "l"}, {"system", "get_layer_info"}, {"id", "bg"}});
    EXPECT_EQ(h.Num("l.visible"), 1);
    EXPECT_EQ(h.Num("l.alpha"), 255);
    Var(h, {{"name", "s"}, {"system", "get_sound_info"}, {"id", "nope"}});
    EXPECT_EQ(h.Num("s.playing"), 0);
    Var(h, {{"name", "fonts"}, {"system", "get_font"}});
    for (int i = 0; i < h.Num("fonts.size"); ++i) EXPECT_NE(h.Var("fonts." + std::to_string(i)).substr(0, 1), "@");
}

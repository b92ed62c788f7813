/*
 * Tests how scripts are loaded and how the engine boots. LoadScript is checked for file names and
 * caching, Lua blocks run at load, and unclosed tags are reported. ReadKwz and IsKwz read the
 * pre-parsed KWZ form, including truncated or damaged files, and Boot is checked for defaults,
 * reset and the debug reload. One test parses kScenario as text, prints its blocks and labels with
 * DumpProgram, and turns that print into a KWZ file with kKwzWriter. It then runs the KWZ file in
 * a new harness and expects the same cache, records, variables and log.
 */
#include <gtest/gtest.h>

#include <random>

#include "foundation/babel.h"
#include "script/kwz_reader.h"
#include "support/engine_harness.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

// A scenario with labels first, in the middle and last, variables and calls.
const char* const kScenario =
    "*top\n"
    "[probe.record n=1 text=\"あいう\"]\n"
    "[probe.set name=x value=5 number=1]\n"
    "[probe.call label=sub]\n"
    "[probe.record n=2 x=\"$x\"]\n"
    "[probe.jump label=last]\n"
    "*sub\n"
    "[probe.record n=3]\n"
    "[probe.return]\n"
    "[probe.record n=never]\n"
    "*last\n";

// Blocks and labels of a cached script, one line each, for Python to write
// the same program as a pre-parsed file.
std::string DumpProgram(CQuenlow& engine, const std::string& file) {
    // Prints one tab-separated line per block: "B", line, name, then key and value pairs. It then
    // prints one "L" line per label with its block index. Names and values must hold no tab or
    // line feed, and kScenario contains none.
    std::string out;
    for (const CScriptBlock& block : engine.scriptCache.at(file)) {
        out += "B\t" + std::to_string(block.line) + "\t" + block.name;
        for (const auto& [key, value] : block.params) out += "\t" + key + "\t" + value;
        out += "\n";
    }
    // labelMaps maps each label to the index of the block it stands before. A label after the last
    // block, such as *last, maps to the block count.
    for (const auto& [label, index] : engine.labelMaps.at(file))
        out += "L\t" + std::to_string(index) + "\t" + label + "\n";
    return out;
}

// This Python script reads the dump and writes KWZ records. For each position i from 0 to the
// block count, it first writes type-1 label records for the labels at i, then the block at i. Each
// block is a type-0 record with its name, its line and parameter count as little-endian 32-bit
// integers, and its key and value texts. A text is a 32-bit length, the bytes, then a zero byte.
// The file starts with a 5-byte magic followed by a 32-bit record count, so the header is 9 bytes.
const char* const kKwzWriter =
    "import struct, sys\n"
    "blocks, labels = [], []\n"
    "for line in open(sys.argv[1], 'rb').read().split(b'\\n')[:-1]:\n"
    "    f = line.split(b'\\t')\n"
    "    if f[0] == b'B': blocks.append((int(f[1]), f[2], list(zip(f[3::2], f[4::2]))))\n"
    "    else: labels.append((int(f[1]), f[2]))\n"
    "def text(t): return struct.pack('<i', len(t)) + t + b'\\0'\n"
    "records = []\n"
    "for i in range(len(blocks) + 1):\n"
    "    for index, name in labels:\n"
    "        if index == i: records.append(struct.pack('<i', 1) + text(name))\n"
    "    if i < len(blocks):\n"
    "        line, name, params = blocks[i]\n"
    "        r = struct.pack('<i', 0) + text(name) + struct.pack('<ii', line, len(params))\n"
    "        for k, v in params: r += text(k) + text(v)\n"
    "        records.append(r)\n"
    "out = b'KWZ\\x07\\0' + struct.pack('<i', len(records)) + b''.join(records)\n"
    "open(sys.argv[2], 'wb').write(out)\n";

// Holds what one run of the game leaves behind, compared field by field between the text run and
// the KWZ run.
struct RunResult {
    std::vector<std::string> records;
    std::map<std::string, std::string> variables;
    std::vector<std::string> log;
};

// Boots the game, expects RunToEnd with a cap of 100 to report a positive count, then collects
// records as tag strings, all variables and the log.
RunResult RunGame(EngineHarness& h) {
    RunResult result;
    EXPECT_FALSE(h.Boot());
    EXPECT_GT(h.RunToEnd(100), 0);
    for (const CScriptBlock& block : h.Records()) result.records.push_back(block.ToTagString());
    h.Engine().variables->ToMap(result.variables);
    result.log = h.Log();
    return result;
}

}  // namespace

// LoadScript takes the name by reference and returns false on success. When it finds the file it
// rewrites the name to the file it found, and on failure it leaves the name unchanged.
TEST(LoadScript, AddsTheExtensionAndKeepsTheCache) {
    EngineHarness h;
    h.WriteScript("scene.iet", "[probe.record n=1]\n");
    CQuenlow& e = h.Engine();
    std::string name = "scene";
    EXPECT_FALSE(e.LoadScript(name));
    EXPECT_EQ(name, "scene.iet");
    // Cached: the file on disk is not read again, under either name.
    h.WriteScript("scene.iet", "[probe.record n=1]\n[probe.record n=2]\n");
    name = "scene";
    EXPECT_FALSE(e.LoadScript(name));
    EXPECT_EQ(name, "scene.iet");
    // Still one block: the cached parse is used, not the two-block file now on disk.
    EXPECT_EQ(e.scriptCache.at("scene.iet").size(), 1u);
    // A name that ends in ".iet" is tried once more with another ".iet".
    h.WriteScript("double.iet.iet", "[probe.record]\n");
    name = "double.iet";
    EXPECT_FALSE(e.LoadScript(name));
    EXPECT_EQ(name, "double.iet.iet");
    name = "missing";
    // A missing script returns true but adds nothing to Errors.
    EXPECT_TRUE(e.LoadScript(name));
    EXPECT_EQ(name, "missing");
    EXPECT_TRUE(h.Errors().empty());
    // Every cached script has its label map, so both containers stay the same size.
    EXPECT_EQ(e.scriptCache.size(), e.labelMaps.size());
}

// Lua blocks run during Boot, in file order, before any script block executes. A failing chunk is
// logged with its file and line. Afterwards each Lua block's script parameter is empty, so running
// the script later does not run the chunks again: the chunk count stays at 2.
TEST(LoadScript, LuaBlocksRunOnceInOrderAtLoad) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.record n=1]\n[lua]a = 1[/lua]\n[probe.record n=2]\n[lua]bad()[/lua]\n");
    h.Lua().failing.insert("bad()");
    h.Lua().errorText = "attempt to call nil";
    ASSERT_FALSE(h.Boot());
    EXPECT_EQ(h.Lua().chunks, (std::vector<std::string>{"a = 1", "bad()"}));
    EXPECT_TRUE(h.Records().empty());  // nothing ran yet
    for (const CScriptBlock& block : h.Engine().scriptCache.at("main.iet"))
        if (block.name == "lua") {
            EXPECT_EQ(block.GetParam("script"), "");
        }
    ASSERT_EQ(h.Errors().size(), 1u);
    EXPECT_EQ(h.Errors()[0], "main.iet(4): [Lua] attempt to call nil");
    h.RunToEnd();
    EXPECT_EQ(h.Lua().chunks.size(), 2u);
    EXPECT_EQ(h.Records().size(), 2u);
}

TEST(LoadScript, ParseErrorsAreLoggedAndTheScriptStillLoads) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.record]\n[/if]\n[probe.record]\n");
    ASSERT_FALSE(h.Boot());
    ASSERT_FALSE(h.Errors().empty());
    EXPECT_EQ(h.Errors()[0].rfind("main.iet(2): ", 0), 0u) << h.Errors()[0];
    h.RunToEnd();
    EXPECT_EQ(h.Records().size(), 2u);
}

// A tag ends at the next ']' wherever it is: a built-in tag given words it
// takes nothing for from the lines after its '[' (its ']' mostly lost) is
// logged at level 1 with the line of the '['. Named parameters written over
// several lines, a stray word on the tag's own line, macros and the built-in
// tags that take words alone stay silent.
TEST(LoadScript, ABuiltInTagTakingWordsOfLaterLinesIsLoggedAtItsOpeningLine) {
    // The logged line is the tag as parsed followed by this message. Swallowed words appear as
    // positional parameters 0, 1, and so on, and named ones appear in key order.
    const std::string kMessage = "タグが次の行以降の語を取り込みました。閉じる ] が抜けている可能性があります。";
    struct Case {
        const char* what;
        const char* script;
        const char* logged;  // the level-1 line (empty: none)
    } cases[] = {
        {"an unclosed font tag before a text line",
         "[probe.record n=1]\n[font size=30 color=0xff0000\nこんにちは。@\n[probe.record n=2]\n",
         "main.iet(2): [font 0=\"こんにちは。@\" 1=\"[probe.record\" color=\"0xff0000\" n=\"2\" size=\"30\"] "},
        {"an unclosed wait tag three lines above its ']'",
         "\n\n[wait time=10\nfirst\n\nsecond]\n", "main.iet(3): [wait 0=\"first\" 1=\"second\" time=\"10\"] "},
        {"an unclosed if", "[if estimate=1\nthen]\n[/if]\n", "main.iet(1): [if 0=\"then\" estimate=\"1\"] "},
        {"named parameters over several lines", "[font size=30\n  color=0xff0000\n  bold=1]\nこんにちは。\n", ""},
        {"a stray word on the tag's own line", "[font size=30 stray color=0xff0000]\nこんにちは。\n", ""},
        {"a stray word on the first line, names below", "[font stray\n size=30]\n", ""},
        {"a macro call over several lines", "[greet who=me\nthere\nand here]\n", ""},
        {"calllua hands its words to Lua", "[calllua function=f\nword]\n", ""},
        {"a handler tag hands its words on", "[setonpush key=13 handler=greet\nword]\n", ""},
    };
    // debugLevel 1 turns on these diagnostics. macro.iet defines *greet, so [greet] is parsed as a
    // macro call.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HarnessOptions options;
        options.debugLevel = 1;
        EngineHarness h(options);
        h.WriteScript("macro.iet", "*greet\n[return]\n");
        h.WriteScript("main.iet", c.script);
        ASSERT_FALSE(h.Boot());
        h.Frames(3);
        std::vector<std::string> expected;
        if (*c.logged != '\0') expected.push_back(c.logged + kMessage);
        // The same line must reach both Errors and the log, and an empty logged means neither gets
        // anything.
        EXPECT_EQ(h.Errors(), expected);
        EXPECT_EQ(h.Log(), expected);
    }
}

// A '[' with no ']' anywhere after it drops the tag and all the text after
// it; a level-1 line says so at the line of the '[', when the file is read.
TEST(LoadScript, ATagNeverClosedIsLoggedAtItsOpeningLine) {
    // The message starts with a space, because the expected line is the start of the tag text
    // followed directly by the message.
    const std::string kMessage =
        " タグに閉じる ] がありません。このタグとそれより後のテキストは読み込まれません。";
    struct Case {
        const char* what;
        const char* script;
        const char* logged;  // the start of the level-1 line
        std::vector<std::string> records;
    } cases[] = {
        {"words and text lines up to the end",
         "[probe.record n=1]\n[probe.record n=2\nこんにちは。@\n[probe.record n=3\n", "main.iet(2): [probe.record",
         {"[probe.record n=\"1\"]"}},
        {"a name alone on the last line, no line feed", "[probe.record n=1]\n\n[wait", "main.iet(3): [wait",
         {"[probe.record n=\"1\"]"}},
        {"an opener at the very end", "[probe.record n=1]\n[", "main.iet(2): [", {"[probe.record n=\"1\"]"}},
        {"a quoted value never closed", "[probe.record n=1]\n[font face=\"ゴシック]\n[probe.record n=2]\n",
         "main.iet(2): [font", {"[probe.record n=\"1\"]"}},
        {"a second tag on a line", "[probe.record n=1][font size=30\n\nこんにちは。\n", "main.iet(1): [font",
         {"[probe.record n=\"1\"]"}},
        {"a tag after a comment and a label", "// note\n*here\n[probe.record n=1 =\n", "main.iet(3): [probe.record",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HarnessOptions options;
        options.debugLevel = 1;
        EngineHarness h(options);
        h.WriteScript("main.iet", c.script);
        ASSERT_FALSE(h.Boot());
        h.RunToEnd(100);
        // Exactly one line per case, written when the file is read.
        const std::vector<std::string> expected{c.logged + kMessage};
        EXPECT_EQ(h.Errors(), expected);
        EXPECT_EQ(h.Log(), expected);
        std::vector<std::string> records;
        for (const CScriptBlock& block : h.Records()) records.push_back(block.ToTagString());
        // Only blocks before the unclosed '[' survive. In the last case that '[' is the first tag,
        // so nothing runs.
        EXPECT_EQ(records, c.records);
    }
}

TEST(LoadScript, PreParsedFilesRunLikeTheirTextTwins) {
    // The same comparison runs under two encoding settings.
    for (int encoding : {0, 2}) {
        SCOPED_TRACE(encoding);
        HarnessOptions options;
        options.encoding = encoding;
        RunResult fromText, fromKwz;
        std::string dump;
        CQuenlow::ScriptBlocks textBlocks;
        CQuenlow::LabelMap textLabels;
        {
            EngineHarness h(options);
            h.WriteScript("main.iet", kScenario);
            fromText = RunGame(h);
            dump = DumpProgram(h.Engine(), "main.iet");
            textBlocks = h.Engine().scriptCache.at("main.iet");
            textLabels = h.Engine().labelMaps.at("main.iet");
        }
        {
            EngineHarness h(options);
            WriteFile(h.GameDir() + "/program.txt", dump);
            WriteFile(h.GameDir() + "/writer.py", kKwzWriter);
            // The writer needs python3 at this fixed path. It writes main.iet in the game
            // directory from the dump.
            ASSERT_EQ(RunCommand("cd " + ShellQuote(h.GameDir()) + " && /usr/bin/python3 writer.py program.txt main.iet"),
                      0);
            h.WriteFile("main.iet", ReadFile(h.GameDir() + "/main.iet"));
            fromKwz = RunGame(h);
            // The KWZ read must rebuild the text parse exactly, blocks and labels alike.
            EXPECT_EQ(h.Engine().scriptCache.at("main.iet"), textBlocks);
            EXPECT_EQ(h.Engine().labelMaps.at("main.iet"), textLabels);
            EXPECT_TRUE(h.Errors().empty());
        }
        EXPECT_EQ(fromKwz.records, fromText.records);
        EXPECT_EQ(fromKwz.variables, fromText.variables);
        EXPECT_EQ(fromKwz.log, fromText.log);
        // The run goes n=1, then the call to sub records n=3, the return leads to n=2 with $x
        // expanded to 5, and the jump to *last skips n=never. That makes three records, with n=2
        // third.
        ASSERT_EQ(fromText.records.size(), 3u);
        EXPECT_EQ(fromText.records[2], "[probe.record n=\"2\" x=\"5\"]");
    }
}

TEST(LoadScript, PreParsedLabelsBeforeTheFirstAndAfterTheLastBlock) {
    std::vector<CScriptBlock> blocks;
    CQuenlow::LabelMap labels;
    // Each record is given as type, name, line and parameters. Type 7 is neither a block nor a
    // label and is skipped without reporting damage. "first" comes before any block and maps to 0,
    // and "end" comes after both blocks and maps to 2.
    const std::string data = EngineHarness::MakeKwz({{1, "first", 0, {}},
                                                     {0, "probe.record", 3, {{"a", "1"}}},
                                                     {7, "ignored", 0, {}},
                                                     {0, "probe.record", 4, {}},
                                                     {1, "end", 0, {}}});
    EXPECT_FALSE(ReadKwz(data.data(), data.size(), blocks, labels));
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].line, 3);
    EXPECT_EQ(blocks[0].GetParam("a"), "1");
    EXPECT_EQ(labels.at("first"), 0);
    EXPECT_EQ(labels.at("end"), 2);
    EXPECT_EQ(labels.size(), 2u);
}

TEST(LoadScript, PreParsedTextsEndAtTheirFirstZero) {
    std::string data = EngineHarness::MakeKwz({{0, "abc", 1, {{"k", "v"}}}});
    // The name's 3 bytes become "a\0c": the block is "a", the length still consumed.
    data[18] = '\0';
    std::vector<CScriptBlock> blocks;
    CQuenlow::LabelMap labels;
    EXPECT_FALSE(ReadKwz(data.data(), data.size(), blocks, labels));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].name, "a");
    EXPECT_EQ(blocks[0].GetParam("k"), "v");
}

TEST(LoadScript, ShortFilesAndOtherMagicAreText) {
    // IsKwz needs at least 9 bytes, the magic plus the count, and an exact 5-byte magic. Changing
    // its fifth byte or a letter makes the data text.
    EXPECT_FALSE(IsKwz("KWZ\x01\0\0\0\0", 8));
    EXPECT_TRUE(IsKwz("KWZ\x01\0\0\0\0\0", 9));
    EXPECT_FALSE(IsKwz("KWZ\x01\x01\0\0\0\0", 9));
    EXPECT_FALSE(IsKwz("KWY\x01\0\0\0\0\0", 9));
    EngineHarness h;
    // An 8-byte file is too short for KWZ, so it is parsed as text.
    h.WriteFile("main.iet", std::string("KWZ\x01\0\0\0\0", 8));
    EXPECT_FALSE(h.Boot());  // parsed as (odd) text, without a crash
}

TEST(LoadScript, EveryTruncationLoadsWhatCameBefore) {
    std::vector<EngineHarness::KwzRecord> records;
    for (int i = 0; i < 6; ++i)
        records.push_back({i % 3 == 2 ? 1 : 0, "r" + std::to_string(i), i, {{"k", "value" + std::to_string(i)}}});
    const std::string whole = EngineHarness::MakeKwz(records);
    std::size_t lastCount = 0;
    // Starts at 9, the smallest size IsKwz accepts. Every strict prefix must be reported damaged,
    // and the block count can only grow as more bytes arrive.
    for (std::size_t size = 9; size <= whole.size(); ++size) {
        // A copy of exactly size bytes, so reading past it is caught by the
        // sanitizers of the checked builds.
        std::vector<char> bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        std::vector<CScriptBlock> blocks;
        CQuenlow::LabelMap labels;
        const bool damaged = ReadKwz(bytes.data(), bytes.size(), blocks, labels);
        EXPECT_EQ(damaged, size != whole.size()) << size;
        EXPECT_GE(blocks.size(), lastCount);
        lastCount = blocks.size();
        // Every block kept has a parameter that starts with "value", so a partly read record never
        // yields a block.
        for (std::size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(blocks[i].GetParam("k").rfind("value", 0), 0u);
    }
    EXPECT_EQ(lastCount, 4u);
}

TEST(LoadScript, DamagedFilesLoadWithOneError) {
    EngineHarness h;
    std::string data = EngineHarness::MakeKwz({{0, "probe.record", 1, {{"n", "1"}}}, {0, "probe.record", 2, {}}});
    // The second record claims two billion parameters.
    const std::size_t secondCount = data.size() - 4;
    data[secondCount + 3] = 0x7F;
    h.WriteFile("main.iet", data);
    ASSERT_FALSE(h.Boot());
    EXPECT_EQ(h.Errors().size(), 1u);
    // The damaged second record is dropped, the first is kept, and exactly one error is logged.
    EXPECT_EQ(h.Engine().scriptCache.at("main.iet").size(), 1u);
    h.RunToEnd();
    EXPECT_EQ(h.Records().size(), 1u);

    // Random damage: never a crash, never more blocks than records.
    std::mt19937 random(7);
    const std::string whole = EngineHarness::MakeKwz(
        {{0, "a", 1, {{"x", "1"}, {"y", "2"}}}, {1, "l", 0, {}}, {0, "b", 2, {{"z", std::string(40, 'q')}}}});
    for (int round = 0; round < 2000; ++round) {
        std::vector<char> bytes(whole.begin(), whole.end());
        for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips)
            bytes[5 + random() % (bytes.size() - 5)] = static_cast<char>(random());
        std::vector<CScriptBlock> blocks;
        CQuenlow::LabelMap labels;
        ReadKwz(bytes.data(), bytes.size(), blocks, labels);
        // The header alone is 9 bytes and a block record is larger, so bytes.size() / 9 is a loose
        // upper bound.
        EXPECT_LE(blocks.size(), bytes.size() / 9);
    }
}

TEST(Boot, TheBootScriptNameGetsItsExtension) {
    HarnessOptions options;
    options.boot = "start";
    EngineHarness h(options);
    h.WriteScript("start.iet", "[probe.record]\n");
    ASSERT_FALSE(h.Boot());
    // "start" gains ".iet", and the caret begins at the first block of that file.
    EXPECT_EQ(h.Caret().file, "start.iet");
    EXPECT_EQ(h.Caret().index, 0);
    h.RunToEnd();
    EXPECT_EQ(h.Records().size(), 1u);
}

TEST(Boot, FailsWhenTheBootScriptIsMissing) {
    EngineHarness h;
    // Boot returns true on failure, and a missing boot script adds nothing to Errors.
    EXPECT_TRUE(h.Boot());
    EXPECT_TRUE(h.Errors().empty());
}

TEST(Boot, FirstBootDefaultsAreOverriddenBySaveFiles) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.record]\n");
    std::vector<int> seenAtLoad;
    // Each load sees s.bgmvol already at its first-boot default of 1000. Returning true for
    // saveg.dat reports that slot as missing. system.dat sets s.sevol to 300, which must reach the
    // effects master volume while music stays at 1000.
    h.SaveData().onLoad = [&](const std::string& slot) {
        seenAtLoad.push_back(h.Num("s.bgmvol"));
        if (slot == "system.dat") h.Engine().variables->SetNumber("s.sevol", 300);
        return slot == "saveg.dat";  // saveg.dat "missing"
    };
    ASSERT_FALSE(h.Boot());
    EXPECT_EQ(h.SaveData().loads, (std::vector<std::string>{"saveg.dat", "system.dat"}));
    EXPECT_EQ(seenAtLoad, (std::vector<int>{1000, 1000}));
    EXPECT_EQ(h.Num("s.bgmvol"), 1000);
    EXPECT_EQ(h.Num("s.videovol"), 1000);
    EXPECT_EQ(h.Num("s.automodewait"), 1000);
    EXPECT_EQ(h.Num("s.sevol"), 300);
    EXPECT_EQ(h.Effects().masterVolume, 300);
    EXPECT_EQ(h.Music().masterVolume, 1000);
}

TEST(Boot, ResetKeepsWhatItShould) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.record]\n[probe.wait input=1]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    CQuenlow& e = h.Engine();
    e.handlerBlocks[CQuenlow::HANDLER_WINDOW_BUTTON] = CScriptBlock("x", "label", "close");
    e.handlerBlocks[CQuenlow::HANDLER_HIDE_IN] = CScriptBlock("x", "label", "hide");
    e.keyHandlers[65] = CScriptBlock("x", "label", "a");
    e.hookNames[CQuenlow::HOOK_ENTER_FRAME] = "tick";
    e.macroFiles.push_back("more.iet");
    e.variables->SetNumber("kept", 1);
    e.variables->SetNumber("s.bgmvol", 200);
    const auto marks = e.readMarks;
    const int made = h.SoundManagersMade();
    auto* oldMusic = &h.Music();
    h.ClearCalls();
    // Boot(true) resets the engine. The window-button handler, variables, read marks and the
    // script cache survive. The hide-in handler, key handlers and frame hooks are cleared, and the
    // macro files go back to macro.iet alone.
    ASSERT_FALSE(e.Boot(true));
    EXPECT_EQ(e.handlerBlocks[CQuenlow::HANDLER_WINDOW_BUTTON].GetParam("label"), "close");
    EXPECT_TRUE(e.handlerBlocks[CQuenlow::HANDLER_HIDE_IN].params.empty());
    EXPECT_TRUE(e.keyHandlers.empty());
    EXPECT_TRUE(e.hookNames[CQuenlow::HOOK_ENTER_FRAME].empty());
    EXPECT_EQ(e.macroFiles, std::vector<std::string>{"macro.iet"});
    EXPECT_EQ(h.Num("kept"), 1);
    EXPECT_EQ(h.Num("s.bgmvol"), 200);  // no first-boot defaults
    EXPECT_EQ(e.readMarks, marks);
    EXPECT_EQ(e.scriptCache.count("main.iet"), 1u);
    // After the reset the table still holds 146 built-in tags plus 10 probe tags, so registering
    // them again adds no duplicates.
    EXPECT_EQ(e.tagTable.size(), 146u + 10u);  // with the probe tags
    // Reset makes two new sound managers, so the music object is a different one. The stage has
    // now been reset twice, once per boot.
    EXPECT_EQ(h.SoundManagersMade(), made + 2);
    EXPECT_NE(&h.Music(), oldMusic);
    EXPECT_EQ(h.Stage().resets, 2);
    EXPECT_EQ(h.Caret().status, CQuenlow::STATUS_RUNNING);
    EXPECT_EQ(h.Caret().index, 0);
    // Save files are read only by the first boot, so the load list stays at two.
    EXPECT_TRUE(h.SaveData().loads.size() == 2u);  // only the first boot loaded
}

TEST(Boot, DebugReloadReadsEveryScriptAgainAndKeepsThePosition) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.call file=sub]\n");
    h.WriteScript("sub.iet", "[probe.record n=1]\n[probe.wait input=1]\n[probe.record n=2]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    ASSERT_EQ(h.Caret().file, "sub.iet");
    h.WriteScript("sub.iet", "[probe.record n=1]\n[probe.wait input=1]\n[probe.record n=changed]\n");
    // In debug mode F5 reads every script from disk again, shows a message box and keeps the caret
    // at index 2 in sub.iet.
    h.Press(platform::VK_F5);
    h.Frame();
    ASSERT_EQ(h.Platform().GetMessageBoxes().size(), 1u);
    EXPECT_EQ(h.Platform().GetMessageBoxes()[0].caption, "デバッグ");
    EXPECT_EQ(h.Caret().index, 2);
    // The click ends the wait, and the next record comes from the re-read file with n=changed. The
    // cache still holds just main.iet and sub.iet.
    h.Click();
    ASSERT_EQ(h.Records().size(), 2u);
    EXPECT_EQ(h.Records()[1].GetParam("n"), "changed");
    EXPECT_EQ(h.Engine().scriptCache.size(), 2u);
}

TEST(Boot, F5WithoutDebugModeDoesNothing) {
    HarnessOptions options;
    options.debugMode = 0;
    EngineHarness h(options);
    h.WriteScript("main.iet", "[probe.wait input=1]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    h.Press(platform::VK_F5);
    h.Frame();
    // With debugMode 0, F5 shows no message box.
    EXPECT_TRUE(h.Platform().GetMessageBoxes().empty());
}

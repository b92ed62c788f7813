// The engine state of a slot: what a restore puts back, the order of its
// replay, the repair of moved script positions and untrusted values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <lua.h>

#include "engine/save_data.h"
#include "foundation/sha1.h"
#include "lua/clua.h"
#include "support/backlog_support.h"
#include "support/engine_harness.h"
#include "support/test_util.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

// Every test here uses these options, so that RealSaveData() has a real CSaveData to save, load
// and restore.
HarnessOptions RealSaveOptions() {
    HarnessOptions options;
    options.realSaveData = true;
    return options;
}

// Writes the engine state through saveData->WriteState and copies the finished buffer into a
// string, so that two payloads can be compared or hashed byte for byte. The sequential flag picks
// the serializer mode, and a reader must be set to the same mode.
std::string Payload(CQuenlow& engine, bool sequential = false) {
    CSerializer s;
    s.SetSequential(sequential);
    engine.saveData->WriteState(s, true);
    auto memory = s.Finish();
    return std::string(reinterpret_cast<const char*>(memory->GetData()), memory->GetSize());
}

// The parameter map is taken by value and moved into the block. The line defaults to 0 for blocks
// whose position does not matter.
CScriptBlock Block(const std::string& name, std::map<std::string, std::string> params, std::int32_t line = 0) {
    CScriptBlock block(name);
    block.params = std::move(params);
    block.line = line;
    return block;
}

// Sets every field of the engine state to something other than its default.
void FillState(EngineHarness& h) {
    CQuenlow& e = h.Engine();
    CSaveData& d = h.RealSaveData();
    e.autoModeAllowed = 1;
    e.iconRecords["msg"].on = 1;
    e.iconRecords["msg"].layer = "icon";
    e.skipAllowed = 0;
    e.macroFiles = {"macro.iet", "more.iet"};
    e.readTracking = 0;
    e.caret.block = Block("probe.record", {{"n", "2"}}, 2);
    e.rightClickAllowed = 1;
    e.rightClickScript = "menu.iet";
    e.autoSaveMode = 2;
    e.debugLevel = 2;
    e.autoModeStopByClick = 0;
    e.autoModeVoices = {"v1", "v2"};
    e.skipUnread = 1;
    e.avoidImage = "avoid.png";
    e.avoidWindowButton = 3;
    e.messageLayerStack = {"a", "b"};
    e.defaultStyle.SetFromParams({{"size", "31"}});
    CTextTweenInfo tween;
    tween.kind = CTextTweenInfo::KIND_ALPHA;
    tween.ease = 5;
    tween.diff = 0.5f;
    tween.time = 300;
    tween.delay = 20;
    tween.loops = 2;
    tween.out = true;
    // Every transition map gets the same two-tween list under "msg", so each slot of
    // textTransitions differs from its default.
    for (auto& map : e.textTransitions) map["msg"] = {tween, tween};
    e.hideAllowed = 1;
    e.hideLayers = {"x", "y"};
    e.backlogMessageLayer = "bl";
    e.writeBacklog = 0;
    e.backlogIncludesStyle = 0;
    e.backlogAllowed = 1;
    e.backlogHideLayers = {"z"};
    e.backlogIconRecords["msg"].layer = "bicon";
    e.glyphRecords["msg"].lineLayer = "gl";
    e.glyphRecords["msg"].linePosition = {3, 4};
    e.cursorHideDelay = 900;
    e.keyHandlers[65] = Block("call", {{"label", "*a"}});
    e.repeatKeyHandlers[66] = Block("call", {{"label", "*b"}});
    // Each handler slot gets its own label, *h0, *h1 and so on, so no two slots hold the same
    // block.
    for (int i = 0; i < CQuenlow::HANDLER_COUNT; ++i)
        e.handlerBlocks[i] = Block("call", {{"label", "*h" + std::to_string(i)}});
    // The round-trip test expects hookNames[HOOK_LOAD] to read "hook4", which holds only while
    // HOOK_LOAD is 4.
    for (int i = 0; i < CQuenlow::HOOK_COUNT; ++i) e.hookNames[i] = "hook" + std::to_string(i);
    d.textRecords["msg"] = {Block("print", {{"data", "hello"}}), Block("rt", {})};
    d.fontStackRecords["msg"] = {CFontProperty(), CFontProperty()};
    d.kinsokuRecords["msg"] = Block("prohibit", {{"head", "x"}});
    d.pendingKinsokuRecords["msg"] = Block("prohibit", {{"head", "y"}});
    d.indentRecords["msg"] = Block("indent", {{"a", "1"}});
    d.pendingIndentRecords["msg"] = Block("wordparts", {{"a", "2"}});
    d.layerRecords["bg"] = {Block("lyc", {{"id", "bg"}}), Block("lyprop", {{"id", "bg"}, {"left", "5"}})};
    d.soundEffectRecords["1"] = Block("seplay", {{"id", "1"}, {"loop", "1"}});
    d.musicPlaying = true;
    d.musicRecord = Block("splay", {{"file", "bgm.ogg"}, {"loop", "1"}});
    e.variables->SetString("local", "v");
    e.variables->SetString("g.global", "g");
    // Puts "msg" into the stage tree as a message layer. After a restore, the round-trip test
    // expects it to be the only one.
    e.stage->SelectMessageText("msg", 1);
    e.stage->SelectMessageText("", 0);
}

// The tags a restore replays, recorded in order with the message layer and
// the run state they ran in.
struct Recorder {
    // Each line is "tag@layer sN" with the caret status N, plus " NOT-REPLAY" when the tag ran
    // outside a replay, plus whichever of id, data and n are present, in that order. For example,
    // print with data=A on layer a in status 13 gives "print@a s13 data=A".
    std::vector<std::string> calls;
    void Install(CQuenlow& e, std::initializer_list<const char*> names) {
        for (const char* name : names) {
            // The handler captures the Recorder and the engine by reference, so both must outlive
            // every call made through tagTable.
            e.tagTable[name] = [this, &e](CScriptBlock& block, bool replay) {
                std::string line = block.name + "@" + e.messageLayer + " s" + std::to_string(e.caret.status) +
                                   (replay ? "" : " NOT-REPLAY");
                for (const char* key : {"id", "data", "n"})
                    if (block.HasParam(key)) line += std::string(" ") + key + "=" + block.GetParam(key);
                calls.push_back(line);
            };
        }
    }
};

}  // namespace

// Fills the state and writes it, restores it into the same engine, and writes it again. This runs
// in both serializer modes, and spot checks confirm that fields of several kinds came back.
TEST(SaveState, SaveLoadSaveGivesTheSamePayload) {
    for (bool sequential : {false, true}) {
        EngineHarness h(RealSaveOptions());
        h.WriteScript("main.iet", "[probe.record n=1]\n[probe.record n=2]\n[probe.state state=1]\n");
        ASSERT_FALSE(h.Boot());
        h.Frames(2);
        FillState(h);
        const std::string first = Payload(h.Engine(), sequential);
        CSerializer reader;
        reader.SetSequential(sequential);
        // The reader loads a new CMemory of exactly the payload's size, holding a copy of its
        // bytes.
        auto memory = std::make_shared<CMemory>(static_cast<std::uint32_t>(first.size()));
        std::memcpy(memory->GetData(), first.data(), first.size());
        reader.Load(memory);
        h.Engine().saveData->Restore(reader);
        // An empty read error means the serializer flagged nothing while reading the payload.
        EXPECT_TRUE(reader.GetReadError().empty());
        const std::string second = Payload(h.Engine(), sequential);
        // Hash maps come back in another order: compare as multisets.
        EXPECT_EQ(first.size(), second.size()) << sequential;
        // Sorted bytes compare the payloads as multisets. Reordered map entries pass, while a lost
        // or altered byte shows up unless another change cancels it out.
        std::string a = first, b = second;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_TRUE(a == b) << sequential;
        CQuenlow& e = h.Engine();
        EXPECT_EQ(e.rightClickScript, "menu.iet");
        EXPECT_EQ(e.autoSaveMode, 2);
        EXPECT_EQ(e.textTransitions[CQuenlow::TRANSITION_HIDE]["msg"].front().time, 300);
        EXPECT_EQ(e.textTransitions[CQuenlow::TRANSITION_HIDE]["msg"].front().loops, 2);
        EXPECT_EQ(e.glyphRecords["msg"].linePosition.y, 4);
        EXPECT_EQ(e.hookNames[CQuenlow::HOOK_LOAD], "hook4");
        EXPECT_EQ(h.Var("local"), "v");
        EXPECT_EQ(h.RealSaveData().musicRecord.GetParam("file"), "bgm.ogg");
        EXPECT_EQ(e.stage->MessageLayersInTree(), std::vector<std::string>{"msg"});
        EXPECT_EQ(e.caret.status, CQuenlow::STATUS_CLICK_WAIT);
    }
}

TEST(SaveState, TheBytesWrittenAreThoseOfEarlierVersions) {
    // Slot files written before must stay byte for byte what this version
    // writes (the field directory's order included): SHA-1 of a payload with
    // every field set, sixty variables and a backlog of three pages, in both
    // modes.
    EngineHarness h(RealSaveOptions());
    CBackLog& backlog = InstallBacklog(h);
    h.WriteScript("main.iet", "[probe.record n=1]\n[probe.record n=2]\n[probe.state state=1]\n");
    ASSERT_FALSE(h.Boot());
    h.Frames(2);
    FillState(h);
    // Sixty variables named f.v0, f.v7 … f.v413, in steps of seven, add to what both digests
    // cover.
    for (int i = 0; i < 60; ++i) h.Engine().variables->SetString("f.v" + std::to_string(i * 7), std::to_string(i));
    for (int i = 0; i < 3; ++i) {
        CFontProperty style;
        style.SetFromParams({{"size", std::to_string(20 + i)}});
        // Each of the three pages holds a default style and a sized one (20, 21 and 22). Only the
        // second page carries the "note" argument.
        backlog.Record({CFontProperty(), style},
                       {Block("print", {{"data", "page " + std::to_string(i)}}, 3), Block("rt", {})}, true,
                       i == 1 ? "note" : "", "");
    }
    // Turns the 20 digest bytes into 40 lowercase hex characters, high nibble first, so a byte
    // 0x3f gives "3f".
    const auto digest = [](const std::string& bytes) {
        std::string hex;
        for (std::uint8_t b : Sha1(bytes.data(), bytes.size())) {
            hex += "0123456789abcdef"[b >> 4];
            hex += "0123456789abcdef"[b & 15];
        }
        return hex;
    };
    // The two modes write different bytes, so each mode has its own expected digest.
    EXPECT_EQ(digest(Payload(h.Engine(), false)), "84c7cb3d8963f239880d41ea86d95b0554d06799");
    EXPECT_EQ(digest(Payload(h.Engine(), true)), "59e526f59573d9c988b1be111098d0943e6a61a1");
}

// Sets the records by hand, saves them, then loads with recording handlers in place to capture the
// replay order.
TEST(SaveState, RestoreReplaysInItsOrder) {
    EngineHarness h(RealSaveOptions());
    h.WriteScript("main.iet", "[probe.record n=1]\n[probe.state state=1]\n");
    ASSERT_FALSE(h.Boot());
    h.Frames(2);
    CSaveData& d = h.RealSaveData();
    d.textRecords["b"] = {Block("print", {{"data", "B"}}), Block("sceout", {})};
    d.textRecords["a"] = {Block("print", {{"data", "A"}})};
    d.kinsokuRecords["a"] = Block("prohibit", {{"n", "k"}});
    d.indentRecords["b"] = Block("indent", {{"n", "i"}});
    d.layerRecords["2"] = {Block("lyc", {{"id", "2"}}), Block("lyprop", {{"id", "2"}})};
    // Layer "10" stores lyprop before anime, yet the expected replay runs anime first. Replay
    // groups by tag: anime, then lyc, then lyprop, with layer keys in string order ("10" before
    // "2").
    d.layerRecords["10"] = {Block("lyprop", {{"id", "10"}, {"n", "early"}}), Block("anime", {{"id", "10"}})};
    d.musicPlaying = true;
    d.musicRecord = Block("splay", {{"n", "m"}});
    d.soundEffectRecords["x"] = Block("seplay", {{"id", "x"}});
    // An effect record holding an empty block. No seplay for y appears in the expected list, so an
    // empty record is not replayed.
    d.soundEffectRecords["y"] = CScriptBlock();
    // Layer "a" is current at save time. Every replayed tag runs on "a", and
    // s.current_message_layer reads "a" after the load.
    h.Engine().messageLayer = "a";
    ASSERT_TRUE(d.Save(true, false, "order.dat"));

    Recorder recorder;
    // sceout and scein get handlers too. Neither appears in the expected list, so the sceout
    // stored in b's text records is not replayed.
    recorder.Install(h.Engine(), {"print", "prohibit", "indent", "lyc", "lyprop", "anime", "splay", "seplay", "sceout",
                                  "scein"});
    ASSERT_FALSE(d.Load(false, "order.dat"));
    // The order is prohibit, indent, text by layer key (a, then b), layers, music, then effects.
    // Every tag runs in status 13 without NOT-REPLAY, so each one is called with replay set.
    const std::vector<std::string> expected = {
        "prohibit@a s13 n=k", "indent@b s13 n=i",  "print@a s13 data=A", "print@b s13 data=B",
        "anime@a s13 id=10", "lyc@a s13 id=2",   "lyprop@a s13 id=10 n=early", "lyprop@a s13 id=2",
        "splay@a s13 n=m",   "seplay@a s13 id=x",
    };
    EXPECT_EQ(recorder.calls, expected);
    // After the replay, the caret status is STATUS_CLICK_WAIT, not the 13 the tags ran in.
    EXPECT_EQ(h.Engine().caret.status, CQuenlow::STATUS_CLICK_WAIT);
    EXPECT_EQ(h.Var("s.current_message_layer"), "a");
}

// Each case saves at a stopped caret, rewrites main.iet and loads again, then checks the caret
// index and the log. In the first case, the saved index 2 is [probe.record n=2], which the added
// tag moves to 3.
TEST(SaveState, MovedScriptPositionsAreRepaired) {
    struct Case {
        std::string before, after;
        std::int32_t index;
        const char* message;
    } cases[] = {
        // A tag added earlier on the saved block's line: found further on.
        {"[probe.record n=1]\n[probe.state state=3][probe.record n=2]\n", "[probe.record n=1]\n[probe.record n=0][probe.state state=3][probe.record n=2]\n", 3,
         "ロードデータを自己修復しました file:main.iet index:2->3"},
        // A line inserted before it: no block is equal, the index stays.
        {"[probe.record n=1]\n[probe.state state=3]\n[probe.record n=2]\n", "[probe.record n=0]\n[probe.record n=1]\n[probe.state state=3]\n[probe.record n=2]\n", 2,
         "ロードデータの自己修復に失敗しました file:main.iet index:2"},
        // Unchanged.
        {"[probe.record n=1]\n[probe.state state=3]\n[probe.record n=2]\n", "[probe.record n=1]\n[probe.state state=3]\n[probe.record n=2]\n", 2, nullptr},
    };
    for (const Case& c : cases) {
        EngineHarness h(RealSaveOptions());
        h.WriteScript("main.iet", c.before);
        ASSERT_FALSE(h.Boot());
        h.Frames(2);
        // The save is taken only once the script has stopped, so the caret points at a fixed
        // block.
        ASSERT_EQ(h.Status(), CQuenlow::STATUS_STOPPED);
        ASSERT_TRUE(h.RealSaveData().Save(true, false, "s.dat"));
        h.WriteScript("main.iet", c.after);
        // Clearing scriptCache makes the load parse the rewritten main.iet rather than the text
        // parsed at boot.
        h.Engine().scriptCache.clear();
        ASSERT_FALSE(h.RealSaveData().Load(false, "s.dat"));
        EXPECT_EQ(h.Caret().index, c.index) << c.after;
        if (c.message) {
            EXPECT_TRUE(h.Logged(c.message)) << c.message;
        }
    }
}

// Writes out-of-range values and paths that leave the script folder, loads them back, and checks
// that each is cleared, clamped or dropped.
TEST(SaveState, UntrustedValuesAreMadeSafe) {
    EngineHarness h(RealSaveOptions());
    h.WriteScript("main.iet", "[probe.state state=1]\n");
    ASSERT_FALSE(h.Boot());
    h.Frames(1);
    CQuenlow& e = h.Engine();
    // One parent-directory path and one absolute path. After the load, both entries have an empty
    // file.
    e.callStack.push_back(CQuenlow::CCaret("../../etc/passwd", 0));
    e.callStack.push_back(CQuenlow::CCaret("/abs.iet", 0));
    // The script has one tag, so index 5000 comes back as 1. Statuses 9 and 77 are outside what
    // the load keeps, and the status ends within 0 to 4.
    e.caret.status = 9;
    e.caret.previousStatus = 77;
    e.caret.index = 5000;
    // A depth of 99 comes back as 2, and the backslash path in rightClickScript comes back empty.
    e.rightClickDepth = 99;
    e.rightClickScript = "..\\up.iet";
    e.macroFiles = {"macro.iet", "../x.iet"};
    // Key codes 400 and -1, plus a key handler naming an absolute file, are all dropped, which
    // leaves keyHandlers empty.
    e.keyHandlers[400] = Block("call", {{"label", "*a"}});
    e.keyHandlers[-1] = Block("call", {{"label", "*a"}});
    e.keyHandlers[13] = Block("call", {{"file", "/x.iet"}});
    e.handlerBlocks[CQuenlow::HANDLER_HIDE_IN] = Block("call", {{"file", "../x.iet"}});
    ASSERT_TRUE(h.RealSaveData().Save(false, false, "bad.dat"));
    ASSERT_FALSE(h.RealSaveData().Load(false, "bad.dat"));
    EXPECT_EQ(e.callStack.at(0).file, "");
    EXPECT_EQ(e.callStack.at(1).file, "");
    EXPECT_GE(e.caret.status, 0);
    EXPECT_LE(e.caret.status, 4);
    EXPECT_EQ(e.caret.index, 1);  // past the end: the end of the file
    EXPECT_EQ(e.rightClickDepth, 2);
    EXPECT_EQ(e.rightClickScript, "");
    EXPECT_EQ(e.macroFiles, std::vector<std::string>{"macro.iet"});
    EXPECT_TRUE(e.keyHandlers.empty());
    EXPECT_TRUE(e.handlerBlocks[CQuenlow::HANDLER_HIDE_IN].name.empty());
}

// Hand-writes a record in the older layout: property in field 5, ease in 4, the stored integer in
// 3, time in 7, delay in 6 and loops in 2, with no float mark. The read turns time 100.4 into 100
// and delay -3.0 into 0.
TEST(SaveState, OldTweenRecordsWithoutTheFloatMark) {
    struct Case {
        std::int32_t property;
        std::int32_t stored;
        float expected;
    } cases[] = {{2, 255, 1.0f}, {3, 98304, 1.5f}, {4, -98304, -1.5f}, {0, 12, 12.0f}, {9, 7, 7.0f}};
    for (const Case& c : cases) {
        CSerializer w;
        struct Old : ISerializable {
            std::int32_t property, stored;
            void Serialize(CSerializer& s) override {
                s.WriteInt(property, 5);
                s.WriteInt(5, 4);
                s.WriteInt(stored, 3);
                s.WriteFloat(100.4f, 7);
                s.WriteFloat(-3.0f, 6);
                s.WriteInt(1, 2);
            }
            void Deserialize(CSerializer&) override {}
        } old;
        old.property = c.property;
        old.stored = c.stored;
        // An int sits in field 1 ahead of the object in field 2, so the reader must seek to field
        // 2 before the extension reads.
        w.WriteInt(1, 1);
        w.WriteObject(old, 2);
        auto memory = w.Finish();
        CSerializer r;
        r.Load(memory);
        // As with Boot and Load in this file, a false result is the expected outcome.
        ASSERT_FALSE(r.SeekField(2, false));
        std::any holder = CTextTweenInfo();
        // Positioned at the object: read it as a record.
        CSaveData::CTweenInfoSerializer extension;
        ASSERT_TRUE(extension.Read(r, holder));
        const CTextTweenInfo& info = std::any_cast<CTextTweenInfo&>(holder);
        EXPECT_FLOAT_EQ(info.diff, c.expected) << c.property << " " << c.stored;
        // Properties above 5 get kind -1, while the diff still takes the raw number, as case 9
        // giving 7.0 shows.
        EXPECT_EQ(info.kind, c.property <= 5 ? c.property : -1);
        EXPECT_EQ(info.time, 100);
        EXPECT_EQ(info.delay, 0);
        EXPECT_EQ(info.loops, 1);
        EXPECT_EQ(info.ease, 5);
    }
}

// A save names the Lua functions of the hooks; a crafted one must not make
// the load run a library function (debug.debug would read commands).
TEST(SaveState, SavedHooksCallOnlyFunctionsOfTheGamesOwnScripts) {
    HarnessOptions options = RealSaveOptions();
    options.realLua = true;
    options.debugLevel = 1;
    EngineHarness h(options);
    h.WriteScript("main.iet",
                  "[lua]\nloads = 0\nfunction game_on_load(l) loads = loads + 1 end\n"
                  "util = {save = function(l, p) end}\nmy_alias = os.remove\n[/lua]\n"
                  "[probe.wait time=100000000]\n");
    ASSERT_FALSE(h.Boot());
    // One frame runs the lua block, so game_on_load, util and my_alias exist before the hook names
    // are set.
    h.Frame();
    CQuenlow& e = h.Engine();
    const struct {
        int hook;
        const char* name;
        bool kept;
    } cases[] = {
        {CQuenlow::HOOK_LOAD, "game_on_load", true},
        {CQuenlow::HOOK_SAVE, "util.save", true},
        {CQuenlow::HOOK_DEBUG_SKIP_OUT, "debug.debug", false},
        {CQuenlow::HOOK_ENTER_FRAME, "os.remove", false},
        {CQuenlow::HOOK_CLICK_WAIT_IN, "my_alias", false},  // a library function under a game's name
        {CQuenlow::HOOK_CLICK_WAIT_OUT, "CLua.tag", false},
    };
    for (const auto& c : cases) e.hookNames[c.hook] = c.name;
    ASSERT_TRUE(h.RealSaveData().Save(false, false, "hooks.dat"));
    // Clearing every name before the load makes the checks see only what the load itself put back.
    for (auto& name : e.hookNames) name.clear();
    // Only errors logged after this count are matched to refused names.
    const std::size_t errors = h.Errors().size();
    ASSERT_FALSE(h.RealSaveData().Load(false, "hooks.dat"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(e.hookNames[c.hook], c.kept ? c.name : "");
        if (!c.kept) {
            const auto logged = std::count_if(h.Errors().begin() + static_cast<std::ptrdiff_t>(errors),
                                              h.Errors().end(), [&](const std::string& line) {
                                                  // A refused name is expected in the log with a space
                                                  // on each side, exactly once per name.
                                                  return line.find(std::string(" ") + c.name + " ") != std::string::npos;
                                              });
            EXPECT_EQ(logged, 1);
        }
    }
    // The refused ones were never called; the game's own onLoad ran once.
    EXPECT_EQ(h.Errors().size(), errors + 4);
    lua_State* L = h.RealLua().State();
    lua_getglobal(L, "loads");
    // loads is 1, so the load called game_on_load exactly once, through the kept HOOK_LOAD name.
    EXPECT_EQ(lua_tointeger(L, -1), 1);
    lua_pop(L, 1);
}

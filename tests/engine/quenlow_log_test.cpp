/*
 * Tests the engine's logging through an EngineHarness: which levels pass the debug level, where
 * lines go in each debug mode, and how they are cut, converted, indented, filtered and buffered.
 * Each test builds its own harness, often writes and boots a small script, drives the engine
 * directly or by frames, and compares the harness's log, its error observer or the engine's
 * traceText. The last tests cover lines held before the log exists and lines written from other
 * threads. In those tests the platform's FoundationLog must end up on the main thread, in order,
 * and pass through the Lua filter.
 */
#include <gtest/gtest.h>

#include <lua.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lua/clua.h"
#include "platform/log.h"
#include "support/engine_harness.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

// iconv's conversion of bytes between two encodings.
std::string IconvFromTo(const std::string& bytes, const char* from, const char* to) {
    // Writes the bytes to a temporary file and runs the iconv command on it, so expected text
    // comes from a converter independent of the engine; a nonzero exit fails the test, but
    // whatever output there was is still returned.
    TempDir dir;
    WriteFile(dir / "in", bytes);
    std::string out;
    EXPECT_EQ(RunCommand(std::string("iconv -f ") + from + " -t " + to + " " + ShellQuote(dir / "in"), &out), 0);
    return out;
}

}  // namespace

TEST(EngineLog, LevelsAboveTheDebugLevelAreNotWritten) {
    HarnessOptions options;
    options.debugLevel = 1;
    EngineHarness h(options);
    int filtered = 0;
    // Returning 0 keeps the line; counting the calls shows that levels 2 and 3 are dropped before
    // the filter ever sees them, so only the level-1 line reaches it.
    h.Lua().logFilter = [&](const std::string&) {
        ++filtered;
        return 0;
    };
    CQuenlow& e = h.Engine();
    EXPECT_FALSE(e.WantsLog(2));
    e.Log(3, "notice %d", 3);
    e.Log(2, "warning");
    e.ExecuteTag(false, CScriptBlock("probe.record", 1));  // no trace at level 1
    e.Log(1, "error %s", "one");
    EXPECT_EQ(filtered, 1);
    EXPECT_EQ(h.Log(), std::vector<std::string>{"error one"});
}

// In every debug mode a level-1 line reaches the error observer, while debugLevel 0 keeps it out
// of both the log and the trace; a level-2 line is not an error and reaches neither.
TEST(EngineLog, ErrorsReachTheObserverInEveryDebugMode) {
    for (int mode : {0, 1, 2, 5}) {
        HarnessOptions options;
        options.debugMode = mode;
        options.debugLevel = 0;
        EngineHarness h(options);
        h.Engine().Log(1, "broken %d", mode);
        h.Engine().Log(2, "not an error");
        EXPECT_EQ(h.Errors(), std::vector<std::string>{"broken " + std::to_string(mode)});
        EXPECT_TRUE(h.Log().empty());
        EXPECT_TRUE(h.Engine().traceText.empty());
    }
}

TEST(EngineLog, LongMessagesAreCutOnACharacterBoundary) {
    EngineHarness h;  // UTF-8
    std::string message = "a";
    for (int i = 0; i < 7000; ++i) message += "あ";  // about 20 KB
    h.Engine().Log(1, "%s", message.c_str());
    ASSERT_EQ(h.Log().size(), 1u);
    // The message is 1 + 7000 × 3 = 21001 bytes; after the leading "a", 10238 bytes remain under
    // the limit, and 10238 / 3 gives 3412 whole characters (10236 bytes), so the cut line is 10237
    // bytes rather than a split character.
    EXPECT_EQ(h.Log()[0].size(), 1u + 3u * 3412u);  // at most 10239 bytes, whole characters
    EXPECT_TRUE(h.Log()[0] == message.substr(0, 1 + 3 * 3412));

    // In debug mode 2 the same limit applies to the trace: single-byte text is cut at exactly
    // 10239 bytes before the newline is added.
    h.Engine().debugMode = 2;
    h.Engine().Log(1, "%s", std::string(20000, 'x').c_str());
    EXPECT_TRUE(h.Engine().traceText == std::string(10239, 'x') + "\n");
}

TEST(EngineLog, ShiftJisLinesAreTheIconvOfTheirBytes) {
    HarnessOptions options;
    options.encoding = 0;
    EngineHarness h(options);
    h.WriteScript("main.iet", "[probe.record]\n");
    ASSERT_FALSE(h.Boot());
    CQuenlow& e = h.Engine();
    CScriptBlock block("probe.record", 4);
    // In encoding 0 the parameter values are held as CP932 bytes, so the tag's text is converted
    // before it goes into the block.
    block.params["text"] = IconvFromTo("表示ソ", "UTF-8", "CP932");
    const std::string expectedUtf8 = "main.iet(4): [probe.record text=\"表示ソ\"] 未知のタグ、または未定義のマクロです。";
    const std::string expectedSjis = IconvFromTo(expectedUtf8, "UTF-8", "CP932");

    // Debug mode 2 keeps the trace in the script's encoding, so the trace line is the CP932 form
    // of the whole expected line.
    e.debugMode = 2;
    e.LogAt(1, block, "未知のタグ、または未定義のマクロです。");
    EXPECT_EQ(e.traceText, expectedSjis + "\n");

    // Debug mode 1 sends the line to the log in UTF-8; it must equal both iconv's reverse
    // conversion of the CP932 line and the literal.
    e.debugMode = 1;
    e.LogAt(1, block, "未知のタグ、または未定義のマクロです。");
    ASSERT_EQ(h.Log().size(), 1u);
    EXPECT_EQ(h.Log()[0], IconvFromTo(expectedSjis, "CP932", "UTF-8"));
    EXPECT_EQ(h.Log()[0], expectedUtf8);
}

TEST(EngineLog, OutsideTextIsNeverAFormat) {
    EngineHarness h;
    // The record tag's trace line contains percent conversions taken from the script; they must
    // come out verbatim, showing the text is passed as data and not as a format.
    h.WriteScript("main.iet", "[probe.record text=\"%n%s%d\"]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    ASSERT_EQ(h.Log().size(), 1u);
    EXPECT_EQ(h.Log()[0], "main.iet(1): [probe.record text=\"%n%s%d\"]");
}

TEST(EngineLog, LinesAreIndentedByCallDepth) {
    EngineHarness h;
    // main.iet calls a, a calls b, and b waits, so after one frame two frames are on the call
    // stack.
    h.WriteScript("main.iet", "[probe.call label=a]\n*a\n[probe.call label=b]\n*b\n[probe.wait input=1]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    ASSERT_EQ(h.CallStack().size(), 2u);
    h.Engine().Log(1, "deep");
    // Each level of depth adds two spaces: at depth 2 the line gets four, and the call to b, made
    // at depth 1, got two.
    EXPECT_EQ(h.Log().back(), "    deep");
    EXPECT_EQ(h.Log()[1], "  main.iet(3): [probe.call label=\"b\"]");
}

TEST(EngineLog, LogAtPlacesBlocksByTheirLine) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.record]\n");
    ASSERT_FALSE(h.Boot());
    CQuenlow& e = h.Engine();
    CScriptBlock fromLua("x", -12);
    fromLua.file = "@game.lua";
    e.LogAt(1, fromLua, "m");
    CScriptBlock noFile("x", -12);
    e.LogAt(1, noFile, "m");
    e.LogAt(1, CScriptBlock("x", 0), "m");
    e.LogAt(1, CScriptBlock("x", 9), "m");
    EXPECT_EQ(h.Log(), (std::vector<std::string>{"@game.lua(12): [x] m", "[x] m", "[x] m", "main.iet(9): [x] m"}));
}

TEST(EngineLog, TheLuaFilterDropsLinesAndAFailingOneIsRemoved) {
    EngineHarness h;
    CQuenlow& e = h.Engine();
    // A filter returning 1 drops the line from the log, including the trace line of the executed
    // tag, but errors still reach the observer.
    h.Lua().logFilter = [](const std::string&) { return 1; };
    e.Log(1, "hidden");
    e.ExecuteTag(false, CScriptBlock("probe.record"));
    EXPECT_TRUE(h.Log().empty());
    EXPECT_EQ(h.Errors().size(), 1u);  // the observer still sees errors
    // A filter returning -1 counts as failing: its error text is logged once with a "[Lua]
    // LogFilter:" prefix, the line is kept, and the filter is gone, so "after" is kept without a
    // second error.
    h.Lua().logFilter = [](const std::string&) { return -1; };
    h.Lua().errorText = "bad filter";
    e.Log(1, "kept");
    e.Log(1, "after");
    EXPECT_EQ(h.Log(), (std::vector<std::string>{"[Lua] LogFilter: bad filter", "kept", "after"}));
}

TEST(EngineLog, DebugModeTwoCollectsTheNewestTrace) {
    HarnessOptions options;
    options.debugMode = 2;
    EngineHarness h(options);
    CQuenlow& e = h.Engine();
    const std::string line(999, 'y');
    // Each line is 4 digits, 999 letters and a newline, 1004 bytes; 3000 of them far exceed
    // kMaxTraceText, so older lines must be dropped from the front.
    for (int i = 0; i < 3000; ++i) e.Log(1, "%04d%s", i, line.c_str());
    EXPECT_TRUE(h.Log().empty());
    EXPECT_LE(e.traceText.size(), CQuenlow::kMaxTraceText);
    EXPECT_GE(e.traceText.size(), CQuenlow::kMaxTraceText / 2);
    // The kept trace ends with the newest line, and its size being a multiple of 1004 shows that
    // only whole lines were dropped; debug mode 2 also writes nothing to the log.
    EXPECT_TRUE(e.traceText.substr(e.traceText.size() - 1004) == "2999" + line + "\n");
    EXPECT_EQ(e.traceText.size() % 1004, 0u);  // whole lines only
}

// What the platform said before the log existed joins it at boot, at its
// level, with a warning of how many lines of that level did not fit. Late
// warnings took the places of held notices.
TEST(EngineLog, HeldLinesJoinTheLogAtBootWithHowManyWereLeftOut) {
    // One warning and kMaxHeldLogLines - 1 notices fill the hold (256, as the expected message
    // says); the 2 late warnings displace 2 held notices, and those 2 plus the 3 late notices make
    // the 5 lines left out at level 3.
    const struct {
        int level;
        std::size_t lines;  // of the log
        const char* last;
    } cases[] = {
        {1, 0, nullptr},
        {2, 3, "late warning"},
        {3, kMaxHeldLogLines + 1, "5 more lines were left out: at most 256 are held before the log starts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        // Holding starts with a non-empty name and stops with an empty one; lines written in
        // between wait for the engine's boot.
        HoldFoundationLogForLater("quenlow");
        FoundationLog(LOG_WARNING, "early warning");
        for (std::size_t i = 1; i < kMaxHeldLogLines; ++i) FoundationLog(LOG_NOTICE, "early notice");
        for (int i = 0; i < 2; ++i) FoundationLog(LOG_WARNING, "late warning");
        for (int i = 0; i < 3; ++i) FoundationLog(LOG_NOTICE, "late notice");
        HoldFoundationLogForLater("");
        HarnessOptions options;
        options.debugLevel = c.level;
        EngineHarness h(options);
        h.WriteScript("main.iet", "");
        ASSERT_FALSE(h.Boot());
        const std::vector<std::string>& log = h.Log();
        ASSERT_EQ(log.size(), c.lines);
        // At level 1 no held line qualifies, since none were errors.
        if (c.lines == 0) continue;
        EXPECT_EQ(log[0], "early warning");
        EXPECT_EQ(log.back(), c.last);
    }
}

// A worker thread writes lines while Lua runs on the main thread (an
// onEnterFrame hook, a log filter and code run between frames): each line
// reaches the log filter and the log on the main thread, in order, before
// the next line of the main thread; lines that came after are written at the
// next frame.
TEST(EngineLog, LinesOfAnotherThreadReachTheLogOnTheMainThreadInOrder) {
    HarnessOptions options;
    options.realLua = true;
    EngineHarness h(options);
    h.WriteScript("main.iet",
                  "[lua]\n"
                  "filtered = {}\n"
                  "function keepLine(lua, line) filtered[#filtered + 1] = line return 0 end\n"
                  "function busy(lua)\n"
                  "  local t = {}\n"
                  "  for i = 1, 200 do t[#t + 1] = tostring(i) end\n"
                  "  busyFrames = (busyFrames or 0) + 1\n"
                  "end\n"
                  "function setUp(lua)\n"
                  "  lua:setLogFilter(keepLine)\n"
                  "  lua:setEventHandler({onEnterFrame = 'busy'})\n"
                  "end\n"
                  "[/lua]\n"
                  "[calllua function=setUp]\n"
                  "[probe.wait time=100000000]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    CQuenlow& e = h.Engine();
    const std::thread::id mainThread = std::this_thread::get_id();
    std::atomic<int> offMainThread{0};
    std::mutex consoleMutex;  // the console is not the subject here
    // Wraps the console sink to count any call made off the main thread; the mutex only keeps the
    // wrapped console from being entered twice at once.
    e.parts.consoleSink = [&, console = e.parts.consoleSink](const std::string& utf8) {
        if (std::this_thread::get_id() != mainThread) ++offMainThread;
        std::lock_guard<std::mutex> lock(consoleMutex);
        console(utf8);
    };
    // Counts the lines that start with the text, in Lua's filtered table.
    auto countFiltered = [&](const std::string& start) {
        // Runs Lua code that counts matching entries of the filter's table, then reads the global
        // through the C API and pops it to leave the stack as it was.
        lua_State* L = h.RealLua().State();
        EXPECT_FALSE(h.RealLua().RunString(
            "local n = 0 for _, line in ipairs(filtered) do\n"
            "  if line:sub(1, " + std::to_string(start.size()) + ") == '" + start + "' then n = n + 1 end\n"
            "end\n"
            "filteredCount = n\n"));
        lua_getglobal(L, "filteredCount");
        const int n = static_cast<int>(lua_tonumber(L, -1));
        lua_pop(L, 1);
        return n;
    };
    constexpr int kLines = 1000;
    std::atomic<bool> writing{true};
    std::thread worker([&] {
        // The worker alternates warnings and notices while the main loop below runs frames, runs
        // Lua and logs its own lines.
        for (int i = 0; i < kLines; ++i) FoundationLog(i % 2 ? LOG_NOTICE : LOG_WARNING, "from the worker %d", i);
        writing = false;
    });
    for (int n = 0; writing; ++n) {
        h.Frame();
        EXPECT_FALSE(h.RealLua().RunString("local t = {} for i = 1, 100 do t[i] = {i} end "
                                           "mainRuns = (mainRuns or 0) + 1"));
        FoundationLog(LOG_NOTICE, "from the main thread %d", n);
    }
    worker.join();
    FoundationLog(LOG_NOTICE, "after the worker");
    std::vector<std::string> fromWorker;
    bool afterTheMainLine = false;
    // "after the worker" is logged by the main thread after the join, so every worker line must
    // come before it and in the worker's own order.
    for (const std::string& line : h.Log()) {
        if (line == "after the worker") afterTheMainLine = true;
        if (line.rfind("from the worker ", 0) == 0) {
            EXPECT_FALSE(afterTheMainLine) << line;
            fromWorker.push_back(line);
        }
    }
    ASSERT_EQ(fromWorker.size(), static_cast<std::size_t>(kLines));
    for (int i = 0; i < kLines; ++i) EXPECT_EQ(fromWorker[i], "from the worker " + std::to_string(i));
    EXPECT_EQ(countFiltered("from the worker "), kLines);
    // Lines of another thread that no line of the main thread follows are
    // written at the next frame.
    std::thread([] {
        for (int i = 0; i < 3; ++i) FoundationLog(LOG_WARNING, "late from the worker %d", i);
    }).join();
    h.Frame();
    EXPECT_EQ(countFiltered("late from the worker "), 3);
    EXPECT_TRUE(h.Logged("late from the worker 2"));
    // No console write happened on the worker threads; every line was moved to the main thread
    // first.
    EXPECT_EQ(offMainThread, 0);
}

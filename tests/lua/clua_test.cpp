// CLua as the engine uses it: chunks, dotted function calls, hooks, the tag
// and log filters, debug lines, the object Lua sees and the package paths.
#include <cstdlib>
#include <filesystem>

#include "clua_fixture.h"
#include "foundation/babel.h"
#include "foundation/pack_file.h"
#include "platform/filesystem.h"
#include "platform/virtual_keys.h"
#include "support/pack_writer.h"
#include "support/test_util.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

// lua5.1's own message for loadstring(code, code).
std::string Lua51LoadError(const std::string& code) {
    // Writes the chunk to a file and has the real lua5.1 run loadstring on it, with the code
    // itself as the chunk name, so the expected text comes from Lua 5.1 itself; select(2, ...)
    // keeps only the message from loadstring's nil, message return. Reading from a file keeps
    // newlines and quotes in the code off the command line.
    TempDir dir;
    WriteFile(dir / "code.lua", code);
    std::string out;
    RunCommand("lua5.1 -e " +
                   ShellQuote("local f = io.open(" + ShellQuote(dir / "code.lua") +
                              ") local code = f:read('*a') f:close() io.write(select(2, loadstring(code, code)))"),
               &out);
    return out;
}

// RunString returns true on failure, and its error text must match lua5.1 exactly for each broken
// chunk; the multi-line chunk checks how a chunk name is cut at its first newline.
TEST_F(CLuaTest, RunStringReportsLoadErrorsAsLua51Does) {
    // Every expected load message comes from this interpreter, so without it there is nothing to
    // compare against.
    if (!HaveProgram("lua5.1")) GTEST_SKIP() << "lua5.1 is not installed";
    Boot();
    for (const std::string code : {"x = = 1", "local a = 'unfinished", "for i = 1 do end",
                                   "x = 1\ny = 2\nz = = 3 -- a chunk whose name is cut because it is long",
                                   "return return", "if then"}) {
        EXPECT_TRUE(Lua().RunString(code));
        EXPECT_EQ(Lua().GetErrorText(), Lua51LoadError(code)) << code;
    }
    // Run-time errors name the chunk the same way; non-string errors get a
    // printable form.
    EXPECT_TRUE(Lua().RunString("error('boom')"));
    EXPECT_EQ(Lua().GetErrorText(), "[string \"error('boom')\"]:1: boom");
    // Only string and number errors pass through as text; a table gives the fixed "(error object
    // is a table value)" form and a missing value gives "nil".
    EXPECT_TRUE(Lua().RunString("error({})"));
    EXPECT_EQ(Lua().GetErrorText(), "(error object is a table value)");
    EXPECT_TRUE(Lua().RunString("error()"));
    EXPECT_EQ(Lua().GetErrorText(), "nil");
    EXPECT_TRUE(Lua().RunString("error(42, 0)"));
    EXPECT_EQ(Lua().GetErrorText(), "42");
    // A success keeps the last message; the chunk ends at a NUL byte.
    EXPECT_FALSE(Lua().RunString(std::string("ok = 1\0error('never')", 21)));
    EXPECT_EQ(Lua().GetErrorText(), "42");
    EXPECT_EQ(Run("return ok"), "1");
}

// CallFunction walks a dotted name through nested tables and calls the result with the lua object
// and a table of string parameters; CallHook passes the lua object alone.
TEST_F(CLuaTest, CallFunctionFollowsDottedNames) {
    Boot();
    ASSERT_FALSE(Lua().RunString(R"(
a = {b = {c = function(lua, p)
  called = {lua = lua, n = p and p.n, other = p and p.other, count = select('#', lua, p)}
end}}
a.b.n = 5
plain = function(...) plainArgs = select('#', ...) end
meta = setmetatable({}, {__index = function(t, k) return function() viaIndex = k end end})
broken = function() error('in function') end
)"));
    // Parameters arrive as string fields of one table, so count is 2 (lua and the table) and n
    // comes back as the string "1".
    EXPECT_FALSE(Lua().CallFunction("a.b.c", {{"n", "1"}, {"other", "x y"}}));
    EXPECT_EQ(Run("return called.lua == lua, called.n, called.other, called.count"), "true,1,x y,2");
    // A hook receives exactly one argument, the lua object.
    EXPECT_FALSE(Lua().CallHook("plain"));
    EXPECT_EQ(Run("return plainArgs"), "1");
    // Each step of the lookup goes through __index, so the metamethod's returned function is
    // called with "anything" recorded.
    EXPECT_FALSE(Lua().CallFunction("meta.anything", {}));
    EXPECT_EQ(Run("return viaIndex"), "anything");

    const std::string notFound = "指定されたfunctionが見つかりません";
    // Each name fails in a different way: a missing middle table, a number where a function is
    // expected, indexing a number, an empty name, an undefined global, an empty segment, a
    // trailing dot, and a library table that is not a function. All of them give the same fixed
    // message, not a Lua error.
    for (const char* name : {"a.x.c", "a.b.n", "a.b.n.m", "", "nothing", "a..c", "a.b.c.", "string"}) {
        EXPECT_TRUE(Lua().CallFunction(name, {})) << name;
        EXPECT_EQ(Lua().GetErrorText(), notFound) << name;
    }
    EXPECT_TRUE(Lua().CallHook("broken"));
    EXPECT_EQ(Lua().GetErrorText(), "[string \"...\"]:8: in function");
}

class CLuaShiftJisTest : public CLuaTest {
protected:
    CLuaShiftJisTest() : CLuaTest(Options(0)) {}
};

// The returned error text is the Shift_JIS form of the UTF-8 message, while the matching log line
// is still counted in its UTF-8 form.
TEST_F(CLuaShiftJisTest, OwnMessagesFollowTheEnginesEncoding) {
    Boot();
    EXPECT_TRUE(Lua().CallFunction("missing", {}));
    EXPECT_EQ(Lua().GetErrorText(), babel::Utf8ToSjis("指定されたfunctionが見つかりません"));
    // A number where a table is expected makes setTagFilter log its bad-argument message instead
    // of raising an error.
    Run("lua:setTagFilter(5)");
    EXPECT_EQ(CountLogged("Lua: setTagFilterの引数が不正です"), 1);  // the log shows UTF-8
}

TEST_F(CLuaTest, TheObjectIsTheEnginesOnly) {
    Boot();
    // getmetatable returns the string "CLua", so scripts cannot reach the real metatable; the
    // methods are also reachable through the global CLua table.
    EXPECT_EQ(Run("return type(lua), getmetatable(lua), type(CLua.isDown)"), "userdata,CLua,function");
    EXPECT_NE(Run("CLua()", true).find("made by the engine only"), std::string::npos);
    EXPECT_NE(Run("return CLua.getScriptStatus(5)", true).find("must be called on the engine's object"),
              std::string::npos);
    // A userdata from newproxy is rejected like a number, so only the engine's own object passes
    // the self check.
    EXPECT_NE(Run("return lua.getScriptStatus(newproxy())", true).find("engine's object"), std::string::npos);
    // Argument counts exclude self and are checked in both directions, with the expected and given
    // counts in the message.
    EXPECT_NE(Run("return lua:isDown()", true).find("CLua:isDown takes 1 argument (0 given)"), std::string::npos);
    EXPECT_NE(Run("return lua:isDown(1, 2)", true).find("(2 given)"), std::string::npos);
    EXPECT_NE(Run("return lua:now(1)", true).find("CLua:now takes 0 arguments (1 given)"), std::string::npos);
    EXPECT_EQ(Run("return CLua.getScriptStatus(lua)"), "0");
    // Errors raised by the binding can be caught like any other.
    EXPECT_EQ(Run("return (pcall(lua.isDown, lua))"), "false");
}

TEST_F(CLuaTest, PackagePathsNameTheGameFolderOnly) {
    Boot();
    const std::string folder = H().GameDir();
    // Exactly three Lua templates and one C template are set, all rooted at the game folder.
    EXPECT_EQ(Run("return package.path"), folder + "/?.lua;" + folder + "/lua/?.lua;" + folder + "/?/init.lua");
    EXPECT_EQ(Run("return package.cpath"), folder + "/?.so");
    std::filesystem::create_directories(folder + "/lua");
    std::filesystem::create_directories(folder + "/pkg");
    H().WriteFile("top.lua", "return 'top'");
    H().WriteFile("lua/inner.lua", "return 'inner'");
    H().WriteFile("pkg/init.lua", "return 'pkg'");
    // Each require is satisfied by a different template: the folder root, the lua subfolder, and a
    // folder's init.lua.
    EXPECT_EQ(Run("return require('top'), require('inner'), require('pkg')"), "top,inner,pkg");
}

// Files that Lua makes, renames or removes are seen by the engine's next
// lookup, even in a game folder whose listing the file layer trusts.
TEST_F(CLuaTest, FilesChangedFromLuaAreSeenAtOnce) {
    Boot();
    BackdateFolders(H().GameDir());
    ClearPackLookupCaches();
    // Reads through the pack-file layer; a true result from Open means it failed, so the name
    // reads as "<missing>".
    auto read = [](const std::string& name) {
        CQuenlowPackFile f;
        if (f.Open(name.c_str())) return std::string("<missing>");
        std::string out(static_cast<std::size_t>(f.GetSize()), '\0');
        f.Read(out.data(), static_cast<std::uint32_t>(out.size()));
        return out;
    };
    EXPECT_EQ(read("note.txt"), "<missing>");
    EXPECT_EQ(read("note.txt"), "<missing>");
    // Once the folder listing has been read, looking up another missing name makes no system call,
    // so each later read that sees a Lua change proves the listing was refreshed.
    const platform::FileLayerCounts before = platform::GetFileLayerCounts();
    EXPECT_EQ(read("other.txt"), "<missing>");
    EXPECT_EQ(platform::GetFileLayerCounts().systemCalls, before.systemCalls);  // the listing is trusted

    // Each way Lua can change a file (open for writing, rename, remove, io.output and a shell
    // command through popen) is followed by a read that must see the change.
    Run("local f = io.open('note.txt', 'w') f:write('from lua') f:close()");
    EXPECT_EQ(read("note.txt"), "from lua");
    Run("assert(os.rename('note.txt', 'moved.txt'))");
    EXPECT_EQ(read("moved.txt"), "from lua");
    EXPECT_EQ(read("note.txt"), "<missing>");
    Run("assert(os.remove('moved.txt'))");
    EXPECT_EQ(read("moved.txt"), "<missing>");
    Run("io.output('out.txt') io.write('output') io.close()");
    EXPECT_EQ(read("out.txt"), "output");
    Run("local p = io.popen('echo piped > piped.txt') p:close()");
    // echo adds the trailing newline.
    EXPECT_EQ(read("piped.txt"), "piped\n");
    // Error messages still name the functions.
    EXPECT_NE(Run("io.open()", true).find("bad argument #1 to 'open'"), std::string::npos);
}

TEST(CLuaPackagePaths, EnvironmentVariablesAreIgnored) {
    ::setenv("LUA_PATH", "/elsewhere/?.lua", 1);
    ::setenv("LUA_CPATH", "/elsewhere/?.so", 1);
    HarnessOptions options;
    options.realLua = true;
    // The real Lua state is built inside this constructor, so the variables are set only while it
    // is made; neither path may contain their value.
    EngineHarness h(options);
    ::unsetenv("LUA_PATH");
    ::unsetenv("LUA_CPATH");
    lua_State* L = h.RealLua().State();
    // luaL_dostring leaves the joined path string on top of the stack for lua_tostring.
    luaL_dostring(L, "return package.path .. package.cpath");
    EXPECT_EQ(std::string(lua_tostring(L, -1)).find("elsewhere"), std::string::npos);
}

// --- The engine's calls ---

TEST_F(CLuaTest, LuaBlocksRunWhenTheirFileLoads) {
    // The first block counts its runs and the second raises an error; both records follow, so one
    // failing block does not stop the script.
    Boot("[lua]\nloaded = (loaded or 0) + 1\n[/lua]\n[probe.record n=1]\n[lua]\nerror('second block')\n[/lua]\n"
         "[probe.record n=2]\n");
    EXPECT_EQ(Run("return loaded"), "1");
    H().RunToEnd();
    EXPECT_EQ(H().Records().size(), 2u);
    ASSERT_EQ(H().Errors().size(), 1u);
    EXPECT_EQ(H().Errors()[0].rfind("main.iet(", 0), 0u);
    EXPECT_NE(H().Errors()[0].find("): [Lua] [string \"...\"]:2: second block"), std::string::npos);
}

TEST_F(CLuaTest, AFailingHookIsReportedOnceThenOff) {
    // The long wait keeps the script running frame after frame, so only the hook decides how often
    // tick runs.
    Boot("[probe.wait time=1000]\n");
    Run(R"(
frames = 0
function tick(lua)
  frames = frames + 1
  if frames == 3 then error('third frame') end
end
lua:setEventHandler({onEnterFrame = 'tick'}))");
    // Six frames pass, but tick runs only three times: the error clears the hook's name, so it is
    // logged once and not called again.
    H().Frames(6);
    EXPECT_EQ(Run("return frames"), "3");
    EXPECT_EQ(CountLogged("[Lua] onEnterFrame tick: "), 1);
    EXPECT_EQ(CountLogged("third frame"), 1);
    EXPECT_EQ(Engine().hookNames[CQuenlow::HOOK_ENTER_FRAME], "");
    // Named again, it runs again.
    Run("frames = 10 lua:setEventHandler({onEnterFrame = 'tick'})");
    H().Frame();
    EXPECT_EQ(Run("return frames"), "11");
}

TEST_F(CLuaTest, ClickWaitHooksSeeTheWaitBeginAndEnd) {
    // state=1 leaves the script in a click wait, so the in hook sees status 1 and, after the
    // click, the out hook sees 0.
    Boot("[probe.state state=1]\n[probe.record n=1]\n");
    Run(R"(
events = {}
function hooks_in(lua) events[#events + 1] = 'in ' .. lua:getScriptStatus() end
hooks = {out = function(lua) events[#events + 1] = 'out ' .. lua:getScriptStatus() end}
lua:setEventHandler({onClickWait = 'hooks_in', onClickWaitOut = 'hooks.out', onLoad = 5}))");
    H().Frame();
    EXPECT_EQ(Run("return table.concat(events, ';')"), "in 1");
    H().Click(platform::VK_LBUTTON);
    H().Frames(2);
    EXPECT_EQ(Run("return table.concat(events, ';')"), "in 1;out 0");
    EXPECT_EQ(Engine().hookNames[CQuenlow::HOOK_LOAD], "");
}

TEST_F(CLuaTest, TagFilterDropsTheScriptsWaitNotLuasOrReplays) {
    Boot("[probe.record n=1]\n[probe.wait time=5000]\n[probe.record n=2]\n[probe.wait time=5000]\n");
    Run(R"(
asked = {}
lua:setTagFilter({
  ['probe.wait'] = function(lua, p) asked[#asked + 1] = p.time return 1 end,
  ['probe.record'] = 'not a function',
}))");
    H().Frame();
    // The script's wait was dropped: both records in one frame.
    EXPECT_EQ(H().Records().size(), 2u);
    EXPECT_EQ(Run("return table.concat(asked, ',')"), "5000,5000");
    // Each tag below would leave the status set by the wait, so it is reset to running before the
    // next one.
    Engine().caret.SetStatus(CQuenlow::STATUS_RUNNING);
    // A wait from Lua is not filtered.
    Run("lua:tag({'probe.wait', time = 100})");
    EXPECT_EQ(H().Status(), CQuenlow::STATUS_WAITING);
    EXPECT_EQ(Run("return #asked"), "2");
    Engine().caret.SetStatus(CQuenlow::STATUS_RUNNING);
    // Neither is a replayed one.
    Engine().ExecuteTag(true, CScriptBlock("probe.wait", "time", "100", 3));
    EXPECT_EQ(H().Status(), CQuenlow::STATUS_WAITING);
    EXPECT_EQ(Run("return #asked"), "2");
    EXPECT_TRUE(H().Errors().empty());

    // A failing filter is reported, the tag runs and the filter stays.
    Engine().caret.SetStatus(CQuenlow::STATUS_RUNNING);
    // A new table replaces the old filter wholly; the probe.wait entry is gone.
    Run("lua:setTagFilter({['probe.record'] = function() error('filter broke') end})");
    Engine().ExecuteTag(false, CScriptBlock("probe.record", "n", "3", 9));
    EXPECT_EQ(H().Records().size(), 3u);
    EXPECT_EQ(CountLogged("[Lua] TagFilter probe.record: "), 1);
    EXPECT_TRUE(Lua().HasTagFilter());
    // nil leaves it; an empty table switches filtering off.
    Run("lua:setTagFilter(nil)");
    // nil counts as a bad argument and leaves the current filter in place, while the empty table
    // that follows removes it, so the failing filter is not called again and no second report
    // appears.
    EXPECT_EQ(CountLogged("setTagFilterの引数が不正です"), 1);
    Run("lua:setTagFilter({})");
    Engine().ExecuteTag(false, CScriptBlock("probe.record", "n", "4", 10));
    EXPECT_EQ(H().Records().size(), 4u);
    EXPECT_EQ(CountLogged("[Lua] TagFilter"), 1);
}

TEST_F(CLuaTest, LogFilterDropsLinesAndLinesItLogsSkipIt) {
    Boot("[probe.state state=3]\n");
    // Returning 1 drops the line; 0.4 does not. Lines that the filter itself writes, through debug
    // or a tag's trace, bypass it, so seen stays 3.
    Run(R"(
seen = 0
lua:setLogFilter(function(lua, line)
  seen = seen + 1
  if line:find('hidden') then return 1 end
  if line:find('nested') then lua:debug('from the filter') lua:tag({'probe.record', n = 'inner'}) end
  return 0.4
end))");
    Engine().Log(1, "a hidden line");
    Engine().Log(1, "a shown line");
    Engine().Log(1, "a nested line");
    EXPECT_FALSE(H().Logged("hidden"));
    EXPECT_TRUE(H().Logged("a shown line"));
    EXPECT_TRUE(H().Logged("a nested line"));
    EXPECT_TRUE(H().Logged("from the filter"));
    EXPECT_TRUE(H().Logged("[probe.record n=\"inner\"]"));  // the trace line, unfiltered
    EXPECT_EQ(Run("return seen"), "3");

    // A filter that fails is removed; its error and the line are written.
    Run("lua:setLogFilter(function() error('filter failed') end)");
    Engine().Log(1, "after the failure");
    EXPECT_TRUE(H().Logged("after the failure"));
    EXPECT_EQ(CountLogged("[Lua] LogFilter: "), 1);
    EXPECT_FALSE(Lua().HasLogFilter());
    Engine().Log(1, "later");
    EXPECT_EQ(CountLogged("[Lua] LogFilter: "), 1);
    // A non-function leaves no filter set.
    Run("lua:setLogFilter('no')");
    EXPECT_FALSE(Lua().HasLogFilter());
}

TEST_F(CLuaTest, DebugLinesCarryTheirLuaPosition) {
    Boot("[probe.call label=sub]\n[probe.state state=3]\n*sub\n[probe.wait time=1000]\n[probe.return]\n");
    H().WriteFile("tool.lua", "function say(lua, text)\n  lua:debug(text)\nend\n");
    Run("lua:include('tool.lua')");
    // A function from a file shows its file and line, tool.lua(2); a bare chunk shows only the
    // "Lua:" prefix.
    Run("say(lua, 'from a file') lua:debug('from a chunk')");
    // raw drops the "Lua:" prefix; a level of 4 is not written at all.
    Run("lua:debug({level = 3, data = 'bare', raw = true}) lua:debug({level = 4, data = 'too deep'})");
    // Of these three table forms, exactly two are rejected as bad arguments, as the count of 2
    // below shows.
    Run("lua:debug({}) lua:debug({data = 'x', color = 1}) lua:debug({level = 0/0})");
    EXPECT_EQ(CountLogged("tool.lua(2): from a file"), 1);
    EXPECT_EQ(CountLogged("Lua: from a chunk"), 1);
    EXPECT_EQ(CountLogged("bare"), 1);
    EXPECT_EQ(CountLogged("Lua: bare"), 0);
    EXPECT_EQ(CountLogged("too deep"), 0);
    EXPECT_EQ(CountLogged("Lua: debugの引数が不正です"), 2);
    // Two blanks per entry of the call stack.
    H().Frame();
    ASSERT_EQ(H().CallStack().size(), 1u);
    Run("lua:debug('in a call')");
    EXPECT_EQ(CountLogged("  Lua: in a call"), 1);
    // DebugPrint from C++ gets the same indent and prefix as lua:debug.
    Lua().DebugPrint(1, "from the engine", false);
    EXPECT_EQ(CountLogged("  Lua: from the engine"), 1);
}

class CLuaQuietTest : public CLuaTest {
protected:
    CLuaQuietTest() : CLuaTest(Options(2, 0, 3)) {}
};

// Under these options nothing reaches the log, not even the bad-argument messages from debug(5)
// and setTagFilter(5).
TEST_F(CLuaQuietTest, WithoutDebugModeNothingIsWrittenOrChecked) {
    Boot();
    Run("lua:debug('quiet') lua:debug(5) lua:setTagFilter(5)");
    EXPECT_TRUE(H().Log().empty());
}

}  // namespace

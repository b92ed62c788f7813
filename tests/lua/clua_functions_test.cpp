// The 37 functions of CLua, run from Lua against the engine on the fake
// platform.
#include <filesystem>

#include "clua_fixture.h"
#include "foundation/babel.h"
#include "foundation/pack_file.h"
#include "graphics/image_loaders.h"
#include "graphics/renderer.h"
#include "graphics/surface.h"
#include "graphics/surface_manager.h"
#include "platform/clock.h"
#include "platform/virtual_keys.h"
#include "support/pack_writer.h"
#include "support/surface_only_renderer.h"
#include "support/test_util.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

// --- Scripts and the engine ---

TEST_F(CLuaTest, IncludeRunsALooseFileOnceAndThePackOnlyWithoutOne) {
    // Boot defines the Lua runner before the engine starts, so every Run below has __run
    // available.
    Boot();
    WriteFile(H().GameDir() + "/root.pfs",
              BuildPack({{"packed.lua", "packedRuns = (packedRuns or 0) + 1\nlua:debug('from the pack')"},
                         {"twice.lua", "fromPack = true"}}));
    // This comes after the pack is written and before any include reads from it.
    ClearPackLookupCaches();
    H().WriteFile("loose.lua", "looseRuns = (looseRuns or 0) + 1\nerror('loose failed')\n");
    // twice.lua exists both as a loose file and in the pack; the expected fromPack of nil shows
    // the loose copy is the one that runs.
    H().WriteFile("twice.lua", "twiceRuns = (twiceRuns or 0) + 1\nerror('ran')\n");
    H().WriteFile("syntax.lua", "x = = 1\n");
    // Chunks loaded by include are compiled apart from __run and cannot see its local `lua`, so it
    // is stored as a global for the lua:debug call in packed.lua.
    Run("lua = ...  _G.lua = lua");
    // All four includes sit in one Run with errors not allowed: a runtime or syntax error inside
    // an included file is logged and does not abort the calling code.
    Run("lua:include('packed.lua') lua:include('loose.lua') lua:include('twice.lua') lua:include('syntax.lua')");
    // Each counter is 1 because every script ran exactly once, even though loose.lua and twice.lua
    // end in error().
    EXPECT_EQ(Run("return packedRuns, looseRuns, twiceRuns, tostring(fromPack)"), "1,1,1,nil");
    // Code from a pack carries no file position.
    EXPECT_EQ(CountLogged("Lua: from the pack"), 1);
    EXPECT_EQ(CountLogged("loose failed"), 1);
    EXPECT_EQ(CountLogged("ran"), 1);
    EXPECT_EQ(CountLogged("syntax.lua:1:"), 1);
    // A missing file and a non-string argument each log their own message, counted below.
    Run("lua:include('missing.lua') lua:include(5)");
    EXPECT_EQ(CountLogged("includeで対象のファイルが見つかりません"), 1);
    EXPECT_EQ(CountLogged("includeの引数が不正です"), 1);
}

TEST_F(CLuaTest, DebugSkipFindsItsTarget) {
    Boot("[probe.record n=0]\n*first\n[probe.record n=1]\n\n[probe.record n=2]\n*second\n[probe.record n=3]\n");
    H().Frame();
    auto target = [&](const std::string& args) {
        // The target is reset before each call, so a refused or unmatched call reads back as 0.
        Engine().fastForwardTarget = 0;
        Run("lua:debugSkip(" + args + ")");
        return Engine().fastForwardTarget;
    };
    EXPECT_EQ(target("{index = 2}"), 2);
    // A fractional index 2.5 still selects block 2.
    EXPECT_EQ(target("{index = 2.5}"), 2);
    EXPECT_EQ(target("{line = 5}"), 2);
    EXPECT_EQ(target("{line = 120, label = 'second'}"), 3);
    // With a label, a non-number index is ignored and logs nothing, as the zero count on the next
    // line checks.
    EXPECT_EQ(target("{label = 'first', index = 'x'}"), 1);
    EXPECT_EQ(CountLogged("debugSkipのターゲット"), 0);
    // A line with no block and an unknown label both log the not-found message.
    EXPECT_EQ(target("{line = 120}"), 0);
    EXPECT_EQ(target("{label = 'none'}"), 0);
    EXPECT_EQ(CountLogged("debugSkipのターゲットを見つけられませんでした"), 2);
    // A negative index, a NaN index and a non-table argument are refused as invalid.
    EXPECT_EQ(target("{index = -2}"), 0);
    EXPECT_EQ(target("{index = 0/0}"), 0);
    EXPECT_EQ(target("5"), 0);
    EXPECT_EQ(CountLogged("debugSkipの引数が不正です"), 3);
}

TEST_F(CLuaTest, HttpResponseNowAndRandom) {
    Boot();
    Run("lua:setHttpResponse('reply text')");
    // setHttpResponse stores its text where GetErrorText reads it.
    EXPECT_EQ(Lua().GetErrorText(), "reply text");
    // A non-string response is refused and the earlier text stays.
    Run("lua:setHttpResponse(5)");
    EXPECT_EQ(Lua().GetErrorText(), "reply text");
    // now() is the platform time masked to its low 31 bits, so 0x80000005 would read as 5.
    EXPECT_EQ(Run("return lua:now()"), std::to_string(platform::GetTime() & 0x7FFFFFFFu));

    // The engine's generator: the same numbers as a twin engine's.
    HarnessOptions options;
    // The twin uses default options and the same one-line script; the comparison relies on two
    // freshly booted engines drawing the same sequence from NextRandom.
    EngineHarness twin(options);
    twin.WriteScript("main.iet", "[probe.record n=1]\n");
    ASSERT_FALSE(twin.Boot());
    std::string expected;
    // Builds the twin's first five draws, joined by commas the same way __run joins results.
    for (int i = 0; i < 5; ++i) expected += (i ? "," : "") + std::to_string(twin.Engine().NextRandom());
    EXPECT_EQ(Run("local t = {} for i = 1, 5 do t[i] = lua:random() end return table.concat(t, ',')"), expected);
}

TEST_F(CLuaTest, ConvertEncodingAgreesWithIconv) {
    Boot();
    const std::string utf8 = "日本語のテキスト、かな・カナ・ＡＢＣ";
    const std::string sjis = babel::Utf8ToSjis(utf8);
    std::string iconv;
    TempDir dir;
    WriteFile(dir / "sjis.txt", sjis);
    // iconv is the reference conversion; the assertion on the next line also checks that babel's
    // Shift_JIS agrees with it before CLua is compared.
    ASSERT_EQ(RunCommand("iconv -f SHIFT_JIS -t UTF-8 " + ShellQuote(dir / "sjis.txt"), &iconv), 0);
    ASSERT_EQ(iconv, utf8);
    // Shift_JIS trail bytes can equal the backslash byte, so the text is handed in as a global
    // string with its length rather than quoted inside Lua source.
    lua_State* L = Lua().State();
    lua_pushlstring(L, sjis.data(), sjis.size());
    lua_setglobal(L, "sjisText");
    EXPECT_EQ(Run("return lua:convertEncoding({from = 'sjis', to = 'utf8', source = sjisText})"), iconv);
    // With no `from`, the source is still read as Shift_JIS.
    EXPECT_EQ(Run("return lua:convertEncoding({to = 'utf8', source = sjisText})"), iconv);
    EXPECT_EQ(Run("return lua:convertEncoding({from = 'utf8', to = 'sjis', source = '" + utf8 + "'}) == sjisText"),
              "true");
    // A missing `to` and a non-table argument both return nil and log the invalid-argument
    // message, giving the count of 2.
    EXPECT_EQ(Run("return lua:convertEncoding({from = 'sjis', source = sjisText})"), "nil");
    EXPECT_EQ(Run("return lua:convertEncoding('x')"), "nil");
    EXPECT_EQ(CountLogged("convertEncodingの引数が不正です"), 2);
}

TEST_F(CLuaTest, FilesThroughAliasesLooseFilesAndPacks) {
    Boot();
    std::filesystem::create_directories(H().GameDir() + "/data/sound");
    // The embedded NUL checks that file() returns the full 3 bytes, with byte 2 equal to 0.
    H().WriteFile("data/sound/a.txt", std::string("a\0b", 3));
    WriteFile(H().GameDir() + "/root.pfs", BuildPack({{"packed.txt", "from the pack"}}));
    ClearPackLookupCaches();
    EXPECT_EQ(Run("local s = lua:file('data/sound/a.txt') return #s, s:byte(2)"), "3,0");
    EXPECT_EQ(Run("return lua:file('packed.txt'), lua:isFileExists('packed.txt')"), "from the pack,true");
    // A missing file gives nil plus one log line; isFileExists answers false without logging, but
    // a non-string argument gives nil and a log.
    EXPECT_EQ(Run("return lua:file('nothing.txt'), lua:isFileExists('nothing.txt'), lua:isFileExists(1)"),
              "nil,false,nil");
    EXPECT_EQ(CountLogged("指定されたファイルが見つかりません"), 1);
    EXPECT_EQ(CountLogged("isFileExistsの引数が不正です"), 1);
    // The array part names the alias and its directory; the C++ escapes reach Lua as
    // 'data\\sound', so the directory uses a backslash. The keyed entry `other` is ignored.
    Run("lua:setMagicPath({'snd', 'data\\\\sound', other = 1})");
    EXPECT_EQ(Run("return #lua:file(':snd/a.txt')"), "3");
    // An empty directory removes the alias, which is why the refused string call on the next lines
    // leaves no "snd" entry.
    Run("lua:setMagicPath({'snd', ''})");
    EXPECT_EQ(Run("return lua:isFileExists(':snd/a.txt')"), "false");
    Run("lua:setMagicPath('snd')");
    EXPECT_EQ(CountLogged("setMagicPathの引数が不正です"), 1);
    EXPECT_EQ(GetMagicPaths().count("snd"), 0u);
}

TEST_F(CLuaTest, TagTablesBecomeBlocks) {
    Boot("[probe.state state=3]\n");
    // Numbers are floored and pass through single-precision float, and non-string, non-number
    // values and positional entries after the name are dropped.
    Run("lua:tag({'probe.record', size = 24.7, neg = -1.5, big = 2^24 + 1, huge = 1e40, nhuge = -1e40,"
        " wide = 3e9, nan = 0/0, bold = true, text = 'a b', [2] = 'x', [3] = 5})");
    ASSERT_EQ(H().Records().size(), 1u);
    const CScriptBlock& block = H().Records()[0];
    // size 24.7 floors to 24 and neg -1.5 to -2. 2^24 + 1 has no float form and becomes 16777216,
    // ±1e40 clamp to the float maximum, and 3e9 survives beyond 32 bits. nan, bold, [2] and [3]
    // are absent.
    const CScriptBlock::ParamMap expected = {
        {"size", "24"},
        {"neg", "-2"},
        {"big", "16777216"},
        {"huge", "340282346638528859811704183484516925440"},
        {"nhuge", "-340282346638528859811704183484516925440"},
        {"wide", "3000000000"},
        {"text", "a b"},
    };
    EXPECT_EQ(block.params, expected);
    EXPECT_EQ(block.line, -1);
    // A name alone; no name at all runs nothing; other values are refused.
    Run("lua:tag('probe.record') lua:tag({x = '1'}) lua:tag(5) lua:enqueueTag(true)");
    ASSERT_EQ(H().Records().size(), 2u);
    EXPECT_TRUE(H().Records()[1].params.empty());
    EXPECT_EQ(CountLogged("tagの引数が不正です"), 2);
    EXPECT_TRUE(H().Errors().empty());

    // From a file, in debug mode, the block carries the file and its line.
    H().WriteFile("tags.lua", "function fromFile(lua)\n  lua:tag({'probe.record', n = 'file'})\nend\n");
    Run("lua:include('tags.lua') fromFile(lua)");
    ASSERT_EQ(H().Records().size(), 3u);
    EXPECT_EQ(H().Records()[2].line, -2);
    EXPECT_EQ(H().Records()[2].file, "tags.lua");
}

TEST_F(CLuaTest, DebugPrintOfABlockMadeByLuaShowsItsSignedLine) {
    Boot("[probe.wait time=100]\n");
    H().WriteFile("print.lua", "function printFromFile(lua)\n\n\n  lua:tag({'debugprint', data = 'from lua'})\nend\n");
    Run("lua:include('print.lua') printFromFile(lua)");
    // The block's line is the Lua line negated: the line says it is not a
    // line of main.iet.
    EXPECT_EQ(CountLogged("main.iet(-4): from lua"), 1);
    EXPECT_EQ(CountLogged("main.iet(4): from lua"), 0);
}

TEST_F(CLuaTest, EnqueuedTagsRunBeforeTheNextBlockAndShowInTheStack) {
    Boot("[probe.wait time=100]\n[probe.record n=script]\n");
    // After one frame the caret waits on block 0, so the stack's top points at index 1.
    H().Frame();
    Run("lua:enqueueTag({'probe.record', n = 'first'}) lua:enqueueTag('probe.record')");
    const std::string stack = Run(R"(
local s = lua:getScriptStack()
local top = s[#s]
return #s, top.file, top.index, #top.reservedCommands, top.reservedCommands[1].command,
       top.reservedCommands[1].parameter.n, top.reservedCommands[1].line, next(top.reservedCommands[2].parameter))");
    // The first reservation keeps its parameters and line -1. The name-only one has an empty
    // parameter table, so next() gives nil.
    EXPECT_EQ(stack, "1,main.iet,1,2,probe.record,first,-1,nil");
    H().RunToEnd();
    // The two enqueued blocks run before the file's next block and in the order they were
    // enqueued: first, then the empty one, then script.
    ASSERT_EQ(H().Records().size(), 3u);
    EXPECT_EQ(H().Records()[0].GetParam("n"), "first");
    EXPECT_EQ(H().Records()[2].GetParam("n"), "script");
}

TEST_F(CLuaTest, VarStatusAndWaitReasons) {
    Boot("[probe.set name=f.name value=Alice]\n[probe.set name=f.count value=41 number=1]\n"
         "[probe.wait time=250 text=1 cleared=1 se=1 video=movie]\n");
    H().Frame();
    Engine().caret.soundName = "voice";
    // var evaluates expressions, so 'f.count + 1' gives 42 from the stored 41; a number argument
    // gives nil and a log.
    EXPECT_EQ(Run("return lua:var('f.name'), lua:var('f.count + 1'), lua:var(3)"), "Alice,42,nil");
    EXPECT_EQ(CountLogged("varの引数が不正です"), 1);
    const CQuenlow::CCaret& caret = Engine().caret;
    // time is the caret's absolute deadline rather than the 250 in the script, and sound comes
    // from the caret's soundName set above.
    EXPECT_EQ(Run("local w = lua:getScriptWaitReason() return w.time, w.textTween, w.textClearTween, w.sound, w.video"),
              std::to_string(caret.waitDeadline) + ",1,1,voice,movie");
    EXPECT_EQ(Run("return lua:getScriptStatus()"), "4");
    // A direct change: no hook runs.
    Run("function waitIn() hooked = true end lua:setEventHandler({onClickWaitIn = 'waitIn'})");
    // 1.5 rounds half to even, to 2, and the status before the change, 4, is kept as
    // previousStatus.
    Run("lua:setScriptStatus(1.5)");
    EXPECT_EQ(Run("return lua:getScriptStatus(), tostring(hooked)"), "2,nil");
    EXPECT_EQ(caret.previousStatus, 4);
    // A string and an infinity are both refused and leave the status at 2.
    Run("lua:setScriptStatus('1') lua:setScriptStatus(1/0)");
    EXPECT_EQ(caret.status, 2);
    EXPECT_EQ(CountLogged("setScriptStatusの引数が不正です"), 2);
    // Once the wait is cleared, the reason table is empty.
    Engine().caret.ClearWait();
    EXPECT_EQ(Run("return next(lua:getScriptWaitReason())"), "nil");
}

// setScriptStatus and getScriptStatus round as Python's round does.
TEST_F(CLuaTest, NumbersRoundHalfToEvenAsPythonRounds) {
    Boot();
    // 0.49999999999999994 must give 0, although adding 0.5 and flooring in double precision gives
    // 1. The ±2147483647/8 values stay within 32 bits after rounding.
    const std::vector<std::string> values = {"0.5",  "1.5",        "2.5",        "-0.5",      "-1.5",  "-2.5",
                                             "2.4999999999", "2.5000001", "1e9 + 0.5", "-7.5", "123456.5",
                                             "2147483647.4", "-2147483648.4", "0.49999999999999994"};
    std::string list;
    for (const std::string& v : values) list += (list.empty() ? "" : ",") + v;
    std::string python;
    ASSERT_EQ(RunCommand("/usr/bin/python3 -c " + ShellQuote("print(','.join(str(round(x)) for x in [" + list + "]))"),
                         &python),
              0);
    std::string ours;
    for (const std::string& v : values)
        ours += (ours.empty() ? "" : ",") + Run("lua:setScriptStatus(" + v + ") return lua:getScriptStatus()");
    // Python's print ends with a newline, hence the one appended to ours.
    EXPECT_EQ(ours + "\n", python);
    // Beyond 32 bits, NaN and infinities change nothing.
    Run("lua:setScriptStatus(2147483647.5) lua:setScriptStatus(-1/0) lua:setScriptStatus(0/0)");
    EXPECT_EQ(CountLogged("setScriptStatusの引数が不正です"), 3);
}

TEST_F(CLuaTest, ScriptStackAndBlocks) {
    Boot("[probe.call label=sub]\n[probe.record n=back]\n*sub\n[probe.wait time=100 x=\"1\"]\n[probe.return]\n");
    H().Frame();
    ASSERT_EQ(H().CallStack().size(), 1u);
    // After the call, the caller's entry resumes at index 1 and the subroutine's at 3, past the
    // wait at 2.
    EXPECT_EQ(Run("local s = lua:getScriptStack() return #s, s[1].file, s[1].index, s[2].index, #s[1].reservedCommands"),
              "2,main.iet,1,3,0");
    EXPECT_EQ(Run("local b = lua:getScriptBlock({file = 'main.iet', index = 2}) "
                  "return b.command, b.line, b.parameter.time, b.parameter.x"),
              "probe.wait,4,100,1");
    // Index 4 is past the last block, -1 and NaN are invalid, other.iet is not loaded, and a
    // missing file is refused; each logs the not-found message.
    for (const char* args : {"{file = 'main.iet', index = 4}", "{file = 'main.iet', index = -1}", "{file = 'other.iet'}",
                             "{file = 'main.iet', index = 0/0}", "{index = 1}"})
        EXPECT_EQ(Run(std::string("return next(lua:getScriptBlock(") + args + "))"), "nil") << args;
    EXPECT_EQ(Run("return next(lua:getScriptBlock(5))"), "nil");
    EXPECT_EQ(CountLogged("getScriptBlockの引数が不正です。指定されたブロックは見つかりません"), 5);
    // CountLogged matches substrings, so the five longer not-found lines also count here, plus the
    // plain message from the number argument: 6.
    EXPECT_EQ(CountLogged("getScriptBlockの引数が不正です"), 6);
    // Without an index, block 0 is returned.
    EXPECT_EQ(Run("return lua:getScriptBlock({file = 'main.iet'}).command"), "probe.call");

    // setScriptStack moves the caret only; the call stack keeps its single entry.
    Run("lua:setScriptStack({file = 'other.iet', index = 7})");
    EXPECT_EQ(Engine().caret.file, "other.iet");
    EXPECT_EQ(Engine().caret.index, 7);
    EXPECT_EQ(H().CallStack().size(), 1u);
    // A negative index and a non-table are logged. A non-string file is ignored without a log, and
    // index 2.5 becomes 2.
    Run("lua:setScriptStack({index = -1}) lua:setScriptStack({file = 3, index = 2.5}) lua:setScriptStack('x')");
    EXPECT_EQ(Engine().caret.file, "other.iet");
    EXPECT_EQ(Engine().caret.index, 2);
    EXPECT_EQ(CountLogged("setScriptStackの引数が不正です"), 2);
}

TEST_F(CLuaTest, EventHandlersAreNamedBySetEventHandler) {
    Boot();
    auto& hooks = Engine().hookNames;
    Run("lua:setEventHandler({onEnterFrame = 'a.f', onSave = 's', onLoad = 'l', onDebugSkipOut = 'd', "
        "onClickWaitOut = 'o', OnEnterFrame = 'ignored', [1] = 'x'})");
    EXPECT_EQ(hooks[CQuenlow::HOOK_ENTER_FRAME], "a.f");
    EXPECT_EQ(hooks[CQuenlow::HOOK_SAVE], "s");
    EXPECT_EQ(hooks[CQuenlow::HOOK_LOAD], "l");
    EXPECT_EQ(hooks[CQuenlow::HOOK_DEBUG_SKIP_OUT], "d");
    EXPECT_EQ(hooks[CQuenlow::HOOK_CLICK_WAIT_OUT], "o");
    // A non-string handler leaves the old name without logging; onClickWait sets the click-wait-in
    // hook.
    Run("lua:setEventHandler({onEnterFrame = 5}) lua:setEventHandler({onClickWait = 'w'})");
    EXPECT_EQ(hooks[CQuenlow::HOOK_ENTER_FRAME], "a.f");
    EXPECT_EQ(hooks[CQuenlow::HOOK_CLICK_WAIT_IN], "w");
    // An empty string clears the hook, while a nil argument is the one refused call.
    Run("lua:setEventHandler({onEnterFrame = ''}) lua:setEventHandler(nil)");
    EXPECT_EQ(hooks[CQuenlow::HOOK_ENTER_FRAME], "");
    EXPECT_EQ(CountLogged("setEventHandlerの引数が不正です"), 1);
}

// --- Surfaces, input and the clipboard ---

// Every file is a 2 x 2 image.
class AnyFileLoader : public IImageLoader {
public:
    void GetExtensions(std::vector<std::string>& extensions) override { extensions = {"img"}; }
    bool Load(std::shared_ptr<ISurface> surface, std::shared_ptr<CFile>) override {
        // The file's contents are ignored; any name with the img extension yields a 2 x 2 ARGB
        // surface.
        return surface->Create(2, 2, ISurface::PIXEL_BITS_ARGB, 0);
    }
};

TEST_F(CLuaTest, BoundSurfacesStayInUse) {
    auto loaders = std::make_shared<CImageLoaders>(std::make_shared<CQuenlowPackFileFactory>());
    loaders->Add(std::make_shared<AnyFileLoader>());
    auto cache = std::make_shared<CSurfaceManager>(std::make_shared<test::SurfaceOnlyRenderer>(), loaders, 1 << 20);
    // The cache is set on the stage before Boot so the engine starts with it.
    H().Stage().surfaceCache = cache;
    Boot();
    H().WriteFile("face.img", "x");
    // Binds are counted: two binds and one unbind leave the surface in use with a use count of 1.
    Run("lua:bindSurface('face.img') lua:bindSurface('face.img') lua:unbindSurface('face.img')");
    ASSERT_EQ(cache->GetInUse().count("face.img"), 1u);
    EXPECT_EQ(cache->UseCount(cache->GetInUse()["face.img"].get()), 1);
    // The second unbind releases the surface; unbinding a name never bound is not logged, while
    // the number and the table both log the bindSurface message.
    Run("lua:unbindSurface('face.img') lua:unbindSurface('never.img') lua:bindSurface(1) lua:unbindSurface({})");
    EXPECT_EQ(cache->GetInUse().count("face.img"), 0u);
    // A released surface leaves the in-use set but stays cached.
    EXPECT_EQ(cache->GetCached().count("face.img"), 1u);
    EXPECT_EQ(CountLogged("bindSurfaceの引数が不正です"), 2);
    // Without a renderer, restoring a font cache does nothing.
    Run("lua:restoreFontCache('cache/') lua:restoreFontCache(1)");
    // Only the non-string argument logs, under the loadFontCache name.
    EXPECT_EQ(CountLogged("loadFontCacheの引数が不正です"), 1);
}

TEST_F(CLuaTest, KeyQueriesAnswerForThisFrame) {
    Boot("[probe.wait time=100000]\n");
    H().SetKeyDown(platform::VK_RETURN, true);
    H().SetKeyDown(14, true);
    H().SetKeyDown(12, true);
    H().Frame();
    EXPECT_EQ(Run("return lua:isDown(13), lua:isPush(13), lua:isDownEdge(13), lua:isUpEdge(13)"),
              "true,true,true,false");
    EXPECT_EQ(Run("return lua:isDown(13.5), lua:isDown(12.5), lua:isDown(10.5)"), "true,true,false");
    // Keys -1 and 320 answer false without a log; 1e10, a string and NaN give nil and are logged.
    EXPECT_EQ(Run("return lua:isDown(-1), lua:isDown(320), lua:isDown(1e10), lua:isDown('13'), lua:isPush(0/0)"),
              "false,false,nil,nil,nil");
    EXPECT_EQ(CountLogged("isDownの引数が不正です"), 2);
    EXPECT_EQ(CountLogged("isPushの引数が不正です"), 1);
    H().SetKeyDown(platform::VK_RETURN, false);
    H().Frame();
    // Releasing Return and running a frame gives an up edge.
    EXPECT_EQ(Run("return lua:isDown(13), lua:isUpEdge(13)"), "false,true");
}

TEST_F(CLuaTest, OverrideKeyForcesTheAnswersUntilTheNextFrame) {
    Boot("[probe.wait time=100000]\n");
    H().Frame();
    const char* all = "return lua:isPush(13), lua:isDown(13), lua:isDownEdge(13), lua:isUpEdge(13), lua:isDecide(13)";
    Run("lua:overrideKey({key = 13, status = 2})");
    // The stored override value is not the status passed in: status 2 is held as 3.
    EXPECT_EQ(Engine().input->GetOverride(13), 3u);
    EXPECT_EQ(Run(all), "true,false,false,false,false");
    Run("lua:overrideKey({key = 13, status = 4})");
    EXPECT_EQ(Run(all), "false,true,false,false,false");
    // Omitting status clears the override for that key.
    Run("lua:overrideKey({key = 13})");
    EXPECT_EQ(Engine().input->GetOverride(13), 0u);
    // Omitting key applies the status to every key from 0 to 319, so even a held Return answers
    // false.
    Run("lua:overrideKey({status = 0})");
    for (int key : {0, 13, 255, 256, 319}) EXPECT_EQ(Engine().input->GetOverride(key), 1u) << key;
    H().SetKeyDown(platform::VK_RETURN, true);
    EXPECT_EQ(Run(all), "false,false,false,false,false");
    // Key 300 is refused here and keeps the 1 set above. With key -2, a number argument and a NaN
    // status, that makes four logged refusals.
    Run("lua:overrideKey({key = 300, status = 2}) lua:overrideKey({key = -2, status = 2}) lua:overrideKey(5)");
    Run("lua:overrideKey({key = 13, status = 0/0})");
    EXPECT_EQ(CountLogged("overrideKeyの引数が不正です"), 4);
    EXPECT_EQ(Engine().input->GetOverride(300), 1u);
    // The next frame answers from the keys again.
    H().Frame();
    EXPECT_EQ(Engine().input->GetOverride(13), 0u);
    EXPECT_EQ(Run("return lua:isDown(13)"), "true");
}

TEST_F(CLuaTest, MouseAndTouchPoints) {
    Boot("[probe.wait time=100000]\n");
    H().Frame();
    const TPoint<float> cursor = Engine().input->GetCursorPosition();
    EXPECT_EQ(Run("local p = lua:getMousePoint() return p.x, p.y"),
              Run("return " + std::to_string(cursor.x) + ", " + std::to_string(cursor.y)));
    H().Platform().SetForegroundWindow(nullptr);
    H().Frame();
    EXPECT_EQ(Run("local p = lua:getMousePoint() return p.x, p.y"), "-1,-1");

    CQuenlowTouch& touch = *Engine().touch;
    touch.TouchBegin(3, TPoint<int>(10, 21), H().Clock().Now());
    touch.TouchBegin(7, TPoint<int>(101, 40), H().Clock().Now());
    Engine().input->SetScale(0.5f);
    Engine().input->SetOffset(4.0f, 2.0f);
    EXPECT_EQ(Run("return lua:getTouchCount()"), "2");
    // floor((x - offset) * scale + 0.5): 3.5 -> 3, 10 -> 10, 49 -> 49, 19.5 -> 19.
    EXPECT_EQ(Run("local t = lua:getTouchPoint() return t[3].x, t[3].y, t[7].x, t[7].y, t[1], t[2]"),
              "3,10,49,19,nil,nil");
    // 2.5 allows two touches, so a third TouchBegin does not raise the count.
    Run("lua:setUseMultiTouch(2.5)");
    touch.TouchBegin(9, TPoint<int>(1, 1), H().Clock().Now());
    EXPECT_EQ(Run("return lua:getTouchCount()"), "2");
    // The string and the NaN are refused; 10 is accepted without a log.
    Run("lua:setFlickSensitivity(10) lua:setUseMultiTouch('2') lua:setFlickSensitivity(0/0)");
    EXPECT_EQ(CountLogged("setUseMultiTouchの引数が不正です"), 1);
    EXPECT_EQ(CountLogged("setFlickSensitivityの引数が不正です"), 1);
}

TEST_F(CLuaTest, WriteClipboardPutsUtf8AndLogsAFailure) {
    Boot();
    // The C++ escape reaches Lua as \0, and the clipboard text ends at that NUL.
    Run("lua:writeClipboard('テキスト\\0cut')");
    ASSERT_EQ(H().Platform().GetClipboardTexts().size(), 1u);
    EXPECT_EQ(H().Platform().GetClipboardTexts()[0], "テキスト");
    H().Platform().SetClipboardWorks(false);
    // With the platform clipboard failing, the text is not stored and one failure line is logged;
    // the number is logged as an invalid argument.
    Run("lua:writeClipboard('lost') lua:writeClipboard(5)");
    EXPECT_EQ(H().Platform().GetClipboardTexts().size(), 1u);
    EXPECT_EQ(CountLogged("writeClipboard: "), 1);
    EXPECT_EQ(CountLogged("writeClipboardの引数が不正です"), 1);
}

class CLuaShiftJisFunctionsTest : public CLuaTest {
protected:
    // Engine encoding 0 makes the engine's strings Shift_JIS for this fixture.
    CLuaShiftJisFunctionsTest() : CLuaTest(Options(0)) {}
};

TEST_F(CLuaShiftJisFunctionsTest, ClipboardTextIsConvertedFromTheEnginesEncoding) {
    Boot();
    const std::string sjis = babel::Utf8ToSjis("日本語");
    lua_State* L = Lua().State();
    lua_pushlstring(L, sjis.data(), sjis.size());
    lua_setglobal(L, "text");
    Run("lua:writeClipboard(text)");
    ASSERT_EQ(H().Platform().GetClipboardTexts().size(), 1u);
    // The Shift_JIS bytes from Lua reach the platform clipboard as UTF-8.
    EXPECT_EQ(H().Platform().GetClipboardTexts()[0], "日本語");
}

}  // namespace

namespace {

TEST(CLuaRealStage, BindSurfaceKeepsTheStagesImageInUse) {
    // ImageMagick creates the PNG that the real stage's loaders decode.
    if (!HaveProgram("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    HarnessOptions options;
    options.realLua = true;
    options.realStage = true;
    EngineHarness h(options);
    ASSERT_EQ(RunCommand("convert -size 2x2 xc:red " + ShellQuote(h.GameDir() + "/face.png")), 0);
    h.WriteScript("main.iet", "[probe.wait time=100000]\n");
    ASSERT_FALSE(h.Boot());
    // Both functions take the CLua object and a parameter table, the shape CallFunction passes.
    ASSERT_FALSE(h.RealLua().RunString("function bind(lua, p) lua:bindSurface(p.name) end\n"
                                       "function unbind(lua, p) lua:unbindSurface(p.name) end"));
    // The cache comes from the real stage, not a harness-supplied one.
    auto cache = h.Engine().stage->SurfaceCache();
    ASSERT_TRUE(cache);
    ASSERT_FALSE(h.RealLua().CallFunction("bind", {{"name", "face.png"}}));
    EXPECT_EQ(cache->GetInUse().count("face.png"), 1u);
    ASSERT_FALSE(h.RealLua().CallFunction("unbind", {{"name", "face.png"}}));
    EXPECT_EQ(cache->GetInUse().count("face.png"), 0u);
    // Unlike the fixture's fake stage, the real stage has both a renderer and an image loader.
    EXPECT_TRUE(h.Engine().stage->GraphicsRenderer());
    EXPECT_TRUE(h.Engine().stage->ImageLoader());
}

}  // namespace

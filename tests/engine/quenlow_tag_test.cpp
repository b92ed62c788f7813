/*
 * Checks the engine's tag dispatch through an EngineHarness. It verifies that the tag table holds
 * exactly the registered names and that TagNameHash matches a hash recomputed by a Python script.
 * It also covers how ExecuteTag evaluates $-prefixed parameters, writes trace lines, masks secret
 * parameters, consults the Lua tag filter, falls back for unknown names and limits nesting. Each
 * test builds its own harness, sets variables or replaces tagTable entries, calls ExecuteTag and
 * then inspects the harness's Records, Log and Errors. Tests whose trace lines carry a file name
 * first write a script and Boot it, so the engine has a current file.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "support/engine_harness.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

// The 146 tag names in the order the engine registers them.
std::vector<std::string> AllTagNames() {
    // The fixed list holds 75 names. The 20 event names below add 40 and the final list adds 31,
    // giving the 146 that the first test asserts.
    std::vector<std::string> names = {
        "\x0bgoto", "tag", "stop", "jump", "call", "return", "exit", "lua", "calllua", "callnative", "debug",
        "debugprint", "debugreload", "dialog", "caption", "statusbar", "openbrowser", "keyconfig", "mouse", "rclick",
        "avoid", "autosave", "save", "load", "unison", "reset", "slider", "uidel", "@", "wait", "print", "rt", "rp",
        "scein", "sceout", "fontdefault", "fontinit", "font", "/font", "scetween", "prohibit", "indent", "wordparts",
        "ruby", "/ruby", "link", "/link", "linkreset", "linkenable", "linkdisable", "chgmsg", "/chgmsg",
        "backloglayer", "writebacklog", "glyph", "ime", "automode", "skip", "alreadyread", "hide", "backlog", "exec",
        "lyc", "lydel", "lyprop", "lyevent", "lydrag", "lyedit", "lysave", "lytween", "lytweendel", "tweenset",
        "/tweenset", "anime", "animedel"};
    for (const char* e : {"click", "rollover", "rollout", "dragin", "drag", "dragout", "push", "automodein",
                          "automodeout", "commandskipin", "commandskipout", "controlskipin", "controlskipout", "hidein",
                          "hideout", "backlogin", "backlogout", "windowbutton", "dirchg", "soundfinish"}) {
        // Each event gives a seton name and a delon name, pushed in that order.
        names.push_back(std::string("seton") + e);
        names.push_back(std::string("delon") + e);
    }
    for (const char* n : {"flip", "trans", "takess", "savess", "splay", "sfadein", "sfadeout", "sstop", "sxfade",
                          "sfade", "span", "seplay", "sefadein", "sefadeout", "sestop", "sefade", "sepan", "voice",
                          "/voice", "video", "vibrate", "var", "if", "elseif", "loop", "file", "httpget", "httppost",
                          "trophy", "macroadd", "macrodel"})
        names.push_back(n);
    return names;
}

// With probes off, the tag table can be compared with exactly 146 entries, so the probe tags that
// other tests use must not be registered here.
HarnessOptions Quiet() {
    HarnessOptions options;
    options.probes = false;
    return options;
}

}  // namespace

TEST(TagTable, HoldsExactlyTheTagNames) {
    EngineHarness h(Quiet());
    const auto names = AllTagNames();
    // Checked first, so a mistake in AllTagNames fails here rather than showing up as table
    // mismatches below.
    ASSERT_EQ(names.size(), 146u);
    EXPECT_EQ(h.Engine().tagTable.size(), 146u);
    // Every listed name must have a count of exactly 1. Together with the size check, this means
    // the table holds these names and no others.
    for (const std::string& name : names) EXPECT_EQ(h.Engine().tagTable.count(name), 1u) << name;
    // Bound names never reach the macro fallback.
    h.Engine().debugMode = 1;
    h.Engine().debugLevel = 1;
    for (const std::string& name : {std::string("statusbar"), std::string("lyc"), std::string("delondirchg")})
        h.Engine().ExecuteTag(false, CScriptBlock(name));
    EXPECT_TRUE(h.Errors().empty());
}

TEST(TagTable, HashesNamesLikeTheReference) {
    // The hash computed by Python from its definition, over every name.
    std::string script =
        "import sys\n"
        "for line in sys.stdin.buffer.read().split(b'\\n')[:-1]:\n"
        "    h = 0\n"
        "    for b in line:\n"
        "        c = b - 256 if b >= 128 else b\n"
        "        h = (h ^ ((c + 0x9E3779B9 + ((h << 6) & 0xFFFFFFFF) + (h >> 2)) & 0xFFFFFFFF)) & 0xFFFFFFFF\n"
        "    print(h)\n";
    // Holds one name per line. The script drops the empty piece after the final newline with
    // [:-1].
    std::string input;
    auto names = AllTagNames();
    names.push_back("\xe3\x81\x82\xff");  // bytes above 0x7F count as negative
    for (const std::string& name : names) input += name + "\n";
    TempDir dir;
    WriteFile(dir / "hash.py", script);
    WriteFile(dir / "names.txt", input);
    std::string output;
    // A nonzero exit status stops the test before the output is parsed.
    ASSERT_EQ(RunCommand("/usr/bin/python3 " + ShellQuote(dir / "hash.py") + " < " + ShellQuote(dir / "names.txt"),
                         &output),
              0);
    // Walks the output one line per name, in input order, so the i-th printed number is the
    // expected hash of the i-th name.
    std::size_t at = 0;
    for (const std::string& name : names) {
        const std::size_t end = output.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        // TagNameHash must equal the script's 32-bit result, where each byte above 0x7F is taken
        // as its value minus 256, as the script's c is.
        EXPECT_EQ(TagNameHash{}(name), std::stoull(output.substr(at, end - at))) << name;
        at = end + 1;
    }
}

TEST(ExecuteTag, EvaluatesDollarValuesOncePerSign) {
    EngineHarness h;
    CQuenlow& e = h.Engine();
    e.variables->SetNumber("x", 7);
    e.variables->SetString("y", "x + 1");
    e.variables->SetString("z", "y");
    CScriptBlock block("probe.record");
    // One $ evaluates the named variable. Each further $ evaluates that result again: for $$y, y's
    // value "x + 1" is evaluated to 8. A $ that is not first, as in c, leaves the value literal,
    // and a lone $ gives an empty string.
    block.params = {{"a", "$x"}, {"b", "$$y"}, {"c", "a$b"}, {"d", "$"}, {"e", "$$$z"}, {"f", "plain"}};
    e.ExecuteTag(false, block);
    // probe.record stores the block its handler receives, so Records shows the parameters after
    // evaluation.
    ASSERT_EQ(h.Records().size(), 1u);
    const CScriptBlock& seen = h.Records()[0];
    EXPECT_EQ(seen.GetParam("a"), "7");
    EXPECT_EQ(seen.GetParam("b"), "8");
    EXPECT_EQ(seen.GetParam("c"), "a$b");
    EXPECT_EQ(seen.GetParam("d"), "");
    EXPECT_EQ(seen.GetParam("e"), "8");  // z -> "y" -> "x + 1" -> 8
    EXPECT_EQ(seen.GetParam("f"), "plain");
}

TEST(ExecuteTag, EmptyNameDoesNothing) {
    EngineHarness h;
    // A filter that keeps every tag is installed. Log and filteredTags both staying empty show
    // that an empty name produces neither a trace line nor any filter entry.
    h.Lua().tagFilter = [](const CScriptBlock&) { return 0; };
    h.Engine().ExecuteTag(false, CScriptBlock());
    EXPECT_TRUE(h.Log().empty());
    EXPECT_TRUE(h.Lua().filteredTags.empty());
}

TEST(ExecuteTag, TracesTheWaitExampleExactly) {
    EngineHarness h;  // debug mode 1, level 3
    h.WriteScript("main.iet", "[probe.record]\n");
    ASSERT_FALSE(h.Boot());
    CQuenlow& e = h.Engine();
    e.variables->SetNumber("t", 500);
    std::string seenTime;
    // The wait handler is replaced with one that only captures its time parameter, so the test
    // sees the evaluated value without waiting.
    e.tagTable["wait"] = [&](CScriptBlock& block, bool) { seenTime = block.GetParam("time"); };
    CScriptBlock wait("wait", 12);
    wait.params["time"] = "$t";
    e.ExecuteTag(false, wait);
    ASSERT_EQ(h.Log().size(), 1u);
    // A $ value is traced raw in quotes, followed by its evaluation in parentheses.
    EXPECT_EQ(h.Log()[0], "main.iet(12): [wait time=\"$t\"(500)]");
    EXPECT_EQ(seenTime, "500");
    // Replayed: evaluated, not traced.
    seenTime.clear();
    e.ExecuteTag(true, wait);
    EXPECT_EQ(h.Log().size(), 1u);
    EXPECT_EQ(seenTime, "500");
}

TEST(ExecuteTag, TracePlaces) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.record]\n");
    ASSERT_FALSE(h.Boot());
    CQuenlow& e = h.Engine();
    CScriptBlock zero("probe.record");
    zero.params["k"] = "v";
    // A block with no line number is traced with no file(line) prefix.
    e.ExecuteTag(false, zero);
    // A negative line marks a block from Lua. The trace uses the block's own file and the absolute
    // line, so -7 prints as chunk.lua(7).
    CScriptBlock fromLua("probe.record", -7);
    fromLua.file = "chunk.lua";
    e.ExecuteTag(false, fromLua);
    CScriptBlock hidden("probe.record", 3);
    // A parameter whose name starts with \x0b is left out of the trace, and the check at the end
    // shows it is also kept unevaluated.
    hidden.params["\x0bindex"] = "$x";
    hidden.params["shown"] = "1";
    e.ExecuteTag(false, hidden);
    // A tag whose own name starts with \x0b writes no trace line, so four calls give exactly three
    // lines, and Records()[2] is still the hidden block.
    e.ExecuteTag(false, CScriptBlock("\x0bgoto", 4));
    ASSERT_EQ(h.Log().size(), 3u);
    EXPECT_EQ(h.Log()[0], "[probe.record k=\"v\"]");
    EXPECT_EQ(h.Log()[1], "chunk.lua(7): [probe.record]");
    EXPECT_EQ(h.Log()[2], "main.iet(3): [probe.record shown=\"1\"]");
    // On the trace path, hidden parameters are not evaluated either.
    EXPECT_EQ(h.Records()[2].GetParam("\x0bindex"), "$x");
}

TEST(ExecuteTag, SecretsShowAsStars) {
    EngineHarness h;
    CQuenlow& e = h.Engine();
    e.variables->SetString("secret", "hunter2");
    CScriptBlock block("probe.record");
    // Values of pass and password are masked as *** in both the quoted value and the evaluated
    // part. Here key is shown, because this block is not an hmac var call.
    block.params = {{"pass", "abc"}, {"password", "$secret"}, {"key", "13"}};
    e.ExecuteTag(false, block);
    CScriptBlock hmac("probe.record");
    // The name is changed to var after construction, and the var handler becomes a no-op, so only
    // the trace is checked.
    hmac.name = "var";
    // With system=hmac_sha1_base64, the key parameter is masked as well.
    hmac.params = {{"system", "hmac_sha1_base64"}, {"key", "k3y"}, {"message", "m"}};
    e.tagTable["var"] = [](CScriptBlock&, bool) {};
    e.ExecuteTag(false, hmac);
    // LogAt formats the block the same way and appends the message, so masking also covers error
    // lines.
    e.LogAt(1, hmac, "failed");
    ASSERT_EQ(h.Log().size(), 3u);
    // Parameters are printed in name order (key, pass, password), not in the order they were set.
    EXPECT_EQ(h.Log()[0], "[probe.record key=\"13\" pass=\"***\" password=\"***\"(***)]");
    EXPECT_EQ(h.Log()[1], "[var key=\"***\" message=\"m\" system=\"hmac_sha1_base64\"]");
    EXPECT_EQ(h.Log()[2], "[var key=\"***\" message=\"m\" system=\"hmac_sha1_base64\"] failed");
    for (const std::string& line : h.Log()) {
        EXPECT_EQ(line.find("hunter2"), std::string::npos);
        EXPECT_EQ(line.find("k3y"), std::string::npos);
    }
}

TEST(ExecuteTag, TagFilterDropsScriptTagsButNotLuaOrReplayedOnes) {
    EngineHarness h;
    // The filter returns 1 to drop a tag and 0 to keep it. Further down, -1 stands for a failing
    // filter.
    h.Lua().tagFilter = [](const CScriptBlock& block) { return block.GetParam("drop") == "1" ? 1 : 0; };
    CQuenlow& e = h.Engine();
    CScriptBlock dropped("probe.record", 5);
    dropped.params["drop"] = "1";
    e.ExecuteTag(false, dropped);
    EXPECT_TRUE(h.Records().empty());
    CScriptBlock fromLua = dropped;
    // A negative line marks the block as coming from Lua, which the filter does not apply to.
    fromLua.line = -1;
    e.ExecuteTag(false, fromLua);
    // A replayed tag also bypasses the filter, so both of these calls record.
    e.ExecuteTag(true, dropped);
    EXPECT_EQ(h.Records().size(), 2u);
    // The single entry comes from the one script tag that was dropped.
    EXPECT_EQ(h.Lua().filteredTags.size(), 1u);
    // A failing filter is reported and the tag runs.
    h.Lua().tagFilter = [](const CScriptBlock&) { return -1; };
    h.Lua().errorText = "boom";
    e.ExecuteTag(false, dropped);
    EXPECT_EQ(h.Records().size(), 3u);
    ASSERT_EQ(h.Errors().size(), 1u);
    // The error names the tag and carries the Lua error text after the [Lua] TagFilter prefix.
    EXPECT_EQ(h.Errors()[0], "[Lua] TagFilter probe.record: boom");
}

TEST(ExecuteTag, UnknownAndCaseDifferentNamesGoToTheMacroFallback) {
    EngineHarness h;
    // Lookup is case-sensitive, so Wait does not find the wait entry.
    h.Engine().ExecuteTag(false, CScriptBlock("Wait", 0));
    h.Engine().ExecuteTag(false, CScriptBlock("nosuchtag", 0));
    ASSERT_EQ(h.Errors().size(), 2u);
    // The first error quotes the bracketed tag name and contains the unknown-tag text.
    EXPECT_NE(h.Errors()[0].find("[Wait]"), std::string::npos);
    EXPECT_NE(h.Errors()[0].find("未知のタグ"), std::string::npos);
}

TEST(ExecuteTag, NestingDeeperThan64IsRefused) {
    EngineHarness h;
    CQuenlow& e = h.Engine();
    int deepest = 0;
    e.tagTable["probe.nest"] = [&](CScriptBlock& block, bool replay) {
        // Records the highest tagDepth seen inside the handler.
        deepest = std::max(deepest, e.tagDepth);
        e.ExecuteTag(replay, block);  // endless without the limit
    };
    e.ExecuteTag(false, CScriptBlock("probe.nest"));
    // The handler runs at every depth up to kMaxTagDepth. The call that would go past it is
    // refused with one error instead of running.
    EXPECT_EQ(deepest, CQuenlow::kMaxTagDepth);
    ASSERT_EQ(h.Errors().size(), 1u);
    EXPECT_NE(h.Errors()[0].find("[probe.nest]"), std::string::npos);
    // After the whole chain unwinds, including the refused call, tagDepth is back at 0.
    EXPECT_EQ(e.tagDepth, 0);
}

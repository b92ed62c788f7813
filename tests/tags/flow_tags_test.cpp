/*
 * Exercises the engine's flow-control tags end to end: each test writes .iet scripts into an
 * EngineHarness, boots it, runs frames and then checks what probe.record tags left behind, along
 * with the error and trace logs, the call stack, variable scopes and save data. Recorded turns the
 * harness's records into the list of their "n" values. Tag builds a CScriptBlock that a test hands
 * straight to ExecuteTag, TagVar or RunHandler without a script. Several tests swap a tagTable
 * entry after Boot to sample engine state at the moment a tag runs. Boot must report success by
 * returning false before any run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/engine_harness.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

// The values of one parameter over the records, in order.
std::vector<std::string> Recorded(EngineHarness& h, const std::string& key = "n") {
    std::vector<std::string> values;
    // One entry per record, in record order, so comparing the result also checks how many records
    // were made.
    for (const CScriptBlock& block : h.Records()) values.push_back(block.GetParam(key));
    return values;
}

using Strings = std::vector<std::string>;

CScriptBlock Tag(const std::string& name, std::initializer_list<std::pair<const std::string, std::string>> params) {
    CScriptBlock block(name);
    // Assigning the list replaces the block's whole parameter map, so only the given pairs are
    // present.
    block.params = params;
    return block;
}

}  // namespace

TEST(FlowTags, JumpsAndCallsFindTheirTargets) {
    struct Case {
        const char* script;
        Strings records;
    };
    // Tracing the first case: the first pass records 1. $first is not set yet, so the if is false,
    // var sets first=1, and the bare jump restarts at the file's first block. The second pass
    // records 1 again, the if is now true and exit ends the run, giving {"1","1"}. In the last
    // case the [return] in sub.iet finds an empty call stack and ends the script, so "never" is
    // not reached.
    const Case cases[] = {
        // Without parameters: the first block of the current file.
        {"[probe.record n=1]\n[if estimate=$first]\n[exit]\n[/if]\n[var name=first data=1]\n[jump]\n", {"1", "1"}},
        // Only a label: that label of the current file.
        {"[jump label=there]\n[probe.record n=skipped]\n*there\n[probe.record n=2]\n", {"2"}},
        // Only a file: its first block; the return comes back behind the call.
        {"[call file=sub.iet]\n[probe.record n=back]\n[exit]\n", {"sub", "inner", "back"}},
        // A name without its extension finds the file too.
        {"[call file=sub label=inner]\n[probe.record n=back]\n", {"inner", "back"}},
        {"[jump file=sub.iet label=inner]\n[probe.record n=never]\n", {"inner"}},
    };
    for (const Case& c : cases) {
        // A fresh harness per case, so no records, errors or call frames carry over from the
        // previous script.
        EngineHarness h;
        h.WriteScript("main.iet", c.script);
        // sub.iet falls from its first record straight into *inner, which is why calling the file
        // alone records both "sub" and "inner" before the return.
        h.WriteScript("sub.iet", "[probe.record n=sub]\n*inner\n[probe.record n=inner]\n[return]\n");
        ASSERT_FALSE(h.Boot());
        EXPECT_GT(h.RunToEnd(), 0) << c.script;
        EXPECT_EQ(Recorded(h), c.records) << c.script;
        EXPECT_TRUE(h.Errors().empty()) << c.script;
        // Each call in these scripts is matched by a return before the run ends.
        EXPECT_TRUE(h.CallStack().empty());
    }
}

TEST(FlowTags, AFailedJumpOrCallChangesNothing) {
    EngineHarness h;
    // Inside *sub, the jump, the call to a missing file and the call to a missing label must each
    // fail. Execution then falls through to the "in" record and returns normally to "end".
    h.WriteScript("main.iet",
                  "[call label=sub]\n[probe.record n=end]\n[exit]\n"
                  "*sub\n[jump label=nowhere]\n[call file=missing.iet]\n[call label=nowhere]\n"
                  "[probe.record n=in]\n[return]\n");
    ASSERT_FALSE(h.Boot());
    int depthAtRecord = -1;
    std::size_t scopesAtRecord = 0;
    // Replacing probe.record means the harness records nothing more in this test; the lambda only
    // samples call depth and scope count when the "in" record runs, after the three failures.
    h.Engine().tagTable["probe.record"] = [&](CScriptBlock& block, bool) {
        if (block.GetParam("n") == "in") {
            depthAtRecord = static_cast<int>(h.CallStack().size());
            scopesAtRecord = h.Engine().variables->GetScopeCount();
        }
    };
    EXPECT_GT(h.RunToEnd(), 0);
    // Depth 1 is the frame of the first call alone: no failed jump or call left an extra frame
    // behind.
    EXPECT_EQ(depthAtRecord, 1);
    // One scope, opened by the successful call; the failed call left no extra scope.
    EXPECT_EQ(scopesAtRecord, 1u);
    // One error line per failed tag, each carrying the not-found message checked in the loop.
    ASSERT_EQ(h.Errors().size(), 3u);
    for (const std::string& line : h.Errors()) EXPECT_NE(line.find("指定された場所は見つかりません。"), std::string::npos);
    // The error names the file with its script line in parentheses and repeats the tag with its
    // parameter values quoted.
    EXPECT_NE(h.Errors()[0].find("main.iet(5): [jump label=\"nowhere\"]"), std::string::npos) << h.Errors()[0];
    // The failed call's line is indented for one call, not two.
    EXPECT_TRUE(h.Logged("  main.iet(6): [call file=\"missing.iet\"]"));
    // Four spaces would mean the failed call had been counted as a second level; the trace indents
    // two spaces per level.
    EXPECT_FALSE(h.Logged("    main.iet(6)"));
}

TEST(FlowTags, ACallFromAWaitingStateReturnsIntoIt) {
    EngineHarness h;
    h.WriteScript("main.iet", "[probe.state state=3]\n[probe.record n=after-stop]\n*handler\n[probe.record n=handler]\n[return]\n");
    ASSERT_FALSE(h.Boot());
    // The first frame runs probe.state, which leaves the engine stopped before the rest of the
    // script.
    h.Frame();
    ASSERT_EQ(h.Status(), CQuenlow::STATUS_STOPPED);
    // What an event handler does while the script is stopped.
    h.Engine().ExecuteTag(false, Tag("call", {{"label", "handler"}}));
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_RUNNING);
    h.Frame();
    EXPECT_EQ(Recorded(h), Strings{"handler"});
    // The return restores the stopped state it was called from, and its frame is gone.
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_STOPPED);
    EXPECT_TRUE(h.CallStack().empty());
    // A jump in the same situation runs on from its target.
    h.Engine().ExecuteTag(false, Tag("jump", {{"label", "handler"}}));
    // A jump leaves no return point, so the [return] after *handler finds an empty stack and ends
    // the script instead of stopping again.
    h.Frame();
    EXPECT_EQ(Recorded(h), (Strings{"handler", "handler"}));
    EXPECT_TRUE(h.Ended());
}

TEST(FlowTags, ReturnAtTheBottomAndExitEndTheScriptSavingOnce) {
    // The three endings are a return with nothing to return to, an exit, and running off the last
    // block; only in the third does a probe run, once.
    for (const char* script : {"[return]\n[probe.record]\n", "[exit]\n[probe.record]\n", "[probe.record n=1]\n"}) {
        EngineHarness h;
        h.WriteScript("main.iet", script);
        ASSERT_FALSE(h.Boot());
        EXPECT_EQ(h.RunToEnd(), 1) << script;
        // Extra frames after the end must not run more blocks or save again.
        h.Frames(3);
        EXPECT_LE(h.Records().size(), 1u);
        // Ending writes exactly one save, forced and with an empty slot name, whichever way the
        // script ended.
        ASSERT_EQ(h.SaveData().saves.size(), 1u) << script;
        EXPECT_TRUE(h.SaveData().saves[0].force);
        EXPECT_EQ(h.SaveData().saves[0].slot, "");
    }
}

TEST(FlowTags, TagRunsTheTagWrittenInItsData) {
    struct Case {
        const char* data;
        bool runs;
        CScriptBlock::ParamMap params;
        bool error;
    };
    // data splits on commas: the first field is the tag name, and the rest alternate key and
    // value. "lyc,id" lacks a value, so nothing runs and an error is logged, while "" runs and
    // logs nothing. In "a\\,b" the escaped comma stays and "\\y" loses its backslash. A repeated
    // key keeps its last value, "2", and "$n + 1" is evaluated with n=41, giving "42".
    const Case cases[] = {
        {"lyc,id,1,file,bg", true, {{"id", "1"}, {"file", "bg"}}, false},
        {"lyc", true, {}, false},
        {"lyc,id", false, {}, true},
        {"", false, {}, false},
        {"lyc,text,a\\,b,x,\\y", true, {{"text", "a,b"}, {"x", "y"}}, false},
        {"lyc,id,1,id,2", true, {{"id", "2"}}, false},
        {"lyc,id,$n + 1", true, {{"id", "42"}}, false},
    };
    for (const Case& c : cases) {
        EngineHarness h;
        h.WriteScript("main.iet", "");
        ASSERT_FALSE(h.Boot());
        CQuenlow& e = h.Engine();
        // Set before the tag runs so the expression case can read it.
        e.variables->SetNumber("n", 41);
        std::vector<std::pair<CScriptBlock, bool>> seen;
        // Keeps a copy of each block together with the replay flag the tag tag passed on.
        e.tagTable["lyc"] = [&](CScriptBlock& block, bool replay) { seen.emplace_back(block, replay); };
        // Each case runs twice, live and then as a replay, so a running case must be seen twice.
        for (bool replay : {false, true}) e.ExecuteTag(replay, Tag("tag", {{"data", c.data}}));
        ASSERT_EQ(seen.size(), c.runs ? 2u : 0u) << c.data;
        if (c.runs) {
            EXPECT_EQ(seen[0].first.params, c.params) << c.data;
            EXPECT_EQ(seen[0].first.line, 0);
            EXPECT_FALSE(seen[0].second);
            EXPECT_TRUE(seen[1].second);  // the replay flag is passed on
        }
        // A bad case gives two errors, one per execution, so a replay logs the error too.
        EXPECT_EQ(h.Errors().size(), c.error ? 2u : 0u) << c.data;
        if (c.error) {
            EXPECT_NE(h.Errors()[0].find("パラメータが不正です。"), std::string::npos);
        }
    }
}

TEST(FlowTags, TagOfAnUnknownNameIsAMacroCall) {
    EngineHarness h;
    // "hello" matches no tag, so the tag tag calls *hello in macro.iet with who=you as its
    // parameter.
    h.WriteScript("macro.iet", "*hello\n[probe.record n=$who]\n[return]\n");
    h.WriteScript("main.iet", "[tag data=\"hello,who,you\"]\n[probe.record n=after]\n");
    ASSERT_FALSE(h.Boot());
    h.RunToEnd();
    // The macro's record reads its parameter, then its return resumes main after the tag tag.
    EXPECT_EQ(Recorded(h), (Strings{"you", "after"}));
}

TEST(FlowTags, IgnoredTagsDoNothing) {
    EngineHarness h;
    // statusbar, vibrate and trophy are accepted with no effect and no error, and the run reaches
    // the record.
    h.WriteScript("main.iet", "[statusbar text=x]\n[vibrate time=10]\n[trophy id=1]\n[probe.record n=1]\n");
    ASSERT_FALSE(h.Boot());
    h.RunToEnd();
    EXPECT_EQ(Recorded(h), Strings{"1"});
    EXPECT_TRUE(h.Errors().empty());
}

TEST(FlowTags, NumbersAndYesNoParameters) {
    // Numbers: a random range whose bounds are equal gives the bound.
    const std::pair<const char*, int> numbers[] = {
        {"12abc", 12}, {"abc", 0}, {" -7", -7}, {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1},
        {"", 0},       {"+5", 5},  {"0x10", 0},
    };
    EngineHarness h;
    h.WriteScript("main.iet", "");
    ASSERT_FALSE(h.Boot());
    CQuenlow& e = h.Engine();
    // With equal min and max the random system yields that bound, so each text's parsed value
    // lands in v. "12abc" reads the digits before the letters, "abc" and "" give 0, and a leading
    // space or "+" is accepted. "0x10" stops at the x and gives 0. The eleven-digit values clamp
    // to 2147483647 and -2147483648.
    for (const auto& [text, value] : numbers) {
        CScriptBlock block = Tag("var", {{"name", "v"}, {"system", "random"}, {"min", text}, {"max", text}});
        e.TagVar(block, false);
        EXPECT_EQ(h.Num("v"), value) << text;
    }
    // Yes/no, tested for presence: only "0" is no.
    e.variables->SetNumber("global", 1);
    // A scope opened after the global was set, so "global" exists only outside it; the results
    // show whether var_exist looked outside.
    e.variables->PushScope();
    // With local="0" the search reaches the global and finds it (1). Any other value, even "" or
    // "no", keeps it to the local scope, where "global" is absent (0).
    const std::pair<const char*, int> flags[] = {{"0", 1}, {"", 0}, {"no", 0}, {"1", 0}};
    for (const auto& [text, found] : flags) {
        CScriptBlock block = Tag("var", {{"name", "v"}, {"system", "var_exist"}, {"target", "global"}, {"local", text}});
        e.TagVar(block, false);
        EXPECT_EQ(h.Num("v"), found) << '"' << text << '"';
    }
    e.variables->PopScope();
}

TEST(FlowTags, CallsDeeperThanTheLimitFail) {
    HarnessOptions options;
    options.debugLevel = 1;  // no trace of twenty thousand tags
    EngineHarness h(options);
    // *deeper calls itself through its macro name with no end, so only the depth limit stops it.
    h.WriteScript("macro.iet", "*deeper\n[deeper]\n[return]\n");
    // *again calls its own label the same way; after each recursion fails, the returns unwind the
    // stack and main goes on to record and exit.
    h.WriteScript("main.iet",
                  "[deeper]\n[probe.record n=macro]\n[call label=again]\n[probe.record n=call]\n[exit]\n"
                  "*again\n[call label=again]\n[return]\n");
    ASSERT_FALSE(h.Boot());
    EXPECT_GT(h.RunToEnd(), 0);
    EXPECT_TRUE(h.CallStack().empty());
    EXPECT_EQ(Recorded(h), (Strings{"macro", "call"}));
    // The macro: one line. The call: the depth, then the target not found.
    ASSERT_EQ(h.Errors().size(), 3u);
    EXPECT_NE(h.Errors()[0].find("macro.iet(2): [deeper] 呼び出しの深さが上限(10000)を超えました。"), std::string::npos);
    EXPECT_NE(h.Errors()[1].find("呼び出しの深さが上限(10000)を超えました。"), std::string::npos);
    EXPECT_NE(h.Errors()[2].find("[call label=\"again\"] 指定された場所は見つかりません。"), std::string::npos);
    // A handler that would only push a caret is refused the same way.
    CQuenlow& e = h.Engine();
    // Fills the stack to exactly the limit with default entries, without running any script.
    e.callStack.resize(CQuenlow::kMaxCallDepth);
    // At the limit RunHandler refuses and reports true, leaving the stack unchanged.
    EXPECT_TRUE(e.RunHandler(Tag("x", {{"handler", "probe.record"}})));
    EXPECT_EQ(e.callStack.size(), CQuenlow::kMaxCallDepth);
    e.callStack.pop_back();
    // One below the limit the handler is accepted and reports false. Its pushed entry stays,
    // bringing the stack back to exactly kMaxCallDepth.
    EXPECT_FALSE(e.RunHandler(Tag("x", {{"handler", "probe.record"}})));
    EXPECT_EQ(e.callStack.size(), CQuenlow::kMaxCallDepth);
}

TEST(FlowTags, TheMemoryOfParametersAndLocalsOnTheCallStackIsBounded) {
    HarnessOptions options;
    options.debugLevel = 1;
    EngineHarness h(options);
    // A macro that calls itself with a 20 KB parameter: the depth limit alone
    // would let it hold 200 MB.
    h.WriteScript("macro.iet", "*heavy\n[probe.record n=level]\n[heavy p=$p]\n[return]\n");
    // t.big is set after Boot and before the run, so the first macro call passes the 20000-byte
    // string and each level copies it into its own p.
    h.WriteScript("main.iet", "[heavy p=$t.big]\n[probe.record n=after]\n");
    ASSERT_FALSE(h.Boot());
    const std::string big(20000, 'x');
    h.Engine().variables->SetString("t.big", big);
    EXPECT_GT(h.RunToEnd(), 0);
    const Strings recorded = Recorded(h);
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(recorded.back(), "after");
    // Every record but the last is a "level", one per macro call that got through, so this is the
    // deepest level reached.
    const std::size_t deepest = recorded.size() - 1;
    // The call that would pass 64 MiB fails with one line; the depth limit
    // is never reached.
    const std::uint64_t perLevel = big.size() + 1 + CVariables::kEntryBytes;
    // The levels reached times the per-level size must land within a level or two of the byte
    // limit.
    EXPECT_LE(deepest * perLevel, CQuenlow::kMaxCallStackBytes + perLevel);
    EXPECT_GE(deepest * perLevel, CQuenlow::kMaxCallStackBytes - 2 * perLevel);
    // Only the call that crossed the limit logs; the unwinding returns add nothing.
    ASSERT_EQ(h.Errors().size(), 1u);
    const std::string& line = h.Errors()[0];
    EXPECT_NE(line.find("呼び出しの引数とローカル変数のメモリが上限(64MiB)を超えました。"), std::string::npos);
    // Its indentation stops at 32 levels.
    EXPECT_EQ(line.find_first_not_of(' '), 2 * CQuenlow::kMaxLogIndentLevels);
}

// --- if, elseif, else and loop ---

TEST(ConditionTags, BranchesOfTheExampleLayout) {
    const char* script =
        "[if estimate=$a]\n[probe.record n=T1]\n[elseif estimate=$b]\n[probe.record n=T2]\n"
        "[else]\n[probe.record n=T3]\n[/if]\n[probe.record n=T4]\n";
    struct Case {
        int a, b;
        Strings records;
    };
    // Any nonzero number is true, so a=-3 takes the first branch. When a and b are both true only
    // the first branch runs.
    const Case cases[] = {
        {1, 0, {"T1", "T4"}}, {1, 1, {"T1", "T4"}}, {0, 1, {"T2", "T4"}}, {0, 0, {"T3", "T4"}}, {-3, 0, {"T1", "T4"}},
    };
    for (const Case& c : cases) {
        EngineHarness h;
        h.WriteScript("main.iet", script);
        ASSERT_FALSE(h.Boot());
        h.Engine().variables->SetNumber("a", c.a);
        h.Engine().variables->SetNumber("b", c.b);
        h.RunToEnd();
        EXPECT_EQ(Recorded(h), c.records) << c.a << c.b;
    }
}

TEST(ConditionTags, LoopsNestingEmptyBranchesAndAbsentConditions) {
    struct Case {
        const char* script;
        Strings records;
    };
    // In the first case i goes 1, 2, 3. 1 is recorded as is, 2 takes the if branch and 3 the else,
    // and then $i < 3 is false. In the last case [if] and [loop] without estimate are false, while
    // "7days" reads as 7 and is true. In the sixth, "abc" is false.
    const Case cases[] = {
        // A loop with an if inside, counting to three.
        {"[var name=i data=0]\n[loop estimate=\"$i < 3\"]\n[var name=i data=\"$i + 1\"]\n"
         "[if estimate=\"$i == 2\"]\n[probe.record n=two]\n[else]\n[probe.record n=$i]\n[/if]\n[/loop]\n"
         "[probe.record n=end]\n",
         {"1", "two", "3", "end"}},
        // A loop inside a branch, an if inside an if.
        {"[if estimate=1]\n[var name=i data=0]\n[loop estimate=\"$i < 2\"]\n[var name=i data=\"$i + 1\"]\n"
         "[if estimate=1]\n[if estimate=0]\n[probe.record n=no]\n[/if]\n[probe.record n=$i]\n[/if]\n[/loop]\n"
         "[else]\n[probe.record n=else]\n[/if]\n",
         {"1", "2"}},
        // A false loop skips its body.
        {"[loop estimate=0]\n[probe.record n=body]\n[/loop]\n[probe.record n=end]\n", {"end"}},
        // An empty branch: a true condition goes straight to the end.
        {"[if estimate=1]\n[else]\n[probe.record n=else]\n[/if]\n[probe.record n=end]\n", {"end"}},
        {"[if estimate=0]\n[else]\n[probe.record n=else]\n[/if]\n[probe.record n=end]\n", {"else", "end"}},
        // No else and every condition false: on after /if.
        {"[if estimate=0]\n[probe.record n=a]\n[elseif estimate=abc]\n[probe.record n=b]\n[/if]\n[probe.record n=end]\n",
         {"end"}},
        // An absent condition is false; a literal number is taken as it is.
        {"[if]\n[probe.record n=then]\n[/if]\n[loop]\n[probe.record n=body]\n[/loop]\n[if estimate=7days]\n"
         "[probe.record n=seven]\n[/if]\n",
         {"seven"}},
    };
    for (const Case& c : cases) {
        EngineHarness h;
        h.WriteScript("main.iet", c.script);
        ASSERT_FALSE(h.Boot());
        EXPECT_GT(h.RunToEnd(), 0) << c.script;
        EXPECT_EQ(Recorded(h), c.records) << c.script;
        EXPECT_TRUE(h.Errors().empty()) << c.script;
    }
}

TEST(ConditionTags, HiddenJumpsAreNeverTraced) {
    EngineHarness h;
    // A false loop moves past /loop, and a true if moves past its else branch; both moves happen
    // inside the engine.
    h.WriteScript("main.iet", "[loop estimate=0]\n[/loop]\n[if estimate=1]\n[else]\n[/if]\n");
    ASSERT_FALSE(h.Boot());
    h.RunToEnd();
    EXPECT_TRUE(h.Logged("[loop estimate=\"0\"]"));
    EXPECT_TRUE(h.Logged("[if estimate=\"1\"]"));
    // Only the tags themselves are traced; no line may show the internal move or its target index.
    for (const std::string& line : h.Log()) {
        EXPECT_EQ(line.find("goto"), std::string::npos) << line;
        EXPECT_EQ(line.find("index"), std::string::npos) << line;
    }
}

// --- Macros ---

TEST(Macros, AnUnknownNameLogsOncePerRunAndCallsNothing) {
    EngineHarness h;
    h.WriteScript("macro.iet", "*known\n[return]\n");
    // The unknown [nosuch] sits in a two-pass loop one call deep, so it is executed twice.
    h.WriteScript("main.iet",
                  "[call label=sub]\n[exit]\n*sub\n[var name=i data=0]\n[loop estimate=\"$i < 2\"]\n"
                  "[var name=i data=\"$i + 1\"]\n[nosuch a=1]\n[probe.record]\n[/loop]\n[return]\n");
    ASSERT_FALSE(h.Boot());
    std::vector<std::size_t> depths;
    h.Engine().tagTable["probe.record"] = [&](CScriptBlock&, bool) { depths.push_back(h.CallStack().size()); };
    h.RunToEnd();
    // Both records ran one call deep, so the unknown name pushed no frame.
    EXPECT_EQ(depths, (std::vector<std::size_t>{1, 1}));
    ASSERT_EQ(h.Errors().size(), 2u);
    // One identical line per execution of the tag.
    EXPECT_EQ(h.Errors()[0], h.Errors()[1]);
    EXPECT_NE(h.Errors()[0].find("main.iet(7): [nosuch a=\"1\"] 未知のタグ、または未定義のマクロです。"), std::string::npos)
        << h.Errors()[0];
    // The unknown tag's parameter a was not left behind as a variable.
    EXPECT_FALSE(h.HasVar("a"));
}

TEST(Macros, ParametersAreLocalsThatGoWithTheReturn) {
    EngineHarness h;
    // Inside *greet, var writes seen and who as globals, while the parameter who stays local and
    // wins when read. l checks the local scope for who, g a global.
    h.WriteScript("macro.iet",
                  "*greet\n[probe.record n=$who]\n[var name=seen data=$who]\n"
                  "[var name=who data=global]\n[probe.record n=$who]\n"
                  "[var name=l system=var_exist target=who local=1]\n[var name=g system=var_exist target=g.x]\n"
                  "[return]\n");
    h.WriteScript("main.iet",
                  "[var name=g.x data=1]\n[var name=name data=Bob]\n[greet who=$name extra=\"a b\"]\n"
                  "[probe.record n=$who]\n");
    ASSERT_FALSE(h.Boot());
    h.RunToEnd();
    // Inside, the parameter hides the global that `var` wrote; after the
    // return only the global is left.
    EXPECT_EQ(Recorded(h), (Strings{"Bob", "Bob", "global"}));
    // seen was written by var inside the macro and survives the return as a global.
    EXPECT_EQ(h.Var("seen"), "Bob");
    // The parameter who is found in the local scope.
    EXPECT_EQ(h.Num("l"), 1);
    EXPECT_EQ(h.Num("g"), 1);
    // extra was a local as well and went with the return.
    EXPECT_FALSE(h.HasVar("extra"));
    // The return closed the macro's scope, leaving none.
    EXPECT_EQ(h.Engine().variables->GetScopeCount(), 0u);
}

TEST(Macros, TheFileListDecidesWhichLabelIsTaken) {
    EngineHarness h;
    h.WriteScript("macro.iet", "*m\n[probe.record n=first]\n[return]\n*only\n[probe.record n=only]\n[return]\n");
    h.WriteScript("more.iet", "*m\n[probe.record n=second]\n[return]\n");
    // Macros are looked up from the end of the list, which starts as macro.iet alone. After
    // more.iet is added, [m] finds its copy, and re-adding macro.iet keeps that order. Deleting
    // macro.iet makes [only] fail with the single error, and deleting an absent file logs nothing.
    // Adding macro.iet again puts it last, so [m] and [only] come from it.
    h.WriteScript("main.iet",
                  "[macroadd file=more.iet]\n[m]\n"
                  "[macroadd file=macro.iet]\n[m]\n"  // already there: the order stays
                  "[macrodel file=macro.iet]\n[only]\n[macrodel file=nothere.iet]\n"
                  "[macroadd file=macro.iet]\n[m]\n[only]\n"  // now at the end: searched first
                  "[macrodel]\n[macroadd]\n[macroadd]\n");
    ASSERT_FALSE(h.Boot());
    h.RunToEnd();
    EXPECT_EQ(Recorded(h), (Strings{"second", "second", "first", "only"}));
    ASSERT_EQ(h.Errors().size(), 1u);
    EXPECT_NE(h.Errors()[0].find("[only]"), std::string::npos);
    // The bare macrodel removed neither file, and the two bare macroadd calls left a single empty
    // entry at the end.
    EXPECT_EQ(h.Engine().macroFiles, (Strings{"more.iet", "macro.iet", ""}));
    // A boot in place puts the list back.
    ASSERT_FALSE(h.Engine().Boot(true));
    EXPECT_EQ(h.Engine().macroFiles, Strings{"macro.iet"});
}

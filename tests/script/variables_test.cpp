#include "script/quenlow_variables.h"

#include <gtest/gtest.h>

using namespace quenlow;

namespace {

std::map<std::string, std::string> Contents(const CVariables& vars) {
    std::map<std::string, std::string> out;
    vars.ToMap(out);
    return out;
}

std::shared_ptr<CMemory> Archive(ISerializable& object) {
    CSerializer s;
    s.WriteObject(object, 0);
    return s.Finish();
}

}  // namespace

TEST(Variables, EraseByNameAndByPrefix) {
    CVariables vars;
    for (const char* name : {"a.x", "a.y", "ab", "a", "b.x"}) vars.SetNumber(name, 1);
    vars.Erase("a");  // the variable itself when it exists
    EXPECT_EQ(Contents(vars).size(), 4u);
    vars.Erase("a");  // otherwise everything below "a."
    EXPECT_EQ(Contents(vars), (std::map<std::string, std::string>{{"ab", "1"}, {"b.x", "1"}}));
    vars.Erase("");
    EXPECT_TRUE(vars.GetTable().empty());
    EXPECT_EQ(vars.GetNumber("none"), 0);
    EXPECT_EQ(vars.GetString("none"), "");
    EXPECT_EQ(vars.Find("none"), nullptr);
}

TEST(QuenlowVariables, LocalScopesShadowReadsOnly) {
    CQuenlowVariables vars;
    vars.SetNumber("x", 5);
    EXPECT_EQ(vars.TopScope(), nullptr);
    vars.PushScope();
    vars.TopScope()->SetNumber("x", 1);
    EXPECT_EQ(vars.GetNumber("x"), 1);
    vars.SetNumber("x", 7);  // writes the global x only
    EXPECT_EQ(vars.GetNumber("x"), 1);
    EXPECT_EQ(vars.Evaluate("x+1"), "2");
    vars.PushScope();  // only the innermost scope is consulted
    EXPECT_EQ(vars.GetNumber("x"), 7);
    vars.PopScope();
    vars.PopScope();
    vars.PopScope();  // nothing left: no effect
    EXPECT_EQ(vars.GetNumber("x"), 7);
    EXPECT_EQ(vars.GetScopeCount(), 0u);
}

TEST(QuenlowVariables, GlobalChangesAreNoticed) {
    CQuenlowVariables vars;
    vars.SetNumber("t.a", 1);
    vars.SetString("s.b", "x");
    EXPECT_FALSE(vars.IsGlobalChanged());
    vars.SetNumber("g.a", 1);
    EXPECT_TRUE(vars.IsGlobalChanged());
    vars.SetGlobalChanged(false);
    vars.SetNumber("g.a", 1);  // unchanged
    vars.SetString("g.a", "1");
    EXPECT_FALSE(vars.IsGlobalChanged());
    EXPECT_FALSE(vars.Find("g.a")->IsString());  // an unchanged value keeps its form
    vars.SetString("g.t", "01");
    vars.SetGlobalChanged(false);
    vars.SetNumber("g.t", 1);  // "01" is the number 1: nothing changes
    EXPECT_FALSE(vars.IsGlobalChanged());
    EXPECT_EQ(vars.GetString("g.t"), "01");
    vars.SetString("g.t", "1");
    EXPECT_TRUE(vars.IsGlobalChanged());
    vars.SetGlobalChanged(false);
    vars.Erase("g.t");
    EXPECT_FALSE(vars.IsGlobalChanged());
}

TEST(QuenlowVariables, EraseAllAndClearLocal) {
    CQuenlowVariables vars;
    for (const char* name : {"g.a", "s.b", "t.c", "d", "gx"}) vars.SetNumber(name, 1);
    vars.ClearLocal();
    EXPECT_EQ(Contents(vars), (std::map<std::string, std::string>{{"g.a", "1"}, {"s.b", "1"}}));
    vars.Erase("");
    EXPECT_EQ(Contents(vars), (std::map<std::string, std::string>{{"s.b", "1"}}));
}

TEST(QuenlowVariables, SerializeKeepsSlotVariablesAndScopes) {
    CQuenlowVariables vars;
    vars.AddQuoteCharacter('\'');
    vars.SetNumber("n", -12);
    vars.SetString("name", "\x83\x5C");
    vars.SetNumber("g.keep", 1);
    vars.SetNumber("s.keep", 2);
    vars.SetNumber("t.drop", 3);
    vars.PushScope();
    vars.TopScope()->SetNumber("local", 4);
    vars.PushScope();
    vars.TopScope()->SetString("inner", "y");
    auto blob = Archive(vars);

    CQuenlowVariables back;
    back.SetNumber("g.old", 9);
    back.SetNumber("s.old", 9);
    back.SetNumber("gone", 9);
    back.PushScope();
    back.SetGlobalChanged(false);
    CSerializer r;
    r.Load(blob);
    r.ReadObject(back, 0);
    EXPECT_EQ(back.GetQuoteCharacters(), (std::set<std::uint8_t>{'\''}));
    EXPECT_EQ(Contents(back), (std::map<std::string, std::string>{
                                  {"g.old", "9"}, {"n", "-12"}, {"name", "\x83\x5C"}, {"s.old", "9"}}));
    EXPECT_TRUE(back.Find("n")->IsString());  // numbers come back as texts
    EXPECT_EQ(back.GetNumber("n"), -12);
    EXPECT_FALSE(back.IsGlobalChanged());
    ASSERT_EQ(back.GetScopeCount(), 2u);
    EXPECT_EQ(back.GetString("inner"), "y");
    back.PopScope();
    EXPECT_EQ(back.GetString("local"), "4");
    EXPECT_EQ(back.Evaluate("'a'+local"), "a4");
}

/*
 * Exercises CVariables and its CQuenlowVariables subclass: erasing by name and by prefix, local
 * scopes that shadow only reads, the flag raised by changes to "g." variables, and what a save and
 * load through CSerializer keeps. Contents flattens a table into a sorted name-to-text map for
 * comparison. The load tests read archives over tables that already hold data. They check that the
 * loaded table's own "g." and "s." variables stay, its other names give way to the slot's, and
 * "t." names are not carried. SlotPairs writes a slot by hand, so duplicate and "g." names an
 * ordinary save would not produce can be fed to the reader.
 */
#include "script/quenlow_variables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

using namespace quenlow;

namespace {

std::map<std::string, std::string> Contents(const CVariables& vars) {
    // ToMap yields each value as text, and the std::map sorts the result by name.
    std::map<std::string, std::string> out;
    vars.ToMap(out);
    return out;
}

std::shared_ptr<CMemory> ArchiveOf(ISerializable& object) {
    // Writes the object under field id 0 and returns the finished memory, ready for a later Load.
    CSerializer s;
    s.WriteObject(object, 0);
    return s.Finish();
}

}  // namespace

TEST(Variables, EraseByNameAndByPrefix) {
    CVariables vars;
    // Covers dotted names below "a", a longer name sharing the letter ("ab"), "a" itself and an
    // unrelated "b.x".
    for (const char* name : {"a.x", "a.y", "ab", "a", "b.x"}) vars.SetNumber(name, 1);
    vars.Erase("a");  // the variable itself when it exists
    EXPECT_EQ(Contents(vars).size(), 4u);
    vars.Erase("a");  // otherwise everything below "a."
    EXPECT_EQ(Contents(vars), (std::map<std::string, std::string>{{"ab", "1"}, {"b.x", "1"}}));
    // An empty name is expected to clear the whole table. Missing names then read as 0, "" and
    // nullptr.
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
    // TopScope is null until PushScope. A scope is written through the pointer it returns, while
    // SetNumber on vars itself targets the global table.
    vars.TopScope()->SetNumber("x", 1);
    EXPECT_EQ(vars.GetNumber("x"), 1);
    vars.SetNumber("x", 7);  // writes the global x only
    EXPECT_EQ(vars.GetNumber("x"), 1);
    // Evaluate resolves names through the same scope lookup, so the local x = 1 gives "2".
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
    // Writes under "t." and "s." leave the flag clear; only the "g." write below raises it.
    vars.SetNumber("t.a", 1);
    vars.SetString("s.b", "x");
    EXPECT_FALSE(vars.IsGlobalChanged());
    vars.SetNumber("g.a", 1);
    EXPECT_TRUE(vars.IsGlobalChanged());
    vars.SetGlobalChanged(false);
    vars.SetNumber("g.a", 1);  // unchanged
    // The text "1" over the number 1 counts as the same value, so the flag stays clear.
    vars.SetString("g.a", "1");
    EXPECT_FALSE(vars.IsGlobalChanged());
    EXPECT_FALSE(vars.Find("g.a")->IsString());  // an unchanged value keeps its form
    vars.SetString("g.t", "01");
    vars.SetGlobalChanged(false);
    vars.SetNumber("g.t", 1);  // "01" is the number 1: nothing changes
    EXPECT_FALSE(vars.IsGlobalChanged());
    EXPECT_EQ(vars.GetString("g.t"), "01");
    // The text "1" differs from the stored "01", so this write is a change.
    vars.SetString("g.t", "1");
    EXPECT_TRUE(vars.IsGlobalChanged());
    vars.SetGlobalChanged(false);
    // Erasing a "g." name is expected to leave the flag clear.
    vars.Erase("g.t");
    EXPECT_FALSE(vars.IsGlobalChanged());
}

TEST(QuenlowVariables, EraseAllAndClearLocal) {
    CQuenlowVariables vars;
    for (const char* name : {"g.a", "s.b", "t.c", "d", "gx"}) vars.SetNumber(name, 1);
    // ClearLocal keeps only "g.a" and "s.b". "gx" lacks the dot, so it goes with "t.c" and "d".
    // The following Erase("") then removes "g.a" but still keeps "s.b".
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
    // The loaded table below keeps its own "g.old" and "s.old" rather than the saved "g.keep" and
    // "s.keep". It loses its plain "gone" and takes the saved plain names, quote characters and
    // both scopes, while "t.drop" is not carried.
    auto blob = ArchiveOf(vars);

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
    // The flag, cleared before the load, is expected to stay clear.
    EXPECT_FALSE(back.IsGlobalChanged());
    ASSERT_EQ(back.GetScopeCount(), 2u);
    EXPECT_EQ(back.GetString("inner"), "y");
    back.PopScope();
    // After the inner scope is popped, the outer one is consulted; its number 4 reads back as "4".
    EXPECT_EQ(back.GetString("local"), "4");
    // The restored quote character makes 'a' a string literal, so + joins the texts into "a4".
    EXPECT_EQ(back.Evaluate("'a'+local"), "a4");
}

namespace {

// A slot's variables as a file may hold them: any pairs, in any order.
class SlotPairs : public ISerializable {
public:
    explicit SlotPairs(std::vector<std::pair<std::string, std::string>> pairs) : pairs_(std::move(pairs)) {}
    // Writes field 2 as a count followed by name and text strings in the given order, duplicates
    // included. This is the field that ReadStringHashMap reads in the next test. Deserialize does
    // nothing because only writing is needed.
    void Serialize(CSerializer& s) override {
        s.MarkField(2, false);
        s.WriteCount(static_cast<std::uint32_t>(pairs_.size()));
        for (const auto& [name, text] : pairs_) {
            s.WriteString(name, 0);
            s.WriteString(text, 0);
        }
    }
    void Deserialize(CSerializer&) override {}

private:
    std::vector<std::pair<std::string, std::string>> pairs_;
};

}  // namespace

TEST(QuenlowVariables, SlotVariablesReplaceTheLocalOnesAndTheFirstOfANameCounts) {
    // Read over more local variables than the slot holds, and over fewer;
    // a name written twice and a global or system name in the slot.
    const std::vector<std::pair<std::string, std::string>> cases[] = {
        {{"a", "1"}, {"b", "2"}, {"c", "3"}},
        {{"a", "1"}, {"b", "2"}, {"a", "3"}, {"c", "4"}},
        {{"a", "1"}, {"g.x", "2"}, {"s.y", "3"}, {"g.x", "4"}},
    };
    // Each expected table keeps "g.keep" and "s.keep" and drops "t.drop" and every old local. It
    // holds the slot's names with the first value written for each: case 1 keeps a = 1 rather than
    // 3, and case 2 keeps g.x = 2.
    const std::map<std::string, std::string> expected[] = {
        {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"g.keep", "1"}, {"s.keep", "1"}},
        {{"a", "1"}, {"b", "2"}, {"c", "4"}, {"g.keep", "1"}, {"s.keep", "1"}},
        {{"a", "1"}, {"g.keep", "1"}, {"g.x", "2"}, {"s.keep", "1"}, {"s.y", "3"}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        for (const int locals : {0, 1, 20}) {
            CQuenlowVariables vars;
            vars.SetNumber("g.keep", 1);
            vars.SetNumber("s.keep", 1);
            vars.SetNumber("t.drop", 1);
            // Tables with 0, 1 or 20 locals of 40 characters each, so the slot replaces tables
            // both smaller and larger than itself.
            for (int k = 0; k < locals; ++k) vars.SetString("old" + std::to_string(k), std::string(40, 'x'));
            SlotPairs slot(cases[i]);
            CSerializer r;
            r.Load(Archive(slot));
            r.ReadObject(vars, 0);
            EXPECT_EQ(Contents(vars), expected[i]) << "case " << i << ", " << locals << " locals";
        }
    }
}

TEST(QuenlowVariables, AfterALoadTheNextSaveIsWhatEarlierVersionsWrote) {
    // Earlier versions read the slot's variables into a hash map and set
    // them from it: the table's order, and with it the next save's bytes,
    // stay those of that way.
    CQuenlowVariables saved;
    // 300 saved "f." names, each with its own text.
    for (int k = 0; k < 300; ++k) saved.SetString("f.v" + std::to_string(k * 13), "text " + std::to_string(k));
    const auto blob = Archive(saved);

    auto prepare = [](CQuenlowVariables& vars) {
        vars.SetNumber("g.keep", 1);
        for (int k = 0; k < 120; ++k) vars.SetString("local" + std::to_string(k), std::to_string(k));
    };
    CQuenlowVariables loaded;
    prepare(loaded);
    CSerializer r;
    r.Load(blob);
    r.ReadObject(loaded, 0);

    CQuenlowVariables earlier;
    prepare(earlier);
    // The reference table is built the old way: the same start, ClearLocal, then the slot's pairs
    // read from field 2 into an unordered_map and set in that map's iteration order.
    earlier.ClearLocal();
    std::unordered_map<std::string, std::string> slot;
    CSerializer r2;
    r2.Load(blob);
    // Field 0, the object itself, must be found before its field 2 can be read.
    ASSERT_FALSE(r2.SeekField(0, true));
    r2.ReadStringHashMap(slot, 2);
    for (const auto& [name, text] : slot) earlier.SetString(name, text);

    ASSERT_EQ(Contents(loaded), Contents(earlier));
    // Equal contents are not enough: both tables are saved again and must match byte for byte,
    // which holds only if their entries stand in the same order.
    const auto a = Archive(loaded), b = Archive(earlier);
    ASSERT_EQ(a->GetSize(), b->GetSize());
    EXPECT_EQ(std::memcmp(a->GetData(), b->GetData(), a->GetSize()), 0);
}

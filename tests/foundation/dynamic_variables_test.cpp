/*
 * These tests check the process-wide CDynamicVariables store, which holds a bool, int, string or
 * string-map value under each name. GetInstance creates the instance on demand and DeleteInstance
 * drops it, so the fixture deletes it before and after each test to give each test an empty store,
 * and it detaches the log sink. Getters return a default for a missing name or a different stored
 * type without changing what is stored, and setters replace whatever type was there.
 */
#include "foundation/dynamic_variables.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/log.h"

using namespace quenlow;

namespace {
class DynamicVariables : public ::testing::Test {
protected:
    void SetUp() override { CDynamicVariables::DeleteInstance(); }
    void TearDown() override {
        CDynamicVariables::DeleteInstance();
        SetFoundationLogSink(nullptr);
    }
    CDynamicVariables& Store() { return *CDynamicVariables::GetInstance(); }
};
}  // namespace

TEST_F(DynamicVariables, OneInstanceUntilDeleted) {
    CDynamicVariables* first = CDynamicVariables::GetInstance();
    EXPECT_EQ(CDynamicVariables::GetInstance(), first);
    first->SetInt("ini.Width", 800);
    CDynamicVariables::DeleteInstance();
    // After DeleteInstance, GetInstance builds a fresh, empty store, so the earlier 800 is gone
    // and the default 0 comes back.
    EXPECT_EQ(CDynamicVariables::GetInstance()->GetInt("ini.Width"), 0);
}

TEST_F(DynamicVariables, MissingNamesGiveDefaultsAndAreNotCreated) {
    EXPECT_FALSE(Store().GetBool("x"));
    EXPECT_EQ(Store().GetInt("x"), 0);
    EXPECT_EQ(Store().GetString("x"), "");
    EXPECT_TRUE(Store().GetStringMap("x").empty());
    std::string out = "kept";
    // The pointer form returns true for a missing name and leaves out untouched. The reference
    // form at the second call returns false once the name holds a string, and it writes the value.
    EXPECT_TRUE(Store().TryGetString("x", &out));
    EXPECT_EQ(out, "kept");
    // Still missing: a string set now reads back, nothing was made by the getters.
    Store().SetString("x", "v");
    EXPECT_FALSE(Store().TryGetString("x", out));
    EXPECT_EQ(out, "v");
}

TEST_F(DynamicVariables, SettersReplaceWhateverTypeWasThere) {
    Store().SetBool("n", true);
    Store().SetInt("n", 42);
    EXPECT_EQ(Store().GetInt("n"), 42);
    Store().SetStringMap("n", {{"b", "2"}, {"a", "1"}});
    const auto map = Store().GetStringMap("n");
    ASSERT_EQ(map.size(), 2u);
    // begin() gives "a" although "b" was inserted first, so the map is ordered by key.
    EXPECT_EQ(map.begin()->first, "a");
    Store().SetString("n", "text");
    EXPECT_EQ(Store().GetString("n"), "text");
    Store().SetBool("n", false);
    EXPECT_FALSE(Store().GetBool("n"));
}

TEST_F(DynamicVariables, TypeMismatchGivesTheDefault) {
    std::vector<std::string> logged;
    // The sink collects each log message, so the test can count how many mismatched reads were
    // reported.
    SetFoundationLogSink([&](int, const std::string& m) { logged.push_back(m); });
    Store().SetString("ApplicationPath", "\\games\\demo\\quenlow");
    Store().SetInt("ini.Width", 1024);
    EXPECT_EQ(Store().GetInt("ApplicationPath"), 0);
    EXPECT_FALSE(Store().GetBool("ApplicationPath"));
    EXPECT_TRUE(Store().GetStringMap("ApplicationPath").empty());
    EXPECT_EQ(Store().GetString("ini.Width"), "");
    std::string out = "kept";
    EXPECT_TRUE(Store().TryGetString("ini.Width", &out));
    EXPECT_EQ(out, "kept");
    // The stored values are untouched.
    EXPECT_EQ(Store().GetString("ApplicationPath"), "\\games\\demo\\quenlow");
    EXPECT_EQ(Store().GetInt("ini.Width"), 1024);
#ifndef NDEBUG
    // Five mismatched reads are made (GetInt, GetBool, GetStringMap, GetString, TryGetString), and
    // each is logged only in builds without NDEBUG.
    EXPECT_EQ(logged.size(), 5u);
#endif
}

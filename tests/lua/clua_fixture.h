#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <lauxlib.h>
#include <lua.h>

#include "lua/clua.h"
#include "support/engine_harness.h"

namespace quenlow::test {

// The engine on the fake platform with the real CLua. Run() executes Lua
// code as a function that gets the engine's object as `lua`, and gives back
// what the code returns as text.
class CLuaTest : public ::testing::Test {
protected:
    CLuaTest() : CLuaTest(Options(2, 1, 3)) {}
    explicit CLuaTest(HarnessOptions options) : h_(std::make_unique<EngineHarness>(options)) {}

    static HarnessOptions Options(int encoding, int debugMode = 1, int debugLevel = 3) {
        HarnessOptions options;
        options.realLua = true;
        options.encoding = encoding;
        options.debugMode = debugMode;
        options.debugLevel = debugLevel;
        return options;
    }

    // Boots with the given scenario (UTF-8) as main.iet; the runner of Run
    // is defined first.
    void Boot(const std::string& scenario = "[probe.record n=1]\n") {
        h_->WriteScript("main.iet", scenario);
        ASSERT_EQ(Lua().RunString("function __run(lua, p)\n"
                                  "  local f = assert(loadstring('local lua = ...\\n' .. p.code, p.name))\n"
                                  "  local results = {n = 0}\n"
                                  "  local function keep(...) results.n = select('#', ...) results = {n = results.n, ...} end\n"
                                  "  keep(f(lua))\n"
                                  "  for i = 1, results.n do results[i] = tostring(results[i]) end\n"
                                  "  __result = table.concat(results, ',', 1, results.n)\n"
                                  "end"),
                  false)
            << Lua().GetErrorText();
        ASSERT_FALSE(h_->Boot());
    }

    // Runs the code (its results joined by ","); a Lua error fails the test
    // unless allowed, and its text is the result.
    std::string Run(const std::string& code, bool errorAllowed = false) {
        if (Lua().CallFunction("__run", {{"code", code}, {"name", "=test"}})) {
            if (!errorAllowed) ADD_FAILURE() << code << "\n" << Lua().GetErrorText();
            return Lua().GetErrorText();
        }
        lua_State* L = Lua().State();
        lua_getglobal(L, "__result");
        std::string result = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        return result;
    }

    CLua& Lua() { return h_->RealLua(); }
    EngineHarness& H() { return *h_; }
    CQuenlow& Engine() { return h_->Engine(); }

    // Log lines that contain the text.
    int CountLogged(const std::string& text) const {
        int n = 0;
        for (const std::string& line : h_->Log())
            if (line.find(text) != std::string::npos) ++n;
        return n;
    }

    std::unique_ptr<EngineHarness> h_;
};

}  // namespace quenlow::test

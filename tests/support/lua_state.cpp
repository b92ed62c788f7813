/*
 * Lua test support. It has a per-process temporary XDG_DATA_HOME folder that is made on first use
 * and removed after the last test. LuaState opens a state with the standard libraries and
 * persistence, and turns load and runtime errors into returned messages.
 */
#include "support/lua_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "lua/persist.h"

namespace quenlow::test {

namespace {

// Keys made by the tests go into a folder of the test program's own, never
// into the user's data folder.
class DataHomeEnvironment : public ::testing::Environment {
public:
    void SetUp() override { TestDataHome(); }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(TestDataHome(), ignored);
    }
};

// Registering at static initialisation makes Google Test call SetUp before the first test and
// TearDown after the last. Google Test takes ownership of the object.
[[maybe_unused]] const ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new DataHomeEnvironment);

}  // namespace

const std::string& TestDataHome() {
    // The lambda runs once per process. mkdtemp fills in the XXXXXX and creates the folder, and
    // XDG_DATA_HOME is overwritten to name it, or to name /nonexistent if mkdtemp failed.
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "quenlow-lua-XXXXXX").string();
        const char* made = ::mkdtemp(pattern.data());
        std::string path = made ? made : "/nonexistent";
        ::setenv("XDG_DATA_HOME", path.c_str(), 1);
        return path;
    }();
    return folder;
}

LuaState::LuaState() : L_(luaL_newstate()) {
    // This comes first so XDG_DATA_HOME is already set when persistence opens in this state.
    TestDataHome();
    luaL_openlibs(L_);
    OpenPersistence(L_);
}

LuaState::~LuaState() { lua_close(L_); }

std::string LuaState::Run(const std::string& code, int results) {
    if (luaL_loadbuffer(L_, code.data(), code.size(), "=test") != 0 || lua_pcall(L_, 0, results, 0) != 0) {
        std::string message = lua_isstring(L_, -1) ? lua_tostring(L_, -1) : "(error value)";
        lua_pop(L_, 1);
        // An empty message is replaced, because "" is what the caller takes as success.
        return message.empty() ? "(empty error)" : message;
    }
    return std::string();
}

std::string LuaState::RunForString(const std::string& code) {
    const std::string error = Run(code, 1);
    if (!error.empty()) {
        ADD_FAILURE() << code << "\n" << error;
        return std::string();
    }
    std::size_t n = 0;
    // lua_tolstring gives NULL for values that are neither strings nor numbers, and that becomes
    // "". The value is popped either way.
    const char* s = lua_tolstring(L_, -1, &n);
    std::string result = s ? std::string(s, n) : std::string();
    lua_pop(L_, 1);
    return result;
}

std::string LuaState::Unpersist(const std::string& bytes, const std::string& perms) {
    lua_getglobal(L_, "pluto");
    lua_getfield(L_, -1, "unpersist");
    // Removing the pluto table leaves unpersist alone on top, so the permanents and bytes pushed
    // next become its two arguments.
    lua_remove(L_, -2);
    const std::string error = Run("return " + perms, 1);
    if (!error.empty()) return error;
    lua_pushlstring(L_, bytes.data(), bytes.size());
    if (lua_pcall(L_, 2, 1, 0) != 0) {
        std::string message = lua_isstring(L_, -1) ? lua_tostring(L_, -1) : "(error value)";
        lua_pop(L_, 1);
        return message;
    }
    return std::string();
}

}  // namespace quenlow::test

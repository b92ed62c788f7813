#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

namespace quenlow::test {

// A Lua state with the standard libraries and the pluto table.
class LuaState {
public:
    LuaState();
    ~LuaState();
    LuaState(const LuaState&) = delete;
    LuaState& operator=(const LuaState&) = delete;

    lua_State* L() const { return L_; }
    // Runs a chunk in protected mode; its results stay on the stack. The
    // error message, or "" on success.
    std::string Run(const std::string& code, int results = 0);
    // Runs a chunk that returns one string and gives that string.
    std::string RunForString(const std::string& code);
    // unpersist(permanents, bytes) with the permanents made by `perms`
    // (a Lua expression). The result stays on the stack on success. The
    // error message, or "" on success.
    std::string Unpersist(const std::string& bytes, const std::string& perms = "{}");

private:
    lua_State* L_;
};

// Byte streams written out field by field, in the host's byte order.
class Stream {
public:
    Stream& Int(std::int32_t v) { return Raw(&v, 4); }
    Stream& Byte(std::uint8_t v) { return Raw(&v, 1); }
    Stream& Number(double v) { return Raw(&v, 8); }
    Stream& Str(std::string_view s) {
        Int(static_cast<std::int32_t>(s.size()));
        return Raw(s.data(), s.size());
    }
    Stream& Nil() { return Int(0).Int(0); }
    // A first record: first 1, its reference number and its type.
    Stream& New(std::int32_t ref, std::int32_t type) { return Int(1).Int(ref).Int(type); }
    Stream& Ref(std::int32_t ref) { return Int(0).Int(ref); }
    Stream& Raw(const void* p, std::size_t n) {
        bytes_.append(static_cast<const char*>(p), n);
        return *this;
    }
    const std::string& Bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// The folder that XDG_DATA_HOME names for this test program.
const std::string& TestDataHome();

}  // namespace quenlow::test

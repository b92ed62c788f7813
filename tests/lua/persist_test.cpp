// Value persistence: the stream's bytes, errors, round trips, the trailer of
// streams that carry code, and a seeded graph checked against lua5.1.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/sha1.h"
#include "lua/lua51_internals.h"
#include "lua/persist_key.h"
#include "support/lua_state.h"
#include "support/test_util.h"

using namespace quenlow;
using quenlow::test::LuaState;
using quenlow::test::Stream;

namespace {

// Test data directory, built from the source tree path the build passes in as QUENLOW_SOURCE_DIR.
const std::string kLuaData = std::string(QUENLOW_SOURCE_DIR) + "/tests/data/lua";

struct StreamCase {
    const char* code;  // returns permanents, value
    std::string expected;
};

// The case code runs as a function body, so it must return the permanents table and the value.
// Both go to pluto.persist, and the stream comes back as a Lua string.
std::string PersistBytes(LuaState& lua, const std::string& code) {
    return lua.RunForString("local perms, value = (function() " + code +
                            " end)()\nreturn pluto.persist(perms, value)");
}

TEST(PersistStream, RecordsAreWrittenByteForByte) {
    // Every table record is a flag, its metatable, key/value pairs and a closing nil, and any
    // value seen before becomes a reference. In {5, 5} the table is 1, key 1 is 2, the value 5 is
    // 3, key 2 is 4, and the second 5 is Ref(3). A flag of 1 writes the function returned by
    // __persist instead, and a permanent is type 101 followed by its key (7 for print).
    const std::vector<StreamCase> cases = {
        {"return {}, nil", Stream().Nil().Bytes()},
        {"return {}, true", Stream().New(1, 1).Int(1).Bytes()},
        {"return {}, false", Stream().New(1, 1).Int(0).Bytes()},
        {"return {}, 2.5", Stream().New(1, 3).Number(2.5).Bytes()},
        {"return {}, 'a\\0b'", Stream().New(1, 4).Str(std::string("a\0b", 3)).Bytes()},
        {"return {}, {}", Stream().New(1, 5).Int(0).Nil().Nil().Bytes()},
        {"local t = {} t.me = t return {}, t",
         Stream().New(1, 5).Int(0).Nil().New(2, 4).Str("me").Ref(1).Nil().Bytes()},
        {"return {}, {5, 5}",
         Stream().New(1, 5).Int(0).Nil().New(2, 3).Number(1).New(3, 3).Number(5).New(4, 3).Number(2).Ref(3).Nil().Bytes()},
        {"return {}, {'ab', 'ab'}",
         Stream().New(1, 5).Int(0).Nil().New(2, 3).Number(1).New(3, 4).Str("ab").New(4, 3).Number(2).Ref(3).Nil().Bytes()},
        // 0 and -0 are one value.
        {"local z = 0 return {}, {[0] = -z}", Stream().New(1, 5).Int(0).Nil().New(2, 3).Number(0).Ref(2).Nil().Bytes()},
        {"return {}, setmetatable({}, {})", Stream().New(1, 5).Int(0).New(2, 5).Int(0).Nil().Nil().Nil().Bytes()},
        {"return {}, setmetatable({x = 1}, {__persist = true})",
         Stream()
             .New(1, 5).Int(0)
             .New(2, 5).Int(0).Nil().New(3, 4).Str("__persist").New(4, 1).Int(1).Nil()
             .New(5, 4).Str("x").New(6, 3).Number(1).Nil()
             .Bytes()},
        {"return {[print] = 7}, setmetatable({}, {__persist = function() return print end})",
         Stream().New(1, 5).Int(1).New(2, 101).New(3, 3).Number(7).Bytes()},
        {"return {[print] = 1}, print", Stream().New(1, 101).New(2, 3).Number(1).Bytes()},
    };
    // A fresh state per case keeps reference numbers starting at 1.
    for (const StreamCase& c : cases) {
        LuaState lua;
        const std::string bytes = PersistBytes(lua, c.code);
        // Compared as hex so that a mismatch prints readable bytes.
        EXPECT_EQ(test::HexOf(bytes.data(), bytes.size()), test::HexOf(c.expected.data(), c.expected.size()))
            << c.code;
    }
}

TEST(PersistStream, LightUserdataIsItsPointerAndWiderOnesAreRefused) {
    LuaState lua;
    lua_State* L = lua.L();
    lua_getglobal(L, "pluto");
    lua_getfield(L, -1, "persist");
    lua_newtable(L);
    // 0x80000001 has its high bit set, so it goes out as a negative int32; reading it back must
    // still give the same pointer.
    lua_pushlightuserdata(L, reinterpret_cast<void*>(std::uintptr_t{0x80000001u}));
    ASSERT_EQ(lua_pcall(L, 2, 1, 0), 0) << lua_tostring(L, -1);
    std::size_t n = 0;
    const char* s = lua_tolstring(L, -1, &n);
    const std::string expected = Stream().New(1, 2).Int(static_cast<std::int32_t>(0x80000001u)).Bytes();
    EXPECT_EQ(std::string(s, n), expected);
    ASSERT_EQ(lua.Unpersist(expected), "");
    EXPECT_EQ(lua_touserdata(L, -1), reinterpret_cast<void*>(std::uintptr_t{0x80000001u}));
    lua_settop(L, 0);

    lua_getglobal(L, "pluto");
    lua_getfield(L, -1, "persist");
    lua_newtable(L);
    // A pointer above 32 bits cannot be written, so persist raises an error.
    lua_pushlightuserdata(L, reinterpret_cast<void*>(std::uintptr_t{0x100000000ull}));
    ASSERT_NE(lua_pcall(L, 2, 1, 0), 0);
    EXPECT_NE(std::string(lua_tostring(L, -1)).find("does not fit in 32 bits"), std::string::npos);
}

struct ErrorCase {
    const char* code;
    const char* message;
};

// Each case runs in a fresh state and passes when the message appears anywhere in the error.
TEST(PersistStream, ErrorsNameTheirCause) {
    const std::vector<ErrorCase> cases = {
        {"pluto.persist({}, print)", "Attempt to persist a C function"},
        {"pluto.persist({}, setmetatable({}, {__persist = false}))", "Metatable forbade persistence"},
        {"pluto.persist({}, setmetatable({}, {__persist = 5}))", "__persist not nil, boolean, or function"},
        {"pluto.persist({}, setmetatable({}, {__persist = function() return 1 end}))",
         "__persist function did not return a function"},
        {"pluto.persist({}, newproxy(false))", "Type not literally persistable by default"},
        {"pluto.persist({}, newproxy(true))", "Type not literally persistable by default"},
        {"pluto.persist({}, setmetatable({}, {__persist = function() error('in rule') end}))", "in rule"},
        {"pluto.persist({}, {0/0})", "table index is NaN"},
        {"pluto.persist('x', 1)", "bad argument #1 to 'persist' (table expected, got string)"},
        {"local co co = coroutine.create(function() return pluto.persist({}, co) end)\n"
         "local ok, e = coroutine.resume(co) error(e)",
         "Can't persist currently running thread"},
        {"pluto.unpersist({}, {})", "bad argument #2 to 'unpersist' (string expected, got table)"},
        {"pluto.unpersist(nil, 's')", "bad argument #1 to 'unpersist' (table expected, got nil)"},
        {"pluto.unpersist(nil, {})", "bad argument #2 to 'unpersist' (string expected, got table)"},
    };
    for (const ErrorCase& c : cases) {
        LuaState lua;
        const std::string error = lua.Run(c.code);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.code << " gave: " << error;
    }
    // A number where the data belongs is taken as its text.
    LuaState lua;
    // The number becomes the one-byte text "5", which the reader refuses with its usual
    // "unpersist: " prefix.
    EXPECT_NE(lua.Run("pluto.unpersist({}, 5)").find("unpersist: "), std::string::npos);
}

TEST(PersistRoundTrip, ValuesComeBackEqualWithTheirSharing) {
    LuaState lua;
    // The round helper takes separate write and read permanents, so a permanent can come back as a
    // different object.
    const std::string script = R"(
local function round(v, wperms, rperms)
  return pluto.unpersist(rperms or {}, pluto.persist(wperms or {}, v))
end
for _, v in ipairs({true, false, 0, -1.5, 2^53, 1/0, "", "a\0b", string.rep("z", 70000)}) do
  assert(round(v) == v)
end
assert(round(nil) == nil)

local t = {1, 2, x = "y", [true] = false, nested = {deep = {deeper = "yes"}}}
t.me = t
local shared = {n = 1}
t.a, t.b = shared, shared
local r = round(t)
assert(r.me == r and r.a == r.b and r.a.n == 1 and r[1] == 1 and r[2] == 2 and r.x == "y")
assert(r[true] == false and r.nested.deep.deeper == "yes")

local mt = {__index = function() return "via mt" end}
local m = round(setmetatable({}, mt))
assert(m.anything == "via mt")

-- __persist rebuilds; permanents swap objects on both sides.
local P = {}
P.__persist = function(o) local v = o.v return function() return setmetatable({v = v, again = true}, P) end end
local p = round(setmetatable({v = 42}, P))
assert(p.v == 42 and p.again and getmetatable(p).__persist)
assert(round({f = print}, {[print] = "P"}, {P = string.upper}).f == string.upper)
-- A key the reader's permanents lack reads as nil.
assert(round({f = print}, {[print] = "P"}, {}).f == nil)

-- Closures that share an upvalue share it after reading; environments.
local function pair()
  local n = 0
  return function(d) n = n + d return n end, function() return n end
end
local add, get = pair()
add(5)
local both = round({add, get})
assert(both[1](2) == 7 and both[2]() == 7)
assert(add(0) == 5)
local env = {value = "from env"}
local f = setfenv(function() return value end, env)
assert(round(f)() == "from env")
assert(round(function(a, ...) return select("#", ...) + a end)(1, 2, 3) == 3)

-- Literal userdata with __persist = true.
local u = newproxy(true)
getmetatable(u).__persist = true
local ru = round(u)
assert(type(ru) == "userdata" and getmetatable(ru).__persist == true)
return "ok"
)";
    EXPECT_EQ(lua.RunForString(script), "ok");
}

// Lua code that runs during a write (a __persist function) grows the table
// being written far past its size, or empties one: the write goes on over
// the table as it is now, and the stream reads back.
TEST(PersistRoundTrip, TableChangedWhileWrittenStillGivesAStream) {
    LuaState lua;
    // Only the first 20 array entries and the result types are checked.
    EXPECT_EQ(lua.RunForString(R"(
local t = {}
for i = 1, 20 do t[i] = i end
t.grow = setmetatable({}, {__persist = function()
  for i = 21, 3000 do t[i] = i t["k" .. i] = i end
  return function() return {} end
end})
local u = {a = 1, b = 2, c = 3, d = 4}
u.clear = setmetatable({}, {__persist = function()
  for k in pairs(u) do u[k] = nil end
  return function() return 1 end
end})
local back = pluto.unpersist({}, pluto.persist({}, {t, u}))
assert(back[1][1] == 1 and back[1][20] == 20)
return type(back[1]) .. " " .. type(back[2]))"),
              "table table");
}

TEST(PersistRoundTrip, MetatableRecordThatIsNoTableIsDropped) {
    LuaState lua;
    // Trace: flag 0, then the metatable slot holds the number 5 (reference 2), key "k" (3), value
    // true (4) and a closing nil. The table still reads with its key, and the number is not set as
    // its metatable.
    ASSERT_EQ(lua.Unpersist(Stream().New(1, 5).Int(0).New(2, 3).Number(5).New(3, 4).Str("k").New(4, 1).Int(1).Nil().Bytes()),
              "");
    ASSERT_EQ(lua_type(lua.L(), -1), LUA_TTABLE);
    EXPECT_FALSE(lua_getmetatable(lua.L(), -1));
    lua_getfield(lua.L(), -1, "k");
    EXPECT_TRUE(lua_toboolean(lua.L(), -1));
}

TEST(PersistRoundTrip, SuspendedCoroutinesResumeWhereTheyStopped) {
    LuaState lua;
    // Trace: x starts at 10, and bump(5) makes it 15. Resuming with 100 sets got = 100 and yields
    // 15 + 1 = 16. The next two resumes yield 17 and 18, and the last adds 1 to make got = 103,
    // then returns x = 15.
    const std::string script = R"(
local perms, rperms = {[coroutine.yield] = 1}, {coroutine.yield}
local co = coroutine.create(function(a)
  local x = a
  local bump = function(d) x = x + d return x end
  local got = coroutine.yield(bump)
  for i = 1, 3 do got = got + coroutine.yield(x + i) end
  return "end", x, got
end)
local _, bump = coroutine.resume(co, 10)
local s = pluto.persist(perms, {co = co, bump = bump})
local r = pluto.unpersist(rperms, s)
assert(coroutine.status(r.co) == "suspended")
-- The closure and the coroutine's stack share the open upvalue x.
assert(r.bump(5) == 15)
local ok, v = coroutine.resume(r.co, 100)
assert(ok and v == 16, tostring(v))
assert(select(2, coroutine.resume(r.co, 1)) == 17)
assert(select(2, coroutine.resume(r.co, 1)) == 18)
local ok2, tag, x, got = coroutine.resume(r.co, 1)
assert(ok2 and tag == "end" and x == 15 and got == 103, tostring(got))
assert(coroutine.status(r.co) == "dead")
-- The original is untouched.
assert(bump(0) == 10)
-- Fresh and dead coroutines.
local fresh = pluto.unpersist(rperms, pluto.persist(perms, coroutine.create(function(a) return a * 2 end)))
assert(select(2, coroutine.resume(fresh, 21)) == 42)
local dead = coroutine.create(function() end)
coroutine.resume(dead)
assert(coroutine.status(pluto.unpersist(rperms, pluto.persist(perms, dead))) == "dead")
return "ok"
)";
    EXPECT_EQ(lua.RunForString(script), "ok");
}

TEST(PersistCode, StreamsWithCodeCarryTheUsersHmac) {
    LuaState lua;
    const std::string data = PersistBytes(lua, "return {}, {1, 'two', {three = 3}}");
    // The closure over n carries code, so its stream gets the trailer that the table stream lacks.
    const std::string code = PersistBytes(lua, "local n = 1 return {}, function() return n end");
    // Data alone: no trailer.
    EXPECT_EQ(data.size(), Stream()
                               .New(1, 5).Int(0).Nil()
                               .New(2, 3).Number(1).Ref(2)
                               .New(3, 3).Number(2).New(4, 4).Str("two")
                               .New(5, 3).Number(3).New(6, 5).Int(0).Nil().New(7, 4).Str("three").Ref(5).Nil()
                               .Nil()
                               .Bytes()
                               .size());
    ASSERT_GT(code.size(), kPersistTrailerSize);
    // The trailer begins with kPersistTrailerMarker, kPersistTrailerSize bytes from the end of the
    // stream.
    EXPECT_EQ(code.substr(code.size() - kPersistTrailerSize, sizeof kPersistTrailerMarker),
              std::string(kPersistTrailerMarker, sizeof kPersistTrailerMarker));

    // The key file is private, and Python's hmac agrees with the trailer.
    const std::string keyFile = test::TestDataHome() + "/quenlow/persist.key";
    struct stat st;
    ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
    // Only the owner may read or write the key file, which holds 32 bytes.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    test::TempDir dir;
    test::WriteFile(dir / "stream", code);
    std::string out;
    // The script computes HMAC-SHA1 with the key over everything except the last 20 bytes, marker
    // included, and compares the result with those 20 bytes.
    const std::string check =
        "import hmac, hashlib, sys\n"
        "key = open(sys.argv[1], 'rb').read(); data = open(sys.argv[2], 'rb').read()\n"
        "print(hmac.new(key, data[:-20], hashlib.sha1).digest() == data[-20:])\n";
    test::WriteFile(dir / "check.py", check);
    ASSERT_EQ(test::RunCommand("/usr/bin/python3 " + test::ShellQuote(dir / "check.py") + " " + test::ShellQuote(keyFile) +
                                   " " + test::ShellQuote(dir / "stream"),
                               &out),
              0);
    EXPECT_EQ(out, "True\n");

    // It loads as written; without its trailer, or with a changed byte, the
    // code is refused before anything runs.
    ASSERT_EQ(lua.Unpersist(code), "");
    lua_settop(lua.L(), 0);
    // Three damaged copies: the trailer removed, the last digest byte flipped, and a record byte
    // nine bytes before the trailer changed.
    std::string cut = code.substr(0, code.size() - kPersistTrailerSize);
    std::string flipped = code;
    flipped[flipped.size() - 1] ^= 1;
    std::string changed = code;
    changed[code.size() - kPersistTrailerSize - 9] ^= 0x40;
    for (const std::string* bad : {&cut, &flipped, &changed})
        EXPECT_NE(lua.Unpersist(*bad).find("unpersist: code from an unknown source"), std::string::npos);
    // Every kind of record that carries code or memory needs the trailer.
    for (const char* value : {"coroutine.create(function() end)", "(function() local u = newproxy(true) "
                                                                   "getmetatable(u).__persist = true return u end)()"}) {
        std::string s = PersistBytes(lua, std::string("return {}, ") + value);
        ASSERT_GT(s.size(), kPersistTrailerSize) << value;
        EXPECT_EQ(lua.Unpersist(s), "") << value;
        lua_settop(lua.L(), 0);
        s.resize(s.size() - kPersistTrailerSize);
        EXPECT_NE(lua.Unpersist(s).find("code from an unknown source"), std::string::npos) << value;
    }
    // Hand-made records of the inner kinds are refused the same way.
    for (const std::string& s : {Stream().New(1, 9).Bytes(), Stream().New(1, 6).Byte(0).Bytes()})
        EXPECT_NE(lua.Unpersist(s).find("unpersist: "), std::string::npos);
}

TEST(PersistCode, WithoutUsableInternalsDataStillWorks) {
    LuaState lua;
    // Internals must be usable in this build, or forcing the check off below would change nothing.
    EXPECT_TRUE(lua51::InternalsUsable());
    const std::string signedCode = PersistBytes(lua, "return {}, function() end");
    // With the check forced off, plain data still round-trips. Writing a function or a thread, or
    // reading a signed function, reports "not available".
    lua51::OverrideInternalsCheckForTesting(0);
    EXPECT_EQ(lua.RunForString("return pluto.unpersist({}, pluto.persist({}, {x = 'data'})).x"), "data");
    EXPECT_NE(lua.Run("pluto.persist({}, function() end)").find("not available"), std::string::npos);
    EXPECT_NE(lua.Run("pluto.persist({}, coroutine.create(function() end))").find("not available"), std::string::npos);
    EXPECT_NE(lua.Unpersist(signedCode).find("not available"), std::string::npos);
    // The override takes no state, so it outlives this LuaState; -1 is passed back before the test
    // ends.
    lua51::OverrideInternalsCheckForTesting(-1);
}

TEST(PersistCode, CollectorIsRestoredOnEveryExit) {
    LuaState lua;
    // A failing persist and a failing unpersist must leave the collector running. collectgarbage
    // counts in kilobytes, so the first check allows less than 1000 KB of growth after a large
    // step. A collector stopped before a persist must stay stopped: 2000 strings of 100 bytes must
    // then add over 100 KB.
    const std::string script = R"(
local before = collectgarbage("count")
pcall(pluto.persist, {}, {print})
pcall(pluto.unpersist, {}, "garbage")
-- A running collector still collects: make garbage and see it go.
for i = 1, 2000 do local t = {string.rep("x", 100)} end
collectgarbage("step", 100000)
assert(collectgarbage("count") < before + 1000)
collectgarbage("stop")
pluto.persist({}, {1})
local stopped = collectgarbage("count")
for i = 1, 2000 do local t = {string.rep("y", 100)} end
assert(collectgarbage("count") > stopped + 100)  -- still stopped
collectgarbage("restart")
return "ok"
)";
    EXPECT_EQ(lua.RunForString(script), "ok");
}

// A save-like graph of 40,000 records (about 300,000 values): strings,
// numbers, flags, shared subtables and array parts, all with keys whose order
// does not depend on addresses, so its stream is the same in every run. The
// stream's length and digest are pinned; the graph read back equals a fresh
// build of it, sharing included.
const char* kLargeGraph = R"(
function build(count)
  local shared = {}
  for i = 1, 100 do shared[i] = {id = i, name = "shared " .. i, tags = {"a", "b", i}} end
  local save = {records = {}, meta = {version = 3, title = "chapter"}, shared = shared}
  for i = 1, count do
    save.records[i] = {name = "record" .. i, count = i * 7, ratio = i / 3, seen = i % 2 == 0,
                       text = "line of text number " .. i, shared = shared[i % 100 + 1],
                       position = {x = i % 640, y = i % 480}}
  end
  return save
end
function same(a, b, seen)
  if type(a) ~= "table" or type(b) ~= "table" then return a == b end
  if seen[a] then return seen[a] == b end
  seen[a] = b
  for k, v in pairs(a) do if not same(v, b[k], seen) then return false end end
  for k in pairs(b) do if a[k] == nil then return false end end
  return true
end
)";

TEST(PersistGraph, LargeGraphIsPinnedAndComesBack) {
    LuaState lua;
    ASSERT_EQ(lua.Run(kLargeGraph), "");
    const std::string stream = lua.RunForString("return pluto.persist({}, build(40000))");
    // Length and SHA-1 are pinned, so any change to the stream's byte layout or key order changes
    // them.
    EXPECT_EQ(stream.size(), 11607348u);
    const Sha1Digest digest = Sha1(stream.data(), stream.size());
    EXPECT_EQ(test::HexOf(digest.data(), digest.size()), "25de2320cfad8d62e489bcf68bd43ef970bf011c");
    // Written again, to a reference table of the size this write left.
    EXPECT_EQ(lua.RunForString("return pluto.persist({}, build(40000))"), stream);

    lua_pushlstring(lua.L(), stream.data(), stream.size());
    lua_setglobal(lua.L(), "stream");
    // Record i links to shared[i % 100 + 1], so records 1 and 101 both meet shared[2], while each
    // record has its own position table.
    EXPECT_EQ(lua.RunForString(R"(
local back = pluto.unpersist({}, stream)
assert(same(build(40000), back, {}), "the graph read back differs")
assert(back.records[1].shared == back.shared[2] and back.records[101].shared == back.shared[2])
assert(back.records[5].position ~= back.records[6].position)
return "ok")"),
              "ok");
}

// A stream too large for the C library to give from memory it keeps, which
// is asked for large pages; the state's allocator is the same afterwards.
TEST(PersistStream, StreamOfManyMegabytesIsWhole) {
    LuaState lua;
    void* dataBefore = nullptr;
    const lua_Alloc before = lua_getallocf(lua.L(), &dataBefore);
    // 33 MiB, written as 16.5 million repetitions of "ab".
    const std::size_t length = std::size_t{33} << 20;
    const std::string stream = lua.RunForString("return pluto.persist({}, {string.rep('ab', " +
                                                std::to_string(length / 2) + "), n = 1.5})");
    // Builds the same text string.rep produces: 'a' at even offsets and 'b' at odd ones.
    std::string big(length, 'a');
    for (std::size_t i = 1; i < length; i += 2) big[i] = 'b';
    // Table record: flag, nil metatable, key 1 with the big string, key "n" with 1.5, and a
    // closing nil.
    const std::string expected =
        Stream().New(1, 5).Int(0).Nil().New(2, 3).Number(1).New(3, 4).Str(big).New(4, 4).Str("n").New(5, 3).Number(1.5).Nil().Bytes();
    EXPECT_TRUE(stream == expected) << stream.size() << " bytes against " << expected.size();
    void* dataAfter = nullptr;
    // The allocator function and its userdata must be the ones the state had before the write.
    EXPECT_EQ(lua_getallocf(lua.L(), &dataAfter), before);
    EXPECT_EQ(dataAfter, dataBefore);
    lua_pushlstring(lua.L(), stream.data(), stream.size());
    lua_setglobal(lua.L(), "stream");
    EXPECT_EQ(lua.RunForString("local t = pluto.unpersist({}, stream) return #t[1] .. ' ' .. t.n"),
              std::to_string(length) + " 1.5");
}

// The seeded graph: its walk under lua5.1 equals its walk in the engine after
// a round trip through a stream into a second state.
TEST(PersistGraph, WalkMatchesLua51AfterRoundTrip) {
    if (!test::HaveProgram("lua5.1")) GTEST_SKIP() << "lua5.1 is not installed";
    const std::string graph = kLuaData + "/graph.lua";
    for (int seed : {1, 7, 1234, 99991}) {
        std::string expected;
        // The expected text comes from the stock interpreter building and walking the same seeded
        // graph.
        ASSERT_EQ(test::RunCommand("lua5.1 -e " +
                                       test::ShellQuote("local M = dofile(" + test::ShellQuote(graph) + ") io.write(M.walk(M.build(" +
                                                        std::to_string(seed) + ")))"),
                                   &expected),
                  0);
        // A minimum length keeps an empty or failed walk from matching by chance.
        ASSERT_GT(expected.size(), 500u);

        LuaState writer;
        // Writer and reader are separate states: permanents(false) is passed to persist, and
        // permanents(true) to unpersist.
        const std::string stream = writer.RunForString("local M = dofile('" + graph + "')\nreturn pluto.persist(M.permanents(false), M.build(" +
                                                       std::to_string(seed) + "))");
        LuaState reader;
        ASSERT_EQ(reader.Run("M = dofile('" + graph + "')"), "");
        // Run leaves its one result on the stack so that lua_setglobal can name it.
        ASSERT_EQ(reader.Run("return M.permanents(true)", 1), "");
        lua_setglobal(reader.L(), "perms");
        lua_pushlstring(reader.L(), stream.data(), stream.size());
        lua_setglobal(reader.L(), "stream");
        EXPECT_EQ(reader.RunForString("return M.walk(pluto.unpersist(perms, stream))"), expected) << "seed " << seed;
        // The same stream read twice gives two independent graphs.
        EXPECT_EQ(reader.RunForString("return M.walk(pluto.unpersist(perms, stream))"), expected) << "seed " << seed;
        // A full collection over the two graphs just read must finish without error.
        EXPECT_EQ(reader.Run("collectgarbage('collect')"), "");
    }
}

}  // namespace

namespace {

// A reading of the stream with Python's struct module alone agrees with the
// live values the stream was written from.
TEST(PersistStream, PythonStructDecoderReadsWhatWasWritten) {
    // The graphs cover numbers including -0 and infinity, shared tables and strings, a shared
    // metatable, permanents, closures sharing upvalues with a custom environment, and coroutines
    // that are suspended, fresh and dead.
    const std::vector<const char*> graphs = {
        "return {}, {1, 2.5, -0.0 * 1, 1/0, 'a\\0b', true, false, x = {y = {}}}",
        "local t = {n = 1} t.self = t local s = {t, t, 'same', 'same'} return {}, {s, s, t}",
        "local mt = {kind = 'mt'} return {}, {setmetatable({}, mt), setmetatable({1}, mt), mt}",
        "return {[print] = 'print', [coroutine.yield] = 'yield'}, {print, print, {f = print}}",
        "local n, m = 10, {} local function f(a) n = n + a return n, m end\n"
        "local function g() return n end\n"
        "return {}, {f, g, setfenv(function() return 1 end, {env = true})}",
        "local co = coroutine.create(function(a) local x = a coroutine.yield(function() return x end) return x end)\n"
        "coroutine.resume(co, 4)\n"
        "local dead = coroutine.create(function() end) coroutine.resume(dead)\n"
        "return {[coroutine.yield] = 'yield'}, {co, coroutine.create(function() end), dead}",
    };
    test::TempDir dir;
    const std::string keyFile = test::TestDataHome() + "/quenlow/persist.key";
    for (const char* graph : graphs) {
        LuaState lua;
        ASSERT_EQ(lua.Run(std::string("D = dofile('") + kLuaData + "/dump.lua')\n" +
                          "perms, value = (function() " + graph + " end)()"),
                  "");
        const std::string stream = lua.RunForString("return pluto.persist(perms, value)");
        // The expected text is dump.lua's reading of the live value under the same permanents.
        const std::string expected = lua.RunForString("return D.dump(value, perms)");
        test::WriteFile(dir / "stream", stream);
        std::string decoded;
        // stderr is merged into stdout so that a failing decoder's message appears alongside the
        // graph.
        EXPECT_EQ(test::RunCommand("/usr/bin/python3 " + test::ShellQuote(kLuaData + "/pluto_decode.py") + " " +
                                       test::ShellQuote(dir / "stream") + " " + test::ShellQuote(keyFile) + " 2>&1",
                                   &decoded),
                  0)
            << graph << "\n" << decoded;
        EXPECT_EQ(decoded, expected) << graph;
    }
}

}  // namespace

// Streams that the writer did not write: each one raises a Lua error (or, for
// some damaged data, reads as other data), never crashes, and the collector
// runs cleanly afterwards. Also built with AddressSanitizer (test_lua_asan).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lua/persist_key.h"
#include "support/lua_state.h"

using quenlow::test::LuaState;
using quenlow::test::Stream;

namespace {

std::string Signed(std::string record) {
    quenlow::AppendPersistTrailer(record);
    return record;
}

// unpersist, then a full collection; the error message or "".
std::string Attempt(LuaState& lua, const std::string& bytes, const std::string& perms = "{}") {
    std::string error = lua.Unpersist(bytes, perms);
    // Dropping whatever the read left on the stack makes every object it built unreachable. The
    // full collection on the next line then traverses and frees a half-built graph, which is where
    // a bad pointer left by a failed read would show under AddressSanitizer.
    lua_settop(lua.L(), 0);
    lua_gc(lua.L(), LUA_GCCOLLECT, 0);
    return error;
}

// Instructions are packed in Lua 5.1's layout: opcode in the low six bits, A from bit 6, Bx from
// bit 14, B from bit 23. kReturn is RETURN with B = 1, which returns no values, so a prototype
// made of it alone is complete.
constexpr std::uint32_t kReturn = 30u | (1u << 23);
// LoadK(0, 5) loads constant 5 into register 0. In a prototype with no constants that index is
// outside the table, which the "constant outside" case relies on.
std::uint32_t LoadK(int a, int bx) { return 1u | (static_cast<std::uint32_t>(a) << 6) | (static_cast<std::uint32_t>(bx) << 14); }
// GetUpval(0, 0) loads upvalue 0 into register 0, which is out of range for a prototype that
// declares no upvalues.
std::uint32_t GetUpval(int a, int b) { return 4u | (static_cast<std::uint32_t>(a) << 6) | (static_cast<std::uint32_t>(b) << 23); }

// A hand-made prototype record.
struct ProtoSpec {
    std::vector<double> constants;
    // A single return makes a prototype the reader accepts, and each case below moves one field
    // away from it.
    std::vector<std::uint32_t> code{kReturn};
    int lines = -1;  // -1: one entry per instruction
    // Written as a byte of the prototype. The reader wants it to equal the upvalue count of the
    // function record around it, so nups = 1 reads only inside Function(p, 1).
    int nups = 0;
    // Written as a byte: 2 reads, while 251 is refused as a bad prototype.
    int maxStack = 2;
    int vararg = 0;
    // Writes the source name as a number record instead of a string, which the reader refuses.
    bool numberSource = false;
    // Appends a table record after the number constants. With constantCount = 1 and no numbers,
    // the table becomes the one constant.
    bool tableConstant = false;
    // Kept apart from the records actually written, so the count can claim constants the stream
    // never holds.
    int constantCount = -1;  // -1: constants.size()
};

// Writes a prototype record (type 9) in this order: constant count and constants, zero nested
// prototypes, instruction count and raw instructions, zero upvalue names and locals, source name,
// line entries, two zero integers, then four bytes (nups, a zero, vararg, maxStack). ref is the
// caller's counter, and every New takes the next number, so reference numbers stay consecutive
// across the records around this one.
void WriteProto(Stream& s, std::int32_t& ref, const ProtoSpec& p) {
    s.New(++ref, 9);
    s.Int(p.constantCount >= 0 ? p.constantCount : static_cast<std::int32_t>(p.constants.size()));
    for (double c : p.constants) s.New(++ref, 3).Number(c);
    if (p.tableConstant) s.New(++ref, 5).Int(0).Nil().Nil();
    s.Int(0);  // nested prototypes
    s.Int(static_cast<std::int32_t>(p.code.size()));
    // Each instruction goes out as its four bytes in host byte order.
    for (std::uint32_t i : p.code) s.Raw(&i, 4);
    s.Int(0);  // upvalue names
    s.Int(0);  // locals
    if (p.numberSource)
        s.New(++ref, 3).Number(1);
    else
        s.New(++ref, 4).Str("=forged");
    // With the default single return and lines = 3, the count 3 no longer matches the one
    // instruction; the "line entries" case expects this to be refused.
    const int lines = p.lines >= 0 ? p.lines : static_cast<int>(p.code.size());
    s.Int(lines);
    for (int i = 0; i < lines; ++i) s.Int(1);
    s.Int(0).Int(0);
    s.Byte(static_cast<std::uint8_t>(p.nups)).Byte(0).Byte(static_cast<std::uint8_t>(p.vararg)).Byte(static_cast<std::uint8_t>(p.maxStack));
}

// A function record: n upvalues (each holding nil) and the prototype.
std::string Function(const ProtoSpec& p, int upvalues) {
    Stream s;
    std::int32_t ref = 1;
    s.New(1, 6).Byte(static_cast<std::uint8_t>(upvalues));
    WriteProto(s, ref, p);
    for (int i = 0; i < upvalues; ++i) s.New(++ref, 10).Nil();
    s.Nil();  // environment
    return s.Bytes();
}

// A thread record: a coroutine that has not started (stack: nil, its
// function), with frames and fields open to forging.
struct ThreadSpec {
    // Slot count written before the stack's values; a value as large as 0x10000000 is refused as a
    // bad count.
    int stackSize = 2;
    // Each frame goes out as its five integers in order. The cases change one field or add a
    // frame, and in every case that reads, the frame list is this default one.
    std::vector<std::vector<std::int32_t>> frames{{1, 0, 21, 0, 0}};
    // Overrides only the written frame count, as constantCount does for constants.
    int frameCount = -1;
    int status = 0;
    int base = 1;
    int top = 2;
    int errfunc = 0;
    // Each entry adds, after the thread's fields, an upvalue record holding nil and this stack
    // slot. The cases accept {1, 0} but refuse {0, 1} and {5}, so slots must lie below the top of
    // 2 and run downward.
    std::vector<std::int32_t> openSlots;
};

// Writes a thread record (type 8): stack size, the two stack values (nil, then a function with no
// upvalues and the default prototype, its environment nil), frame count and frames, status, base,
// top, errfunc, open upvalues, and a closing nil.
std::string Thread(const ThreadSpec& t) {
    Stream s;
    std::int32_t ref = 1;
    // The stack's first value is nil. The function written next is the second, which matches the
    // default top of 2.
    s.New(1, 8).Int(t.stackSize).Nil();
    s.New(++ref, 6).Byte(0);
    WriteProto(s, ref, ProtoSpec{});
    s.Nil();
    s.Int(t.frameCount >= 0 ? t.frameCount : static_cast<std::int32_t>(t.frames.size()));
    for (const auto& f : t.frames)
        for (std::int32_t v : f) s.Int(v);
    s.Byte(static_cast<std::uint8_t>(t.status)).Int(t.base).Int(t.top).Int(t.errfunc);
    // ref continues past the function's records, so each open upvalue gets the next number.
    for (std::int32_t slot : t.openSlots) s.New(++ref, 10).Nil().Int(slot);
    s.Nil();
    return s.Bytes();
}

struct Case {
    const char* name;
    std::string bytes;
    const char* error;  // "" when the stream must read
};

// All cases share one state, so damage left by one case would surface in the cases after it. An
// expected error passes when it appears anywhere in the message.
void RunCases(const std::vector<Case>& cases) {
    LuaState lua;
    for (const Case& c : cases) {
        const std::string error = Attempt(lua, c.bytes);
        // An empty expectation means the stream must read without any error.
        if (c.error[0] == '\0')
            EXPECT_EQ(error, "") << c.name;
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << c.name << " gave: " << error;
    }
}

// Builds depth tables nested in one another. Each table has no metatable and its one key "k" holds
// the next table; with throughMetatables, the next table is its metatable instead. References run
// 1, 2, 3, … in write order.
std::string Nested(int depth, bool throughMetatables) {
    Stream s;
    std::int32_t ref = 0;
    for (int i = 0; i < depth; ++i) {
        s.New(++ref, 5).Int(0);
        if (!throughMetatables) s.Nil().New(++ref, 4).Str("k");
    }
    // The innermost table's last key (or metatable) is nil, then every table ends.
    for (int i = 0; i <= depth; ++i) s.Nil();
    return s.Bytes();
}

TEST(PersistHostile, MalformedRecordsRaiseErrors) {
    // Unsigned records of the kinds that carry code stop at the trailer check. Signed prototype
    // and upvalue records at the top level are refused as the wrong type.
    RunCases({
        {"first field 2", Stream().Int(2).Int(1).Int(1).Int(1).Bytes(), "bad record"},
        {"first reference 5", Stream().New(5, 1).Int(1).Bytes(), "bad reference number"},
        {"type 0", Stream().New(1, 0).Bytes(), "unknown type"},
        {"type 11", Stream().New(1, 11).Bytes(), "unknown type"},
        {"type 100", Stream().New(1, 100).Bytes(), "unknown type"},
        {"type -1", Stream().New(1, -1).Bytes(), "unknown type"},
        {"reference ahead", Stream().New(1, 5).Int(0).Nil().Ref(7).Nil().Bytes(), "reference to an unknown value"},
        {"negative reference", Stream().Ref(-3).Bytes(), "reference to an unknown value"},
        {"huge string", Stream().New(1, 4).Int(0x7fffffff).Str("abc").Bytes(), "bad length"},
        {"negative string", Stream().New(1, 4).Int(-1).Bytes(), "bad length"},
        {"table flag 2", Stream().New(1, 5).Int(2).Bytes(), "bad table"},
        {"userdata flag 3", Stream().New(1, 7).Int(3).Bytes(), "bad userdata"},
        {"cut number", Stream().New(1, 3).Int(0).Bytes(), "ends too early"},
        {"empty", std::string(), "ends too early"},
        {"endless table", Stream().New(1, 5).Int(0).Nil().New(2, 3).Number(1).Bytes(), "ends too early"},
        {"nested tables", Nested(100000, false), "nested too deeply"},
        {"nested metatables", Nested(100000, true), "nested too deeply"},
        {"nested but readable", Nested(500, false), ""},
        {"special table of nil", Stream().New(1, 5).Int(1).Nil().Bytes(), "attempt to call"},
        {"prototype as a value", Signed(Stream().New(1, 9).Bytes()), "wrong type"},
        {"upvalue as a value", Signed(Stream().New(1, 10).Nil().Bytes()), "wrong type"},
        {"unsigned function", Function(ProtoSpec{}, 0), "code from an unknown source"},
        {"unsigned upvalue", Stream().New(1, 5).Int(0).Nil().New(2, 6).Byte(1).Bytes(), "code from an unknown source"},
        {"unsigned userdata", Stream().New(1, 7).Int(0).Int(4).Int(0).Nil().Bytes(), "code from an unknown source"},
        {"unsigned thread", Thread(ThreadSpec{}), "code from an unknown source"},
        {"data after a signed value", Signed(Function(ProtoSpec{}, 0) + "x"), "data after the value"},
    });
}

TEST(PersistHostile, ForgedPrototypesAreRefusedEvenWhenSigned) {
    // Each spec below changes one field of the default prototype.
    ProtoSpec noCode;
    noCode.code.clear();
    ProtoSpec constantOutside;
    constantOutside.code = {LoadK(0, 5), kReturn};
    ProtoSpec noReturn;
    noReturn.constants = {1};
    noReturn.code = {LoadK(0, 0)};
    ProtoSpec bigStack;
    bigStack.maxStack = 251;
    ProtoSpec lines;
    lines.lines = 3;
    ProtoSpec upvalueOutside;
    upvalueOutside.code = {GetUpval(0, 0), kReturn};
    ProtoSpec tooMany;
    // A count of 1 << 20 with no constant records after it is refused as a bad count, not as a
    // stream that ends too early.
    tooMany.constantCount = 1 << 20;
    ProtoSpec tableConstant;
    // One constant is claimed, and the only record that follows is the table, so the table takes
    // that constant's place.
    tableConstant.constantCount = 1;
    tableConstant.tableConstant = true;
    ProtoSpec numberSource;
    numberSource.numberSource = true;
    ProtoSpec badVararg;
    badVararg.vararg = 8;
    ProtoSpec oneUpvalue;
    // Declares one upvalue: it reads with one upvalue record after it, and the "upvalue count"
    // case pairs the default nups of 0 with one record.
    oneUpvalue.nups = 1;
    RunCases({
        {"plain function", Signed(Function(ProtoSpec{}, 0)), ""},
        {"function with an upvalue", Signed(Function(oneUpvalue, 1)), ""},
        {"no code", Signed(Function(noCode, 0)), "prototype without code"},
        {"constant outside", Signed(Function(constantOutside, 0)), "bad prototype"},
        {"no return", Signed(Function(noReturn, 0)), "bad prototype"},
        {"stack too big", Signed(Function(bigStack, 0)), "bad prototype"},
        {"line entries", Signed(Function(lines, 0)), "bad prototype"},
        {"upvalue outside", Signed(Function(upvalueOutside, 0)), "bad prototype"},
        {"upvalue count", Signed(Function(ProtoSpec{}, 1)), "upvalue count does not match"},
        {"huge constant count", Signed(Function(tooMany, 0)), "bad count"},
        {"table constant", Signed(Function(tableConstant, 0)), "bad constant"},
        {"number source", Signed(Function(numberSource, 0)), "bad source name"},
        {"vararg flags", Signed(Function(badVararg, 0)), "bad prototype"},
        {"prototype refers to its function", Signed(Stream().New(1, 6).Byte(0).Ref(1).Bytes()), "wrong type"},
        {"upvalue slot holds a table",
         Signed(Stream().New(1, 6).Byte(1).Bytes() + [&] {
             // The function is reference 1, so the prototype continues from it: the prototype is 2
             // and its source name 3. The table in the upvalue slot is therefore number 4,
             // followed by the environment's nil.
             Stream s;
             std::int32_t ref = 1;
             WriteProto(s, ref, oneUpvalue);
             return s.Bytes();
         }() + Stream().New(4, 5).Int(0).Nil().Nil().Nil().Bytes()),
         "wrong type"},
    });
}

TEST(PersistHostile, ForgedThreadsAreRefusedEvenWhenSigned) {
    // Starts from the default thread, applies one change and signs the result, so every refusal
    // below comes from the thread checks rather than the trailer.
    auto thread = [](auto change) {
        ThreadSpec t;
        change(t);
        return Signed(Thread(t));
    };
    RunCases({
        {"fresh coroutine", thread([](ThreadSpec&) {}), ""},
        {"first frame's function", thread([](ThreadSpec& t) { t.frames[0][1] = 1; }), "bad thread"},
        {"frame on a nil slot", thread([](ThreadSpec& t) { t.frames.push_back({1, 0, 5, 0, 0}); }), "bad thread"},
        {"saved instruction", thread([](ThreadSpec& t) { t.frames.push_back({2, 1, 4, 1, 5}); }), "bad thread"},
        {"frame top far away", thread([](ThreadSpec& t) { t.frames.push_back({2, 1, 1 << 20, 1, 0}); }), "bad thread"},
        {"results", thread([](ThreadSpec& t) { t.frames.push_back({2, 1, 4, 100000, 0}); }), "bad thread"},
        {"no frames", thread([](ThreadSpec& t) { t.frames.clear(); }), "bad thread"},
        {"many frames", thread([](ThreadSpec& t) { t.frameCount = 100000; }), "bad thread"},
        {"top", thread([](ThreadSpec& t) { t.top = 7; }), "bad thread"},
        {"base", thread([](ThreadSpec& t) { t.base = 9; }), "bad thread"},
        {"error function", thread([](ThreadSpec& t) { t.errfunc = 16; }), "bad thread"},
        {"status", thread([](ThreadSpec& t) { t.status = 9; }), "bad thread"},
        {"open upvalue above the top", thread([](ThreadSpec& t) { t.openSlots = {5}; }), "bad thread"},
        {"open upvalues out of order", thread([](ThreadSpec& t) { t.openSlots = {0, 1}; }), "bad thread"},
        {"open upvalue", thread([](ThreadSpec& t) { t.openSlots = {1, 0}; }), ""},
        {"huge stack", thread([](ThreadSpec& t) { t.stackSize = 0x10000000; }), "bad count"},
    });
}

// Real streams, cut at every byte and with every byte changed, signed again
// and not.
TEST(PersistHostile, DamagedRealStreamsNeverCrash) {
    LuaState lua;
    // A data-only stream with no functions, so it has no trailer; the cycle and the shared
    // subtable produce references.
    const std::string data = lua.RunForString(R"(
local t = {1, 2.5, "two", {3}, s = "a\0b", nested = {a = {b = {c = {}}}}, flag = true}
t.self = t
t.shared = t[4]
return pluto.persist({}, t))");
    // A stream with code holding several kinds of record: a suspended coroutine with an open
    // upvalue, a userdata, closures sharing an upvalue and a metatable with a function.
    // coroutine.yield is passed in as a permanent.
    const std::string code = lua.RunForString(R"(
local co = coroutine.create(function(a)
  local x = a
  local f = function() x = x + 1 return x end
  coroutine.yield(f)
  return x
end)
coroutine.resume(co, 1)
local u = newproxy(true)
getmetatable(u).__persist = true
local up = 5
local graph = {co = co, u = u, f = function(n) up = up + n return up end, g = function() return up end,
               m = setmetatable({}, {__index = function() return 1 end})}
graph.self = graph
return pluto.persist({[coroutine.yield] = 1}, graph))");
    ASSERT_GT(code.size(), quenlow::kPersistTrailerSize);
    // Only the record body is cut and changed below, and each damaged form is then tried both
    // unsigned and signed again.
    const std::string codeRecord = code.substr(0, code.size() - quenlow::kPersistTrailerSize);
    // The reader's permanents list coroutine.yield at index 1, the key the writer gave it.
    const std::string perms = "{coroutine.yield}";
    // Both intact streams must read first, or the refusals below would prove nothing.
    ASSERT_EQ(Attempt(lua, data), "");
    ASSERT_EQ(Attempt(lua, code, perms), "");

    int attempts = 0;
    for (const std::string* record : {&data, &codeRecord}) {
        // Every strict prefix, the empty one included, must be refused whether or not it carries a
        // valid trailer.
        for (std::size_t cut = 0; cut < record->size(); ++cut) {
            const std::string prefix = record->substr(0, cut);
            EXPECT_NE(Attempt(lua, prefix, perms), "") << "cut at " << cut;
            EXPECT_NE(Attempt(lua, Signed(prefix), perms), "") << "signed cut at " << cut;
            attempts += 2;
        }
        for (std::size_t at = 0; at < record->size(); ++at) {
            // Flips the low bit, the high bit and all bits of each byte. The results are not
            // checked, since a changed byte can read as other data; the only requirement is that
            // no attempt crashes.
            for (unsigned char mask : {0x01, 0x80, 0xFF}) {
                std::string changed = *record;
                changed[at] = static_cast<char>(changed[at] ^ mask);
                Attempt(lua, changed, perms);
                Attempt(lua, Signed(changed), perms);
                attempts += 2;
            }
        }
    }
    // A changed byte of a signed stream is always caught by its trailer.
    for (std::size_t at = 0; at < code.size(); at += 7) {
        std::string changed = code;
        changed[at] = static_cast<char>(changed[at] ^ 0x10);
        EXPECT_NE(Attempt(lua, changed, perms), "") << at;
    }
    // Confirms that the loops above actually ran over both streams.
    EXPECT_GT(attempts, 1000);
    // The state is still sound.
    EXPECT_EQ(lua.RunForString("return pluto.unpersist({}, pluto.persist({}, 'still fine'))"), "still fine");
}

}  // namespace

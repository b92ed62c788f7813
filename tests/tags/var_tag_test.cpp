/*
 * Drives the engine's var tag through CQuenlow::TagVar on an engine booted with an empty script,
 * and checks its built-ins against results computed independently. The text built-ins (length,
 * find, substr, explode, implode) are compared with a Python script's results on random cp932 and
 * UTF-8 texts. The random built-in is compared with a Python model of the same generator under the
 * same seeds. Other tests pin down assignment rules, refusals and the messages they log, array
 * handling, delete, unknown names, and the split between local scopes and the global table. Each
 * VarEngine owns its harness, so every test starts from a fresh engine and variable table.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/engine_harness.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

using Params = std::map<std::string, std::string>;

// An engine booted on an empty script, with `var` run directly.
class VarEngine {
public:
    // Encoding 0 is the setting the tests pair with cp932 and 2 the one they pair with UTF-8, as
    // the oracle arguments show. The seed fixes the random draws. The script is written before
    // Boot, and Boot returns false on success, which is why its result is negated.
    explicit VarEngine(int encoding = 2, std::uint32_t seed = 12345) : h_(Options(encoding, seed)) {
        h_.WriteScript("main.iet", "");
        booted_ = !h_.Boot();
    }
    bool Booted() const { return booted_; }
    EngineHarness& H() { return h_; }
    CQuenlow& E() { return h_.Engine(); }
    // Runs the var tag on a hand-built block instead of script text, so each test controls the
    // parameter map exactly. Every call passes false as the second argument.
    void Var(const Params& params) {
        CScriptBlock block("var");
        block.params = params;
        h_.Engine().TagVar(block, false);
    }
    // Num reads a variable as a number and Text reads it as a string. Both go through the harness,
    // so while a scope is pushed they show its local before the global.
    std::int32_t Num(const std::string& name) { return h_.Num(name); }
    std::string Text(const std::string& name) { return h_.Var(name); }

private:
    static HarnessOptions Options(int encoding, std::uint32_t seed) {
        HarnessOptions options;
        options.encoding = encoding;
        options.seed = seed;
        return options;
    }
    EngineHarness h_;
    bool booted_ = false;
};

// Decodes the hex the Python oracles print. "-" stands for empty bytes, because an empty hex field
// would vanish from the space-separated line. Each pair of digits becomes one byte, and an odd
// last digit is dropped. For example, "4142" gives "AB".
std::string FromHex(const std::string& hex) {
    std::string bytes;
    if (hex == "-") return bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// The lines that a Python script prints.
std::vector<std::string> PythonLines(const std::string& dir, const std::string& script, const std::string& args) {
    // Writes the script as oracle.py in the given directory, runs it with python3 and the extra
    // arguments, and splits stdout into lines. A nonzero exit is recorded as a failure, but
    // whatever output there is still comes back, so callers check the line count themselves.
    const std::string path = dir + "/oracle.py";
    WriteFile(path, script);
    std::string output;
    EXPECT_EQ(RunCommand("python3 " + ShellQuote(path) + " " + args, &output), 0);
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Random texts with characters whose trail bytes look like ASCII ("ソ" and
// "表" end in 0x5C, "、" in 'A', "　" in '@'); for each, Python's len,
// bytes.find and a slice, and str.split at a one-character delimiter.
const char kTextOracle[] = R"PY(
import random, sys
rnd = random.Random(int(sys.argv[1]))
enc = sys.argv[2]
alphabet = list("abcXYZ012 ,\\@A") + list("あいうソ表能十、。ー　漢字カナ")
if enc == "utf-8":
    alphabet += list("éß€😀")
def text(n):
    return "".join(rnd.choice(alphabet) for _ in range(n))
def hx(b):
    return b.hex() or "-"
for i in range(300):
    t = text(rnd.randint(0, 30)).encode(enc)
    if t and rnd.random() < 0.6:
        a = rnd.randint(0, len(t)); b = rnd.randint(a, min(len(t), a + 4)); needle = t[a:b]
    else:
        needle = text(rnd.randint(0, 2)).encode(enc)
    pos = rnd.randint(0, len(t)); ln = rnd.randint(0, len(t) - pos)
    print("S", hx(t), hx(needle), pos, ln, len(t), t.find(needle), hx(t[pos:pos + ln]))
delimiters = [",", "\\", "A", "@", "、", "a", "ソ"] + (["é"] if enc == "utf-8" else [])
for i in range(300):
    d = rnd.choice(delimiters)
    s = text(rnd.randint(0, 30))
    print("E", hx(s.encode(enc)), hx(d.encode(enc)), " ".join(hx(p.encode(enc)) for p in s.split(d)))
)PY";

// The engine's draws: the state that init_genrand(seed) makes, 32-bit
// outputs, the top 16 bits of each.
const char kRandomOracle[] = R"PY(
import random, sys
for seed in map(int, sys.argv[1:]):
    mt = [seed & 0xffffffff]
    for i in range(1, 624):
        mt.append((1812433253 * (mt[-1] ^ (mt[-1] >> 30)) + i) & 0xffffffff)
    r = random.Random()
    r.setstate((3, tuple(mt + [624]), None))
    draw = lambda: r.getrandbits(32) >> 16
    wide = lambda: (draw() << 16) | draw()
    out = [draw() for _ in range(20)]
    out += [0 + draw() % 100 for _ in range(5)]
    out += [-5 + wide() % 200000 for _ in range(5)]
    out += [1 + draw() % 6 for _ in range(5)]
    out += [-2**31 + wide() % 2**32 for _ in range(3)]
    out += [7 + draw() % 65536 for _ in range(3)]
    print(" ".join(map(str, out)))
)PY";

}  // namespace

// Each encoding gets its own seed, 7 for cp932 and 8 for UTF-8, and the oracle prints 300 S lines
// and then 300 E lines. S lines come from bytes.find and byte slices, so length, find and substr
// must count bytes. E lines come from str.split, which splits on whole characters, so a cp932
// delimiter "\" must not split inside "ソ", whose trail byte is 0x5C.
TEST(VarTag, TextBuiltinsAgreeWithPythonOnRandomTexts) {
    for (int encoding : {0, 2}) {
        VarEngine v(encoding);
        ASSERT_TRUE(v.Booted());
        const auto lines =
            PythonLines(v.H().GameDir(), kTextOracle, encoding == 0 ? "7 cp932" : "8 utf-8");
        ASSERT_EQ(lines.size(), 600u);
        for (const std::string& line : lines) {
            std::istringstream in(line);
            std::string kind, textHex;
            in >> kind >> textHex;
            const std::string text = FromHex(textHex);
            if (kind == "S") {
                std::string needleHex, sliceHex;
                int position = 0, length = 0, size = 0, found = 0;
                in >> needleHex >> position >> length >> size >> found >> sliceHex;
                v.Var({{"name", "n"}, {"system", "length"}, {"source", text}});
                EXPECT_EQ(v.Num("n"), size) << line;
                v.Var({{"name", "f"}, {"system", "find"}, {"source", text}, {"string", FromHex(needleHex)}});
                EXPECT_EQ(v.Num("f"), found) << line;
                v.Var({{"name", "s"}, {"system", "substr"}, {"source", text}, {"position", std::to_string(position)},
                       {"length", std::to_string(length)}});
                EXPECT_EQ(v.Text("s"), FromHex(sliceHex)) << line;
            } else {
                std::string delimiterHex, pieceHex;
                in >> delimiterHex;
                std::vector<std::string> pieces;
                while (in >> pieceHex) pieces.push_back(FromHex(pieceHex));
                // escape is set empty so that no character acts as an escape. The default escape
                // would treat the backslashes in the random text specially, and the pieces would
                // then differ from str.split.
                v.Var({{"name", "a"}, {"system", "explode"}, {"source", text}, {"delimiter", FromHex(delimiterHex)},
                       {"escape", ""}});
                // a.size holds the piece count and a.0, a.1 and so on hold the pieces. An empty
                // text still yields one empty piece, as Python's split does.
                ASSERT_EQ(v.Num("a.size"), static_cast<int>(pieces.size())) << line;
                for (std::size_t i = 0; i < pieces.size(); ++i)
                    EXPECT_EQ(v.Text("a." + std::to_string(i)), pieces[i]) << line;
                // Joined again with the same delimiter: the text itself.
                v.Var({{"name", "j"}, {"system", "implode"}, {"source", "a"}, {"delimiter", FromHex(delimiterHex)}});
                EXPECT_EQ(v.Text("j"), text) << line;
            }
        }
        // Errors are checked only after all 600 lines, so none of these inputs may be refused, not
        // even needles or slices that cut a multi-byte character.
        EXPECT_TRUE(v.H().Errors().empty());
    }
}

// The seeds include 0 and the largest 32-bit value. The oracle builds init_genrand's state by
// itself and loads it into Python's Mersenne Twister. It then replays the same sequence of calls
// as the draw lambda below and prints 41 numbers per seed.
TEST(VarTag, DrawsAreThoseOfMt19937) {
    const std::uint32_t seeds[] = {12345u, 0u, 4294967295u};
    std::vector<std::string> lines;
    {
        // The TempDir only has to live while Python runs. The lines are copied out before it is
        // destroyed at the closing brace.
        TempDir dir;
        lines = PythonLines(dir.Path(), kRandomOracle, "12345 0 4294967295");
    }
    ASSERT_EQ(lines.size(), 3u);
    for (std::size_t s = 0; s < 3; ++s) {
        const std::uint32_t seed = seeds[s];
        VarEngine v(2, seed);
        ASSERT_TRUE(v.Booted());
        std::istringstream in(lines[s]);
        std::vector<std::int64_t> expected;
        for (std::int64_t x; in >> x;) expected.push_back(x);
        ASSERT_EQ(expected.size(), 41u);
        std::vector<std::int64_t> drawn;
        // Each call copies the bounds, adds name and system, and runs one random tag. drawn keeps
        // every result in order, so one extra or missing underlying draw shifts all later values
        // and fails the comparison.
        auto draw = [&](const Params& bounds, int times) {
            for (int i = 0; i < times; ++i) {
                Params params = bounds;
                params["name"] = "r";
                params["system"] = "random";
                v.Var(params);
                drawn.push_back(v.Num("r"));
            }
        };
        // Without bounds the result is one raw draw: the top 16 bits of a 32-bit output, 0 to
        // 65535.
        draw({}, 20);
        draw({{"min", "0"}, {"max", "99"}}, 5);
        // The range -5 to 199994 spans 200000 values, more than 65536, so two draws are combined
        // with the first as the high half: -5 + ((d1 << 16) | d2) % 200000.
        draw({{"min", "-5"}, {"max", "199994"}}, 5);  // two draws each
        // min 6 with max 1 gives the same values as 1 to 6, that is 1 + draw % 6, as the oracle's
        // third group shows.
        draw({{"min", "6"}, {"max", "1"}}, 5);        // swapped
        // The full int32 range holds 2^32 values, so the combined two-draw value is used whole and
        // shifted down by 2^31.
        draw({{"min", "-2147483648"}, {"max", "2147483647"}}, 3);
        draw({{"min", "7"}, {"max", "65542"}}, 3);    // exactly 65,536 values: one draw
        EXPECT_EQ(drawn, expected) << "seed " << seed;
    }
}

// 60000 rolls expect 10000 per face. counts has seven slots so that a face can index it directly,
// and slot 0 stays unused.
TEST(VarTag, DiceHitEveryFaceEvenly) {
    VarEngine v;
    ASSERT_TRUE(v.Booted());
    int counts[7] = {};
    for (int i = 0; i < 60000; ++i) {
        v.Var({{"name", "d"}, {"system", "random"}, {"min", "1"}, {"max", "6"}});
        const int face = v.Num("d");
        ASSERT_GE(face, 1);
        ASSERT_LE(face, 6);
        ++counts[face];
    }
    double chiSquare = 0;
    // This is Pearson's statistic. For example, a face seen 10100 times adds 100 * 100 / 10000 =
    // 1.
    for (int face = 1; face <= 6; ++face) chiSquare += (counts[face] - 10000.0) * (counts[face] - 10000.0) / 10000.0;
    EXPECT_LT(chiSquare, 20.515);  // p > 0.001 with 5 degrees of freedom
    // A range wider than one draw reaches its upper part.
    int highest = 0;
    for (int i = 0; i < 2000; ++i) {
        v.Var({{"name", "d"}, {"system", "random"}, {"min", "0"}, {"max", "99999"}});
        highest = std::max(highest, v.Num("d"));
    }
    // A single 16-bit draw tops out at 65535, so a maximum above 90000 shows that the 100000-value
    // range uses two draws. About one roll in ten lands above 90000, so 2000 rolls almost surely
    // reach that band.
    EXPECT_GT(highest, 90000);
    EXPECT_LE(highest, 99999);
}

TEST(VarTag, AssignmentAndEdgeCases) {
    VarEngine v;
    ASSERT_TRUE(v.Booted());
    // data wins over system.
    v.Var({{"name", "x"}, {"data", "text"}, {"system", "random"}});
    EXPECT_EQ(v.Text("x"), "text");
    // An absent name is the empty name.
    v.Var({{"data", "nameless"}});
    EXPECT_EQ(v.Text(""), "nameless");

    struct Case {
        Params params;
        const char* result;  // the text of "r" afterwards
    };
    // find with an empty needle gives 0 and a missing needle gives -1. length without source
    // counts the empty text. substr may start at the end of the text when the length is 0.
    const Case cases[] = {
        {{{"system", "find"}, {"source", "abc"}, {"string", ""}}, "0"},
        {{{"system", "find"}, {"source", "abc"}, {"string", "x"}}, "-1"},
        {{{"system", "find"}, {"source", "abcabc"}, {"string", "ca"}}, "2"},
        {{{"system", "length"}}, "0"},
        {{{"system", "substr"}, {"source", "abc"}, {"position", "3"}, {"length", "0"}}, ""},
        {{{"system", "substr"}, {"source", "abc"}, {"position", "1"}, {"length", "2"}}, "bc"},
        {{{"system", "random"}, {"min", "4"}, {"max", "4"}}, "4"},
        {{{"system", "random"}, {"max", "0"}}, "0"},  // only one bound: the other reads as 0
    };
    for (const Case& c : cases) {
        // r is reset to "unchanged" before each case, so any other text afterwards shows that the
        // tag wrote r.
        v.Var({{"name", "r"}, {"data", "unchanged"}});
        Params params = c.params;
        params["name"] = "r";
        v.Var(params);
        EXPECT_EQ(v.Text("r"), c.result) << params["system"];
    }
    EXPECT_TRUE(v.H().Errors().empty());

    // substr refusals leave the variable alone.
    const struct {
        const char* position;
        const char* length;
        const char* message;
    } refused[] = {
        {"-1", "1", "positionパラメータまたはlengthパラメータに負の値が設定されています。"},
        {"0", "-1", "positionパラメータまたはlengthパラメータに負の値が設定されています。"},
        {"2", "2", "positionパラメータとlengthパラメータの合計が、sourceパラメータの長さを超えています。"},
        {"2147483647", "2147483647", "positionパラメータとlengthパラメータの合計が、sourceパラメータの長さを超えています。"},
        {"99999999999", "1", "positionパラメータとlengthパラメータの合計が、sourceパラメータの長さを超えています。"},
    };
    // r is reset both through the tag and by a direct SetString. Then exactly one error must be
    // logged and r must keep its value. The last two rows expect the sum message even though
    // 2147483647 + 2147483647 exceeds int32 and 99999999999 does not fit in one.
    for (const auto& r : refused) {
        v.Var({{"name", "r"}, {"data", "unchanged"}});
        v.H().Engine().variables->SetString("r", "unchanged");
        const std::size_t errors = v.H().Errors().size();
        v.Var({{"name", "r"}, {"system", "substr"}, {"source", "abc"}, {"position", r.position}, {"length", r.length}});
        EXPECT_EQ(v.Text("r"), "unchanged");
        ASSERT_EQ(v.H().Errors().size(), errors + 1);
        // The message is matched as a substring, because the logged error may carry more text than
        // the message alone.
        EXPECT_NE(v.H().Errors().back().find(r.message), std::string::npos) << r.position << " " << r.length;
    }
}

TEST(VarTag, ArraysExplodeImplodeAndDelete) {
    VarEngine v;
    ASSERT_TRUE(v.Booted());
    // The default delimiter is a comma, and the empty field between the two commas becomes a.2 =
    // "".
    v.Var({{"name", "a"}, {"system", "explode"}, {"source", "p,q,,s"}});
    EXPECT_EQ(v.Num("a.size"), 4);
    EXPECT_EQ(v.Text("a.2"), "");
    EXPECT_EQ(v.Text("a.3"), "s");
    // The default escape keeps an escaped comma; a longer delimiter works.
    v.Var({{"name", "b"}, {"system", "explode"}, {"source", "x\\,y,z"}});
    EXPECT_EQ(v.Num("b.size"), 2);
    EXPECT_EQ(v.Text("b.0"), "x,y");
    v.Var({{"name", "c"}, {"system", "explode"}, {"source", "1::2::3"}, {"delimiter", "::"}});
    EXPECT_EQ(v.Num("c.size"), 3);
    // An empty text is one empty piece; longer earlier arrays keep their tail.
    v.Var({{"name", "a"}, {"system", "explode"}, {"source", ""}});
    EXPECT_EQ(v.Num("a.size"), 1);
    EXPECT_EQ(v.Text("a.0"), "");
    EXPECT_EQ(v.Text("a.3"), "s");
    // Without source nothing happens.
    v.Var({{"name", "c"}, {"system", "explode"}});
    EXPECT_EQ(v.Num("c.size"), 3);
    v.Var({{"name", "j"}, {"system", "implode"}, {"source", "c"}});
    EXPECT_EQ(v.Text("j"), "1,2,3");
    v.Var({{"name", "j"}, {"system", "implode"}, {"source", "c"}, {"delimiter", "-"}});
    EXPECT_EQ(v.Text("j"), "1-2-3");
    // implode without source leaves j as it was.
    v.Var({{"name", "j"}, {"system", "implode"}});
    EXPECT_EQ(v.Text("j"), "1-2-3");
    // system array resets only c.size. That is why the implode below joins nothing while c.0 still
    // reads "1".
    v.Var({{"name", "c"}, {"system", "array"}});
    EXPECT_EQ(v.Num("c.size"), 0);
    EXPECT_EQ(v.Text("c.0"), "1");  // no element is touched
    v.Var({{"name", "j"}, {"system", "implode"}, {"source", "c"}});
    EXPECT_EQ(v.Text("j"), "");

    // delete: one name, or everything but the "s." variables.
    auto& variables = *v.E().variables;
    // A local loc shadows the global of the same name. delete by name removes only the global,
    // which shows up as gone once the scope is popped.
    variables.PushScope();
    variables.TopScope()->SetString("loc", "local");
    variables.SetString("loc", "global");
    v.Var({{"name", "loc"}, {"system", "delete"}});
    EXPECT_EQ(v.Text("loc"), "local");  // the local stays
    variables.PopScope();
    EXPECT_FALSE(v.H().HasVar("loc"));
    variables.SetString("g.kept", "1");
    variables.SetString("t.temp", "1");
    variables.SetString("s.sys", "1");
    // An empty name with delete clears every variable whose name does not start with "s.". The g.
    // and t. names and the plain j all go, while the engine-set s.engineversion survives.
    v.Var({{"name", ""}, {"system", "delete"}});
    EXPECT_FALSE(v.H().HasVar("g.kept"));
    EXPECT_FALSE(v.H().HasVar("t.temp"));
    EXPECT_FALSE(v.H().HasVar("j"));
    EXPECT_TRUE(v.H().HasVar("s.sys"));
    EXPECT_TRUE(v.H().HasVar("s.engineversion"));
}

TEST(VarTag, UnknownNamesDoNothing) {
    VarEngine v;
    ASSERT_TRUE(v.Booted());
    // The engine built-ins have their own tests (save_tags_test.cpp).
    for (const char* system : {"Random", "nosuch", "File_Crc", ""}) {
        v.Var({{"name", "out"}, {"system", system}, {"source", "abc"}, {"to", "utf8"}, {"file", "main.iet"}});
        EXPECT_FALSE(v.H().HasVar("out")) << system;
        EXPECT_FALSE(v.H().HasVar("out.size")) << system;
    }
    // A name with neither data nor system creates nothing.
    v.Var({{"name", "out"}});
    EXPECT_FALSE(v.H().HasVar("out"));
    EXPECT_TRUE(v.H().Errors().empty());
}

TEST(VarTag, WritesGoToTheGlobalTableAndMarkGlobalsChanged) {
    VarEngine v;
    ASSERT_TRUE(v.Booted());
    auto& variables = *v.E().variables;
    // The flag is cleared by hand so that each write can be judged on its own. Writing a value
    // equal to the stored one leaves the flag false.
    variables.SetGlobalChanged(false);
    v.Var({{"name", "g.flag"}, {"data", "1"}});
    EXPECT_TRUE(variables.IsGlobalChanged());
    variables.SetGlobalChanged(false);
    v.Var({{"name", "g.flag"}, {"data", "1"}});  // the same value
    EXPECT_FALSE(variables.IsGlobalChanged());
    variables.PushScope();
    variables.TopScope()->SetString("p", "param");
    // A local p exists, yet the tag writes the global p. var_exist with local=1 looks in the top
    // scope and finds the local, and Text still shows "param". After PopScope the written global
    // becomes visible.
    v.Var({{"name", "p"}, {"data", "written"}});
    v.Var({{"name", "e"}, {"system", "var_exist"}, {"target", "p"}, {"local", "1"}});
    EXPECT_EQ(v.Num("e"), 1);
    EXPECT_EQ(v.Text("p"), "param");
    variables.PopScope();
    EXPECT_EQ(v.Text("p"), "written");
    // With no scope pushed, local=1 finds nothing, even though a global p exists.
    v.Var({{"name", "e"}, {"system", "var_exist"}, {"target", "p"}, {"local", "1"}});
    EXPECT_EQ(v.Num("e"), 0);  // no active scope
    v.Var({{"name", "e"}, {"system", "var_exist"}, {"target", "nothing"}});
    EXPECT_EQ(v.Num("e"), 0);
}

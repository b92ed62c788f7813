/*
 * Tests the expression evaluator reached through CQuenlowVariables::Evaluate. It covers 32-bit
 * integer arithmetic, quoted texts with escapes, comparison and logical operators, and malformed
 * input that yields an empty result. It also covers the nesting limit, lookup and creation of
 * variables, name(expression) suffixes and Shift_JIS-aware scanning. A case table, a
 * Python-generated random set and a random-text crash run all drive the same Vars store, and
 * CVariant text-to-number conversion is checked on its own. ScopedMode changes the global
 * text-encoding mode only for its own scope, so a test that switches it does not affect later
 * ones.
 */
#include "script/quenlow_variables.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>

#include "foundation/text_mode.h"
#include "platform/log.h"
#include "support/test_util.h"

using namespace quenlow;

namespace {

struct ScopedMode {
    // The mode in force before is saved first and put back by the destructor, which also runs when
    // an ASSERT leaves the test early.
    explicit ScopedMode(int mode) : previous(GetTextEncodingMode()) { SetTextEncodingMode(mode); }
    ~ScopedMode() { SetTextEncodingMode(previous); }
    int previous;
};

// The engine's store: the apostrophe quotes texts.
struct Vars : CQuenlowVariables {
    Vars() { AddQuoteCharacter('\''); }
};

}  // namespace

TEST(Compute, CasesOfTheLanguage) {
    // Division truncates toward zero (-7/2 is -3, -7%3 is -1), and an empty value marks an error
    // such as 1/0. Quoted digits add as numbers ('1'+'2' is 3) while other texts join, and a text
    // starting with digits multiplies by that prefix ('12abc'*2 is 24). Sums wrap at 32 bits:
    // 2147483647+1 gives -2147483648 and 65536*65536 gives 0, while a too-large literal gives
    // 2147483647. One sign after an operator is allowed (1--3 is 4) but --3 is an error. An
    // unbalanced parenthesis is tolerated: (1+2 gives 3.
    struct Case {
        const char* expression;
        const char* value;
    } cases[] = {
        {"1+2*3", "7"}, {"(1+2)*3", "9"}, {"7/2", "3"}, {"-7/2", "-3"}, {"-7%3", "-1"}, {"7%-3", "1"},
        {"1/0", ""}, {"1%0", ""}, {"0x1F+1", "32"}, {"0X1f", "31"}, {"-5", "-5"}, {"3-5", "-2"},
        {"'ab'+'cd'", "abcd"}, {"'1'+'2'", "3"}, {"1+'a'", "1a"}, {"'0x10'+1", "17"}, {"'-'+1", "1"},
        {"'12abc'*2", "24"}, {"'abc'*2", "0"},
        {"1<2==1", "1"}, {"0||0&&1", "0"}, {"2&&3", "1"}, {"1||0", "1"}, {"3>=3", "1"}, {"3<=2", "0"},
        {"1!=2", "1"}, {"10=='10'", "1"}, {"10=='010'", "0"},
        {"-a", ""}, {"a b", ""}, {"()", ""}, {"", ""}, {"   ", ""}, {"1 2", ""}, {"1a", ""},
        {"1*-3", "-3"}, {"1--3", "4"}, {"1+-3", "-2"}, {"+5", "5"}, {"1*+3", "3"}, {"*5", ""},
        {"1 * * 3", ""}, {"5*", ""}, {"--3", ""}, {"-(3)", ""},
        {"'it\\'s'", "it's"}, {"'a\\\\b'", "a\\b"}, {"'open", ""}, {"1+'open", ""},
        {"(1+2", "3"}, {"1+2)*5", "3"}, {"((((7))))", "7"}, {"(1)(2)", ""},
        {"2147483647+1", "-2147483648"}, {"-2147483647-2", "2147483647"}, {"65536*65536", "0"},
        {"99999999999", "2147483647"}, {"0xFFFFFFFF", "2147483647"}, {"-2147483648", "-2147483647"},
        {"(-2147483647-1)/-1", "-2147483648"}, {"(-2147483647-1)%-1", "0"}, {"(-2147483647-1)*-1", "-2147483648"},
        {"0x", "0"}, {"0xg", ""}, {"1 < -2", "0"}, {"1<=-2", "0"},
    };
    Vars vars;
    // The expression is streamed into the failure message so the failing case is named.
    for (const Case& c : cases) EXPECT_EQ(vars.Evaluate(c.expression), c.value) << c.expression;
}

TEST(Compute, MatchesPythonOnRandomExpressions) {
    // A machine without python3 skips this test instead of failing it.
    if (!test::HaveProgram("python3")) GTEST_SKIP() << "python3 is missing";
    std::string table;
    const std::string script = std::string(QUENLOW_SOURCE_DIR) + "/tests/data/gen_expressions.py";
    // The script gets a case count and a fixed seed, so every run sees the same 4000 lines, each
    // holding an expression, a tab and the expected value.
    ASSERT_EQ(test::RunCommand("python3 " + test::ShellQuote(script) + " 4000 20240611", &table), 0);
    std::istringstream lines(table);
    std::string line;
    int count = 0, errors = 0, texts = 0, failures = 0;
    Vars vars;
    while (std::getline(lines, line)) {
        const std::size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        const std::string expression = line.substr(0, tab);
        const std::string expected = line.substr(tab + 1);
        ++count;
        // An empty expected value is an evaluation error such as division by zero. Errors and
        // quoted texts are counted so the checks below prove the generated set contains enough of
        // both.
        errors += expected.empty();
        texts += expression.find('\'') != std::string::npos;
        const std::string got = vars.Evaluate(expression);
        // Only the first 20 mismatches are printed so a systematic fault does not flood the log,
        // but every mismatch counts toward failures.
        if (got != expected && ++failures <= 20)
            ADD_FAILURE() << expression << "\n  expected \"" << expected << "\" got \"" << got << "\"";
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(count, 4000);
    EXPECT_GT(errors, 10);  // divisions by zero are among the cases
    EXPECT_GT(texts, 200);
    EXPECT_TRUE(vars.GetTable().empty());  // literals only: no variable was made
}

TEST(Compute, DeepParenthesesAreAnErrorNotACrash) {
    std::vector<std::string> log;
    // Every log message is collected into log. The sink is reset to nullptr near the end so later
    // tests log through the default path.
    SetFoundationLogSink([&](int, const std::string& m) { log.push_back(m); });
    Vars vars;
    // Exactly kMaxDepth parentheses around 1+1 still evaluate without logging. One level more is
    // an error that writes one message.
    const int limit = CCompute::kMaxDepth;
    auto nested = [](int depth, const std::string& inner) {
        return std::string(static_cast<std::size_t>(depth), '(') + inner + std::string(static_cast<std::size_t>(depth), ')');
    };
    EXPECT_EQ(vars.Evaluate(nested(limit, "1+1")), "2");
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(vars.Evaluate(nested(limit + 1, "1+1")), "");
    EXPECT_EQ(log.size(), 1u);
    // A million open parentheses, and a name followed by 100000 of them, must each fail with one
    // message instead of exhausting the stack. Together with the earlier one that makes 3
    // messages.
    EXPECT_EQ(vars.Evaluate(std::string(1000000, '(')), "");
    EXPECT_EQ(vars.Evaluate("a" + std::string(100000, '(')), "");
    SetFoundationLogSink(nullptr);
    EXPECT_EQ(log.size(), 3u);
}

TEST(Compute, VariablesAndNames) {
    Vars vars;
    // A text value compares with a number by its digits: "10" equals 10 and a+1 adds to 11, but
    // "010" is not equal to 10 and reads back as stored.
    vars.SetString("a", "10");
    EXPECT_EQ(vars.Evaluate("a==10"), "1");
    EXPECT_EQ(vars.Evaluate("a<11"), "1");
    EXPECT_EQ(vars.Evaluate("a+1"), "11");
    vars.SetString("a", "010");
    EXPECT_EQ(vars.Evaluate("a==10"), "0");
    EXPECT_EQ(vars.Evaluate("a"), "010");
    // A numeric variable compares equal both to its text form '5' and to the number 5.
    vars.SetNumber("n", 5);
    EXPECT_EQ(vars.Evaluate("n=='5'"), "1");
    EXPECT_EQ(vars.Evaluate("n==5"), "1");

    // Missing names are created as 0 in the global table; "g." marks the change.
    EXPECT_FALSE(vars.IsGlobalChanged());
    // Reading a name that does not exist creates it as the number 0. A name starting with g. also
    // sets the global-changed flag.
    EXPECT_EQ(vars.Evaluate("g.count"), "0");
    EXPECT_TRUE(vars.IsGlobalChanged());
    ASSERT_NE(vars.Find("g.count"), nullptr);
    EXPECT_FALSE(vars.Find("g.count")->IsString());
    EXPECT_EQ(vars.Evaluate("1/0+missing"), "");
    EXPECT_NE(vars.Find("missing"), nullptr);  // made before the error, and kept

    // name(expression) appends the value to the name.
    vars.SetNumber("flag2", 7);
    vars.SetNumber("i", 1);
    // The parenthesised part is evaluated and its value appended to the name. With i=1, flag(i+1)
    // reads flag2, which is 7. f(1)x(2) builds f1x2 and creates it as 0. An error inside the
    // parentheses makes the whole result empty.
    EXPECT_EQ(vars.Evaluate("flag(i+1)"), "7");
    EXPECT_EQ(vars.Evaluate("f(1)x(2)"), "0");
    EXPECT_NE(vars.Find("f1x2"), nullptr);
    EXPECT_EQ(vars.Evaluate("f(1/0)"), "");

    // Operator rules: a lone '=', '!', '&' or '|' and "+=" belong to names.
    vars.SetNumber("x=y", 3);
    vars.SetNumber("a+=b", 4);
    vars.SetNumber("p&q", 5);
    // A lone '=' belongs to the name, so x=y*2 reads the variable x=y (3) and doubles it to 6.
    // Likewise a+=b reads 4, and p&q+1 reads p&q (5) plus 1.
    EXPECT_EQ(vars.Evaluate("x=y*2"), "6");
    EXPECT_EQ(vars.Evaluate("a+=b"), "4");
    EXPECT_EQ(vars.Evaluate("p&q+1"), "6");
    // Before they are set, f.flag and f.count are created as 0, so the condition is false.
    // Afterwards the text "4" compares as a number greater than 3.
    EXPECT_EQ(vars.Evaluate("f.flag == 1 && f.count > 3"), "0");
    vars.SetNumber("f.flag", 1);
    vars.SetString("f.count", "4");
    EXPECT_EQ(vars.Evaluate("f.flag == 1 && f.count > 3"), "1");
    EXPECT_EQ(vars.Evaluate("x'y"), "");  // a quote inside a name

    // A text of two values that refer to one variable.
    vars.SetString("s", "ab");
    // Joining one variable with itself three times must build a new text and leave s itself
    // unchanged.
    EXPECT_EQ(vars.Evaluate("s+s+s"), "ababab");
    EXPECT_EQ(vars.GetString("s"), "ab");
}

TEST(Compute, MultibyteNamesAndTexts) {
    // ポ is 0x83 0x7C in Shift_JIS: its trail byte is '|', never an operator.
    const std::string po = "\x83\x7C", so = "\x83\x5C";
    // In Shift_JIS mode 0x83 starts a two-byte character, so the byte after it stays part of the
    // name and is not scanned as an operator.
    ScopedMode mode(TEXT_MODE_SJIS);
    Vars vars;
    vars.SetNumber("f." + po, 0);
    // Only the || after the two-byte character is an operator, so this is 0||1. The next line
    // concatenates "|" and "|0" into 0||0, which gives 0.
    EXPECT_EQ(vars.Evaluate("f." + po + "||1"), "1");
    EXPECT_EQ(vars.Evaluate("f." + po + "|" + "|0"), "0");
    // ソ ends in '\': inside a text it does not escape the closing quote.
    EXPECT_EQ(vars.Evaluate("'" + so + "'+'" + po + "'"), so + po);
}

TEST(Variant, Conversions) {
    struct Case {
        const char* text;
        std::int32_t number;
        bool numeric;
    } cases[] = {
        {"12abc", 12, false}, {"abc", 0, false}, {"-5", -5, true}, {"", 0, false}, {"0x", 0, true},
        {"0x1F", 31, true}, {"0Xg", 0, false}, {"-", 0, true}, {" 7", 7, false}, {"+7", 7, false},
        {"4294967295", -1, true}, {"4294967296", -1, true}, {"-4294967295", 1, true},
        {"-99999999999", -1, true}, {"2147483648", INT_MIN, true}, {"010", 10, true}, {"0x-5", 0, false},
        {"\t\n12", 12, false}, {"1.5", 1, false},
    };
    for (const Case& c : cases) {
        // Each case builds a text-valued CVariant. "12abc" reads as 12 but is not numeric text,
        // while "-" and "0x" count as numeric and read as 0. "010" reads as 10. EqualsNumber
        // matches only when the text is numeric, and the text itself is always returned unchanged.
        CVariant v{std::string(c.text)};
        EXPECT_EQ(v.AsNumber(), c.number) << c.text;
        EXPECT_EQ(v.IsNumericText(), c.numeric) << c.text;
        EXPECT_EQ(v.AsString(), c.text);  // the text itself stays
        EXPECT_TRUE(v.IsString());
        EXPECT_EQ(v.EqualsNumber(c.number), c.numeric) << c.text;
    }
    // A variant built from a number prints in decimal and counts as numeric. SetString and
    // SetNumber switch the stored form, and INT_MIN prints in full.
    CVariant n(-12);
    EXPECT_EQ(n.AsString(), "-12");
    EXPECT_TRUE(n.IsNumericText());
    n.SetString("8");
    EXPECT_EQ(n.AsNumber(), 8);
    n.SetNumber(INT_MIN);
    EXPECT_EQ(n.AsString(), "-2147483648");
}

TEST(Compute, RandomTextNeverCrashes) {
    const char* pieces[] = {"(", ")", "'", "\\", " ", "1", "0x", "f", "-", "+", "*", "/", "%", "<", ">", "=",
                            "!", "&", "|", "==", "&&", "||", "a", "\x83", "\x7C", "\xE3\x81", "2147483648"};
    std::uint32_t seed = 99;
    // A linear congruential step with a fixed seed, so every run feeds the same texts. The low 8
    // bits of the state are dropped.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    // The same pieces, stray high bytes included, are scanned under both Shift_JIS and UTF-8.
    // Results are not checked: the test passes when no call crashes.
    for (int mode : {TEXT_MODE_SJIS, TEXT_MODE_UTF8}) {
        ScopedMode scoped(mode);
        Vars vars;
        for (int round = 0; round < 3000; ++round) {
            std::string text;
            const int n = static_cast<int>(next() % 30);
            for (int i = 0; i < n; ++i) text += pieces[next() % (sizeof pieces / sizeof pieces[0])];
            vars.Evaluate(text);
        }
    }
}

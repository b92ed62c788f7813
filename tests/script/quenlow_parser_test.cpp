/*
 * Tests CQuenlowParser by parsing script text and comparing the resulting blocks, labels and
 * errors. Build always calls SetEncoding, SetSource and Parse in that order, then collects errors,
 * labels and blocks. Dump prints one line per block so a whole program compares as one string. The
 * cases cover how if, elseif, else and loop compile into hidden jump blocks, and how misplaced or
 * unclosed control tags are reported. They also cover labels, line tags driven by a tag.ini table,
 * the &linetag, &scpsupport and &autoinsert directives, inline Lua, text runs, the UTF-8 byte
 * order mark and logging. Random input must keep every jump target and label inside the program.
 */
#include "script/quenlow_parser.h"

#include <gtest/gtest.h>

#include "foundation/text_mode.h"
#include "platform/log.h"
#include "support/test_util.h"

using namespace quenlow;

namespace {

// kGoto is the name of the hidden unconditional jump block and kIndex the parameter that holds a
// jump's target block index, as the dumps below show.
const std::string kGoto = "\x0bgoto";
const std::string kIndex = "\x0bindex";

struct Built {
    std::vector<CScriptBlock> blocks;
    CQuenlowParser::LabelMap labels;
    std::vector<std::string> errors;
};

// A null table means no tag.ini, so any line tag with arguments is dropped with an error.
Built Build(const std::string& text, std::shared_ptr<const CIni> table = nullptr,
            int mode = TEXT_MODE_UTF8) {
    CQuenlowParser parser(std::move(table));
    parser.SetEncoding(mode);
    parser.SetSource(text.c_str());
    parser.Parse();
    Built b;
    b.errors = parser.GetErrors();
    b.labels = parser.TakeLabels();
    b.blocks = parser.TakeBlocks();
    return b;
}

// One line per block: index, line, tag text (hidden names shown as "~").
std::string Dump(const Built& b) {
    std::string out;
    for (std::size_t i = 0; i < b.blocks.size(); ++i) {
        std::string tag = b.blocks[i].ToTagString();
        // The 0x0b byte is replaced by '~' so the expected strings stay readable.
        for (char& c : tag)
            if (c == '\x0b') c = '~';
        out += std::to_string(i) + " " + std::to_string(b.blocks[i].line) + " " + tag + "\n";
    }
    return out;
}

// Each section of the ini text names a tag, and its keys 0, 1 and so on give the names of that
// tag's positional arguments: [bg] with 0=file and 1=time turns "bg a, b" into file and time.
std::shared_ptr<const CIni> Table(const std::string& ini, int mode = TEXT_MODE_UTF8) {
    return CQuenlowParser::MakeLineTagTable(ini, mode);
}

// Put at the start of script and tag.ini texts to check that the parser and the table reader skip
// it.
const std::string kUtf8Bom = "\xEF\xBB\xBF";

}  // namespace

TEST(QuenlowParser, CompilesIfElseifElseAndLoop) {
    Built b = Build(
        "[if estimate=$a]\n"
        "\xE3\x81\x82\n"
        "[elseif estimate=$b]\n"
        "\xE3\x81\x84\n"
        "[else]\n"
        "\xE3\x81\x86\n"
        "[/if]\n"
        "[loop estimate=$i]\n"
        "\xE3\x81\x88\n"
        "[/loop]\n");
    EXPECT_TRUE(b.errors.empty());
    EXPECT_EQ(Dump(b),
              "0 1 [if ~index=\"3\" estimate=\"$a\"]\n"
              "1 2 [print data=\"\xE3\x81\x82\"]\n"
              "2 0 [~goto ~index=\"7\"]\n"
              "3 3 [elseif ~index=\"6\" estimate=\"$b\"]\n"
              "4 4 [print data=\"\xE3\x81\x84\"]\n"
              "5 0 [~goto ~index=\"7\"]\n"
              "6 6 [print data=\"\xE3\x81\x86\"]\n"
              "7 8 [loop ~index=\"10\" estimate=\"$i\"]\n"
              "8 9 [print data=\"\xE3\x81\x88\"]\n"
              "9 0 [~goto ~index=\"7\"]\n");
}

TEST(QuenlowParser, NestedConstructsAndEmptyBranches) {
    Built b = Build("[loop]\n[if]\n[else]\n[x]\n[/if]\n[loop]\n[/loop]\n[/loop]\n[if][/if]");
    EXPECT_TRUE(b.errors.empty());
    // The inner empty loop targets 6, the outer loop's closing goto, and its own goto returns to
    // 4. The if with an empty branch gets only the goto from [else], so its target 3 is the else
    // body [x]. The final [if][/if] targets 8, one past the last block.
    EXPECT_EQ(Dump(b),
              "0 1 [loop ~index=\"7\"]\n"
              "1 2 [if ~index=\"3\"]\n"
              "2 0 [~goto ~index=\"4\"]\n"
              "3 4 [x]\n"
              "4 6 [loop ~index=\"6\"]\n"
              "5 0 [~goto ~index=\"4\"]\n"
              "6 0 [~goto ~index=\"0\"]\n"
              "7 9 [if ~index=\"8\"]\n");
}

TEST(QuenlowParser, MisplacedControlTagsAreReportedAndDropped) {
    struct Case {
        const char* text;
        const char* error;
        std::size_t blocks;
    } cases[] = {
        {"[if]\n[else]\n[else]\n[/if]", "(3): else の次に else がきています。", 2},
        {"[if]\n[else]\n[elseif]\n[/if]", "(3): else の次に elseif がきています。", 2},
        {"\n[elseif]", "(2): elseif に対応する if が見つかりません。", 0},
        {"[else]", "(1): else に対応する if が見つかりません。", 0},
        {"[/if]", "(1): /if に対応する if が見つかりません。", 0},
        {"[x]\n\n[/loop]", "(3): /loop に対応する loop が見つかりません。", 1},
        {"[&what a=1]", "(1): 未知のプリプロセッサ &what が見つかりました。無視されます。", 0},
        {"[&scpsupport mode=odd]", "(1): &scpsupport modeパラメータが不正です。", 0},
        {"[&scpsupport command=@]", "(1): &scpsupport modeパラメータが不正です。", 0},
    };
    // Each misplaced tag gives one error, with its line in parentheses, and makes no block. An
    // unknown or malformed directive is only reported. In the first two cases the 2 blocks left
    // are the if and the goto made by the first else.
    for (const Case& c : cases) {
        Built b = Build(c.text);
        ASSERT_EQ(b.errors.size(), 1u) << c.text;
        EXPECT_EQ(b.errors[0], c.error);
        EXPECT_EQ(b.blocks.size(), c.blocks) << c.text;
    }
}

TEST(QuenlowParser, UnclosedIfAndLoopJumpToTheEndOfTheFile) {
    Built b = Build("[x]\n[if estimate=$a]\n[y]\n[elseif]\n[z]\n[loop]\n[w]\n");
    ASSERT_EQ(b.errors.size(), 2u);
    EXPECT_EQ(b.errors[0], "(2): if に対応する /if が見つかりません。");
    EXPECT_EQ(b.errors[1], "(6): loop に対応する /loop が見つかりません。");
    // An error is reported for the unclosed if and for the unclosed loop. Their pending targets
    // become 8, the block count, so control falls off the end of the program. The goto after [y]
    // also jumps to 8. The open elseif branch gets no goto of its own.
    EXPECT_EQ(Dump(b),
              "0 1 [x]\n"
              "1 2 [if ~index=\"4\" estimate=\"$a\"]\n"
              "2 3 [y]\n"
              "3 0 [~goto ~index=\"8\"]\n"
              "4 4 [elseif ~index=\"8\"]\n"
              "5 5 [z]\n"
              "6 6 [loop ~index=\"8\"]\n"
              "7 7 [w]\n");
    // After else nothing is pending; the jump out of the if branch goes to the end.
    Built e = Build("[if]\n[else]\n[y]");
    ASSERT_EQ(e.errors.size(), 1u);
    // The if targets the else body at 2, and the goto skips past it to 3, one past the end.
    EXPECT_EQ(Dump(e), "0 1 [if ~index=\"2\"]\n1 0 [~goto ~index=\"3\"]\n2 3 [y]\n");
}

TEST(QuenlowParser, LabelsPointAtTheNextBlock) {
    // A label holds the index of the block that follows it. start appears twice and keeps its
    // second position, 2, after [a] and [b]. end also gets 2. last, at the end, gets the block
    // count 3.
    Built b = Build("*start\n[a]\n[b]\n*start\n*end\n[c]\n*last");
    EXPECT_EQ(b.labels.size(), 2u + 1u);
    EXPECT_EQ(b.labels.at("start"), 2);
    EXPECT_EQ(b.labels.at("end"), 2);
    EXPECT_EQ(b.labels.at("last"), 3);
}

TEST(QuenlowParser, LineTags) {
    // Without tag.ini a line tag without arguments is a tag; one with arguments is dropped.
    Built none = Build("wait\nbg a.png, 500\n");
    EXPECT_EQ(Dump(none), "0 1 [wait]\n");
    ASSERT_EQ(none.errors.size(), 1u);
    EXPECT_EQ(none.errors[0],
              "(2): スクリプト内にラインタグを見つけましたが、タグ設定ファイルが見つからないため、無視されます。");

    auto table = Table(kUtf8Bom + "[bg]\r\n0=file\r\n1 = time \r\n[fg]\n0=file\n");
    Built b = Build("bg a.png, 500\nfg a, b\nbg \\,x\nlyc id=1\n", table);
    EXPECT_EQ(Dump(b), "0 1 [bg file=\"a.png\" time=\" 500\"]\n1 3 [bg file=\",x\"]\n");
    ASSERT_EQ(b.errors.size(), 2u);
    EXPECT_EQ(b.errors[0],
              "(2): スクリプト内にラインタグを見つけましたが、タグ設定ファイルに該当のタグの設定が見つからないか、"
              "不足しているため、無視されます。");
    EXPECT_EQ(b.errors[1].substr(0, 5), "(4): ");

    // A line tag acts as the tag it stands for, directives and control tags included.
    auto t2 = Table("[&autoinsert]\n0=target\n1=command\n[if]\n0=estimate\n");
    Built d = Build("&autoinsert blankline,[cm]\nif $a\n\n[/if]\n", t2);
    EXPECT_TRUE(d.errors.empty());
    EXPECT_EQ(Dump(d), "0 2 [if ~index=\"2\" estimate=\"$a\"]\n1 3 [cm]\n");
}

TEST(QuenlowParser, LineTagPrefixes) {
    // A prefix switches letter lines back to text; allow=0 switches line tags off.
    Built b = Build("[&linetag allow=1 prefix=#]\nwait\n#bg\n*l\n[&linetag allow=0]\n#bg\n[&linetag allow=1]\nwait\n");
    EXPECT_EQ(Dump(b), "0 2 [print data=\"wait\"]\n1 3 [bg]\n2 6 [print data=\"#bg\"]\n3 8 [wait]\n");
    EXPECT_EQ(b.labels.at("l"), 2);
}

TEST(QuenlowParser, InlineLua) {
    // The text between [lua] and [/lua] becomes the script parameter verbatim, even a "[/lu"
    // inside a Lua string. The block carries the line of [/lua], 6. Without a closing [/lua] the
    // block keeps its own parameters but gets no script, and the text after it makes no block.
    Built b = Build("[lua]x = 1[/lua]\n[lua a=1]\nif a then\n  b = \"[/lu\"\nend\n[/lua][n]");
    EXPECT_EQ(Dump(b), "0 1 [lua script=\"x = 1\"]\n1 6 [lua a=\"1\" script=\"\nif a then\n  b = \"[/lu\"\nend\n\"]\n"
                       "2 6 [n]\n");
    Built open = Build("[lua a=1]x = 1\n[y]");
    EXPECT_EQ(Dump(open), "0 2 [lua a=\"1\"]\n");
}

TEST(QuenlowParser, TextRuns) {
    struct Case {
        const char* text;
        const char* dump;
    } cases[] = {
        {"   \n", ""},
        {"\\ abc", "0 1 [print data=\" abc\"]\n"},
        {"  \\  abc", "0 1 [print data=\"  abc\"]\n"},
        {"  9x", "0 1 [print data=\"9x\"]\n"},
        {"[x]\n; comment", "0 1 [x]\n1 2 [print data=\"\"]\n"},
        {"1@2", "0 1 [print data=\"1\"]\n1 1 [@]\n2 1 [print data=\"2\"]\n"},
    };
    // A blank line makes no block. Plain leading spaces are dropped, but a backslash keeps the
    // spaces after it. A ; comment line leaves an empty print block. @ splits a text run into a
    // print, an [@] and a print on the same line.
    for (const Case& c : cases) EXPECT_EQ(Dump(Build(c.text)), c.dump) << c.text;
}

TEST(QuenlowParser, LineEndCommands) {
    const std::string maru = "\xE3\x80\x82";  // 。
    Built b = Build("[&scpsupport mode=add char=" + maru + " command=@]\n" +
                    "1" + maru + "\n2\n[&scpsupport mode=add command=r]\n[&scpsupport mode=add command=p]\n3\n" +
                    "[&scpsupport mode=init]\n4" + maru + "\n");
    EXPECT_TRUE(b.errors.empty());
    EXPECT_EQ(Dump(b), "0 2 [print data=\"1" + maru + "\"]\n1 2 [@]\n2 3 [print data=\"2\"]\n"
                       "3 6 [print data=\"3\"]\n4 6 [r]\n5 6 [p]\n6 8 [print data=\"4" + maru + "\"]\n");
}

TEST(QuenlowParser, AutoInsert) {
    Built b = Build("[&autoinsert target=blankline command=\"[cm]\"]\n1\n\n2\n\n");
    EXPECT_EQ(Dump(b), "0 2 [print data=\"1\"]\n1 3 [cm]\n2 4 [print data=\"2\"]\n3 5 [cm]\n");
    // Written without quotes the command ends at the first ']': "[cm" is dropped each time.
    Built u = Build("[&autoinsert target=blankline command=[cm]]\n\n1\n");
    EXPECT_EQ(Dump(u), "0 1 [print data=\"]\"]\n1 3 [print data=\"1\"]\n");

    Built h = Build("[&autoinsert target=linehead command=\"[h]\"][&autoinsert target=lineend command=\"[e]\n[f]\"]"
                    "\n1\n[t]2\n[&autoinsert target=linehead]\n3");
    // The lineend command contains a newline, so its [f] is numbered one line after the [e] that
    // precedes it, for example 3 then 4 after the text 1.
    EXPECT_EQ(Dump(h), "0 3 [h]\n1 3 [print data=\"1\"]\n2 3 [e]\n3 4 [f]\n4 4 [t]\n5 4 [print data=\"2\"]\n"
                       "6 4 [e]\n7 5 [f]\n8 6 [print data=\"3\"]\n");
}

TEST(QuenlowParser, InsertedTextCannotInsertAgainNorReplaceItself) {
    // The blank-line insert replaces itself while it is being parsed.
    Built b = Build("[&autoinsert target=blankline command=\"[a][&autoinsert target=blankline command=\\\"[b]\\\"][c]\"]\n\n\n");
    // The nested directive runs while the first insert is being parsed, so [c] still follows [a],
    // but the second blank line inserts [b].
    EXPECT_EQ(Dump(b), "0 2 [a]\n1 2 [c]\n2 3 [b]\n");
    // A blank line inside the insert does not insert again.
    Built n = Build("[&autoinsert target=blankline command=\"[a]\n\n[b]\"]\n\n[z]");
    EXPECT_EQ(Dump(n), "0 4 [a]\n1 6 [b]\n2 5 [z]\n");
}

TEST(QuenlowParser, ByteOrderMarkIsSkipped) {
    Built b = Build(kUtf8Bom + "*top\n[a]\n");
    EXPECT_EQ(b.labels.at("top"), 0);
    EXPECT_EQ(Dump(b), "0 2 [a]\n");
}

TEST(QuenlowParser, ErrorsAreLoggedBehindTheFileName) {
    std::vector<std::string> lines;
    // The sink records each message behind its level, so the expected text shows LogErrors using
    // level 1 with the file name placed before (2).
    SetFoundationLogSink([&](int level, const std::string& m) { lines.push_back(std::to_string(level) + m); });
    CQuenlowParser parser;
    parser.SetEncoding(TEXT_MODE_UTF8);
    const std::string text = "\n[/if]";
    parser.SetSource(text.c_str());
    parser.Parse();
    parser.LogErrors("main.iet");
    SetFoundationLogSink(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "1main.iet(2): /if に対応する if が見つかりません。");
}

TEST(QuenlowParser, ReadsTagIniThroughThePackLayer) {
    test::TempDir dir;
    // No tag.ini exists in the new current directory yet, so the loader returns nullptr.
    test::ScopedCurrentDir cd(dir.Path());
    EXPECT_EQ(CQuenlowParser::LoadLineTagTable(), nullptr);
    // The reader skips the BOM and ; comment lines and unescapes \= in a key. It trims the value
    // but keeps a ; inside it. A missing key or section reads as empty.
    test::WriteFile(dir / "tag.ini", kUtf8Bom + "; comment\n[bg]\n0=file\n1=time\n[x]\na\\=b = v ; w \n");
    auto table = CQuenlowParser::LoadLineTagTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->GetString("bg", "0"), "file");
    EXPECT_EQ(table->GetString("bg", "1"), "time");
    EXPECT_EQ(table->GetString("x", "a=b"), "v ; w");
    EXPECT_EQ(table->GetString("bg", "2"), "");
    EXPECT_EQ(table->GetString("none", "0"), "");
}

TEST(QuenlowParser, RandomTextNeverBreaksTheProgram) {
    // Pieces of syntax in random order: every jump and label stays inside the file.
    const char* pieces[] = {"[", "]", "@", "\n", "\r\n", " ", "\t", "\\", "\"", "=", ",", ";", "//", "/*", "*/",
                            "*", "&", "a", "wait", "[if]", "[elseif]", "[else]", "[/if]", "[loop]", "[/loop]",
                            "[lua]", "[/lua]", "[&linetag allow=1 prefix=#]", "#", "[&scpsupport mode=add command=@]",
                            "[&autoinsert target=blankline command=\"[x]\n\"]", "\x83\x5C", "\x81\x5B", "\xE3\x81",
                            "\xA5", "\xFF", "bg x, y"};
    auto table = Table("[bg]\n0=a\n1=b\n");
    std::uint32_t seed = 12345;
    // Fixed-seed generator, so a failing text is the same on every run.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int round = 0; round < 600; ++round) {
        std::string text;
        const int n = static_cast<int>(next() % 60);
        for (int i = 0; i < n; ++i) text += pieces[next() % (sizeof pieces / sizeof pieces[0])];
        for (int mode : {TEXT_MODE_SJIS, TEXT_MODE_EUC, TEXT_MODE_UTF8}) {
            // Odd rounds use a tag table, and every text is parsed in all three encodings. A
            // target may equal the block count, which means the end of the program. A goto or a
            // condition block without a target fails the test.
            Built b = Build(text, round % 2 ? table : nullptr, mode);
            const auto size = static_cast<std::int32_t>(b.blocks.size());
            for (const CScriptBlock& block : b.blocks) {
                if (!block.HasParam(kIndex)) {
                    EXPECT_NE(block.name, kGoto) << text;
                    if (block.name == "if" || block.name == "elseif" || block.name == "loop")
                        ADD_FAILURE() << "condition without a target: " << text;
                    continue;
                }
                const std::int32_t target = std::stoi(block.GetParam(kIndex));
                EXPECT_GE(target, 0) << text;
                EXPECT_LE(target, size) << text;
            }
            for (const auto& [name, index] : b.labels) {
                EXPECT_GE(index, 0);
                EXPECT_LE(index, size);
            }
        }
    }
}

TEST(QuenlowParser, NothingCarriesOverFromOneRunCommandOrLabelToTheNext) {
    // Long and short runs, runs cut by comments, line tags with fewer
    // arguments than the one before, labels inside inserted text and a label
    // given twice: each block and label stands on its own.
    auto table = Table("[bg]\n0=file\n1=time\n2=rule\n[fg]\n0=file\n");
    const std::string longRun = "1 run of text longer than a short string holds";
    Built b = Build("*top\n" + longRun + "@\n2b /* cut */ 2d\n3\n  4\nbg one.png, 100, r\nfg two\nbg three\n"
                    "[&autoinsert target=lineend command=\"\n*inner\n[e]\"]\n5\n*top\n[w]\n",
                    table);
    EXPECT_TRUE(b.errors.empty());
    EXPECT_EQ(Dump(b), "0 2 [print data=\"" + longRun + "\"]\n1 2 [@]\n2 3 [print data=\"2b  2d\"]\n"
                       "3 4 [print data=\"3\"]\n4 5 [print data=\"4\"]\n"
                       "5 6 [bg file=\"one.png\" rule=\" r\" time=\" 100\"]\n6 7 [fg file=\"two\"]\n"
                       "7 8 [bg file=\"three\"]\n8 12 [print data=\"5\"]\n9 14 [e]\n10 14 [w]\n");
    // The label inside the lineend insert points at the [e] after it, and top, given twice, keeps
    // its last position, 10.
    EXPECT_EQ(b.labels, (CQuenlowParser::LabelMap{{"top", 10}, {"inner", 9}}));

    // The labels read while the parser is kept, then taken; a second text
    // parsed by the same parser adds its own.
    CQuenlowParser parser;
    parser.SetEncoding(TEXT_MODE_UTF8);
    const std::string first = "*a\n[x]\n*b\n", second = "[y]\n*c\n*a\n";
    parser.SetSource(first.c_str());
    parser.Parse();
    // GetLabels reads the labels while the parser keeps them. A second SetSource and Parse adds
    // new labels whose indices continue after the first text's single block. The repeated label a
    // moves to 2.
    EXPECT_EQ(parser.GetLabels(), (CQuenlowParser::LabelMap{{"a", 0}, {"b", 1}}));
    parser.SetSource(second.c_str());
    parser.Parse();
    EXPECT_EQ(parser.TakeLabels(), (CQuenlowParser::LabelMap{{"a", 2}, {"b", 1}, {"c", 2}}));
}

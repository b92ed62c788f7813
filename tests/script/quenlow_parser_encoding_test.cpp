// The same scenario saved as Shift_JIS, EUC-JP and UTF-8 builds the same
// program in the matching text-encoding mode. iconv makes the fixtures.
#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/text_mode.h"
#include "script/quenlow_parser.h"
#include "support/test_util.h"

using namespace quenlow;

namespace {

// ソ (0x83 0x5C) and 表 (0x95 0x5C) end in '\' in Shift_JIS, ー (0x81 0x5B) in '['.
const char* const kScenario =
    "; ソ表ー の注釈\n"
    "[&scpsupport mode=add char=ー command=@]\n"
    "*開始ソ\n"
    "ソ表ーの[r]テキスト表\n"
    "[lyc id=表 file=\"ソー\\表.png\" 表=ソ]\n"
    "bg ソ表.png, ー\\,表\n"
    "[if estimate=\"$f.ソ == 'ー'\"]\n"
    "ソ\\[表\\]ー\n"
    "[elseif estimate=$f.表]\n"
    "　表ー@ソ\n"
    "[else]\n"
    "\\ ー\n"
    "[/if]\n"
    "[loop estimate=$t.i<3]\n"
    "[lua]x = \"ソ表ー]\"\n"
    "[/lua]\n"
    "[/loop]\n"
    "/* 表\n"
    "ソ */ ー表ソ // 表\n"
    "*終わり表\n"
    "[&autoinsert target=blankline command=\"[表 ソ=ー]\"]\n"
    "\n"
    "ソ\n"
    "[表示 ソ]\n"
    "[/loop]\n";

const char* const kTagIni = "[bg]\n0=ファイル\n1=時間\n";

std::string Convert(const std::string& text, const std::string& from, const std::string& to) {
    test::TempDir dir;
    test::WriteFile(dir / "in", text);
    std::string out;
    const int rc = test::RunCommand("iconv -f " + from + " -t " + to + " " + test::ShellQuote(dir / "in"), &out);
    EXPECT_EQ(rc, 0) << from << " -> " << to;
    return out;
}

// Blocks, labels and the lines of the errors, in the encoding of the script.
std::string Program(const std::string& script, const std::string& ini, int mode) {
    CQuenlowParser parser(CQuenlowParser::MakeLineTagTable(ini, mode));
    parser.SetEncoding(mode);
    parser.SetSource(script.c_str());
    parser.Parse();
    std::string out;
    for (const CScriptBlock& b : parser.GetBlocks()) {
        std::string tag = b.ToTagString();
        std::replace(tag.begin(), tag.end(), '\x0b', '~');
        out += std::to_string(b.line) + " " + tag + "\n";
    }
    for (const auto& e : parser.GetErrors()) out += e.substr(0, e.find(')') + 1) + "\n";
    for (const auto& [name, index] : parser.GetLabels()) out += name + "=" + std::to_string(index) + "\n";
    return out;
}

// The labels come from a hash map: their lines are put in order.
std::string SortLabels(const std::string& program) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < program.size()) {
        std::size_t end = program.find('\n', start);
        lines.push_back(program.substr(start, end - start + 1));
        start = end + 1;
    }
    auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find('=') != std::string::npos && l.find('[') == std::string::npos;
    });
    std::sort(first, lines.end());
    std::string out;
    for (const auto& l : lines) out += l;
    return out;
}

}  // namespace

TEST(QuenlowParserEncodings, SameProgramInEveryEncoding) {
    if (!test::HaveProgram("iconv")) GTEST_SKIP() << "iconv is missing";
    const std::string utf8 = SortLabels(Program(kScenario, kTagIni, TEXT_MODE_UTF8));
    // The fixture really exercises the parser: labels, jumps, line tags, Lua, inserts.
    EXPECT_NE(utf8.find("[bg ファイル=\"ソ表.png\" 時間=\" ー,表\"]"), std::string::npos) << utf8;
    EXPECT_NE(utf8.find("[print data=\"ソ[表]ー\"]\n8 [@]"), std::string::npos) << utf8;
    EXPECT_NE(utf8.find("[lyc file=\"ソー表.png\" id=\"表\" 表=\"ソ\"]"), std::string::npos) << utf8;
    EXPECT_NE(utf8.find("[lua script=\"x = \"ソ表ー]\"\n\"]"), std::string::npos) << utf8;
    EXPECT_NE(utf8.find("[表 ソ=\"ー\"]"), std::string::npos) << utf8;
    EXPECT_NE(utf8.find("終わり表="), std::string::npos) << utf8;
    EXPECT_NE(utf8.find("(25)"), std::string::npos) << utf8;

    struct Encoding {
        int mode;
        const char* name;
        const char* marker;  // a byte pair that only the multibyte rule keeps whole
    } encodings[] = {
        {TEXT_MODE_SJIS, "CP932", "\x83\x5C"},
        {TEXT_MODE_EUC, "EUC-JP", "\xA5\xBD"},
    };
    for (const Encoding& e : encodings) {
        const std::string script = Convert(kScenario, "UTF-8", e.name);
        ASSERT_NE(script.find(e.marker), std::string::npos) << e.name;
        const std::string ini = Convert(kTagIni, "UTF-8", e.name);
        const std::string program = Program(script, ini, e.mode);
        EXPECT_EQ(SortLabels(Convert(program, e.name, "UTF-8")), utf8) << e.name;
    }
}

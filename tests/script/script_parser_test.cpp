#include "script/script_parser.h"

#include <gtest/gtest.h>

#include <map>

#include "foundation/text_mode.h"

using namespace quenlow;

namespace {

// Records every callback as one line of text.
class Recorder : public CScriptParser {
public:
    // The mode goes to SetEncoding. The letters flag decides whether a line led by a letter counts
    // as a line command; ElementsAndCallbacks turns it off for its cases marked "text:".
    explicit Recorder(int mode = TEXT_MODE_UTF8, bool letters = true) {
        SetEncoding(mode);
        SetLetterLineCommands(letters);
        AddCharCommand('@');
        AddLineCommandChar('*');
        AddTagOpener('[', ']');
        AddLineCommentStarter("//");
        AddLineCommentStarter(";");
        AddBlockComment("/*", "*/");
    }
    // The text is copied into source_ because SetSource gets only the c_str pointer, which must
    // stay valid while Parse reads it. events is never cleared, so a second Run on the same object
    // returns the earlier events as well.
    std::vector<std::string> Run(const std::string& text) {
        source_ = text;
        SetSource(source_.c_str());
        Parse();
        return events;
    }
    std::vector<std::string> events;

protected:
    // Builds the "@N " prefix from line_ as it stands when the callback fires. "wait\n" reports @2
    // but "wait" reports @1, because the newline has already been consumed when the command is
    // reported.
    std::string At() const { return "@" + std::to_string(line_) + " "; }
    void OnCharCommand(unsigned char c) override { events.push_back(At() + "char " + std::string(1, c)); }
    void OnLineCommand(unsigned char first, const std::string& name, std::vector<std::string>& args) override {
        std::string e = At() + "line " + (first ? std::string(1, first) : std::string("0")) + " " + name;
        for (const auto& a : args) e += "|" + a;
        events.push_back(e);
    }
    // Both bracket characters are ignored here. Params are printed in the map's iteration order,
    // which the expected strings give as key order, with positional values under the keys "0", "1"
    // and so on.
    void OnTag(unsigned char, unsigned char, const std::string& name, ParamMap& params) override {
        std::string e = At() + "tag " + name;
        for (const auto& [k, v] : params) e += " " + k + "=" + v;
        events.push_back(e);
    }
    void OnTextLineBegin() override { events.push_back(At() + "begin"); }
    void OnText(const std::string& text) override { events.push_back(At() + "text <" + text + ">"); }
    // last is the line's final character as the parser passes it. For "Yes; no" it is "s", the end
    // of the text before the comment.
    void OnTextLineEnd(const std::string& last) override { events.push_back(At() + "end <" + last + ">"); }
    void OnBlankLine() override { events.push_back(At() + "blank"); }

private:
    std::string source_;
};

using Events = std::vector<std::string>;

}  // namespace

TEST(ScriptParser, ElementsAndCallbacks) {
    // Letter lines are line commands unless a case says "text:" first.
    struct Case {
        const char* text;
        Events events;
    } cases[] = {
        {"[a=b]", {"@1 tag a=b"}},
        {"[wait time=500 ; comment]\n]", {"@2 tag wait time=500"}},
        {"[wait time=500 ; comment]", {}},
        {"text:" "Yes; no\n", {"@1 begin", "@1 text <Yes>", "@1 end <s>"}},
        {"[x path=\"a//b\"]", {"@1 tag x path=a//b"}},
        {"[x path=a//b]\nc]", {"@2 tag x 0=c path=a"}},
        {"[tag 1 2 x=3]", {"@1 tag tag 0=1 1=2 x=3"}},
        {"[tag x = 3]", {"@1 tag tag x=3"}},
        {"[tag x=\"a\\\"b\\\\c d]\"]", {"@1 tag tag x=a\"b\\c d]"}},
        {"[tag x=\"line1\nline2\" y=1]", {"@2 tag tag x=line1\nline2 y=1"}},
        {"[tag a=1 a=2]", {"@1 tag tag a=2"}},
        {"[tag", {}},
        {"[tag x=\"open", {}},
        {"[]", {}},
        {"text:" "abc\\[def", {"@1 begin", "@1 text <abc[def>"}},
        {"  abc\n", {"@1 begin", "@1 text <  abc>", "@1 end <c>"}},
        {"\t*x\n", {"@2 line * x"}},
        {" *x\n", {"@1 begin", "@1 text < *x>", "@1 end <x>"}},
        {"*\n", {}},
        {"\\*x", {"@1 begin", "@1 text <*x>"}},
        {"a\n\n@b", {"@2 line 0 a", "@2 blank", "@3 char @", "@3 text <b>"}},
        {"text:" "x@y[z]w\n", {"@1 begin", "@1 text <x>", "@1 char @", "@1 text <y>", "@1 tag z", "@1 text <w>", "@1 end <w>"}},
        {"\u3042\u3044\r\n", {"@1 begin", "@1 text <\u3042\u3044>", "@1 end <\u3044>"}},
        {"text:" "x\\\ny\n", {"@1 begin", "@2 text <x\ny>", "@2 end <y>"}},
        {"text:" "x/* c\n */y\n", {"@1 begin", "@2 text <xy>", "@2 end <y>"}},
        {"text:" "x\n\t\r", {"@1 begin", "@1 text <x>", "@1 end <x>", "@2 begin", "@2 text <>"}},
        {"text:" "x\n// c", {"@1 begin", "@1 text <x>", "@1 end <x>", "@2 text <>"}},
        {"/* never closed\n[a]", {"@2 text <>"}},
        // Line commands: arguments keep their blanks, a trailing comma ends them.
        {"bg a.png, 500\n", {"@2 line 0 bg|a.png| 500"}},
        {"bg a.png, 500\r\nz", {"@1 line 0 bg|a.png| 500", "@2 line 0 z"}},
        {"bg a\\,b,", {"@1 line 0 bg|a,b"}},
        {"bg a ; x, y\n", {"@2 line 0 bg|a ; x| y"}},
        {"wait\n", {"@2 line 0 wait"}},
        {"wait", {"@1 line 0 wait"}},
        {"wait ", {"@1 line 0 wait"}},
        {"*start\n", {"@2 line * start"}},
        {"&linetag allow=1\n", {"@2 line 0 &linetag|allow=1"}},
        {"9 lives\n", {"@1 begin", "@1 text <9 lives>", "@1 end <s>"}},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        // rfind at position 0 matches only at the start, so this tests for a "text:" prefix. Such
        // cases run with letter line commands off and have their five prefix characters erased.
        const bool letters = text.rfind("text:", 0) != 0;
        if (!letters) text.erase(0, 5);
        Recorder r(TEXT_MODE_UTF8, letters);
        // The table holds about forty cases, so the text is printed to show which one failed.
        EXPECT_EQ(r.Run(text), c.events) << "text: " << text;
    }
}

// With letter lines off, "wait" is plain text and only '#' (added beside '*') leads a command. The
// command reports @3 because its newline has already been read.
TEST(ScriptParser, LetterLineCommandsCanBeSwitchedOff) {
    Recorder r;
    r.SetLetterLineCommands(false);
    r.AddLineCommandChar('#');
    EXPECT_EQ(r.Run("wait\n#bg x\n"), (Events{"@1 begin", "@1 text <wait>", "@1 end <t>", "@3 line # bg|x"}));
}

// Puts two-byte characters before '@', inside a bare tag value and inside a quoted one. Each must
// reach the callbacks whole in Shift-JIS mode.
TEST(ScriptParser, ShiftJisTrailBytesAreNeverSyntax) {
    // ソ 0x83 0x5C and 表 0x95 0x5C end in '\', ー 0x81 0x5B in '['; 0x81 0x40 is a space.
    const std::string so = "\x83\x5C", hyo = "\x95\x5C", bar = "\x81\x5B";
    Recorder r(TEXT_MODE_SJIS);
    const std::string text = so + hyo + bar + "@" + "[t a=" + so + " b=\"" + bar + "\"]" + so + "\n";
    EXPECT_EQ(r.Run(text), (Events{"@1 begin", "@1 text <" + so + hyo + bar + ">", "@1 char @",
                                   "@1 tag t a=" + so + " b=" + bar, "@1 text <" + so + ">",
                                   "@1 end <" + so + ">"}));
    // The same bytes read as UTF-8 are not characters of two bytes.
    Recorder u(TEXT_MODE_UTF8);
    // Only inequality is checked: the UTF-8 events are not pinned down, just required to differ
    // from the Shift-JIS ones.
    EXPECT_NE(u.Run(text), r.events);
}

// A multi-byte lead at the very end must not take the parser past the terminating NUL. Plain text
// keeps the lone byte, and a tag cut off inside a value yields no events, in all three modes.
TEST(ScriptParser, CharactersCutByTheEndStopAtTheNul) {
    for (int mode : {TEXT_MODE_SJIS, TEXT_MODE_EUC, TEXT_MODE_UTF8}) {
        Recorder r(mode);
        EXPECT_EQ(r.Run("12\xE3"), (Events{"@1 begin", "@1 text <12\xE3>"})) << mode;
        Recorder t(mode);
        EXPECT_EQ(t.Run("[t a=\xE3"), Events{}) << mode;
    }
}

TEST(ScriptParser, ManyParametersInAnyOrderKeepTheLastOfAKey) {
    // Parameters in falling order with repeats, more than a handful: in key
    // order, each key once with its last value, positional ones included.
    std::string tag = "[many";
    std::map<std::string, std::string> expected;
    // i runs from 60 down to 0 with keys p0 to p24, so p10 gets 60, 35 and then 10, and keeps 10.
    for (int i = 60; i >= 0; --i) {
        const std::string key = "p" + std::to_string(i % 25);
        const std::string value = std::to_string(i);
        tag += " " + key + "=" + value;
        expected[key] = value;
        // A bare word follows each multiple of 20. Its positional index is (60 - i) / 20, so
        // word60 is "0", word40 "1", word20 "2" and word0 "3".
        if (i % 20 == 0) {
            tag += " word" + std::to_string(i);
            expected[std::to_string((60 - i) / 20)] = "word" + std::to_string(i);
        }
    }
    tag += "]";
    std::string line = "@1 tag many";
    // expected is a std::map, so the line is built in key order, and the digit keys sort before
    // the "p" keys.
    for (const auto& [k, v] : expected) line += " " + k + "=" + v;
    Recorder r;
    EXPECT_EQ(r.Run(tag), Events{line});
}

#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/param_map.h"

namespace quenlow {

// Cuts the text of a scenario script into its elements in one pass (character
// commands, tags, line commands, text runs, blank lines and comments) and hands
// each to a callback. Multibyte-aware in its encoding mode: only the first
// byte of a character is ever compared with syntax bytes, so a trail byte equal
// to '\', '@', '[' or ']' is never taken for syntax.
//
// The text is NUL-terminated and is not copied: it must outlive the parse.
class CScriptParser {
public:
    using ParamMap = CParamMap;

    CScriptParser();
    virtual ~CScriptParser() = default;
    CScriptParser(const CScriptParser&) = delete;
    CScriptParser& operator=(const CScriptParser&) = delete;

    virtual void SetSource(const char* text);
    virtual int GetEncoding() const { return encoding_; }
    virtual void SetEncoding(int mode) { encoding_ = mode; }
    virtual void Parse();

    // Character classes.
    void AddCharCommand(unsigned char c) {
        charCommands_[c] = true;
        tablesMode_ = -1;
    }
    void AddLineCommandChar(unsigned char c) { lineCommandChars_[c] = true; }
    void ClearLineCommandChars() { lineCommandChars_.fill(false); }
    void AddTagOpener(unsigned char opener, unsigned char closer) {
        tagClosers_[opener] = closer;
        tagOpeners_[opener] = true;
        tablesMode_ = -1;
    }
    void AddLineCommentStarter(std::string starter);
    void AddBlockComment(std::string opener, std::string closer);
    void SetLetterLineCommands(bool on) { letterLineCommands_ = on; }
    bool GetLetterLineCommands() const { return letterLineCommands_; }
    void SetEscape(unsigned char c) {
        escape_ = c;
        tablesMode_ = -1;
    }

    std::int32_t GetLine() const { return line_; }

protected:
    virtual void OnCharCommand(unsigned char c) {}
    // first: the line-command character, 0 for a line that starts with a letter or '&'.
    virtual void OnLineCommand(unsigned char first, const std::string& name,
                               std::vector<std::string>& arguments) {}
    virtual void OnTag(unsigned char opener, unsigned char closer, const std::string& name, ParamMap& params) {}
    // A tag whose closer never comes: the text ended inside it, and the tag
    // is dropped. tagOpenLine_ holds the line of its opener.
    virtual void OnUnclosedTag(unsigned char opener, const std::string& name) {}
    virtual void OnTextLineBegin() {}
    virtual void OnText(const std::string& text) {}
    // A run of text that the receiver may take; handed to OnText unless overridden.
    virtual void OnTextRun(std::string& text) { OnText(text); }
    virtual void OnTextLineEnd(const std::string& lastChar) {}
    virtual void OnBlankLine() {}

    virtual void ParseLineCommand(unsigned char first);
    virtual void ParseTag(unsigned char opener);
    virtual void ParseText();
    // Consumes tabs, carriage returns, comments and optionally spaces and line
    // feeds; true when anything was consumed. The parser calls it only where
    // the byte at the cursor is one of these or the first byte of a comment
    // starter (see SkipBlanksHere).
    virtual bool SkipBlanks(bool spaces, bool linefeeds);
    // Reads up to a stop byte (not consumed); escapes removed. ReadWord also
    // ends at blanks and comments, ReadRaw does not.
    virtual void ReadRaw(const char* stops, std::string& out);
    virtual void ReadWord(const char* stops, std::string& out);

    // SkipBlanks when the byte at the cursor can begin something it consumes;
    // false at once otherwise (most bytes: spared the call).
    bool SkipBlanksHere(bool spaces, bool linefeeds) {
        const unsigned char c = Peek();
        if (c != '\t' && c != '\r' && !commentFirst_[c] && !(spaces && c == ' ') && !(linefeeds && c == '\n'))
            return false;
        return SkipBlanks(spaces, linefeeds);
    }

    // Cursor movement, keeping line and at-line-start.
    bool AtEnd() const { return *cursor_ == '\0'; }
    unsigned char Peek() const { return static_cast<unsigned char>(*cursor_); }
    // Byte length of the character at p (never past the terminating NUL).
    std::size_t CharLength(const char* p) const;
    void ConsumeByte();
    void ConsumeChar();
    bool StartsWith(const char* p, const std::string& s) const;
    bool IsCharCommand(unsigned char c) const { return charCommands_[c]; }
    bool IsTagOpener(unsigned char c) const { return tagOpeners_[c]; }
    bool IsLineCommandChar(unsigned char c) const { return lineCommandChars_[c]; }
    unsigned char EscapeByte() const { return escape_; }

    const char* cursor_ = nullptr;
    std::int32_t line_ = 0;
    // The line on which the line command being read began.
    std::int32_t commandLine_ = 0;
    // Of the tag being read, or the last one read: the line its opener
    // stands on, and the line on which its last word alone (a positional
    // parameter) began, 0 when it has none. A tag ends at its closer
    // wherever that is, so both may lie before the line it ends on.
    std::int32_t tagOpenLine_ = 0;
    std::int32_t tagWordLine_ = 0;
    std::int32_t atLineStart_ = 0;
    int encoding_;

private:
    std::array<bool, 256> charCommands_{};
    std::array<bool, 256> lineCommandChars_{};
    std::array<bool, 256> tagOpeners_{};
    std::array<unsigned char, 256> tagClosers_{};
    std::vector<std::string> lineComments_;
    std::vector<std::pair<std::string, std::string>> blockComments_;
    bool letterLineCommands_ = true;
    unsigned char escape_ = '\\';
    // Whether any comment starter begins with a byte (a fast first test).
    std::array<bool, 256> commentFirst_{};

    // Tables of the fast paths, made for the encoding in tablesMode_ (-1:
    // to be made again). following_: the trail bytes a first byte announces.
    // plain_: bytes that start a character with no meaning in text (no NUL,
    // blank, comment starter, command, tag opener, line feed or escape).
    void PrepareTables();
    // Consumes one character known to start with a plain byte.
    const char* SkipPlainChar(const char* p) {
        // As ConsumeChar: a malformed character may swallow a line feed.
        unsigned following = following_[static_cast<unsigned char>(*p)];
        ++p;
        for (; following > 0 && *p != '\0'; --following, ++p)
            if (*p == '\n') ++line_;
        return p;
    }
    // The bytes of a set of stop bytes: stop (the set itself), word (plain
    // and no stop: a word runs over them), raw (no NUL, escape, line feed or
    // stop: a raw read runs over them). Made for the stop sets in use, kept
    // until the tables are made again.
    struct StopTable {
        std::string stops;
        std::array<bool, 256> stop;
        std::array<bool, 256> word;
        std::array<bool, 256> raw;
    };
    const StopTable& TableFor(const char* stops);
    StopTable& MakeStopTable(const char* stops);
    std::deque<StopTable> stopTables_;  // (entries stay where they are)
    // The tables of the tokenizer's own stop sets, by their place in its list.
    std::array<const StopTable*, 5> ownStopTables_{};
    int tablesMode_ = -1;
    // The pairs of the tag being read and the parameters made of them, kept
    // for their room.
    std::vector<std::pair<std::string, std::string>> tagPairs_;
    ParamMap tagParams_;
    // The arguments of the line command and the text run being read, kept
    // for their room.
    std::vector<std::string> lineArguments_;
    std::string textRun_;
    std::array<std::uint8_t, 256> following_{};
    std::array<bool, 256> plain_{};
};

}  // namespace quenlow

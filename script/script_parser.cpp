/*
 * Tokenizes a NUL-terminated scenario script in one forward pass: Parse picks, by the byte at the
 * cursor, a character command, a tag, a blank line, a line command or a text run, and ParseTag,
 * ParseLineCommand and ParseText report each through the On callbacks. Their reads go through
 * ReadWord and ReadRaw, which run over long stretches of bytes using tables built per encoding
 * (PrepareTables) and per stop set (TableFor). Every setter that changes which bytes are plain
 * sets tablesMode_ to -1, so the tables are rebuilt at the next read. All cursor movement goes
 * through ConsumeByte, ConsumeChar or the fast paths, which keep line_ and atLineStart_ current.
 * SetSource must come before Parse, which does nothing while the cursor is null.
 */
#include "script/script_parser.h"

#include <cstring>
#include <iterator>

#include "foundation/strings.h"
#include "foundation/text_mode.h"

namespace quenlow {

namespace {
// The stop bytes of the reads of this tokenizer (their tables are found by
// these very addresses).
constexpr char kStopsLineName[] = " \n";
// A comma or either line-end byte ends an argument, so spaces and tabs stay inside it.
constexpr char kStopsArgument[] = ",\r\n";
constexpr char kStopsTagName[] = " \n]";
constexpr char kStopsKey[] = " \n=]";
constexpr char kStopsQuoted[] = "\"";
// TableFor finds these by pointer, not by content, so an equal string stored elsewhere takes the
// slower search by content in stopTables_.
constexpr const char* kOwnStops[] = {kStopsLineName, kStopsArgument, kStopsTagName, kStopsKey, kStopsQuoted};
static_assert(std::size(kOwnStops) == 5);
}  // namespace

// tablesMode_ starts at -1, so the tables are built at the first read rather than here.
CScriptParser::CScriptParser() : encoding_(GetTextEncodingMode()) {}

void CScriptParser::PrepareTables() {
    // SetEncoding changes encoding_ without resetting tablesMode_; this comparison is what
    // rebuilds the tables after it.
    if (tablesMode_ == encoding_) return;
    for (int c = 0; c < 256; ++c) {
        int following = 0;
        // following_ holds the trail-byte count that IsLeadByte reports for a lead byte, and 0 for
        // every other byte.
        following_[c] = IsLeadByte(static_cast<unsigned char>(c), &following, encoding_) && following > 0
                            ? static_cast<std::uint8_t>(following)
                            : 0;
        // plain_ depends on escape_, commentFirst_, charCommands_ and tagOpeners_, which is why
        // their setters reset tablesMode_; AddLineCommandChar does not, because line-command bytes
        // stay plain.
        plain_[c] = c != 0 && c != '\t' && c != '\r' && c != '\n' && c != escape_ && !commentFirst_[c] &&
                    !charCommands_[c] && !tagOpeners_[c];
    }
    tablesMode_ = encoding_;
    // Stop tables copy plain_ and escape_, so they are dropped; the pointers in ownStopTables_
    // point into stopTables_ and must be reset with it.
    stopTables_.clear();
    ownStopTables_.fill(nullptr);
}

// The tokenizer's own sets get their table through a fixed index, made on first use; any other set
// is looked up by content. std::deque keeps earlier entries in place on emplace_back, so returned
// references hold until the next rebuild.
const CScriptParser::StopTable& CScriptParser::TableFor(const char* stops) {
    std::size_t own = 0;
    while (own < std::size(kOwnStops) && kOwnStops[own] != stops) ++own;
    if (own < std::size(kOwnStops)) {
        if (!ownStopTables_[own]) ownStopTables_[own] = &MakeStopTable(stops);
        return *ownStopTables_[own];
    }
    for (const StopTable& table : stopTables_)
        if (table.stops == stops) return table;
    return MakeStopTable(stops);
}

CScriptParser::StopTable& CScriptParser::MakeStopTable(const char* stops) {
    StopTable& table = stopTables_.emplace_back();
    table.stops = stops;
    table.stop.fill(false);
    // The scan ends at the set's NUL, so stop[0] stays false; callers test for the terminator
    // themselves.
    for (const char* s = stops; *s; ++s) table.stop[static_cast<unsigned char>(*s)] = true;
    for (int c = 0; c < 256; ++c) {
        table.word[c] = plain_[c] && !table.stop[c];
        // For kStopsQuoted, spaces, tabs and comment starters are raw, so a quoted value keeps
        // them.
        table.raw[c] = c != 0 && c != escape_ && c != '\n' && !table.stop[c];
    }
    return table;
}

void CScriptParser::AddLineCommentStarter(std::string starter) {
    // An empty starter is ignored; StartsWith with an empty string is always true, so it would
    // match at every byte.
    if (starter.empty()) return;
    tablesMode_ = -1;
    commentFirst_[static_cast<unsigned char>(starter[0])] = true;
    lineComments_.push_back(std::move(starter));
}

void CScriptParser::AddBlockComment(std::string opener, std::string closer) {
    if (opener.empty()) return;
    tablesMode_ = -1;
    commentFirst_[static_cast<unsigned char>(opener[0])] = true;
    // An empty closer ends the comment right after its opener, because StartsWith(cursor_, "") is
    // true at once.
    blockComments_.emplace_back(std::move(opener), std::move(closer));
}

void CScriptParser::SetSource(const char* text) {
    static const char kEmpty[] = "";
    // A null text becomes an empty one, so Parse returns at once.
    cursor_ = text ? text : kEmpty;
    line_ = 1;
    // The first line counts as begun, so text there gets OnTextLineBegin and a leading line feed
    // counts as a blank line.
    atLineStart_ = 1;
}

std::size_t CScriptParser::CharLength(const char* p) const {
    int following = 0;
    if (!IsLeadByte(static_cast<unsigned char>(*p), &following, encoding_)) return 1;
    std::size_t len = 1;
    while (following-- > 0 && p[len] != '\0') ++len;
    return len;
}

void CScriptParser::ConsumeByte() {
    const char c = *cursor_;
    // At the terminator nothing moves, so unguarded consumes such as the closing quote in ParseTag
    // do nothing when the text has ended.
    if (c == '\0') return;
    if (c == '\n') {
        ++line_;
        // atLineStart_ is nonzero only at a line start; it counts the line feeds consumed since
        // the last other byte.
        ++atLineStart_;
    } else {
        atLineStart_ = 0;
    }
    ++cursor_;
}

void CScriptParser::ConsumeChar() {
    if (*cursor_ == '\0') return;
    const std::size_t len = CharLength(cursor_);
    if (len == 1) {
        ConsumeByte();
        return;
    }
    // A malformed character may swallow a line feed; the line count stays right.
    for (std::size_t i = 1; i < len; ++i)
        if (cursor_[i] == '\n') ++line_;
    atLineStart_ = 0;
    cursor_ += len;
}

bool CScriptParser::StartsWith(const char* p, const std::string& s) const {
    for (std::size_t i = 0; i < s.size(); ++i)
        if (p[i] != s[i]) return false;  // also stops at the NUL
    return true;
}

bool CScriptParser::SkipBlanks(bool spaces, bool linefeeds) {
    bool consumed = false;
    while (*cursor_ != '\0') {
        const unsigned char c = Peek();
        if (c == '\t' || c == '\r') {
            // A line of only tabs or carriage returns therefore still reaches Parse's line-feed
            // test at line start and counts as blank, and a "\r\n" ending still starts a new line.
            ++cursor_;  // leaves at-line-start as it is
            consumed = true;
            continue;
        }
        if ((spaces && c == ' ') || (linefeeds && c == '\n')) {
            ConsumeByte();
            consumed = true;
            continue;
        }
        if (!commentFirst_[c]) break;
        bool matched = false;
        for (const std::string& starter : lineComments_) {
            if (StartsWith(cursor_, starter)) {
                while (*cursor_ != '\0' && *cursor_ != '\n') ConsumeChar();
                matched = true;
                break;
            }
        }
        if (!matched) {
            for (const auto& [opener, closer] : blockComments_) {
                if (!StartsWith(cursor_, opener)) continue;
                for (std::size_t i = 0; i < opener.size(); ++i) ConsumeByte();
                while (*cursor_ != '\0' && !StartsWith(cursor_, closer)) ConsumeChar();
                for (std::size_t i = 0; i < closer.size() && *cursor_ != '\0'; ++i) ConsumeByte();
                matched = true;
                break;
            }
        }
        // The first byte fits a starter but no whole starter follows (a lone "/" against "//"), so
        // the byte is ordinary text.
        if (!matched) break;
        consumed = true;
    }
    return consumed;
}

void CScriptParser::ReadWord(const char* stops, std::string& out) {
    out.clear();
    PrepareTables();
    const StopTable& table = TableFor(stops);
    const char* piece = cursor_;
    while (*cursor_ != '\0') {
        if (table.word[Peek()]) {
            // A run of characters that neither end the word nor need care.
            const char* p = cursor_;
            // ASCII bytes step one at a time; a byte of 0x80 or more goes through SkipPlainChar so
            // that its trail bytes are jumped over and never tested as stops. word is true only
            // for plain bytes, as SkipPlainChar requires.
            do p = static_cast<unsigned char>(*p) < 0x80 ? p + 1 : SkipPlainChar(p);
            while (table.word[static_cast<unsigned char>(*p)]);
            cursor_ = p;
            atLineStart_ = 0;
            continue;
        }
        const char* before = cursor_;
        // Tabs, carriage returns and comments end a word; they are consumed but not kept.
        if (SkipBlanksHere(false, false)) {
            out.append(piece, before);
            return;
        }
        const unsigned char c = Peek();
        // A stop byte ends the read unconsumed, for the caller to test with Peek.
        if (c == '\0' || table.stop[c]) break;
        // The escape byte is dropped and the next character is taken whatever it is: with
        // kStopsTagName, "a\]b" reads as "a]b".
        if (c == escape_) {
            out.append(piece, cursor_);
            ConsumeByte();
            piece = cursor_;
            if (*cursor_ == '\0') break;
        }
        // A non-plain byte that is no stop, such as a character command or tag opener inside a
        // tag, joins the word.
        ConsumeChar();
    }
    out.append(piece, cursor_);
}

void CScriptParser::ReadRaw(const char* stops, std::string& out) {
    out.clear();
    PrepareTables();
    const StopTable& table = TableFor(stops);
    const char* piece = cursor_;
    while (*cursor_ != '\0') {
        const unsigned char c = Peek();
        if (table.raw[c]) {
            const char* p = cursor_;
            do p = static_cast<unsigned char>(*p) < 0x80 ? p + 1 : SkipPlainChar(p);
            while (table.raw[static_cast<unsigned char>(*p)]);
            cursor_ = p;
            atLineStart_ = 0;
            continue;
        }
        if (c != 0 && table.stop[c]) break;
        if (c == escape_) {
            out.append(piece, cursor_);
            ConsumeByte();
            piece = cursor_;
            if (*cursor_ == '\0') break;
        }
        // Here a line feed that is not a stop joins a quoted value, and ConsumeChar counts its
        // line.
        ConsumeChar();
    }
    out.append(piece, cursor_);
}

void CScriptParser::Parse() {
    if (!cursor_) return;
    while (*cursor_ != '\0') {
        // Leading tabs, carriage returns and comments are skipped without clearing atLineStart_,
        // so indented line commands are still found.
        SkipBlanksHere(false, false);
        const unsigned char c = Peek();
        if (c != 0 && charCommands_[c]) {
            // The callback runs before the byte is consumed, so the cursor and line_ still point
            // at the command.
            OnCharCommand(c);
            ConsumeByte();
        } else if (c != 0 && tagOpeners_[c]) {
            ConsumeByte();
            ParseTag(c);
        } else if (c == '\n') {
            // A line feed reached while still at a line start, for example the second of
            // "abc\n\n", since ParseText consumes the first.
            if (atLineStart_ != 0) OnBlankLine();
            ConsumeByte();
        } else if (c != 0 && atLineStart_ != 0 && c != escape_ && lineCommandChars_[c]) {
            ConsumeByte();
            ParseLineCommand(c);
        } else if (c != 0 && atLineStart_ != 0 && c != escape_ && letterLineCommands_ &&
                   ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '&')) {
            // Nothing is consumed, so the letter becomes the first byte of the name.
            ParseLineCommand(0);
        } else {
            ParseText();
        }
    }
}

void CScriptParser::ParseLineCommand(unsigned char first) {
    commandLine_ = line_;
    std::string name;
    SkipBlanksHere(true, false);
    ReadWord(kStopsLineName, name);
    if (Peek() == '\n') {
        ConsumeByte();
        std::vector<std::string> none;
        if (!name.empty()) OnLineCommand(first, name, none);
        return;
    }
    SkipBlanksHere(true, false);
    // The text ended after the name: no arguments.
    if (AtEnd()) {
        std::vector<std::string> none;
        if (!name.empty()) OnLineCommand(first, name, none);
        return;
    }
    // The arguments go into an array kept from command to command (taken out
    // while in use, so that a command parsed meanwhile gets its own).
    std::vector<std::string> arguments = std::move(lineArguments_);
    arguments.clear();
    for (;;) {
        arguments.emplace_back();
        ReadRaw(kStopsArgument, arguments.back());
        if (Peek() == ',') {
            ConsumeByte();
            // A trailing comma before a line end adds an empty last argument ("a,\n" gives "a" and
            // ""), but one at the end of the text does not.
            if (!AtEnd()) continue;
            break;
        }
        // On a "\r\n" ending only the carriage return goes here; Parse then consumes the line feed
        // with atLineStart_ at 0, so no blank line is reported.
        ConsumeByte();  // the carriage return or line feed
        break;
    }
    // An empty name reports nothing, though its arguments were consumed.
    if (!name.empty()) OnLineCommand(first, name, arguments);
    lineArguments_ = std::move(arguments);
}

void CScriptParser::ParseTag(unsigned char opener) {
    // The name and parameter reads end at ']' (their stop sets and the tests below); closer is
    // only handed on to the callbacks.
    const unsigned char closer = tagClosers_[opener];
    std::string name;
    // The parameters go into a map kept from tag to tag (taken out while in
    // use, so that a tag parsed meanwhile gets its own).
    ParamMap params = std::move(tagParams_);
    params.clear();
    // Whatever the receiver leaves in the map is kept for its room.
    struct GiveBack {
        ParamMap& params;
        ParamMap& kept;
        ~GiveBack() { kept = std::move(params); }
    } giveBack{params, tagParams_};
    tagOpenLine_ = line_;
    tagWordLine_ = 0;
    SkipBlanksHere(true, false);
    ReadWord(kStopsTagName, name);
    // "[name]" with no parameters; "[]" is dropped without a callback.
    if (Peek() == ']') {
        ConsumeByte();
        if (!name.empty()) OnTag(opener, closer, name, params);
        return;
    }
    // Parameters may be spread over several lines.
    SkipBlanksHere(true, true);
    if (AtEnd()) {  // an unclosed tag is dropped
        OnUnclosedTag(opener, name);
        return;
    }
    // The pairs are read straight into an array of pairs kept from tag to
    // tag, which becomes the map at the end (a repeated key keeps its last
    // value, as assigning each in turn would); the map's old array comes back
    // in its place.
    std::vector<std::pair<std::string, std::string>> pairs = std::move(tagPairs_);
    std::size_t used = 0;
    // The next pair of the array (its strings keep their room).
    const auto next = [&pairs, &used]() -> std::pair<std::string, std::string>& {
        // The array grows only when every slot is in use, so reused slots keep their string
        // capacity.
        if (used == pairs.size()) pairs.emplace_back();
        return pairs[used++];
    };
    const auto finish = [this, &params, &pairs, &used] {
        pairs.resize(used);
        params.SwapUnordered(pairs, false);
        tagPairs_ = std::move(pairs);
    };
    // A key read alone is a positional value: "0", "1", ... and the word.
    const auto positional = [](std::pair<std::string, std::string>& pair, std::int32_t n) {
        // For "[jump label other]" the loop gives "0"="label" and "1"="other".
        pair.second.swap(pair.first);
        pair.first = IntToString(n);
    };
    std::int32_t n = 0;
    for (;;) {
        std::pair<std::string, std::string>& pair = next();
        const std::int32_t wordLine = line_;
        ReadWord(kStopsKey, pair.first);
        if (Peek() == ']') {
            if (!pair.first.empty()) {
                positional(pair, n);
                tagWordLine_ = wordLine;
            } else {
                // An empty word before ']', as after the space in "[a b ]", gives its slot back.
                --used;
            }
            ConsumeByte();
            finish();
            OnTag(opener, closer, name, params);
            return;
        }
        // Spaces and line feeds may stand between a key and '='; if no '=' follows them, the key
        // is a positional word.
        if (Peek() != '=') SkipBlanksHere(true, true);
        if (Peek() == '=') {
            ConsumeByte();
            SkipBlanksHere(true, true);
            if (Peek() == '"') {
                ConsumeByte();
                // The escape byte lets a quote stand inside the value.
                ReadRaw(kStopsQuoted, pair.second);
                ConsumeByte();  // the closing quote
            } else {
                // '=' is no stop here, so "a=b=c" gives the key "a" the value "b=c".
                ReadWord(kStopsTagName, pair.second);
                if (Peek() == ']') {
                    // A value with an empty key ("=x") is read and dropped.
                    if (pair.first.empty()) --used;
                    ConsumeByte();
                    finish();
                    OnTag(opener, closer, name, params);
                    return;
                }
            }
            if (pair.first.empty()) --used;
            SkipBlanksHere(true, true);
        } else {
            if (!pair.first.empty()) tagWordLine_ = wordLine;
            positional(pair, n);
            ++n;
        }
        // Checked after every pair; the parameter map is still empty, so GiveBack returns an empty
        // map.
        if (AtEnd()) {  // an unclosed tag is dropped
            pairs.resize(used);
            tagPairs_ = std::move(pairs);
            OnUnclosedTag(opener, name);
            return;
        }
    }
}

void CScriptParser::ParseText() {
    // Called only when the run begins a line, not for runs that follow a tag on the same line.
    if (atLineStart_ != 0) OnTextLineBegin();
    PrepareTables();
    // The run is gathered in a buffer kept from run to run (taken out while in
    // use, so that a run parsed meanwhile gets its own).
    std::string collected = std::move(textRun_);
    collected.clear();
    // The last character consumed (the line-end commands look at it).
    const char* lastStart = cursor_;
    const char* lastEnd = cursor_;
    const char* piece = cursor_;
    bool lineEnd = false;
    while (*cursor_ != '\0') {
        if (plain_[Peek()]) {
            // A run of characters with no meaning in text.
            const char* p = cursor_;
            const char* start = p;
            do {
                start = p;
                // start is kept one character behind p, so that lastStart ends on the run's final
                // character.
                p = SkipPlainChar(p);
            } while (plain_[static_cast<unsigned char>(*p)]);
            cursor_ = p;
            atLineStart_ = 0;
            lastStart = start;
            lastEnd = p;
            continue;
        }
        const char* before = cursor_;
        // Tabs, carriage returns and comments are cut out of the run, and the last character stays
        // as it was: "b\t\n" reports "b" at the line end.
        if (SkipBlanksHere(false, false)) {
            collected.append(piece, before);
            piece = cursor_;
            continue;
        }
        const unsigned char c = Peek();
        // A character command or tag opener ends the run unconsumed, for Parse to handle;
        // line-command bytes do not, since they count only at a line start.
        if (c == 0 || charCommands_[c] || tagOpeners_[c]) break;
        if (c == '\n') {
            lineEnd = true;
            break;
        }
        if (c == escape_) {
            collected.append(piece, cursor_);
            ConsumeByte();
            piece = cursor_;
            if (*cursor_ == '\0') break;
        }
        // After an escape this is the escaped character, so it, not the escape byte, counts as the
        // last character.
        const char* start = cursor_;
        ConsumeChar();
        lastStart = start;
        lastEnd = cursor_;
    }
    collected.append(piece, cursor_);
    // OnTextRun may take or change the string; what it leaves is kept for its capacity.
    OnTextRun(collected);
    textRun_ = std::move(collected);
    if (lineEnd) {
        OnTextLineEnd(std::string(lastStart, lastEnd));
        // Consuming the line feed makes atLineStart_ nonzero, so the next line's text gets
        // OnTextLineBegin and an immediately following line feed counts as a blank line.
        ConsumeByte();
    }
}

}  // namespace quenlow

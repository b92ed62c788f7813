#include "script/script_parser.h"

#include <cstring>

#include "foundation/strings.h"
#include "foundation/text_mode.h"

namespace quenlow {

namespace {
// The stop bytes of a read as a bit set.
struct StopSet {
    std::uint64_t bits[4];
    explicit StopSet(const char* stops) {
        // Gathered in registers, stored once.
        std::uint64_t b0 = 0, b1 = 0, b2 = 0, b3 = 0;
        for (; *stops; ++stops) {
            const unsigned char c = static_cast<unsigned char>(*stops);
            const std::uint64_t bit = std::uint64_t{1} << (c & 63);
            b0 |= c < 64 ? bit : 0;
            b1 |= c >= 64 && c < 128 ? bit : 0;
            b2 |= c >= 128 && c < 192 ? bit : 0;
            b3 |= c >= 192 ? bit : 0;
        }
        bits[0] = b0;
        bits[1] = b1;
        bits[2] = b2;
        bits[3] = b3;
    }
    bool Has(unsigned char c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
};
}  // namespace

CScriptParser::CScriptParser() : encoding_(GetTextEncodingMode()) {}

void CScriptParser::PrepareTables() {
    if (tablesMode_ == encoding_) return;
    for (int c = 0; c < 256; ++c) {
        int following = 0;
        following_[c] = IsLeadByte(static_cast<unsigned char>(c), &following, encoding_) && following > 0
                            ? static_cast<std::uint8_t>(following)
                            : 0;
        plain_[c] = c != 0 && c != '\t' && c != '\r' && c != '\n' && c != escape_ && !commentFirst_[c] &&
                    !charCommands_[c] && !tagOpeners_[c];
    }
    tablesMode_ = encoding_;
}

const char* CScriptParser::SkipPlainChar(const char* p) {
    // As ConsumeChar: a malformed character may swallow a line feed.
    unsigned following = following_[static_cast<unsigned char>(*p)];
    ++p;
    for (; following > 0 && *p != '\0'; --following, ++p)
        if (*p == '\n') ++line_;
    return p;
}

void CScriptParser::AddLineCommentStarter(std::string starter) {
    if (starter.empty()) return;
    tablesMode_ = -1;
    commentFirst_[static_cast<unsigned char>(starter[0])] = true;
    lineComments_.push_back(std::move(starter));
}

void CScriptParser::AddBlockComment(std::string opener, std::string closer) {
    if (opener.empty()) return;
    tablesMode_ = -1;
    commentFirst_[static_cast<unsigned char>(opener[0])] = true;
    blockComments_.emplace_back(std::move(opener), std::move(closer));
}

void CScriptParser::SetSource(const char* text) {
    static const char kEmpty[] = "";
    cursor_ = text ? text : kEmpty;
    line_ = 1;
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
    if (c == '\0') return;
    if (c == '\n') {
        ++line_;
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
        if (!matched) break;
        consumed = true;
    }
    return consumed;
}

void CScriptParser::ReadWord(const char* stops, std::string& out) {
    out.clear();
    PrepareTables();
    const StopSet stopSet(stops);
    const char* piece = cursor_;
    while (*cursor_ != '\0') {
        if (plain_[Peek()] && !stopSet.Has(Peek())) {
            // A run of characters that neither end the word nor need care.
            const char* p = cursor_;
            do p = SkipPlainChar(p);
            while (plain_[static_cast<unsigned char>(*p)] && !stopSet.Has(static_cast<unsigned char>(*p)));
            cursor_ = p;
            atLineStart_ = 0;
            continue;
        }
        const char* before = cursor_;
        if (SkipBlanksHere(false, false)) {
            out.append(piece, before);
            return;
        }
        const unsigned char c = Peek();
        if (c == '\0' || stopSet.Has(c)) break;
        if (c == escape_) {
            out.append(piece, cursor_);
            ConsumeByte();
            piece = cursor_;
            if (*cursor_ == '\0') break;
        }
        ConsumeChar();
    }
    out.append(piece, cursor_);
}

void CScriptParser::ReadRaw(const char* stops, std::string& out) {
    out.clear();
    PrepareTables();
    const StopSet stopSet(stops);
    const char* piece = cursor_;
    while (*cursor_ != '\0') {
        const unsigned char c = Peek();
        if (c != escape_ && c != '\n' && !stopSet.Has(c)) {
            cursor_ = SkipPlainChar(cursor_);
            atLineStart_ = 0;
            continue;
        }
        if (c != 0 && stopSet.Has(c)) break;
        if (c == escape_) {
            out.append(piece, cursor_);
            ConsumeByte();
            piece = cursor_;
            if (*cursor_ == '\0') break;
        }
        ConsumeChar();
    }
    out.append(piece, cursor_);
}

void CScriptParser::Parse() {
    if (!cursor_) return;
    while (*cursor_ != '\0') {
        SkipBlanksHere(false, false);
        const unsigned char c = Peek();
        if (c != 0 && charCommands_[c]) {
            OnCharCommand(c);
            ConsumeByte();
        } else if (c != 0 && tagOpeners_[c]) {
            ConsumeByte();
            ParseTag(c);
        } else if (c == '\n') {
            if (atLineStart_ != 0) OnBlankLine();
            ConsumeByte();
        } else if (c != 0 && atLineStart_ != 0 && c != escape_ && lineCommandChars_[c]) {
            ConsumeByte();
            ParseLineCommand(c);
        } else if (c != 0 && atLineStart_ != 0 && c != escape_ && letterLineCommands_ &&
                   ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '&')) {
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
    ReadWord(" \n", name);
    if (Peek() == '\n') {
        ConsumeByte();
        std::vector<std::string> none;
        if (!name.empty()) OnLineCommand(first, name, none);
        return;
    }
    SkipBlanksHere(true, false);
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
        ReadRaw(",\r\n", arguments.back());
        if (Peek() == ',') {
            ConsumeByte();
            if (!AtEnd()) continue;
            break;
        }
        ConsumeByte();  // the carriage return or line feed
        break;
    }
    if (!name.empty()) OnLineCommand(first, name, arguments);
    lineArguments_ = std::move(arguments);
}

void CScriptParser::ParseTag(unsigned char opener) {
    const unsigned char closer = tagClosers_[opener];
    std::string name;
    ParamMap params;
    SkipBlanksHere(true, false);
    ReadWord(" \n]", name);
    if (Peek() == ']') {
        ConsumeByte();
        if (!name.empty()) OnTag(opener, closer, name, params);
        return;
    }
    SkipBlanksHere(true, true);
    if (AtEnd()) return;
    // The pairs are gathered as written and become the map at the end (a
    // repeated key keeps its last value, as assigning each in turn would).
    tagPairs_.clear();
    const auto finish = [this, &name, &params] {
        params.reserve(tagPairs_.size() + ExtraParamRoom(name));
        params.AssignUnordered(tagPairs_.begin(), tagPairs_.end(), false);
        tagPairs_.clear();
    };
    std::int32_t n = 0;
    std::string key, value;
    for (;;) {
        ReadWord(" \n=]", key);
        if (Peek() == ']') {
            if (!key.empty()) tagPairs_.emplace_back(IntToString(n), key);
            ConsumeByte();
            finish();
            OnTag(opener, closer, name, params);
            return;
        }
        if (Peek() != '=') SkipBlanksHere(true, true);
        if (Peek() == '=') {
            ConsumeByte();
            SkipBlanksHere(true, true);
            if (Peek() == '"') {
                ConsumeByte();
                ReadRaw("\"", value);
                ConsumeByte();  // the closing quote
            } else {
                ReadWord(" \n]", value);
                if (Peek() == ']') {
                    if (!key.empty()) tagPairs_.emplace_back(key, value);
                    ConsumeByte();
                    finish();
                    OnTag(opener, closer, name, params);
                    return;
                }
            }
            if (!key.empty()) tagPairs_.emplace_back(key, value);
            SkipBlanksHere(true, true);
        } else {
            tagPairs_.emplace_back(IntToString(n), key);
            ++n;
        }
        if (AtEnd()) return;  // an unclosed tag is dropped
    }
}

void CScriptParser::ParseText() {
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
                p = SkipPlainChar(p);
            } while (plain_[static_cast<unsigned char>(*p)]);
            cursor_ = p;
            atLineStart_ = 0;
            lastStart = start;
            lastEnd = p;
            continue;
        }
        const char* before = cursor_;
        if (SkipBlanksHere(false, false)) {
            collected.append(piece, before);
            piece = cursor_;
            continue;
        }
        const unsigned char c = Peek();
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
        const char* start = cursor_;
        ConsumeChar();
        lastStart = start;
        lastEnd = cursor_;
    }
    collected.append(piece, cursor_);
    OnTextRun(collected);
    textRun_ = std::move(collected);
    if (lineEnd) {
        OnTextLineEnd(std::string(lastStart, lastEnd));
        ConsumeByte();
    }
}

}  // namespace quenlow

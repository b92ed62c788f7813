/*
 * Parses INI text into sections of key-to-value maps and answers typed lookups. Parse walks the
 * text byte by byte with a small state machine, treating multibyte characters in the current mode
 * as single units. It gathers a section name, key, value or comment, and stores each finished key
 * and value, trimmed, into the pending section. Each '[' and the end of text move the pending
 * section into sections_ under the name collected so far. The getters all use Find, which returns
 * null for a missing section or key.
 */
#include "foundation/ini.h"

#include "foundation/numbers.h"
#include "foundation/strings.h"
#include "foundation/text_mode.h"

namespace quenlow {

namespace {

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Between lines, inside "[...]", before '=', after '=' up to the newline, and inside a ';' comment
// up to the newline.
enum State { kBetweenLines, kSectionName, kKey, kValue, kComment };

}  // namespace

CIni::CIni() : mode_(GetTextEncodingMode()) {}

std::string CIni::Trim(const std::string& text, int mode) {
    // Walk whole characters so that only a blank of its own ends the text.
    std::size_t begin = std::string::npos, end = 0;
    for (std::size_t i = 0; i < text.size();) {
        int following = 0;
        std::size_t length = 1;
        if (IsLeadByte(static_cast<unsigned char>(text[i]), &following, mode)) length += following;
        // A character cut short by the end of the text counts only the bytes that remain.
        if (length > text.size() - i) length = text.size() - i;
        // Only single-byte characters can be blanks, so multibyte characters are always kept.
        if (length > 1 || !IsBlank(static_cast<unsigned char>(text[i]))) {
            if (begin == std::string::npos) begin = i;
            end = i + length;
        }
        i += length;
    }
    if (begin == std::string::npos) return std::string();
    // For example, "  a b \t" gives "a b".
    return text.substr(begin, end - begin);
}

void CIni::Parse(const char* text) {
    sections_.clear();
    std::string sectionName, key, value;
    Section pending;
    State state = kBetweenLines;

    // Null text parses as empty, which leaves one empty section under "".
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    while (*p) {
        // A multibyte character is one unit; one cut short by the NUL ends the text.
        int following = 0;
        if (IsLeadByte(*p, &following, mode_)) {
            std::size_t length = 1;
            for (int k = 1; k <= following; ++k, ++length)
                if (p[k] == 0) goto end_of_text;
            const std::string unit(reinterpret_cast<const char*>(p), length);
            switch (state) {
            // A multibyte character at the start of a line begins a key, just as an ordinary byte
            // does.
            case kBetweenLines:
                key += unit;
                state = kKey;
                break;
            case kSectionName: sectionName += unit; break;
            case kKey: key += unit; break;
            case kValue: value += unit; break;
            case kComment: break;
            }
            p += length;
            continue;
        }

        const unsigned char c = *p;
        switch (state) {
        case kBetweenLines:
            if (c == '[') {
                // Keys before the first '[' land in the section named "". A section name that
                // appears again replaces the earlier section's keys.
                sections_[sectionName] = std::move(pending);
                pending.clear();
                sectionName.clear();
                state = kSectionName;
            } else if (c == '\r' || c == '\n' || c == '\t' || c == ' ') {
            } else if (c == ';') {
                state = kComment;
            } else {
                key += static_cast<char>(c);
                state = kKey;
            }
            break;
        case kSectionName:
        case kKey: {
            std::string& target = state == kSectionName ? sectionName : key;
            // The ']' closes the name, and anything after it on that line is read in the
            // between-lines state.
            if (state == kSectionName && c == ']') {
                state = kBetweenLines;
            } else if (state == kKey && c == '=') {
                state = kValue;
            } else if (c == '\r') {
            } else if (c == '\\') {
                // The next byte is taken literally; a backslash at the end ends the text.
                if (p[1] == 0) goto end_of_text;
                target += static_cast<char>(p[1]);
                ++p;
            } else {
                target += static_cast<char>(c);
            }
            break;
        }
        case kValue:
            // The value runs to the newline and keeps any '=' or ';' inside it. A repeated key
            // overwrites the earlier value.
            if (c == '\n') {
                pending[Trim(key, mode_)] = Trim(value, mode_);
                key.clear();
                value.clear();
                state = kBetweenLines;
            } else if (c != '\r') {
                value += static_cast<char>(c);
            }
            break;
        case kComment:
            if (c == '\n') state = kBetweenLines;
            break;
        }
        ++p;
    }

end_of_text:
    // A final line without a newline is still stored when it has a key.
    if (!key.empty()) pending[Trim(key, mode_)] = Trim(value, mode_);
    sections_[sectionName] = std::move(pending);
}

const std::string* CIni::Find(const std::string& section, const std::string& key) const {
    auto s = sections_.find(section);
    if (s == sections_.end()) return nullptr;
    auto k = s->second.find(key);
    return k == s->second.end() ? nullptr : &k->second;
}

std::string CIni::GetString(const std::string& section, const std::string& key) const {
    const std::string* v = Find(section, key);
    return v ? *v : std::string();
}

std::string CIni::GetStringOr(const std::string& section, const std::string& key, const std::string& def) const {
    const std::string* v = Find(section, key);
    return v ? *v : def;
}

std::int32_t CIni::GetIntOr(const std::string& section, const std::string& key, std::int32_t def) const {
    const std::string* v = Find(section, key);
    // An empty value gives the default, as a missing key does.
    return v && !v->empty() ? Atoi32(*v) : def;
}

bool CIni::GetBoolOr(const std::string& section, const std::string& key, bool def) const {
    const std::string* v = Find(section, key);
    return v && !v->empty() ? Atoi32(*v) != 0 : def;
}

// Font settings live in the "FONT" section; a missing or empty value gives 0.
std::int32_t CIni::GetFontInt(const std::string& key) const {
    const std::string* v = Find("FONT", key);
    return v && !v->empty() ? Atoi32(*v) : 0;
}

bool CIni::GetFontColor32() const {
    const std::string* v = Find("FONT", "COLOR_32");
    // True only when the value is present, not empty and parses to a nonzero number.
    return v && !v->empty() && Atoi32(*v) != 0;
}

}  // namespace quenlow

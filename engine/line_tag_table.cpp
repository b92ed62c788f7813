/*
 * Reads line-tag definitions in INI form into a map from section name to a key-value map. Parse
 * runs a byte-wise state machine (between entries, section name, key, value, comment) that takes
 * each multi-byte character of the given text mode whole, and Trim cuts blanks off keys and
 * values. Load reads a file through the pack layer and parses it in that file's encoding, FromText
 * parses a string, and GetString looks up the result.
 */
#include "engine/line_tag_table.h"

#include <cstring>
#include <vector>

#include "foundation/pack_file.h"
#include "foundation/strings.h"
#include "foundation/text_mode.h"

namespace quenlow {

namespace {

// Cuts spaces, tabs, CR and LF off both ends: "\tab \r" gives "ab", and an all-blank text gives ""
// because end stays at begin.
std::string Trim(const std::string& s, int mode) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t begin = 0;
    while (begin < s.size() && blank(s[begin])) ++begin;
    // The end is found walking characters, so a trail byte is never a blank.
    std::size_t end = begin, i = begin;
    while (i < s.size()) {
        int following = 0;
        std::size_t len = 1;
        if (IsLeadByte(static_cast<unsigned char>(s[i]), &following, mode))
            len = std::min<std::size_t>(1 + following, s.size() - i);
        if (len > 1 || !blank(s[i])) end = i + len;
        i += len;
    }
    return s.substr(begin, end - begin);
}

}  // namespace

void CLineTagTable::Parse(const char* text, int mode) {
    sections_.clear();
    if (!text) return;
    if (std::strncmp(text, "\xEF\xBB\xBF", 3) == 0) text += 3;
    int state = 0;
    std::string section, key, value;
    std::map<std::string, std::string> pending;
    auto store = [&] {
        pending[Trim(key, mode)] = Trim(value, mode);
        key.clear();
        value.clear();
    };
    const char* p = text;
    while (*p != '\0') {
        const unsigned char c = static_cast<unsigned char>(*p);
        int following = 0;
        // A multi-byte character goes whole into the part being read; at the start of an entry it
        // begins a key, and inside a comment it is dropped.
        if (IsLeadByte(c, &following, mode)) {
            std::size_t len = 1;
            while (following-- > 0) {
                if (p[len] == '\0') goto done;  // a character cut by the end ends the text
                ++len;
            }
            std::string ch(p, len);
            p += len;
            switch (state) {
            case 0: key += ch; state = 2; break;
            case 1: section += ch; break;
            case 2: key += ch; break;
            case 3: value += ch; break;
            default: break;
            }
            continue;
        }
        ++p;
        switch (state) {
        case 0:
            if (c == '[') {
                // Entries read so far go to the section named before this one; those ahead of any
                // '[' land in section "", and a repeated section name replaces its earlier
                // entries.
                sections_[section] = std::move(pending);
                pending.clear();
                section.clear();
                state = 1;
            } else if (c == '\r' || c == '\n' || c == '\t' || c == ' ') {
            } else if (c == ';') {
                state = 4;
            } else {
                key += static_cast<char>(c);
                state = 2;
            }
            break;
        case 1:
        case 2:
            if (state == 1 && c == ']') {
                state = 0;
            } else if (state == 2 && c == '=') {
                state = 3;
            } else if (c == '\r') {
            } else if (c == '\\') {
                // A backslash takes the next byte as it is, so ']' or '=' can be part of a name.
                if (*p == '\0') goto done;
                (state == 1 ? section : key) += *p++;
            } else {
                (state == 1 ? section : key) += static_cast<char>(c);
            }
            break;
        case 3:
            // A value runs to its line's end with CR dropped; a later equal key in the same
            // section overwrites it.
            if (c == '\n') {
                store();
                state = 0;
            } else if (c != '\r') {
                value += static_cast<char>(c);
            }
            break;
        case 4:
            if (c == '\n') state = 0;
            break;
        }
    }
done:
    // The text's last entry is stored even without a line break after it; a key with no '=' gets
    // an empty value.
    if (!key.empty()) store();
    sections_[section] = std::move(pending);
}

std::string CLineTagTable::GetString(const std::string& section, const std::string& key) const {
    auto s = sections_.find(section);
    if (s == sections_.end()) return std::string();
    auto k = s->second.find(key);
    return k == s->second.end() ? std::string() : k->second;
}

std::shared_ptr<CLineTagTable> CLineTagTable::FromText(const std::string& text, int mode) {
    auto table = std::make_shared<CLineTagTable>();
    table->Parse(text.c_str(), mode);
    return table;
}

std::shared_ptr<CLineTagTable> CLineTagTable::Load(const char* name) {
    CPackFile file;
    if (file.Open(name)) return nullptr;
    const std::int64_t size = file.GetSize();
    // The extra zero byte ends the buffer for Parse even when fewer bytes arrive than the size
    // promised.
    if (size < 0 || size > 64 * 1024 * 1024) return nullptr;
    std::vector<char> buffer(static_cast<std::size_t>(size) + 1, '\0');
    std::int64_t got = 0;
    // Read may return fewer bytes than asked, so this loops; an error or end of data stops it, and
    // Parse gets only what arrived.
    while (got < size) {
        std::int32_t n = file.Read(buffer.data() + got, static_cast<std::uint32_t>(size - got));
        if (n <= 0) break;
        got += n;
    }
    buffer[static_cast<std::size_t>(got)] = '\0';
    auto table = std::make_shared<CLineTagTable>();
    table->Parse(buffer.data(), file.GetEncoding());
    return table;
}

}  // namespace quenlow

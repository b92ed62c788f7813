#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace quenlow {

// INI text as sections of key/value pairs, read byte by byte so that
// multibyte characters of the text-encoding mode stay whole. Section names and
// keys compare as raw bytes, case-sensitive; pairs before the first section
// header belong to the section with the empty name.
class CIni {
public:
    using Section = std::map<std::string, std::string>;
    using Sections = std::map<std::string, Section>;

    // Copies the process-wide text-encoding mode.
    CIni();
    virtual ~CIni() = default;

    // The encoding mode the text is read in; the owner may change it before
    // parsing.
    int GetEncoding() const { return mode_; }
    void SetEncoding(int mode) { mode_ = mode; }

    // Replaces all content by the sections of the text (up to its first NUL).
    // Never fails: odd text gives whatever sections the grammar makes of it.
    void Parse(const char* text);
    void Parse(const std::string& text) { Parse(text.c_str()); }

    // The value, or "" when the section or key is missing.
    std::string GetString(const std::string& section, const std::string& key) const;
    // The value when section and key exist (even when it is empty), else def.
    std::string GetStringOr(const std::string& section, const std::string& key, const std::string& def) const;
    // atoi of the value when it is non-empty, else def.
    std::int32_t GetIntOr(const std::string& section, const std::string& key, std::int32_t def) const;
    // atoi(value) != 0 when the value is non-empty, else def.
    bool GetBoolOr(const std::string& section, const std::string& key, bool def) const;
    // The header of pre-rendered fonts: keys of the section "FONT".
    std::int32_t GetFontInt(const std::string& key) const;
    bool GetFontColor32() const;

    const Sections& GetSections() const { return sections_; }

    // Drops tab, LF, CR and blank bytes at both ends (never a byte inside a
    // multibyte character of the mode).
    static std::string Trim(const std::string& text, int mode);

private:
    const std::string* Find(const std::string& section, const std::string& key) const;

    int mode_;
    Sections sections_;
};

}  // namespace quenlow

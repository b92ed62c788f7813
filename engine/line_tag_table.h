#pragma once

#include <map>
#include <memory>
#include <string>

namespace quenlow {

// The table of line tags (`tag.ini`): one section per line tag, keys "0",
// "1", ... naming its positional parameters. The INI text is read with the
// grammar of the engine's INI files; a UTF-8 byte-order mark is skipped.
class CLineTagTable {
public:
    // Replaces the content by the sections of the NUL-terminated text.
    void Parse(const char* text, int mode);
    // The value, or "" when the section or key is missing.
    std::string GetString(const std::string& section, const std::string& key) const;

    // Reads "tag.ini" (or the name given) through the pack layer: a loose
    // file or a pack entry. Null when it does not open.
    static std::shared_ptr<CLineTagTable> Load(const char* name = "tag.ini");
    static std::shared_ptr<CLineTagTable> FromText(const std::string& text, int mode);

private:
    std::map<std::string, std::map<std::string, std::string>> sections_;
};

}  // namespace quenlow

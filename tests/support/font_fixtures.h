#pragma once

#include <string>
#include <vector>

#include "support/test_util.h"

// Fonts for the text tests: the installed IPA and DejaVu files and a private
// fontconfig configuration that lists only chosen font folders.
namespace quenlow::test {

inline constexpr const char* kIpaGothicDir = "/usr/share/fonts/opentype/ipafont-gothic";
inline constexpr const char* kIpaMinchoDir = "/usr/share/fonts/opentype/ipafont-mincho";
inline constexpr const char* kDejaVuDir = "/usr/share/fonts/truetype/dejavu";
inline constexpr const char* kIpaGothicFile = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
inline constexpr const char* kDejaVuSansFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// FONTCONFIG_FILE names a configuration of only the given folders (with its
// own cache folder) while the object lives; includes are configuration files
// read as well (missing ones are passed over).
class PrivateFontConfig {
public:
    explicit PrivateFontConfig(const std::vector<std::string>& folders, const std::vector<std::string>& includes = {});
    const std::string& File() const { return file_; }

private:
    TempDir dir_;
    ScopedEnvironment env_;
    std::string file_;
};

// The Python interpreter with PIL and fontTools (Debian's, not a user one).
inline constexpr const char* kSystemPython = "/usr/bin/python3";

}  // namespace quenlow::test

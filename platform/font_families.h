#pragma once

#include <string>
#include <vector>

// The installed fonts as fontconfig knows them.
namespace quenlow::platform {

struct InstalledFontFace {
    // Every family name of the face: the Latin one and the localised ones.
    std::vector<std::string> families;
    // TrueType or CFF (OpenType) outlines, the formats the engine renders as
    // installed fonts.
    bool scalableOutline = false;
    // Fixed pitch: monospaced, dual-width (CJK) or character-cell.
    bool fixedPitch = false;
    // Covers Japanese.
    bool japanese = false;
};

// Every installed face, read through a fontconfig configuration loaded for
// this call (so FONTCONFIG_FILE and the font folders are read as they are
// now). True on success.
bool ListInstalledFontFaces(std::vector<InstalledFontFace>* out);

// The installed face that fontconfig chooses for a family (UTF-8) in the
// wanted weight and slant.
struct InstalledFontMatch {
    std::string file;  // Linux path
    int index = 0;     // face index within the file
    std::vector<std::string> families;
    bool bold = false;    // the face's own weight is bold or heavier
    bool italic = false;  // the face is italic or oblique
};

// Asks fontconfig for the family; true only when its answer has that family
// among its names (compared without regard to ASCII case and blanks), so a
// substitute face never counts as the family. The configuration is loaded
// once and again whenever FONTCONFIG_FILE or FONTCONFIG_PATH change.
bool MatchInstalledFont(const std::string& family, bool bold, bool italic, InstalledFontMatch* out);

}  // namespace quenlow::platform

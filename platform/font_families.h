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

}  // namespace quenlow::platform

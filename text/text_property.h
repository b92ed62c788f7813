#pragma once

#include <cstdint>
#include <string>

namespace quenlow {

// How text looks and where a text layer stands: position and size of the
// layer, its own transform, the transform of each character, faces and sizes
// of body text and ruby, spacing, colours, alignment, style bits and writing
// direction. Text layers know it as CTextLayer::CProperty.
class CTextProperty {
public:
    // Style bits.
    enum : std::uint32_t {
        STYLE_SINGLE = 1,
        STYLE_SHADOW = 2,
        STYLE_OUTLINE = 4,
        STYLE_BOLD = 8,
        STYLE_ITALIC = 16,
        STYLE_UNDERLINE = 32,
        STYLE_STRIKEOUT = 64,
    };
    // Alignments.
    enum : std::int32_t { ALIGN_LEFT = 0, ALIGN_CENTER = 1, ALIGN_RIGHT = 2, ALIGN_EQUALIZE = 3 };

    // Every field at its default; the faces are the default face in the
    // process's text-encoding mode.
    CTextProperty();

    // The default face "ＭＳ ゴシック" in a text-encoding mode (0 Shift_JIS,
    // 1 EUC-JP, 2 UTF-8); converted once per mode.
    static const std::string& DefaultFace(int mode);

    float left = 0;
    float top = 0;
    float width = 640;
    float height = 480;
    float entireanchorx = 0;
    float entireanchory = 0;
    bool anchorcenter = true;
    float entirealpha = 1.0f;
    float entirexscale = 1.0f;
    float entireyscale = 1.0f;
    float entirerotate = 0;
    std::int32_t layermode = 0;  // 0 normal, 1 add, 2 multiply, 4 screen
    bool visible = true;
    float alpha = 1.0f;
    float xscale = 1.0f;
    float yscale = 1.0f;
    float rotate = 0;
    std::string face;
    std::string rubyface;
    std::uint8_t size = 24;
    std::uint8_t rubysize = 8;
    float spacetop = 0;
    float spacemiddle = 0;
    float spacebottom = 0;
    float kerning = 0;
    float rubykerning = 0;
    std::uint32_t color = 0xFFFFFF;
    std::uint32_t shadowcolor = 0;
    std::uint32_t outlinecolor = 0;
    std::int32_t align = ALIGN_LEFT;
    std::uint32_t style = 0;
    bool vertical = false;
    bool hung = true;
};

}  // namespace quenlow

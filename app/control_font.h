#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/surface.h"

namespace quenlow {

// The face that the shell's controls (edit lines, push buttons, the dialog's
// caption) draw their text with: an installed face found by its Windows name
// ("Tahoma", "ＭＳ ゴシック"), sized by cell height as the Windows face
// would be, with the Japanese gothic face behind it for the characters it
// lacks. Texts are UTF-8.
class CControlFont {
public:
    CControlFont();
    ~CControlFont();
    CControlFont(const CControlFont&) = delete;
    CControlFont& operator=(const CControlFont&) = delete;

    // True on failure (no installed face serves the name).
    bool Open(const std::string& windowsFace, int cellHeight);

    int GetHeight() const { return height_; }
    int GetAscent() const { return ascent_; }
    // The advance of a character, of a text.
    int Advance(char32_t character);
    int MeasureText(std::string_view utf8);
    // Draws the text with its cell's top left at (x, y), coloured (0xRRGGBB),
    // inside the clip rectangle of the surface (left, top, right and bottom
    // exclusive). Returns the pen position after the text.
    int DrawText(ISurface& surface, int x, int y, std::string_view utf8, std::uint32_t color, int clipLeft,
                 int clipTop, int clipRight, int clipBottom);

    // The next character of UTF-8 text from position i (advanced past it);
    // a malformed byte counts as one character U+FFFD.
    static char32_t NextCharacter(std::string_view utf8, std::size_t& i);

private:
    struct Face;
    struct Glyph {
        std::vector<std::uint8_t> coverage;
        int width = 0;
        int rows = 0;
        int left = 0;
        int top = 0;  // rows above the baseline
        int advance = 0;
    };
    const Glyph& GetGlyph(char32_t character);

    std::vector<std::unique_ptr<Face>> faces_;
    std::map<char32_t, Glyph> glyphs_;
    int height_ = 0;
    int ascent_ = 0;
};

}  // namespace quenlow

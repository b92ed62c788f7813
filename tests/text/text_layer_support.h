#pragma once

#include <memory>
#include <string>
#include <vector>

#include "graphics/gdi/gdi_renderer.h"
#include "support/test_util.h"
#include "text/font.h"
#include "text/font_test_support.h"
#include "text/font_renderer.h"
#include "text/linkable_text_layer.h"
#include "text/text_layer.h"

// Text layers over a font whose glyphs are solid boxes of known widths, so
// that layout cases can be written in whole pixels.
namespace quenlow::test {

// Every face opens. A character below 0x80 is size/2 wide, any other one
// size wide; every glyph is a full cell of coverage, as tall as the size.
class BoxFont : public CFont {
public:
    bool Open(const std::string& face, std::int32_t, std::uint8_t size, bool, bool) override {
        if (face == "missing") return true;
        size_ = size;
        return false;
    }
    bool GetGlyph(std::uint32_t code, CGlyph& glyph) override {
        const std::int32_t w = code < 0x80 ? size_ / 2 : size_;
        bits_.assign(static_cast<std::size_t>(w) * size_, 0xFF);
        glyph.bits = code == ' ' ? nullptr : bits_.data();
        glyph.cellWidth = w;
        glyph.cellHeight = size_;
        glyph.left = 0;
        glyph.top = 0;
        glyph.bitmapWidth = code == ' ' ? 0 : w;
        glyph.bitmapRows = code == ' ' ? 0 : size_;
        glyph.bytesPerPixel = 1;
        glyph.pitch = w;
        return false;
    }

private:
    std::vector<std::uint8_t> bits_;
};

inline std::shared_ptr<CFontRenderer> BoxFontRenderer(std::shared_ptr<IGraphicsRenderer> graphics) {
    return std::make_shared<CFontRenderer>(std::vector<std::shared_ptr<CFont>>{std::make_shared<BoxFont>()},
                                           std::move(graphics));
}

// A linkable layer over the box font in the process's encoding: face "box",
// size 20, ruby size 10, no ruby row spacing; width and height as given.
inline std::shared_ptr<CLinkableTextLayer> BoxLayer(float width, float height) {
    auto graphics = SoftwareRenderer();
    auto layer = std::make_shared<CLinkableTextLayer>(BoxFontRenderer(graphics), graphics);
    layer->property.face = layer->property.rubyface = "box";
    layer->property.size = 20;
    layer->property.rubysize = 10;
    layer->property.width = width;
    layer->property.height = height;
    return layer;
}

// The characters of a UTF-8 text (the index of each is its place).
inline std::vector<std::string> Utf8Chars(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // A line feed makes no character.
        if (c != '\n') out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

// The lines of a layer as text: blocks joined with '|', an indent spacer as
// '_', lines joined with '/'. Characters are looked up by their index in the
// text that made them (all of it added since the last clear, no ruby).
inline std::string LinesOf(const CTextLayer& layer, const std::string& utf8) {
    const std::vector<std::string> chars = Utf8Chars(utf8);
    std::string out;
    for (std::size_t i = 0; i < layer.lines.size(); ++i) {
        if (i) out += "/";
        bool first = true;
        for (const auto& b : layer.lines[i]->blocks) {
            if (!first) out += "|";
            first = false;
            if (b->IsSpacer()) out += "_";
            for (const auto& c : b->chars)
                out += c->index >= 0 && static_cast<std::size_t>(c->index) < chars.size() ? chars[c->index] : "?";
        }
    }
    return out;
}

}  // namespace quenlow::test

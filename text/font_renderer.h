#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/geometry.h"
#include "graphics/renderer.h"
#include "graphics/surface.h"
#include "text/font.h"

namespace quenlow {

// Draws the characters of one message text layer: chooses among its font
// sources by face name and renders glyphs (with shadow, outline, underline
// and strikeout) into shared atlases. The glyph cache and the atlases are
// process-wide, so each glyph is rendered once for every layer and the
// backlog.
class CFontRenderer {
public:
    // Bits of `style`.
    enum : std::uint8_t {
        STYLE_BOLD = 1,
        STYLE_ITALIC = 2,
        STYLE_UNDERLINE = 4,
        STYLE_STRIKEOUT = 8,
        STYLE_SHADOW = 16,
        STYLE_OUTLINE = 32,
    };

    // An atlas surface with the rectangle of one glyph's cell. Copies share
    // the surface. An empty one has no surface and a zero rectangle.
    class CClippedSurface {
    public:
        CClippedSurface() = default;
        CClippedSurface(std::shared_ptr<ISurface> s, const TRect<float>& r) : surface(std::move(s)), rect(r) {}
        virtual ~CClippedSurface() = default;
        CClippedSurface(const CClippedSurface&) = default;
        CClippedSurface& operator=(const CClippedSurface&) = default;

        bool IsEmpty() const { return !surface; }

        std::shared_ptr<ISurface> surface;
        TRect<float> rect;
    };

    // Shelf packing of cells into 512 x 512 ARGB surfaces, with one pixel of
    // gap right of and below every cell.
    class CAtlas {
    public:
        CAtlas(std::shared_ptr<IGraphicsRenderer> graphicsRenderer, std::int32_t width, std::int32_t height);
        virtual ~CAtlas() = default;
        // A w x h cell of the current surface; a full surface is replaced by
        // a fresh one first. Empty when the surface cannot be made.
        CClippedSurface Allocate(std::int32_t w, std::int32_t h);

        const std::shared_ptr<ISurface>& GetSurface() const { return surface; }

        std::shared_ptr<IGraphicsRenderer> graphicsRenderer;
        std::int32_t width;
        std::int32_t height;
        std::shared_ptr<ISurface> surface;
        std::int32_t shelfHeight = 0;
        std::int32_t cursorX = 0;
        std::int32_t cursorY = 0;

    private:
        void NewSurface();
    };

    // The key of the glyph cache. The encoding is the renderer's: one code
    // means different characters in different modes.
    struct CGlyphKey {
        std::string face;
        std::uint32_t color = 0;
        std::uint32_t shadowcolor = 0;
        std::uint32_t outlinecolor = 0;
        // (style << 24) | (size << 16) | character code
        std::uint32_t code = 0;
        std::int32_t encoding = 0;

        bool operator==(const CGlyphKey& other) const = default;
    };
    // The key's fields without owning the face text (for lookups).
    struct CGlyphKeyView {
        std::string_view face;
        std::uint32_t color, shadowcolor, outlinecolor, code;
        std::int32_t encoding;
    };
    struct CGlyphKeyHash {
        using is_transparent = void;
        std::size_t operator()(const CGlyphKey& k) const {
            return (*this)(CGlyphKeyView{k.face, k.color, k.shadowcolor, k.outlinecolor, k.code, k.encoding});
        }
        std::size_t operator()(const CGlyphKeyView& k) const;
    };
    struct CGlyphKeyEqual {
        using is_transparent = void;
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            return a.code == b.code && a.color == b.color && a.shadowcolor == b.shadowcolor &&
                   a.outlinecolor == b.outlinecolor && a.encoding == b.encoding &&
                   std::string_view(a.face) == std::string_view(b.face);
        }
    };
    using GlyphCache = std::unordered_map<CGlyphKey, CClippedSurface, CGlyphKeyHash, CGlyphKeyEqual>;

    CFontRenderer(std::vector<std::shared_ptr<CFont>> sources, std::shared_ptr<IGraphicsRenderer> graphicsRenderer);
    virtual ~CFontRenderer() = default;

    // Offers the face to every source in order; the first that opens it draws
    // from now on. True when none opens it: then no source is current and
    // nothing is drawn until a face opens.
    bool SelectFace(const std::string& face, std::uint8_t size, bool bold, bool italic, bool underline,
                    bool strikeout);
    std::string GetFaceName() const { return face; }
    // The code of the character that begins at text (NUL-terminated), in the
    // renderer's encoding: a Shift_JIS or EUC-JP double-byte code with the lead
    // byte high, a single byte, or the first UTF-16 unit of a UTF-8 character
    // (an invalid sequence gives '?'). Reads only that character.
    std::int32_t GetCharCode(const char* text) const;
    // The cached or newly rendered image of a character of the current face.
    // Empty without a current source, for code 0 or when the source has no
    // image for it.
    CClippedSurface RenderGlyph(std::uint32_t code, std::uint32_t color, std::uint32_t shadowcolor,
                                std::uint32_t outlinecolor);
    // Sets the encoding of the renderer and of every source.
    void SetEncoding(std::int32_t mode);

    const std::shared_ptr<CFont>& GetCurrentSource() const { return current; }
    const std::vector<std::shared_ptr<CFont>>& GetSources() const { return sources; }

    // Process-wide state.
    static GlyphCache& GetGlyphCache();
    // Atlas table: size class (size >> 3) to its atlas.
    static std::unordered_map<std::int32_t, std::shared_ptr<CAtlas>>& GetAtlases();
    // Bytes of the rendered atlas surfaces held now.
    static std::int64_t GetAtlasByteCount();
    // Stores a glyph made elsewhere (a loaded font cache): never dropped by
    // the budget.
    static void StoreLoadedGlyph(const CGlyphKey& key, const CClippedSurface& glyph);
    // Drops every glyph and atlas (tests, and the end of the program).
    static void ReleaseGlyphCache();
    // The budget for atlas bytes: ini.FontCacheSize when positive, else
    // 256 MiB. Rendered atlases that no glyph image in use shows are dropped,
    // oldest first, while the atlases take more; their glyphs are rendered
    // again when asked for.
    static std::int64_t GetAtlasBudget();

    std::vector<std::shared_ptr<CFont>> sources;
    std::shared_ptr<IGraphicsRenderer> graphicsRenderer;
    std::shared_ptr<CFont> current;
    std::int32_t encoding;
    std::string face;
    std::uint8_t size = 0;
    std::uint8_t style = 0;
};

// A float over-composition of one colour with coverage a onto a straight-alpha
// pixel 0xAARRGGBB, as the glyph rasteriser draws outlines and bodies over
// shadows.
std::uint32_t CompositeOver(std::uint32_t destination, std::uint32_t color, std::uint32_t a);

}  // namespace quenlow

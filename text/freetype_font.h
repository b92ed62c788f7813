#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/file.h"
#include "platform/font_face.h"
#include "text/font.h"

namespace quenlow {

// The font source that takes the face name as the name of a font file, read
// whole through the engine's file factory (loose file or pack entry) and
// opened with FreeType. Faces are shared process-wide by name; each font
// keeps its own size. Glyphs are unhinted 8-bit coverage.
class CFreeTypeFont : public CFont {
public:
    // One font file's bytes and face, shared by every font of that name.
    class COneFont {
    public:
        COneFont(std::shared_ptr<std::vector<std::uint8_t>> bytes, std::unique_ptr<platform::FontFace> face);
        virtual ~COneFont();

        // Requests a cell of size pixels on the face; false on failure.
        bool RequestSize(std::int32_t size);

        std::shared_ptr<std::vector<std::uint8_t>> bytes;
        std::unique_ptr<platform::FontFace> face;
        std::int32_t currentSize = 0;
        std::int32_t users = 1;
    };

    explicit CFreeTypeFont(std::shared_ptr<CFileFactory> fileFactory);
    ~CFreeTypeFont() override;

    bool Open(const std::string& face, std::int32_t charset, std::uint8_t size, bool bold, bool italic) override;
    bool GetGlyph(std::uint32_t code, CGlyph& glyph) override;

    const std::shared_ptr<COneFont>& GetOneFont() const { return oneFont_; }
    std::int32_t GetAscent() const { return ascent_; }

    // The face table: font name to its shared face.
    static std::map<std::string, std::shared_ptr<COneFont>>& FaceTable();

private:
    void Release();
    bool ComputeAscent();

    std::shared_ptr<CFile> file_;
    std::string fontName_;
    std::shared_ptr<COneFont> oneFont_;
    std::int32_t ascent_ = 0;
};

}  // namespace quenlow

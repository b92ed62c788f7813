#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "text/font.h"

namespace quenlow {

// The font source of installed font families, tried last. Families are found
// through the platform's font configuration and drawn with the metrics an
// installed Windows face would have: the cell (win ascent + win descent) is
// the requested size, except for Windows face names that stand for an
// installed family ("ＭＳ ゴシック" is drawn with IPAGothic), which keep that
// Windows face's em-to-cell ratio. Glyphs are hinted, in 65 grey levels;
// bold and italic come from the family's own faces or are synthesised.
class CSystemFont : public CFont {
public:
    CSystemFont();
    ~CSystemFont() override;

    bool Open(const std::string& face, std::int32_t charset, std::uint8_t size, bool bold, bool italic) override;
    bool GetGlyph(std::uint32_t code, CGlyph& glyph) override;

    std::int32_t GetAscent() const { return ascent_; }
    std::int32_t GetHalfAdvance() const { return halfAdvance_; }
    std::int32_t GetFullAdvance() const { return fullAdvance_; }
    // The pixels per em the open face is drawn at (0 when closed).
    std::int32_t GetPixelsPerEm() const { return ppem_; }
    // The installed font file of the open face ("" when closed) and whether
    // bold or italic are synthesised.
    std::string GetFaceFile() const;
    bool IsBoldSynthesised() const;
    bool IsItalicSynthesised() const;

    // The installed-family set (in the encoding of the font that filled it),
    // filled by the first font made while it is empty.
    static std::set<std::string>& InstalledFamilies();
    // Forgets the family set and every face and lookup kept for the process
    // (for a changed font configuration).
    static void ResetProcessState();

    struct SharedFace;

private:
    void Release();
    bool OpenResolved(const std::string& utf8Face, std::uint8_t size, bool bold, bool italic);

    std::shared_ptr<SharedFace> face_;
    std::int32_t ppem_ = 0;
    unsigned loadFlags_ = 0;
    std::int32_t ascent_ = 0;
    std::int32_t halfAdvance_ = 0;
    std::int32_t fullAdvance_ = 0;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace quenlow

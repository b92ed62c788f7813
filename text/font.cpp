/*
 * Maps a character code of the engine's text-encoding mode to a UTF-16 unit; each font takes the
 * mode current when it is constructed.
 */
#include "text/font.h"

#include "foundation/babel.h"
#include "foundation/text_mode.h"

namespace quenlow {

CFont::CFont() : encoding_(GetTextEncodingMode()) {}

std::uint32_t CharCodeToUnicode(std::uint32_t code, std::int32_t encoding) {
    if (encoding == TEXT_MODE_UTF8) return code;
    if (encoding == TEXT_MODE_SJIS) {
        // Half-width katakana map linearly, e.g. 0xB1 gives 0xB1 - 0xA1 + 0xFF61 = 0xFF71.
        if (code >= 0xA1 && code <= 0xDF) return code - 0xA1 + 0xFF61;
        if (code < 0x100) return code;
        const char bytes[2] = {static_cast<char>(code >> 8), static_cast<char>(code)};
        const std::u16string wide = babel::SjisToWide(std::string(bytes, 2));
        // A result that is not one unit, or is '?', counts as no character and gives 0.
        return wide.size() == 1 && wide[0] != u'?' ? wide[0] : 0;
    }
    if (encoding == TEXT_MODE_EUC) {
        // The low byte carries the katakana: 0x8EB1 gives 0xFF71.
        if (code >= 0x8EA1 && code <= 0x8EDF) return (code & 0xFF) - 0xA1 + 0xFF61;
        if (code < 0x100) return code;
        const char bytes[2] = {static_cast<char>(code >> 8), static_cast<char>(code)};
        const std::u16string wide = babel::EucToWide(std::string(bytes, 2));
        return wide.size() == 1 && wide[0] != u'?' ? wide[0] : 0;
    }
    // Any other mode passes the code through unchanged.
    return code;
}

}  // namespace quenlow

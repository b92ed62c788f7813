// Stand-ins until the code-page tables land: ASCII passes, everything else is "?".
#include "foundation/babel.h"

namespace quenlow::babel {

namespace {
// Each byte becomes one UTF-16 unit, so the output has as many units as the input has bytes, and a
// multi-byte character turns into several "?".
bbl_wstring NarrowToWide(const bbl_string& text) {
    bbl_wstring out;
    for (unsigned char c : text) out.push_back(c < 0x80 ? c : u'?');
    return out;
}
// Each UTF-16 unit becomes one byte, so a surrogate pair gives two "?".
bbl_string WideToNarrow(const bbl_wstring& text) {
    bbl_string out;
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}
}  // namespace

// All four conversions share these two loops, so Shift_JIS and EUC-JP text convert identically.
bbl_wstring SjisToWide(const bbl_string& text) { return NarrowToWide(text); }
bbl_string WideToSjis(const bbl_wstring& text) { return WideToNarrow(text); }
bbl_wstring EucToWide(const bbl_string& text) { return NarrowToWide(text); }
bbl_string WideToEuc(const bbl_wstring& text) { return WideToNarrow(text); }

}  // namespace quenlow::babel

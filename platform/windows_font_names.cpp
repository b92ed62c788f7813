/*
 * Maps Windows face names to a record of that face's em and cell heights plus the installed
 * families to try instead. The table is a static array closed by an all-null entry;
 * FindWindowsFontName walks it in order with a comparison that folds ASCII case only, and
 * WindowsFontNames hands out the array itself.
 */
#include "platform/windows_font_names.h"

namespace quenlow::platform {

namespace {

// Each family list is null-terminated, as WindowsFontName::families requires, and several table
// entries share one list.
const char* const kGothic[] = {"IPAGothic", nullptr};
const char* const kPGothic[] = {"IPAPGothic", "IPAGothic", nullptr};
const char* const kMincho[] = {"IPAMincho", nullptr};
const char* const kPMincho[] = {"IPAPMincho", "IPAMincho", nullptr};
const char* const kSans[] = {"DejaVu Sans", nullptr};
const char* const kArial[] = {"Liberation Sans", "DejaVu Sans", nullptr};
const char* const kTimes[] = {"Liberation Serif", "DejaVu Serif", nullptr};
const char* const kCourier[] = {"Liberation Mono", "DejaVu Sans Mono", nullptr};

// The Japanese system faces have a cell exactly one em high.
const WindowsFontName kNames[] = {
    {"\xEF\xBC\xAD\xEF\xBC\xB3 \xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF", 256, 256, kGothic},  // ＭＳ ゴシック
    {"\xEF\xBC\xAD\xEF\xBC\xB3 \xEF\xBC\xB0\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF", 256, 256, kPGothic},  // ＭＳ Ｐゴシック
    {"\xEF\xBC\xAD\xEF\xBC\xB3 \xE6\x98\x8E\xE6\x9C\x9D", 256, 256, kMincho},  // ＭＳ 明朝
    {"\xEF\xBC\xAD\xEF\xBC\xB3 \xEF\xBC\xB0\xE6\x98\x8E\xE6\x9C\x9D", 256, 256, kPMincho},  // ＭＳ Ｐ明朝
    {"MS Gothic", 256, 256, kGothic},
    {"MS PGothic", 256, 256, kPGothic},
    {"MS UI Gothic", 256, 256, kPGothic},
    {"MS Mincho", 256, 256, kMincho},
    {"MS PMincho", 256, 256, kPMincho},
    {"Tahoma", 2048, 2472, kSans},
    {"Verdana", 2048, 2489, kSans},
    {"Arial", 2048, 2288, kArial},
    {"Times New Roman", 2048, 2268, kTimes},
    {"Courier New", 2048, 2320, kCourier},
    {nullptr, 0, 0, nullptr},
};

// Folds only 'A' to 'Z' into lower case; every other byte, including each byte of a multi-byte
// UTF-8 name, must match exactly. Different lengths fail at once, so "arial" matches "ARIAL" but
// "Arial " matches nothing.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

// Linear search that stops at the sentinel whose name is null; the first matching entry wins, and
// an empty or unknown name gives null.
const WindowsFontName* FindWindowsFontName(std::string_view utf8Name) {
    for (const WindowsFontName* entry = kNames; entry->name; ++entry)
        if (EqualIgnoringAsciiCase(entry->name, utf8Name)) return entry;
    return nullptr;
}

// The array has static storage, so the pointer stays valid for the whole program; callers stop at
// the entry whose name is null.
const WindowsFontName* WindowsFontNames() { return kNames; }

}  // namespace quenlow::platform

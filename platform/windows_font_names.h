#pragma once

#include <string_view>

// Face names of Windows fonts that games ask for, and the installed families
// that stand in for them here.
namespace quenlow::platform {

struct WindowsFontName {
    const char* name;  // UTF-8
    // The Windows face's em and cell height (win ascent + win descent) in its
    // own font units: the stand-in is scaled so that its em has the same
    // share of the cell.
    int em;
    int cell;
    // Installed families tried in order (UTF-8), ending with null.
    const char* const* families;
};

// The entry of a Windows face name (compared without regard to ASCII case),
// or null.
const WindowsFontName* FindWindowsFontName(std::string_view utf8Name);

// Every entry, ending with one whose name is null.
const WindowsFontName* WindowsFontNames();

}  // namespace quenlow::platform

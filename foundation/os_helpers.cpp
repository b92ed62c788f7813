/*
 * Answers system queries in the engine's path form. Paths come from the platform layer with each
 * '/' turned into '\'. Special-folder numbers map onto four user folders, and installed font faces
 * are filtered into family names. Failures are logged and give empty results.
 */
#include "foundation/os_helpers.h"

#include <vector>

#include "platform/font_families.h"
#include "platform/log.h"
#include "platform/system.h"

namespace quenlow {

namespace {
// A Linux path in the engine's form.
std::string EnginePath(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}
}  // namespace

std::string GetModulePath() { return EnginePath(platform::ExecutablePath()); }

// The "common" and per-user numbers share a folder. Any number not listed, such as CSIDL_WINDOWS
// or CSIDL_SYSTEM, takes the default branch and gives an empty string.
std::string GetSpecialFolderPath(std::int32_t csidl) {
    platform::UserFolder which;
    switch (csidl) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
    case CSIDL_COMMON_DESKTOPDIRECTORY: which = platform::UserFolder::Desktop; break;
    case CSIDL_PERSONAL:
    case CSIDL_COMMON_DOCUMENTS: which = platform::UserFolder::Documents; break;
    case CSIDL_APPDATA:
    case CSIDL_LOCAL_APPDATA:
    case CSIDL_COMMON_APPDATA: which = platform::UserFolder::Data; break;
    case CSIDL_PROFILE: which = platform::UserFolder::Home; break;
    default:
        FoundationLog(LOG_ERROR, "special folder 0x%X has no counterpart on this system", static_cast<unsigned>(csidl));
        return std::string();
    }
    std::string folder;
    if (!platform::GetUserFolder(which, &folder)) {
        FoundationLog(LOG_ERROR, "special folder 0x%X cannot be resolved (no home folder)", static_cast<unsigned>(csidl));
        return std::string();
    }
    return EnginePath(folder);
}

bool GetOsVersion(std::uint32_t& major, std::uint32_t& minor) {
    std::uint32_t ma = 0, mi = 0;
    // The return is inverted: true means failure, and the outputs are then left as they were.
    if (!platform::GetSystemVersion(&ma, &mi)) return true;
    major = ma;
    minor = mi;
    return false;
}

void GetInstalledFontFamilies(std::set<std::string>& families, bool trueTypeOnly, bool fixedPitchOnly,
                              bool shiftJisOnly) {
    std::vector<platform::InstalledFontFace> faces;
    if (!platform::ListInstalledFontFaces(&faces)) {
        FoundationLog(LOG_ERROR, "the installed font families cannot be listed");
        return;
    }
    for (const platform::InstalledFontFace& face : faces) {
        if (trueTypeOnly && !face.scalableOutline) continue;
        if (fixedPitchOnly && !face.fixedPitch) continue;
        if (shiftJisOnly && !face.japanese) continue;
        // A face passes only if it meets every requested filter; all its family names are added,
        // and the set drops names repeated across faces.
        families.insert(face.families.begin(), face.families.end());
    }
}

}  // namespace quenlow

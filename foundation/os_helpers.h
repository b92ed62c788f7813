#pragma once

#include <cstdint>
#include <set>
#include <string>

// What the engine asks of the operating system beyond files, and calls into
// the native plug-ins that scripts name.
namespace quenlow {

// Special-folder numbers as system.ini gives them (SAVEPATH_CSIDL).
inline constexpr std::int32_t CSIDL_DESKTOP = 0x00;
inline constexpr std::int32_t CSIDL_PERSONAL = 0x05;  // the documents folder
inline constexpr std::int32_t CSIDL_DESKTOPDIRECTORY = 0x10;
inline constexpr std::int32_t CSIDL_COMMON_DESKTOPDIRECTORY = 0x19;
inline constexpr std::int32_t CSIDL_APPDATA = 0x1A;
inline constexpr std::int32_t CSIDL_LOCAL_APPDATA = 0x1C;
inline constexpr std::int32_t CSIDL_COMMON_APPDATA = 0x23;
inline constexpr std::int32_t CSIDL_WINDOWS = 0x24;
inline constexpr std::int32_t CSIDL_SYSTEM = 0x25;
inline constexpr std::int32_t CSIDL_PROFILE = 0x28;
inline constexpr std::int32_t CSIDL_COMMON_DOCUMENTS = 0x2E;

// The running program's full path as it was started, absolute, symbolic
// links not resolved; UTF-8 with '\' between components, as the engine keeps
// paths. Never cut short.
std::string GetModulePath();

// The folder of a special-folder number, UTF-8 with '\' between components:
// the desktop numbers give the XDG desktop folder, the documents numbers the
// XDG documents folder, the application-data numbers $XDG_DATA_HOME, and
// CSIDL_PROFILE the home folder (the "common" numbers give the user's own,
// the only ones a game can write to here). Any other number, or a folder that
// cannot be resolved, gives "" and a logged error; callers must then not
// build a path from it (it would land at the file-system root).
std::string GetSpecialFolderPath(std::int32_t csidl);

// The major and minor version of the running system (the kernel release).
// False on success.
bool GetOsVersion(std::uint32_t& major, std::uint32_t& minor);

// Adds (without clearing) the installed font family names, UTF-8, every name
// a family is known by. trueTypeOnly keeps families with TrueType or
// OpenType outlines, fixedPitchOnly fixed-pitch ones, shiftJisOnly those that
// cover Japanese.
void GetInstalledFontFamilies(std::set<std::string>& families, bool trueTypeOnly, bool fixedPitchOnly,
                              bool shiftJisOnly);

// Calls functionName of the plug-in dllName with the argument and returns a
// copy of the text it returns, which the plug-in's "Delete" then frees. The
// plug-in is the shared object "plugins/NAME.so" in the game folder (a final
// ".dll" of the name is dropped); it is loaded on its first call and stays
// loaded until FreePluginLibraries. A plug-in that does not load, a missing
// function, a null result or a plug-in without "Delete" give "". A name that
// holds '/', '\' or ".." is refused with a logged error.
std::string CallPluginFunction(const std::string& dllName, const std::string& functionName,
                               const std::string& argument);

// Unloads every plug-in, once for each name it was loaded under.
void FreePluginLibraries();

}  // namespace quenlow

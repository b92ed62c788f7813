#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What the engine asks of the operating system beyond files: its own path,
// the user's folders, the system's version and advice on memory. Paths are Linux paths ('/'
// between components), UTF-8 bytes as the file system holds them, never cut.
namespace quenlow::platform {

// The program's path as it was started (the name given to execve), made
// absolute against the directory that was current when the program started,
// without resolving symbolic links: a game folder that holds a link to the
// engine runs that game.
std::string ExecutablePath();
// The program's own file, every symbolic link resolved (empty if unknown).
std::string ResolvedExecutablePath();

// path made absolute against directory; "." components and repeated '/' go,
// ".." components and symbolic links stay as they are.
std::string AbsolutePathFrom(const std::string& directory, const std::string& path);

// The user's folders, from the XDG base and user directories.
enum class UserFolder {
    Home,       // $HOME (or the password database)
    Documents,  // XDG_DOCUMENTS_DIR, else $HOME/Documents
    Desktop,    // XDG_DESKTOP_DIR, else $HOME/Desktop
    Data,       // $XDG_DATA_HOME, else $HOME/.local/share
};
// True with the absolute folder in *out; false when it cannot be resolved
// (never the file-system root).
bool GetUserFolder(UserFolder which, std::string* out);

// The kernel's release as major and minor number (uname); true on success.
bool GetSystemVersion(std::uint32_t* major, std::uint32_t* minor);
// The leading "major.minor" of a release text such as "6.1.0-18-amd64".
bool ParseSystemRelease(const std::string& release, std::uint32_t* major, std::uint32_t* minor);

// Asks the system to back the whole 2 MB pages inside [block, block + size)
// with large pages. Meant for a large block that is about to be written from
// end to end: each 4 KB page written the first time costs a page fault, and
// on a virtual machine that keeps its own copy of the page tables a fault
// can cost more than ten microseconds. Only advice: where the system has no
// large pages, or refuses, nothing changes.
void AdviseLargePages(void* block, std::size_t size);

}  // namespace quenlow::platform

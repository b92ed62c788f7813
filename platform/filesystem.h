#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// File names as the engine keeps them (UTF-8 here, '\' or '/' between
// components) turned into Linux paths, and the few file-system calls the
// engine makes. Names are matched case-insensitively component by component
// when the exact name does not exist, as games made on Windows expect.
namespace quenlow::platform {

// The Linux path for an engine name: '\' becomes '/', and every component
// that does not exist under its exact name takes the name of an existing
// entry that differs only in ASCII letter case. Components that match nothing
// are kept as given.
std::string NativePath(std::string_view utf8Name);

// fopen of NativePath(name); null on failure.
std::FILE* OpenFile(std::string_view utf8Name, const char* mode);

// Each returns true on success.
bool MakeDirectory(std::string_view utf8Name);
bool ChangeDirectory(std::string_view utf8Name);
bool RemoveFile(std::string_view utf8Name);
// Renames a file, replacing the target when it exists (in one step when both
// lie in one file system).
bool RenameFile(std::string_view utf8From, std::string_view utf8To);
bool FileExists(std::string_view utf8Name);
bool IsDirectory(std::string_view utf8Name);
// The names in a directory (without "." and ".."), from a kept listing;
// empty when it cannot be read.
std::vector<std::string> ListDirectory(std::string_view utf8Dir);

// Listings of directories are kept to answer name lookups. A listing is read
// again whenever its directory's modification time changes, until that time
// lies some seconds in the past; from then on it is trusted and lookups in
// that directory make no system call at all. Everything this layer creates,
// removes, renames or writes, and every change of the current directory,
// drops all listings at once, so the program always sees its own changes.
// A file added from outside to a directory whose listing is trusted is seen
// after the next call of this function.
void ForgetDirectoryListings();

// Counts of what this layer asked of the system since the process started
// (for measuring lookups).
struct FileLayerCounts {
    std::uint64_t systemCalls = 0;   // stat, open, mkdir, rename, ... and each listing read
    std::uint64_t listingsRead = 0;  // directory listings read
};
FileLayerCounts GetFileLayerCounts();
// Reads up to n bytes at offset of an open file without moving its position
// (the stream's own buffer is not used); the count read, -1 on failure.
std::int64_t ReadAt(std::FILE* file, void* buffer, std::size_t n, std::int64_t offset);
// Last-write time in seconds since 1970-01-01 UTC.
bool GetModifiedTime(std::string_view utf8Name, std::time_t* out);

// The current directory as an absolute Linux path, without a trailing '/'.
std::string CurrentDirectory();

// Names below a folder. base is the folder (an engine name; "" is the current
// directory), name a file below it (an engine name, '\' or '/' between
// components, matched case-insensitively as NativePath does). No name leads
// out of base: an absolute name or one with a ".." component is refused, and
// so is every way out through a symbolic link. Where the kernel has openat2
// the name is resolved with RESOLVE_BENEATH (links that stay below base are
// followed); where the kernel lacks it (ENOSYS) or a sandbox's system-call
// filter refuses it (with any answer that is not about the name: EPERM,
// EACCES, ...; learned once for the process) each component is opened with
// O_NOFOLLOW, and no link is followed at all. Files that are
// written are never written through a link. Failures leave errno set (EXDEV
// or ELOOP for a way out).
//
// fopen of the file below base; makeFolders creates its missing folders
// (below base) first. Only a regular file opens, and the open never waits: a
// directory fails with EISDIR, a FIFO, a device or a socket with ENXIO. Null
// on failure.
std::FILE* OpenFileBeneath(std::string_view base, std::string_view name, const char* mode, bool makeFolders);
// True when a regular file is at the name below base, its folders found as
// OpenFileBeneath finds them; a link at the name is not one. Nothing is
// opened but the folders.
bool FileExistsBeneath(std::string_view base, std::string_view name);
// Removes the file (a link itself, never what it names). True on success.
bool RemoveFileBeneath(std::string_view base, std::string_view name);
// Renames one file below base to another name below it, replacing that file.
bool RenameFileBeneath(std::string_view base, std::string_view from, std::string_view to);
// The folder of name (every component but the last) opened below base, its
// missing folders made first when makeFolders; the last component goes to
// *leaf, and the folders before it, as the file system spells them and '/'
// between them ("" for none), to *folderNames when it is given. A
// descriptor of the folder (O_DIRECTORY, close-on-exec), or -1.
int OpenFolderBeneath(std::string_view base, std::string_view name, bool makeFolders, std::string* leaf,
                      std::string* folderNames = nullptr);
// For tests: every openat2 fails with this error, as on a kernel without it
// (ENOSYS) or under a sandbox's filter (EPERM, EACCES, ...); 0 gives the
// kernel's own answers back. Either way what was learned about openat2 is
// forgotten.
void SetOpenat2Answer(int error);

// Bytes that an unprivileged process may still write to the file system
// that holds the folder (an engine name; "" the current directory), or -1
// when that cannot be told.
std::int64_t FreeDiskBytes(std::string_view utf8Folder);

}  // namespace quenlow::platform

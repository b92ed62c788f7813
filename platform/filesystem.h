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

}  // namespace quenlow::platform

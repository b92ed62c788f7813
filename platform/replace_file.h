#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// Writing a whole file so that a crash, a full disk or a killed process at
// any moment leaves either the old contents or the new ones, never a mix.
namespace quenlow::platform {

// The steps of ReplaceFile, in order.
enum ReplaceStep : int {
    REPLACE_MAKE_FOLDERS = 0,  // missing folders of the name are made
    REPLACE_OPEN_TEMP,         // a new temporary file beside the target
    REPLACE_WRITE,             // every byte into the temporary file
    REPLACE_SYNC_FILE,         // the temporary file's bytes reach the disk
    REPLACE_CLOSE,
    REPLACE_RENAME,            // the temporary file takes the target's name
    REPLACE_SYNC_FOLDER,       // the rename reaches the disk
    REPLACE_STEP_COUNT
};

// Writes data as the file utf8Name (an engine name, matched as NativePath
// does; '\' or '/' between components): missing folders are made, the bytes
// go to a temporary file in the same folder which is flushed to the disk and
// renamed over the old file, then the folder is flushed. The new file keeps
// the permission bits of the file it replaces (a new name gets the umask's).
// On failure the temporary file is removed, the old file is untouched, error
// says which step failed and why, and the result is false.
bool ReplaceFile(std::string_view utf8Name, const void* data, std::size_t size, std::string* error);

// The same for a file below a folder: base is the folder (an engine name; ""
// the current directory), name the file below it, resolved as
// OpenFolderBeneath resolves it, so that no name and no link leads the
// folders that are made, the temporary file or the rename out of base.
bool ReplaceFile(std::string_view base, std::string_view name, const void* data, std::size_t size,
                 std::string* error);

// A new temporary file for a file that is written bit by bit: beside the
// file `name` below the folder base (resolved as the ReplaceFile above
// resolves it; missing folders are made), under a name of its own (made
// with O_EXCL), and never more open than the file it is to replace: made
// 0600 and given that file's permission bits (for a new name, the umask's)
// before its first byte. The stream is open for binary writing, and
// *tempName is the temporary file's name below base: it is renamed over
// `name` with RenameFileBeneath once whole, or removed with RemoveFileBeneath
// when given up. Null on failure, with errno set.
std::FILE* OpenTempFileBeneath(std::string_view base, std::string_view name, std::string* tempName);

// For tests: called before each step; returning true makes that step fail
// as if the system call had failed. Null: no faults.
using ReplaceFaultHook = bool (*)(int step);
void SetReplaceFaultHook(ReplaceFaultHook hook);

}  // namespace quenlow::platform

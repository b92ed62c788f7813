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
// *tempName is the temporary file's name below base: it is put in place
// with CommitTempFileBeneath once whole, or given up with
// DiscardTempFileBeneath. Null on failure, with errno set.
//
// Every temporary file of this layer (ReplaceFile's too) is named after its
// target, NAME.quenlow-XXXXXXXXXXXXXXXX.tmp (16 random hexadecimal digits),
// with as much of NAME as keeps the whole within NAME_MAX (a longer NAME
// gives a head of it, cut between UTF-8 sequences, and a digest of the
// whole), so that any name its folder takes can be written. Its writer
// holds it (a lock on it) while its stream is open. The first temporary
// file that this process makes in a folder first removes what ended runs
// left there (a killed process, say): files of that form that nobody has
// written to for an hour and whose lock can be taken at once; never one
// that a writer in this process or another still holds, nor a file of
// another form, nor anything through a link. No write ever waits on a lock,
// and a write goes on where the file system takes no lock.
std::FILE* OpenTempFileBeneath(std::string_view base, std::string_view name, std::string* tempName);

// Forgets which folders this process has looked through for what ended
// runs left: the next temporary file made in each looks again, as in a new
// process.
void ForgetFoldersLookedThrough();

// Puts a temporary file that OpenTempFileBeneath made in place: its stream
// is flushed, its bytes reach the disk, it is renamed over `name` below base,
// the folder is flushed (so that the rename reaches the disk too) and its
// stream is closed. On failure the temporary file is removed instead (the
// target stays as it was) and the result is false, errno set; when only the
// folder's flush failed, the target already has the new bytes, as with
// ReplaceFile, and the result is false too.
bool CommitTempFileBeneath(std::FILE* file, std::string_view base, std::string_view tempName, std::string_view name);
// Gives a temporary file up: it is removed and its stream closed.
void DiscardTempFileBeneath(std::FILE* file, std::string_view base, std::string_view tempName);
// Empties a temporary file and puts its stream back at its start, to be
// written anew. False on failure.
bool EmptyTempFile(std::FILE* file);

// For tests: called before each step; returning true makes that step fail
// as if the system call had failed. CommitTempFileBeneath passes through
// REPLACE_SYNC_FILE, REPLACE_RENAME and REPLACE_SYNC_FOLDER too. Null: no
// faults.
using ReplaceFaultHook = bool (*)(int step);
void SetReplaceFaultHook(ReplaceFaultHook hook);

}  // namespace quenlow::platform

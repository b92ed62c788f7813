#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/filesystem.h"

namespace quenlow::platform {

namespace {

ReplaceFaultHook g_faultHook = nullptr;

const char* StepName(int step) {
    static const char* const names[REPLACE_STEP_COUNT] = {"making its folder", "creating the temporary file",
                                                          "writing",           "flushing to disk",
                                                          "closing",           "renaming over the old file",
                                                          "flushing the folder"};
    return step >= 0 && step < REPLACE_STEP_COUNT ? names[step] : "?";
}

bool Faulted(int step) {
    if (g_faultHook && g_faultHook(step)) {
        errno = EIO;
        return true;
    }
    return false;
}

bool Fail(int step, const std::string& path, std::string* error) {
    const int code = errno;
    // The folder functions report a way out of the folder as EXDEV or ELOOP.
    const char* why = code == EXDEV || code == ELOOP ? "the name leads out of its folder" : std::strerror(code);
    if (error) *error = std::string(StepName(step)) + " of " + path + ": " + why;
    return false;
}

// Makes every missing folder of the path's folder part.
bool MakeFolders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        struct stat st;
        if (::stat(folder.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                return false;
            }
            continue;
        }
        if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return true;
}

bool WriteAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The process's umask, read from /proc (umask(2) would change it for a
// moment for every thread to read it); 077 when it cannot be told, so that a
// new file is never more open than asked.
mode_t CurrentUmask() {
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 077;
    std::string status;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        status.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const std::size_t at = status.find("\nUmask:");
    if (at == std::string::npos) return 077;
    char* end = nullptr;
    const unsigned long mask = std::strtoul(status.c_str() + at + 7, &end, 8);
    return end == status.c_str() + at + 7 || mask > 0777 ? 077 : static_cast<mode_t>(mask);
}

// Makes a new temporary file beside `leaf` in the folder `dir` (AT_FDCWD:
// `leaf` is a path), open for writing, and puts its name in *temp. The name
// is its own (leaf.XXXXXXXX.tmp, made with O_EXCL), and the file is never
// more open than the one it is to replace: it is made 0600 (the umask can
// only narrow that) and then given its bits, before anything is written:
// those of the file it replaces, or 0666 less the umask for a new name. A
// link in leaf's place is replaced itself and never read through. The
// descriptor, or -1 with errno set.
int MakeTempBeside(int dir, const std::string& leaf, int openFlags, std::string* temp) {
    int fd = -1;
    std::random_device random;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(random()));
        *temp = leaf + suffix;
        fd = ::openat(dir, temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | openFlags, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return -1;
    struct stat st;
    const bool replaces = ::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    // Only where the file system cannot keep them (FAT, say) do they not
    // follow; the file then stays as it was made, and the write goes on.
    ::fchmod(fd, replaces ? st.st_mode & 0777 : 0666 & ~CurrentUmask());
    return fd;
}

// Writes the data to a new temporary file beside `leaf` in the folder `dir`
// (AT_FDCWD: `leaf` is a path), with the permission bits of the file it
// replaces, flushes and closes it, and renames it over `leaf`. Returns -1
// when done, else the step that failed with errno as it left it; the
// temporary file is then gone.
int WriteAndRename(int dir, const std::string& leaf, int openFlags, const void* data, std::size_t size) {
    std::string temp;
    int fd = -1;
    if (!Faulted(REPLACE_OPEN_TEMP)) fd = MakeTempBeside(dir, leaf, openFlags, &temp);
    if (fd < 0) return REPLACE_OPEN_TEMP;

    auto abandon = [&](int step) {
        const int code = errno;
        if (fd >= 0) ::close(fd);
        ::unlinkat(dir, temp.c_str(), 0);
        errno = code;
        return step;
    };
    if (Faulted(REPLACE_WRITE) || !WriteAll(fd, static_cast<const unsigned char*>(data), size))
        return abandon(REPLACE_WRITE);
    if (Faulted(REPLACE_SYNC_FILE) || ::fsync(fd) != 0) return abandon(REPLACE_SYNC_FILE);
    const bool closeFault = Faulted(REPLACE_CLOSE);
    const int closed = ::close(fd);
    fd = -1;
    if (closeFault || closed != 0) return abandon(REPLACE_CLOSE);
    if (Faulted(REPLACE_RENAME) || ::renameat(dir, temp.c_str(), dir, leaf.c_str()) != 0)
        return abandon(REPLACE_RENAME);
    return -1;
}

}  // namespace

void SetReplaceFaultHook(ReplaceFaultHook hook) { g_faultHook = hook; }

namespace {

bool ReplaceSteps(std::string_view utf8Name, const void* data, std::size_t size, std::string* error) {
    const std::string path = NativePath(utf8Name);
    if (path.empty() || path.back() == '/') {
        errno = EINVAL;
        return Fail(REPLACE_OPEN_TEMP, std::string(utf8Name), error);
    }
    if (Faulted(REPLACE_MAKE_FOLDERS) || !MakeFolders(path)) return Fail(REPLACE_MAKE_FOLDERS, path, error);

    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int failed = WriteAndRename(AT_FDCWD, path, 0, data, size);
    if (failed >= 0) return Fail(failed, path, error);

    // The new file is in place; a folder that cannot be flushed is reported
    // (the rename may not survive a power cut) but nothing is undone.
    int dir = Faulted(REPLACE_SYNC_FOLDER) ? -1 : ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return Fail(REPLACE_SYNC_FOLDER, path, error);
    const int synced = ::fsync(dir);
    const int code = errno;
    ::close(dir);
    if (synced != 0) {
        errno = code;
        return Fail(REPLACE_SYNC_FOLDER, path, error);
    }
    return true;
}

bool ReplaceStepsBeneath(std::string_view base, std::string_view name, const void* data, std::size_t size,
                         std::string* error) {
    const std::string shown = base.empty() ? std::string(name) : std::string(base) + "/" + std::string(name);
    std::string leaf;
    int dir = -1;
    if (Faulted(REPLACE_MAKE_FOLDERS) || (dir = OpenFolderBeneath(base, name, true, &leaf)) < 0)
        return Fail(REPLACE_MAKE_FOLDERS, shown, error);

    const int failed = WriteAndRename(dir, leaf, O_NOFOLLOW, data, size);
    if (failed >= 0) {
        const int code = errno;
        ::close(dir);
        errno = code;
        return Fail(failed, shown, error);
    }

    // As above: the new file is in place whatever the folder's flush says.
    const bool syncFault = Faulted(REPLACE_SYNC_FOLDER);
    const int synced = syncFault ? -1 : ::fsync(dir);
    const int code = errno;
    ::close(dir);
    if (synced != 0) {
        errno = code;
        return Fail(REPLACE_SYNC_FOLDER, shown, error);
    }
    return true;
}

}  // namespace

bool ReplaceFile(std::string_view base, std::string_view name, const void* data, std::size_t size,
                 std::string* error) {
    const bool replaced = ReplaceStepsBeneath(base, name, data, size, error);
    ForgetDirectoryListings();
    return replaced;
}

bool ReplaceFile(std::string_view utf8Name, const void* data, std::size_t size, std::string* error) {
    const bool replaced = ReplaceSteps(utf8Name, data, size, error);
    // Folders, the temporary file and the new file come and go on every path.
    ForgetDirectoryListings();
    return replaced;
}

std::FILE* OpenTempFileBeneath(std::string_view base, std::string_view name, std::string* tempName) {
    std::string leaf, folders, temp;
    const int dir = OpenFolderBeneath(base, name, true, &leaf, &folders);
    if (dir < 0) return nullptr;
    const int fd = MakeTempBeside(dir, leaf, O_NOFOLLOW, &temp);
    std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "wb");
    const int code = errno;
    if (fd >= 0 && !file) {
        ::close(fd);
        ::unlinkat(dir, temp.c_str(), 0);
    }
    ::close(dir);
    ForgetDirectoryListings();
    errno = code;
    if (file && tempName) *tempName = folders.empty() ? temp : folders + "/" + temp;
    return file;
}

}  // namespace quenlow::platform

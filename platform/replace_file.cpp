#include "platform/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <set>
#include <tuple>
#include <vector>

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

// Flushes the folder dir, so that a rename in it reaches the disk. False,
// errno set, when it cannot be flushed.
bool FlushFolder(int dir) { return !Faulted(REPLACE_SYNC_FOLDER) && ::fsync(dir) == 0; }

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

// What a temporary file's name adds to the part taken from its target's
// name: ".quenlow-", 16 lowercase hexadecimal digits and ".tmp", a form
// that no person writes by hand (a date, a counter or a copy's number is
// never taken for it).
constexpr char kTempMark[] = ".quenlow-";
constexpr std::size_t kTempMarkBytes = sizeof kTempMark - 1;
constexpr std::size_t kTempDigits = 16;
constexpr char kTempEnd[] = ".tmp";
constexpr std::size_t kTempSuffixBytes = kTempMarkBytes + kTempDigits + sizeof kTempEnd - 1;
// What stands for the rest of a target's name too long to be taken whole: '~'
// and 16 hexadecimal digits of a digest of the whole name.
constexpr std::size_t kDigestBytes = 17;
// A temporary file that nobody has touched for this long, and whose lock
// can be taken, is an ended run's leftover. Its age keeps a live writer's
// file where locks are seen only on the machine that took them (NFS
// without its lock manager, some FUSE file systems).
constexpr std::int64_t kLeftoverSeconds = 3600;

std::uint64_t NameDigest(const std::string& name) {
    std::uint64_t digest = 14695981039346656037ull;  // 64-bit FNV-1a
    for (const char c : name) {
        digest ^= static_cast<unsigned char>(c);
        digest *= 1099511628211ull;
    }
    return digest;
}

// The part of a temporary file's name that tells its target: the target's
// whole name where the suffix still fits in NAME_MAX; else a head of it
// that ends between two UTF-8 sequences, and a digest of the whole name, so
// that the temporary files of two long names that begin alike stay apart.
std::string TempStem(const std::string& leaf) {
    if (leaf.size() + kTempSuffixBytes <= NAME_MAX) return leaf;
    std::size_t keep = NAME_MAX - kTempSuffixBytes - kDigestBytes;
    while (keep > 0 && (static_cast<unsigned char>(leaf[keep]) & 0xC0) == 0x80) --keep;
    char digest[kDigestBytes + 1];
    std::snprintf(digest, sizeof digest, "~%016llx", static_cast<unsigned long long>(NameDigest(leaf)));
    return leaf.substr(0, keep) + digest;
}

// Whether name is a temporary file's name of this layer: a stem of at least
// one byte, then the suffix.
bool IsTempName(const char* name) {
    const std::size_t length = std::strlen(name);
    if (length <= kTempSuffixBytes) return false;
    const char* suffix = name + length - kTempSuffixBytes;
    if (std::memcmp(suffix, kTempMark, kTempMarkBytes) != 0 ||
        std::strcmp(suffix + kTempMarkBytes + kTempDigits, kTempEnd) != 0)
        return false;
    for (std::size_t i = kTempMarkBytes; i < kTempMarkBytes + kTempDigits; ++i)
        if (!((suffix[i] >= '0' && suffix[i] <= '9') || (suffix[i] >= 'a' && suffix[i] <= 'f'))) return false;
    return true;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether nobody has written to the file for kLeftoverSeconds (a time
// ahead of the clock counts as now).
bool Untouched(const struct stat& st) {
    return static_cast<std::int64_t>(::time(nullptr)) - static_cast<std::int64_t>(st.st_mtim.tv_sec) >=
           kLeftoverSeconds;
}

// The folders this process has looked through for leftovers, by device,
// inode and path (a folder made anew in the place of a removed one may get
// the old inode back).
std::mutex g_sweptMutex;
std::set<std::tuple<dev_t, ino_t, std::string>> g_swept;

// Whether this is the first temporary file this process makes in the
// folder dir since it started (or last forgot them).
bool FirstTempIn(int dir) {
    struct stat st;
    if (::fstat(dir, &st) != 0) return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
    char path[PATH_MAX];
    const ssize_t length = ::readlink(link, path, sizeof path);
    const std::lock_guard<std::mutex> lock(g_sweptMutex);
    return g_swept.emplace(st.st_dev, st.st_ino, std::string(path, length > 0 ? static_cast<std::size_t>(length) : 0))
        .second;
}

// Removes the temporary files in the folder dir that ended runs left (a
// killed process, a power cut). A writer holds a lock (flock) on its
// temporary file from its making to its rename or removal, and a process
// that ends, a killed one too, lets go of its locks; a live writer also
// keeps touching its file. So only regular files of the temporary-name
// form go that nobody has touched for kLeftoverSeconds and whose lock can
// be taken at once, each opened without following a link and removed only
// while its lock is held and its name still leads to it. Nothing here ever
// waits: a file whose lock is held, or cannot be asked about (ENOLCK),
// stays.
void RemoveLeftovers(int dir) {
    const int listFd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return;
    DIR* listing = ::fdopendir(listFd);
    if (!listing) {
        ::close(listFd);
        return;
    }
    std::vector<std::string> found;
    while (const dirent* entry = ::readdir(listing))
        if (IsTempName(entry->d_name)) found.emplace_back(entry->d_name);
    ::closedir(listing);
    for (const std::string& name : found) {
        struct stat named {};
        if (::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
            !Untouched(named))
            continue;
        const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        int fd = ::openat(dir, name.c_str(), O_RDONLY | flags);
        if (fd < 0 && errno == EACCES) fd = ::openat(dir, name.c_str(), O_WRONLY | flags);
        if (fd < 0) continue;
        struct stat opened {}, still {};
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && SameFile(opened, named) && Untouched(opened) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(dir, name.c_str(), &still, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(still, opened))
            ::unlinkat(dir, name.c_str(), 0);
        ::close(fd);
    }
}

// Makes a new temporary file beside `leaf` in the folder dir, open for
// writing and locked by its writer (see RemoveLeftovers), and puts its name
// in *temp; the first one this process makes in a folder first removes what
// ended runs left there. The name is its own (TempStem(leaf), ".quenlow-",
// 16 random hexadecimal digits, ".tmp", made with O_EXCL, never longer
// than NAME_MAX), and the file is never more open than the one it is to
// replace: it is made 0600 (the umask can only narrow that) and then given
// its bits, before anything is written: those of the file it replaces, or
// 0666 less the umask for a new name. A link in leaf's place is replaced
// itself and never read through. Nothing waits on a lock. The descriptor,
// or -1 with errno set.
int MakeTempBeside(int dir, const std::string& leaf, int openFlags, std::string* temp) {
    if (FirstTempIn(dir)) RemoveLeftovers(dir);
    const std::string stem = TempStem(leaf);
    int fd = -1;
    std::random_device random;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        const std::uint64_t draw = static_cast<std::uint64_t>(random()) << 32 | random();
        char suffix[kTempSuffixBytes + 1];
        std::snprintf(suffix, sizeof suffix, "%s%016llx%s", kTempMark, static_cast<unsigned long long>(draw),
                      kTempEnd);
        *temp = stem + suffix;
        fd = ::openat(dir, temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | openFlags, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return -1;
    // A new file: no one else can hold it yet. Where the file system takes
    // no lock, the write goes on without it.
    ::flock(fd, LOCK_EX | LOCK_NB);
    struct stat st;
    const bool replaces = ::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    // Only where the file system cannot keep them (FAT, say) do they not
    // follow; the file then stays as it was made, and the write goes on.
    ::fchmod(fd, replaces ? st.st_mode & 0777 : 0666 & ~CurrentUmask());
    return fd;
}

// Writes the data to a new temporary file beside `leaf` in the folder dir,
// with the permission bits of the file it replaces, flushes and closes it,
// and renames it over `leaf`. Returns -1 when done, else the step that
// failed with errno as it left it; the temporary file is then gone. The
// file stays locked (through a second descriptor) until it has its new name
// or is removed.
int WriteAndRename(int dir, const std::string& leaf, int openFlags, const void* data, std::size_t size) {
    std::string temp;
    int fd = -1;
    int held = -1;
    if (!Faulted(REPLACE_OPEN_TEMP)) fd = MakeTempBeside(dir, leaf, openFlags, &temp);
    if (fd < 0) return REPLACE_OPEN_TEMP;

    auto abandon = [&](int step) {
        const int code = errno;
        ::unlinkat(dir, temp.c_str(), 0);
        if (fd >= 0) ::close(fd);
        if (held >= 0) ::close(held);
        errno = code;
        return step;
    };
    if (Faulted(REPLACE_WRITE) || !WriteAll(fd, static_cast<const unsigned char*>(data), size))
        return abandon(REPLACE_WRITE);
    if (Faulted(REPLACE_SYNC_FILE) || ::fsync(fd) != 0) return abandon(REPLACE_SYNC_FILE);
    held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (held < 0) return abandon(REPLACE_CLOSE);
    const bool closeFault = Faulted(REPLACE_CLOSE);
    const int closed = ::close(fd);
    fd = -1;
    if (closeFault || closed != 0) return abandon(REPLACE_CLOSE);
    if (Faulted(REPLACE_RENAME) || ::renameat(dir, temp.c_str(), dir, leaf.c_str()) != 0)
        return abandon(REPLACE_RENAME);
    ::close(held);
    return -1;
}

}  // namespace

void SetReplaceFaultHook(ReplaceFaultHook hook) { g_faultHook = hook; }

void ForgetFoldersLookedThrough() {
    const std::lock_guard<std::mutex> lock(g_sweptMutex);
    g_swept.clear();
}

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
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return Fail(REPLACE_OPEN_TEMP, path, error);
    const int failed = WriteAndRename(dir, leaf, 0, data, size);
    if (failed >= 0) {
        const int code = errno;
        ::close(dir);
        errno = code;
        return Fail(failed, path, error);
    }

    // The new file is in place; a folder that cannot be flushed is reported
    // (the rename may not survive a power cut) but nothing is undone.
    const bool synced = FlushFolder(dir);
    const int code = errno;
    ::close(dir);
    if (!synced) {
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
    const bool synced = FlushFolder(dir);
    const int code = errno;
    ::close(dir);
    if (!synced) {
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
        ::unlinkat(dir, temp.c_str(), 0);
        ::close(fd);
    }
    ::close(dir);
    ForgetDirectoryListings();
    errno = code;
    if (file && tempName) *tempName = folders.empty() ? temp : folders + "/" + temp;
    return file;
}

bool CommitTempFileBeneath(std::FILE* file, std::string_view base, std::string_view tempName, std::string_view name) {
    // The stream stays open, and so the file its writer's, until it has its
    // new name or is gone.
    bool ok = std::fflush(file) == 0 && !std::ferror(file);
    ok = ok && !Faulted(REPLACE_SYNC_FILE) && ::fsync(::fileno(file)) == 0;
    // The temporary file lies beside its target: one folder takes the
    // rename and is flushed after it.
    std::string leaf;
    const int dir = ok ? OpenFolderBeneath(base, name, false, &leaf) : -1;
    const std::string tempLeaf(tempName.substr(tempName.rfind('/') + 1));
    const bool renamed =
        dir >= 0 && !Faulted(REPLACE_RENAME) && ::renameat(dir, tempLeaf.c_str(), dir, leaf.c_str()) == 0;
    // A folder that cannot be flushed is reported, as ReplaceFile reports
    // it, but the new file stays in place.
    ok = renamed && FlushFolder(dir);
    const int code = errno;
    if (dir >= 0) ::close(dir);
    if (!renamed) RemoveFileBeneath(base, tempName);
    // The bytes reached the disk before the rename: a close that fails now
    // loses nothing.
    std::fclose(file);
    ForgetDirectoryListings();
    errno = code;
    return ok;
}

void DiscardTempFileBeneath(std::FILE* file, std::string_view base, std::string_view tempName) {
    const int code = errno;
    RemoveFileBeneath(base, tempName);
    std::fclose(file);
    ForgetDirectoryListings();
    errno = code;
}

bool EmptyTempFile(std::FILE* file) {
    // The seek writes out what the stream holds; the file is emptied after.
    if (std::fseek(file, 0, SEEK_SET) != 0 || ::ftruncate(::fileno(file), 0) != 0) return false;
    std::clearerr(file);
    return true;
}

}  // namespace quenlow::platform

#include "platform/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quenlow::platform {

namespace {

// A folder whose modification time lies this far in the past is taken to be
// settled: its listing is trusted without asking the system again.
constexpr std::int64_t kSettledNs = 5'000'000'000;
// The coarsest modification-time step of common file systems (FAT keeps two
// seconds): a listing read closer than this to the folder's last change may
// miss an entry made in the same step, so it is never the trusted one.
constexpr std::int64_t kTimestampStepNs = 2'000'000'000;

std::atomic<std::uint64_t> g_systemCalls{0};
std::atomic<std::uint64_t> g_listingsRead{0};

void CountCall() { g_systemCalls.fetch_add(1, std::memory_order_relaxed); }

std::int64_t Nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::int64_t NowNanoseconds() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return Nanoseconds(now);
}

std::string AsciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The names of one directory, exact and folded to ASCII lower case.
struct DirectoryListing {
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t modified = 0;  // the directory's modification time when read
    std::int64_t readAt = 0;    // when the listing was read
    bool readable = false;  // an unreadable directory's listing is never trusted
    bool trusted = false;
    std::unordered_set<std::string> exact;
    std::unordered_map<std::string, std::string> byFolded;
    std::vector<std::string> names;
};

// Listings keyed by the directory's path as the lookups spell it (relative
// paths against the current directory, which only changes through this layer
// or with a call of ForgetDirectoryListings).
struct ListingCache {
    std::mutex mutex;
    std::unordered_map<std::string, DirectoryListing> byPath;
};

ListingCache& Listings() {
    static ListingCache cache;
    return cache;
}

// The trusted listing of dir, or null; no system call. The cache's mutex is held.
const DirectoryListing* TrustedListing(ListingCache& cache, const std::string& dir) {
    auto it = cache.byPath.find(dir);
    return it != cache.byPath.end() && it->second.trusted ? &it->second : nullptr;
}

// The listing of dir, read again when the directory has changed (a trusted
// one is taken as it is); null when dir is no directory. The cache's mutex is
// held.
const DirectoryListing* Listing(ListingCache& cache, const std::string& dir) {
    if (const DirectoryListing* trusted = TrustedListing(cache, dir)) return trusted;
    struct stat st;
    CountCall();
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        cache.byPath.erase(dir);
        return nullptr;
    }
    const std::int64_t now = NowNanoseconds();
    const std::int64_t modified = Nanoseconds(st.st_mtim);
    const bool settled = now - modified >= kSettledNs;
    auto it = cache.byPath.find(dir);
    bool reread = it == cache.byPath.end() || it->second.device != st.st_dev || it->second.inode != st.st_ino ||
                  it->second.modified != modified;
    // A listing becomes the trusted one only when it was read well after the
    // directory's last change.
    if (!reread && settled && it->second.readAt - modified < kTimestampStepNs) reread = true;
    if (reread) {
        DirectoryListing listing;
        listing.device = st.st_dev;
        listing.inode = st.st_ino;
        listing.modified = modified;
        listing.readAt = now;
        CountCall();
        g_listingsRead.fetch_add(1, std::memory_order_relaxed);
        if (DIR* d = ::opendir(dir.c_str())) {
            listing.readable = true;
            while (struct dirent* e = ::readdir(d)) {
                std::string entry = e->d_name;
                if (entry == "." || entry == "..") continue;
                listing.byFolded.emplace(AsciiLower(entry), entry);
                listing.exact.insert(entry);
                listing.names.push_back(entry);
            }
            ::closedir(d);
        }
        if (cache.byPath.size() > 256) cache.byPath.clear();
        it = cache.byPath.insert_or_assign(dir, std::move(listing)).first;
    }
    it->second.trusted = it->second.readable && settled && it->second.readAt - modified >= kTimestampStepNs;
    return &it->second;
}

// The name in directory dir that equals name up to ASCII case, or "".
std::string FindFolded(const std::string& dir, const std::string& name) {
    ListingCache& cache = Listings();
    std::lock_guard<std::mutex> lock(cache.mutex);
    const DirectoryListing* listing = Listing(cache, dir);
    if (!listing) return std::string();
    auto hit = listing->byFolded.find(AsciiLower(name));
    return hit == listing->byFolded.end() ? std::string() : hit->second;
}

bool Exists(const std::string& path) {
    struct stat st;
    CountCall();
    return ::lstat(path.c_str(), &st) == 0;
}

// Resolves path ('/' between components) from trusted listings alone, without
// a system call: true when every directory on the way has one. *missing tells
// whether some component does not exist (the rest is then kept as given).
bool ResolveFromListings(const std::string& path, std::string* out, bool* missing) {
    ListingCache& cache = Listings();
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (cache.byPath.empty()) return false;
    out->clear();
    std::size_t start = 0;
    if (path[0] == '/') {
        out->push_back('/');
        start = 1;
    }
    static const std::string kHere = ".";
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        const std::string_view part(path.data() + start, slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        const DirectoryListing* listing = TrustedListing(cache, out->empty() ? kHere : static_cast<const std::string&>(*out));
        if (!listing) return false;
        if (!out->empty() && out->back() != '/') out->push_back('/');
        if (listing->exact.count(std::string(part))) {
            out->append(part);
        } else if (auto hit = listing->byFolded.find(AsciiLower(part)); hit != listing->byFolded.end()) {
            out->append(hit->second);
        } else {
            out->append(path, start, std::string::npos);
            *missing = true;
            return true;
        }
        start = slash + 1;
    }
    *missing = false;
    return true;
}

// NativePath, telling whether the name is known not to exist (only ever from
// trusted listings).
std::string Resolve(std::string_view utf8Name, bool* missing) {
    *missing = false;
    std::string path(utf8Name);
    for (char& c : path)
        if (c == '\\') c = '/';
    if (path.empty()) return path;
    std::string resolved;
    if (ResolveFromListings(path, &resolved, missing)) return resolved;
    *missing = false;
    if (Exists(path)) return path;

    // Walk the components, replacing each missing one by its case-folded twin.
    std::string out;
    std::size_t start = 0;
    if (path[0] == '/') {
        out = "/";
        start = 1;
    }
    bool resolving = true;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(start, slash - start);
        const std::string dir = out.empty() ? std::string(".") : out;
        if (!out.empty() && out.back() != '/') out.push_back('/');
        if (resolving && !part.empty() && part != "." && part != ".." && !Exists(out + part)) {
            std::string folded = FindFolded(dir, part);
            if (!folded.empty())
                part = folded;
            else
                resolving = false;  // nothing exists below a missing component
        }
        out += part;
        start = slash + 1;
    }
    return out;
}

}  // namespace

void ForgetDirectoryListings() {
    ListingCache& cache = Listings();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.byPath.clear();
}

FileLayerCounts GetFileLayerCounts() {
    FileLayerCounts counts;
    counts.systemCalls = g_systemCalls.load(std::memory_order_relaxed);
    counts.listingsRead = g_listingsRead.load(std::memory_order_relaxed);
    return counts;
}

std::string NativePath(std::string_view utf8Name) {
    bool missing = false;
    return Resolve(utf8Name, &missing);
}

std::FILE* OpenFile(std::string_view utf8Name, const char* mode) {
    const bool writes = std::strpbrk(mode, "wa+") != nullptr;
    bool missing = false;
    std::string path = Resolve(utf8Name, &missing);
    if (path.empty()) return nullptr;
    if (missing && !writes) {
        errno = ENOENT;
        return nullptr;
    }
    CountCall();
    std::FILE* f = std::fopen(path.c_str(), mode);
    if (!f) return nullptr;
    if (writes) ForgetDirectoryListings();
    // A directory is never a file, although Linux lets one be opened.
    struct stat st;
    CountCall();
    if (::fstat(::fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
        std::fclose(f);
        errno = EISDIR;
        return nullptr;
    }
    return f;
}

bool MakeDirectory(std::string_view utf8Name) {
    std::string path = NativePath(utf8Name);
    if (path.empty()) return false;
    CountCall();
    const bool made = ::mkdir(path.c_str(), 0777) == 0;
    if (made) ForgetDirectoryListings();
    return made;
}

bool ChangeDirectory(std::string_view utf8Name) {
    std::string path = NativePath(utf8Name);
    if (path.empty()) return false;
    CountCall();
    const bool changed = ::chdir(path.c_str()) == 0;
    // Relative names now mean other directories.
    if (changed) ForgetDirectoryListings();
    return changed;
}

bool RemoveFile(std::string_view utf8Name) {
    std::string path = NativePath(utf8Name);
    if (path.empty()) return false;
    CountCall();
    const bool removed = std::remove(path.c_str()) == 0;
    if (removed) ForgetDirectoryListings();
    return removed;
}

bool RenameFile(std::string_view utf8From, std::string_view utf8To) {
    std::string from = NativePath(utf8From);
    std::string to = NativePath(utf8To);
    if (from.empty() || to.empty()) return false;
    CountCall();
    const bool renamed = std::rename(from.c_str(), to.c_str()) == 0;
    if (renamed) ForgetDirectoryListings();
    return renamed;
}

bool FileExists(std::string_view utf8Name) {
    bool missing = false;
    std::string path = Resolve(utf8Name, &missing);
    if (path.empty() || missing) return false;
    struct stat st;
    CountCall();
    return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListDirectory(std::string_view utf8Dir) {
    std::string path = utf8Dir.empty() ? std::string(".") : NativePath(utf8Dir);
    ListingCache& cache = Listings();
    std::lock_guard<std::mutex> lock(cache.mutex);
    const DirectoryListing* listing = Listing(cache, path);
    return listing ? listing->names : std::vector<std::string>();
}

std::int64_t ReadAt(std::FILE* file, void* buffer, std::size_t n, std::int64_t offset) {
    if (!file || offset < 0) return -1;
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(::fileno(file), static_cast<char*>(buffer) + done, n - done,
                                    static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (got < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? static_cast<std::int64_t>(done) : -1;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

bool IsDirectory(std::string_view utf8Name) {
    bool missing = false;
    std::string path = Resolve(utf8Name, &missing);
    if (path.empty() || missing) return false;
    struct stat st;
    CountCall();
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool GetModifiedTime(std::string_view utf8Name, std::time_t* out) {
    bool missing = false;
    std::string path = Resolve(utf8Name, &missing);
    struct stat st;
    if (path.empty() || missing) return false;
    CountCall();
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (out) *out = st.st_mtime;
    return true;
}

std::string CurrentDirectory() {
    std::vector<char> buf(4096);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) return std::string();
        buf.resize(buf.size() * 2);
    }
    return std::string(buf.data());
}

// ---------------------------------------------------------------------------
// Names below a folder

namespace {

// Set by tests: the error every openat2 answers (0: the kernel's answer).
std::atomic<int> g_openat2Answer{0};
// Learned once for the process: openat2 is missing or refused.
std::atomic<bool> g_openat2Missing{false};

// The components of a name that stays below its folder ('/' or '\'
// between them; empty and "." components dropped); false for an absolute
// name, a ".." component, a NUL byte or no component at all.
bool SplitBelow(std::string_view name, std::vector<std::string>* parts) {
    parts->clear();
    if (name.empty() || name.find('\0') != std::string_view::npos || name[0] == '/' || name[0] == '\\') return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(start, end - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts->emplace_back(part);
        start = end + 1;
    }
    return !parts->empty();
}

std::string Join(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

std::string TrimSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The components as the file system spells them (letter case matched as
// NativePath matches it). Only the spelling comes from here; the way there is
// checked when the name is opened.
std::vector<std::string> NativeParts(std::string_view base, const std::vector<std::string>& parts) {
    const std::string joined = Join(parts, parts.size());
    std::string relative;
    if (base.empty()) {
        relative = NativePath(joined);
    } else {
        const std::string folder = TrimSlashes(NativePath(base));
        const std::string full = NativePath(std::string(base) + "/" + joined);
        const std::string prefix = folder == "/" ? folder : folder + "/";
        relative = full.compare(0, prefix.size(), prefix) == 0 ? full.substr(prefix.size()) : joined;
    }
    std::vector<std::string> native;
    if (!SplitBelow(relative, &native) || native.size() != parts.size()) return parts;
    return native;
}

int OpenBase(std::string_view base) {
    const std::string path = base.empty() ? std::string(".") : TrimSlashes(NativePath(base));
    CountCall();
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void CloseKeepingErrno(int fd) {
    const int code = errno;
    ::close(fd);
    errno = code;
}

long Openat2(int dir, const char* path, const ::open_how& how) {
    CountCall();
    if (const int answer = g_openat2Answer.load(std::memory_order_relaxed)) {
        errno = answer;
        return -1;
    }
    return ::syscall(SYS_openat2, dir, path, &how, sizeof how);
}

// Whether an openat2 that failed with err was refused as a call: a kernel
// without it answers ENOSYS, and a sandbox's system-call filter may answer
// with any error (EPERM, EACCES, ...). An answer that is plainly about the
// name is the file's own and passed on. Any other may also be the file's own
// (EPERM for an immutable file opened for writing, EACCES for a file without
// read permission), so the folder itself is asked for as a bare path: that
// open has nothing to refuse, and only a refused call fails it while a plain
// open of it works.
bool Openat2Refused(int dir, int err) {
    switch (err) {
    case ENOSYS: return true;
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case EXDEV:
    case EEXIST:
    case EISDIR:
    case ENAMETOOLONG:
    case ETXTBSY:
    case EROFS:
    case EAGAIN:
    case EINTR: return false;
    default: break;
    }
    ::open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = Openat2(dir, ".", how);
    if (fd >= 0) {
        ::close(static_cast<int>(fd));
        return false;
    }
    // Out of descriptors or memory, say: then the plain open fails as well.
    CountCall();
    fd = ::openat(dir, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(static_cast<int>(fd));
    return true;
}

// Opens the relative path (components between '/', none of them ".." or
// empty) below the folder dir. With openat2 the path is resolved beneath dir
// (links that stay below it are followed); where the kernel or a sandbox
// refuses openat2 every component is opened with O_NOFOLLOW. noFollowLast
// refuses a link as the last component in either way.
int OpenBelow(int dir, const std::vector<std::string>& parts, std::size_t count, int flags, mode_t mode,
              bool noFollowLast) {
    flags |= O_CLOEXEC | (noFollowLast ? O_NOFOLLOW : 0);
    if (count == 0) {
        CountCall();
        return ::openat(dir, ".", flags & ~(O_NOFOLLOW | O_CREAT | O_TRUNC), 0);
    }
    if (!g_openat2Missing.load(std::memory_order_relaxed)) {
        ::open_how how{};
        how.flags = static_cast<std::uint64_t>(flags);
        how.mode = (flags & O_CREAT) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const std::string path = Join(parts, count);
        const long fd = Openat2(dir, path.c_str(), how);
        if (fd >= 0) return static_cast<int>(fd);
        const int code = errno;
        if (!Openat2Refused(dir, code)) {
            errno = code;
            return -1;
        }
        g_openat2Missing.store(true, std::memory_order_relaxed);
    }
    // A link met on the way reports ELOOP (O_DIRECTORY makes it ENOTDIR).
    const auto refused = [](int at, const std::string& part) {
        if (errno == ENOTDIR) {
            struct stat st;
            if (::fstatat(at, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
                errno = ELOOP;
                return;
            }
            errno = ENOTDIR;
        }
    };
    int at = dir;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        CountCall();
        const int next = ::openat(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) refused(at, parts[i]);
        if (at != dir) CloseKeepingErrno(at);
        if (next < 0) return -1;
        at = next;
    }
    CountCall();
    const int fd = ::openat(at, parts[count - 1].c_str(), flags | O_NOFOLLOW, mode);
    if (fd < 0) refused(at, parts[count - 1]);
    if (at != dir) CloseKeepingErrno(at);
    return fd;
}

int OpenMode(const char* mode) {
    const bool plus = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'w': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default: return plus ? O_RDWR : O_RDONLY;
    }
}

}  // namespace

void SetOpenat2Answer(int error) {
    g_openat2Answer.store(error, std::memory_order_relaxed);
    g_openat2Missing.store(false, std::memory_order_relaxed);
}

int OpenFolderBeneath(std::string_view base, std::string_view name, bool makeFolders, std::string* leaf,
                      std::string* folderNames) {
    std::vector<std::string> parts;
    if (!SplitBelow(name, &parts)) {
        errno = EXDEV;
        return -1;
    }
    parts = NativeParts(base, parts);
    if (leaf) *leaf = parts.back();
    if (folderNames) *folderNames = Join(parts, parts.size() - 1);
    const std::size_t folders = parts.size() - 1;
    int baseFd = OpenBase(base);
    if (baseFd < 0 && errno == ENOENT && makeFolders && !base.empty()) {
        // The folder itself is the caller's own (the save folder, say): it
        // is made as any path is.
        const std::string path = TrimSlashes(NativePath(base));
        for (std::size_t at = 1; at <= path.size(); ++at) {
            if (at < path.size() && path[at] != '/') continue;
            CountCall();
            ::mkdir(path.substr(0, at).c_str(), 0777);
        }
        ForgetDirectoryListings();
        baseFd = OpenBase(base);
    }
    if (baseFd < 0) return -1;
    int fd = OpenBelow(baseFd, parts, folders, O_RDONLY | O_DIRECTORY, 0, false);
    if (fd < 0 && errno == ENOENT && makeFolders) {
        // Each missing folder is made inside the one before it, found below
        // the base again.
        bool made = false;
        for (std::size_t i = 0; i < folders; ++i) {
            fd = OpenBelow(baseFd, parts, i + 1, O_RDONLY | O_DIRECTORY, 0, false);
            if (fd >= 0) {
                if (i + 1 < folders) ::close(fd);
                continue;
            }
            if (errno != ENOENT) break;
            const int parent = OpenBelow(baseFd, parts, i, O_RDONLY | O_DIRECTORY, 0, false);
            if (parent < 0) break;
            CountCall();
            const bool ok = ::mkdirat(parent, parts[i].c_str(), 0777) == 0 || errno == EEXIST;
            CloseKeepingErrno(parent);
            if (!ok) break;
            made = true;
            fd = OpenBelow(baseFd, parts, i + 1, O_RDONLY | O_DIRECTORY, 0, false);
            if (fd < 0) break;
            if (i + 1 < folders) ::close(fd);
        }
        if (made) ForgetDirectoryListings();
    }
    CloseKeepingErrno(baseFd);
    return fd;
}

std::FILE* OpenFileBeneath(std::string_view base, std::string_view name, const char* mode, bool makeFolders) {
    const bool writes = std::strpbrk(mode, "wa+") != nullptr;
    std::string leaf;
    const int dir = OpenFolderBeneath(base, name, makeFolders && writes, &leaf);
    if (dir < 0) return nullptr;
    // A file that is written is never reached through a link. The open never
    // waits (on a FIFO without its other end, say): only a regular file is
    // taken, and it is read and written as usual.
    const int fd = OpenBelow(dir, {leaf}, 1, OpenMode(mode) | O_NONBLOCK, 0666, writes);
    CloseKeepingErrno(dir);
    if (fd < 0) return nullptr;
    if (writes) ForgetDirectoryListings();
    struct stat st {};
    CountCall();
    const bool statted = ::fstat(fd, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode)) {
        const int code = !statted ? errno : S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
        ::close(fd);
        errno = code;
        return nullptr;
    }
    CountCall();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* f = ::fdopen(fd, mode);
    if (!f) CloseKeepingErrno(fd);
    return f;
}

bool FileExistsBeneath(std::string_view base, std::string_view name) {
    std::string leaf;
    const int dir = OpenFolderBeneath(base, name, false, &leaf);
    if (dir < 0) return false;
    struct stat st;
    CountCall();
    const bool there = ::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    CloseKeepingErrno(dir);
    return there;
}

bool RemoveFileBeneath(std::string_view base, std::string_view name) {
    std::string leaf;
    const int dir = OpenFolderBeneath(base, name, false, &leaf);
    if (dir < 0) return false;
    CountCall();
    const bool removed = ::unlinkat(dir, leaf.c_str(), 0) == 0;
    CloseKeepingErrno(dir);
    if (removed) ForgetDirectoryListings();
    return removed;
}

bool RenameFileBeneath(std::string_view base, std::string_view from, std::string_view to) {
    std::string fromLeaf, toLeaf;
    const int fromDir = OpenFolderBeneath(base, from, false, &fromLeaf);
    if (fromDir < 0) return false;
    const int toDir = OpenFolderBeneath(base, to, false, &toLeaf);
    if (toDir < 0) {
        CloseKeepingErrno(fromDir);
        return false;
    }
    CountCall();
    const bool renamed = ::renameat(fromDir, fromLeaf.c_str(), toDir, toLeaf.c_str()) == 0;
    CloseKeepingErrno(fromDir);
    CloseKeepingErrno(toDir);
    if (renamed) ForgetDirectoryListings();
    return renamed;
}

std::int64_t FreeDiskBytes(std::string_view utf8Folder) {
    const std::string path = utf8Folder.empty() ? std::string(".") : NativePath(utf8Folder);
    struct statvfs st;
    CountCall();
    if (::statvfs(path.c_str(), &st) != 0) return -1;
    const std::uint64_t unit = st.f_frsize ? st.f_frsize : 1;
    const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (st.f_bavail > limit / unit) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(st.f_bavail * unit);
}

}  // namespace quenlow::platform

#include "platform/filesystem.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <unordered_map>
#include <vector>

namespace quenlow::platform {

namespace {

std::string AsciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Folded names of one directory, re-read when the directory changes.
struct DirectoryListing {
    struct timespec mtime {};
    std::unordered_map<std::string, std::string> byFolded;
    std::vector<std::string> names;
};

// Keyed by device and inode, so a change of the current directory does not
// confuse relative names.
std::unordered_map<std::string, DirectoryListing>& ListingCache() {
    static std::unordered_map<std::string, DirectoryListing> cache;
    return cache;
}

// The listing of directory dir, read again when the directory has changed;
// null when dir is no directory.
const DirectoryListing* Listing(const std::string& dir) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    const std::string key = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    auto& cache = ListingCache();
    auto it = cache.find(key);
    if (it == cache.end() || it->second.mtime.tv_sec != st.st_mtim.tv_sec ||
        it->second.mtime.tv_nsec != st.st_mtim.tv_nsec) {
        DirectoryListing listing;
        listing.mtime = st.st_mtim;
        if (DIR* d = ::opendir(dir.c_str())) {
            while (struct dirent* e = ::readdir(d)) {
                std::string entry = e->d_name;
                if (entry == "." || entry == "..") continue;
                listing.byFolded.emplace(AsciiLower(entry), entry);
                listing.names.push_back(entry);
            }
            ::closedir(d);
        }
        if (cache.size() > 256) cache.clear();
        it = cache.insert_or_assign(key, std::move(listing)).first;
    }
    return &it->second;
}

// The name in directory dir that equals name up to ASCII case, or "".
std::string FindFolded(const std::string& dir, const std::string& name) {
    const DirectoryListing* listing = Listing(dir);
    if (!listing) return std::string();
    auto hit = listing->byFolded.find(AsciiLower(name));
    return hit == listing->byFolded.end() ? std::string() : hit->second;
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string NativePath(std::string_view utf8Name) {
    std::string path(utf8Name);
    for (char& c : path)
        if (c == '\\') c = '/';
    if (path.empty() || Exists(path)) return path;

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

std::FILE* OpenFile(std::string_view utf8Name, const char* mode) {
    std::string path = NativePath(utf8Name);
    if (path.empty()) return nullptr;
    std::FILE* f = std::fopen(path.c_str(), mode);
    if (!f) return nullptr;
    // A directory is never a file, although Linux lets one be opened.
    struct stat st;
    if (::fstat(::fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
        std::fclose(f);
        errno = EISDIR;
        return nullptr;
    }
    return f;
}

bool MakeDirectory(std::string_view utf8Name) {
    std::string path = NativePath(utf8Name);
    return !path.empty() && ::mkdir(path.c_str(), 0777) == 0;
}

bool ChangeDirectory(std::string_view utf8Name) {
    std::string path = NativePath(utf8Name);
    return !path.empty() && ::chdir(path.c_str()) == 0;
}

bool RemoveFile(std::string_view utf8Name) {
    std::string path = NativePath(utf8Name);
    return !path.empty() && std::remove(path.c_str()) == 0;
}

bool RenameFile(std::string_view utf8From, std::string_view utf8To) {
    std::string from = NativePath(utf8From);
    std::string to = NativePath(utf8To);
    return !from.empty() && !to.empty() && std::rename(from.c_str(), to.c_str()) == 0;
}

bool FileExists(std::string_view utf8Name) {
    std::string path = NativePath(utf8Name);
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListDirectory(std::string_view utf8Dir) {
    std::string path = utf8Dir.empty() ? std::string(".") : NativePath(utf8Dir);
    const DirectoryListing* listing = Listing(path);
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
    std::string path = NativePath(utf8Name);
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool GetModifiedTime(std::string_view utf8Name, std::time_t* out) {
    std::string path = NativePath(utf8Name);
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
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

}  // namespace quenlow::platform

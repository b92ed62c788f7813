/*
 * Answers the engine's questions about its own path, the user's folders, the kernel version and
 * memory advice from Linux sources: the start directory captured during static initialization, the
 * auxiliary vector, /proc/self/exe, HOME or the password database, and the XDG user-dirs file.
 * ExecutablePath relies on g_startDirectory being set before any other static object runs. The
 * folder lookups share HomeFolder's result and trim trailing slashes before checking, so the root
 * never passes.
 */
#include "platform/system.h"

#include <pwd.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace quenlow::platform {

namespace {

std::string CurrentDirectoryNow() {
    std::vector<char> buf(4096);
    // getcwd fails with ERANGE when the buffer is short; the buffer doubles from 4096 bytes until
    // it exceeds 1 MiB, after which the result is empty, as on any other error.
    while (!::getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE || buf.size() > (1u << 20)) return std::string();
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

// The directory current when the program started: the name the program was
// started by is relative to it. Taken before the other static objects are
// made, so that neither they nor main can have changed it yet.
__attribute__((init_priority(101))) const std::string g_startDirectory = CurrentDirectoryNow();

std::string ResolvedExecutable() {
    std::vector<char> buf(4096);
    for (;;) {
        // readlink neither terminates nor reports truncation, so a result that fills the whole
        // buffer may be cut short; the buffer doubles and the link is read again.
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return std::string();
        if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
        if (buf.size() > (1u << 20)) return std::string();
        buf.resize(buf.size() * 2);
    }
}

// Only an absolute path longer than "/" counts, so an empty value or the root itself is refused.
bool IsUsableFolder(const std::string& path) { return path.size() > 1 && path[0] == '/'; }

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && IsUsableFolder(home)) return home;
    struct passwd pw;
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    // A password record too large for the 16 KB buffer makes getpwuid_r fail, and the home folder
    // is then empty.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        IsUsableFolder(found->pw_dir))
        return found->pw_dir;
    return std::string();
}

// XDG_<name>_DIR from user-dirs.dirs: "$HOME/..." or an absolute path in
// double quotes. Empty when the file does not set it.
std::string UserDirsEntry(const std::string& home, const char* name) {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const std::string config =
        configHome && configHome[0] == '/' ? std::string(configHome) : home + "/.config";
    std::ifstream in(config + "/user-dirs.dirs");
    const std::string key = std::string("XDG_") + name + "_DIR=";
    std::string line, value;
    while (std::getline(in, line)) {
        std::size_t i = line.find_first_not_of(" \t");
        // Leading blanks are skipped and comment lines ignored; each matching line overwrites
        // value, so the last usable line wins.
        if (i == std::string::npos || line[i] == '#' || line.compare(i, key.size(), key) != 0) continue;
        std::string text = line.substr(i + key.size());
        if (text.size() < 2 || text.front() != '"') continue;
        const std::size_t close = text.find('"', 1);
        if (close == std::string::npos) continue;
        text = text.substr(1, close - 1);
        std::string unescaped;
        for (std::size_t k = 0; k < text.size(); ++k) {
            // A backslash keeps the next character literally: a\"b gives a"b; a lone trailing
            // backslash stays.
            if (text[k] == '\\' && k + 1 < text.size()) ++k;
            unescaped += text[k];
        }
        // "$HOME" counts only as a whole component, so "$HOMEX/y" is neither form and is ignored.
        if (unescaped.rfind("$HOME", 0) == 0 && (unescaped.size() == 5 || unescaped[5] == '/'))
            value = home + unescaped.substr(5);
        else if (!unescaped.empty() && unescaped[0] == '/')
            value = unescaped;
    }
    // A folder set to $HOME itself ("$HOME/") stands for the home folder.
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    return value;
}

}  // namespace

std::string AbsolutePathFrom(const std::string& directory, const std::string& path) {
    // For example, directory "/a/b" and path "./c//d" join to "/a/b/./c//d" and give "/a/b/c/d";
    // an empty result becomes "/".
    const std::string joined = !path.empty() && path[0] == '/' ? path : directory + "/" + path;
    std::string out;
    std::size_t i = 0;
    while (i < joined.size()) {
        std::size_t next = joined.find('/', i);
        if (next == std::string::npos) next = joined.size();
        const std::string part = joined.substr(i, next - i);
        if (!part.empty() && part != ".") out += "/" + part;
        i = next + 1;
    }
    return out.empty() ? std::string("/") : out;
}

std::string ExecutablePath() {
    const char* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    // A relative start name is usable only when the start directory is known; otherwise the
    // resolved /proc/self/exe is used.
    if (started && *started && (started[0] == '/' || !g_startDirectory.empty()))
        return AbsolutePathFrom(g_startDirectory, started);
    return ResolvedExecutable();
}

std::string ResolvedExecutablePath() { return ResolvedExecutable(); }

bool GetUserFolder(UserFolder which, std::string* out) {
    const std::string home = HomeFolder();
    std::string folder;
    switch (which) {
    case UserFolder::Home: folder = home; break;
    case UserFolder::Documents:
        folder = UserDirsEntry(home, "DOCUMENTS");
        if (folder.empty() && !home.empty()) folder = home + "/Documents";
        break;
    case UserFolder::Desktop:
        folder = UserDirsEntry(home, "DESKTOP");
        if (folder.empty() && !home.empty()) folder = home + "/Desktop";
        break;
    case UserFolder::Data: {
        const char* data = std::getenv("XDG_DATA_HOME");
        if (data && data[0] == '/')
            folder = data;
        else if (!home.empty())
            folder = home + "/.local/share";
        break;
    }
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (!IsUsableFolder(folder)) return false;
    *out = folder;
    return true;
}

bool ParseSystemRelease(const std::string& release, std::uint32_t* major, std::uint32_t* minor) {
    std::uint64_t values[2] = {0, 0};
    std::size_t i = 0;
    for (int part = 0; part < 2; ++part) {
        if (part == 1) {
            if (i >= release.size() || release[i] != '.') return false;
            ++i;
        }
        const std::size_t start = i;
        // At most nine digits per number, so the value fits in 32 bits; "6.1.0-18-amd64" gives 6
        // and 1, while "6" alone fails for want of the dot.
        while (i < release.size() && release[i] >= '0' && release[i] <= '9' && i - start < 9)
            values[part] = values[part] * 10 + static_cast<std::uint64_t>(release[i++] - '0');
        if (i == start) return false;
    }
    *major = static_cast<std::uint32_t>(values[0]);
    *minor = static_cast<std::uint32_t>(values[1]);
    return true;
}

bool GetSystemVersion(std::uint32_t* major, std::uint32_t* minor) {
    struct utsname names;
    if (::uname(&names) != 0) return false;
    return ParseSystemRelease(names.release, major, minor);
}

void AdviseLargePages(void* block, std::size_t size) {
    constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    // Start rounds up and end rounds down, so only whole 2 MiB pages are advised: a block at
    // 0x1FF000 of size 0x401000 advises 0x200000 to 0x600000, and one under 2 MiB advises nothing.
    const std::uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t last = (start + size) & ~(kLargePage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace quenlow::platform

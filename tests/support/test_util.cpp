/*
 * Scoped objects that make a temporary directory, change the working directory or set environment
 * variables, and undo it in their destructors, plus small file, shell and hex helpers for tests.
 * Shell work goes through RunCommand, which runs a command with popen and returns its exit status.
 * TempDir's removal and HaveProgram quote their words with ShellQuote. ScopedCurrentDir makes the
 * platform file layer forget its directory listings both when it changes the directory and when it
 * changes back.
 */
#include "support/test_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/filesystem.h"

namespace quenlow::test {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quenlow-test-XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable NUL-terminated copy
    // rather than the string's own buffer.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

// Removal goes through the shell with the path quoted, and its exit status is ignored, so a failed
// removal never throws from the destructor.
TempDir::~TempDir() { RunCommand("rm -rf " + ShellQuote(path_)); }

ScopedCurrentDir::ScopedCurrentDir(const std::string& dir) {
    char buf[4096];
    // If getcwd fails, previous_ stays empty and the destructor leaves the current directory as it
    // is.
    if (::getcwd(buf, sizeof buf)) previous_ = buf;
    if (::chdir(dir.c_str()) != 0) throw std::runtime_error("chdir failed: " + dir);
    // Relative names now mean other folders: the file layer's listings go.
    platform::ForgetDirectoryListings();
}

ScopedCurrentDir::~ScopedCurrentDir() {
    if (!previous_.empty() && ::chdir(previous_.c_str()) != 0) std::perror("chdir");
    platform::ForgetDirectoryListings();
}

void ScopedEnvironment::Set(const char* name, const std::optional<std::string>& value) {
    // Only the first Set of a name records the old value, so repeated Sets still restore what was
    // there before the object existed.
    if (!saved_.count(name)) {
        const char* old = std::getenv(name);
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

ScopedEnvironment::~ScopedEnvironment() {
    for (auto& [name, value] : saved_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool PathExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code overload makes a missing or unreadable folder yield no names instead of
    // throwing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

int RunCommand(const std::string& command, std::string* output) {
    std::FILE* p = ::popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    std::size_t n;
    // All output is read to end of file before pclose, so the child never blocks on a full pipe;
    // without an output string it is read and dropped.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        if (output) output->append(buf, n);
    int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveProgram(const std::string& name) {
    return RunCommand("command -v " + ShellQuote(name) + " >/dev/null 2>&1") == 0;
}

std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

std::string HexOf(const void* data, std::size_t size) {
    static const char hex[] = "0123456789abcdef";
    const unsigned char* p = static_cast<const unsigned char*>(data);
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(hex[p[i] >> 4]);
        out.push_back(hex[p[i] & 15]);
    }
    return out;
}

}  // namespace quenlow::test

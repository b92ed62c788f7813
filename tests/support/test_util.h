#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quenlow::test {

// A fresh directory under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Makes a directory current for the lifetime of the object.
class ScopedCurrentDir {
public:
    explicit ScopedCurrentDir(const std::string& dir);
    ~ScopedCurrentDir();

private:
    std::string previous_;
};

// Sets environment variables for the lifetime of the object.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    // nullopt removes the variable.
    void Set(const char* name, const std::optional<std::string>& value);

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool PathExists(const std::string& path);
// The names in a folder, sorted (none when it is missing).
std::vector<std::string> NamesIn(const std::string& folder);
// Runs a shell command; its standard output goes to *output. The exit status.
int RunCommand(const std::string& command, std::string* output = nullptr);
// True when the program is on the PATH.
bool HaveProgram(const std::string& name);
// Quotes a text for the shell.
std::string ShellQuote(const std::string& text);
std::string HexOf(const void* data, std::size_t size);

}  // namespace quenlow::test

#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/file.h"

// What the fuzz targets share: bytes as an open engine file, a scratch folder
// for readers that open files by name, and silence for the foundation's log.
namespace quenlow::fuzz {

// Sends the foundation's log nowhere (a damaged input logs on every run).
void QuietLogs();

// An engine file over a copy of the bytes (a stdio memory stream, so reads,
// seeks and sizes behave as on disk). Clones share the stream.
class CMemoryFile : public CFile {
public:
    CMemoryFile(const std::uint8_t* data, std::size_t size, std::string name = "input");
    ~CMemoryFile() override;
    // Opens nothing else: the bytes are the file.
    bool Open(const char* path) override { return true; }

private:
    std::vector<char> bytes_;
};

std::shared_ptr<CFile> MemoryFile(const std::uint8_t* data, std::size_t size, std::string name = "input");

// Named files held in memory, for readers that open files by name through a
// file factory: files made by the factory open the names put here (exactly
// as given) and nothing else.
class CMemoryFileFactory : public CFileFactory {
public:
    void Put(const std::string& name, std::string bytes);
    void Clear() { files_->clear(); }
    std::shared_ptr<CFile> Create() override;

    using Files = std::map<std::string, std::shared_ptr<const std::string>>;

private:
    std::shared_ptr<Files> files_ = std::make_shared<Files>();
};

// A folder of its own below $TMPDIR (or /tmp) for the life of the process,
// emptied on request and removed at exit.
class CScratchDir {
public:
    CScratchDir();
    ~CScratchDir();
    CScratchDir(const CScratchDir&) = delete;
    CScratchDir& operator=(const CScratchDir&) = delete;

    const std::string& Path() const { return path_; }
    // path_ + "/" + name.
    std::string PathOf(std::string_view name) const;
    // Writes the bytes as the file name (below the folder); true on failure.
    bool Write(std::string_view name, const void* data, std::size_t size) const;
    // Removes everything inside the folder.
    void Clear() const;

private:
    std::string path_;
};

// Splits the input at the first occurrence of the separator: the part before
// it goes to head, the rest to tail; without one, everything is the head.
void SplitAt(std::string_view input, std::string_view separator, std::string_view& head, std::string_view& tail);

}  // namespace quenlow::fuzz

/*
 * Backs the fuzz targets' helpers: a log sink that drops every message, engine files over stdio
 * memory streams, a factory of named in-memory files, a scratch folder and a string splitter.
 * CMemoryFile copies the input and opens it in its constructor. CNamedMemoryFile opens only names
 * put into the map it shares with its CMemoryFileFactory, and holds the bytes of the file it
 * opened. CScratchDir makes its folder on construction and removes it with its contents on
 * destruction.
 */
#include "fuzz/support/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/log.h"

namespace quenlow::fuzz {

void QuietLogs() {
    SetFoundationLogSink([](int, const std::string&) {});
}

CMemoryFile::CMemoryFile(const std::uint8_t* data, std::size_t size, std::string name) {
    // A memory stream of no bytes is refused; one spare byte past the end is
    // never read (the stream's size is the input's).
    bytes_.assign(data, data + size);
    bytes_.push_back(0);
    std::FILE* f = size == 0 ? std::fopen("/dev/null", "rb") : ::fmemopen(bytes_.data(), size, "rb");
    // If opening fails, the object is still returned but has no stream and no path.
    if (!f) return;
    stream_ = std::make_shared<Stream>(f);
    path_ = std::move(name);
}

CMemoryFile::~CMemoryFile() {
    // Copies made by Clone may still hold the stream; they never outlive the
    // bytes in the targets, which drop everything before the input goes.
    Close();
}

std::shared_ptr<CFile> MemoryFile(const std::uint8_t* data, std::size_t size, std::string name) {
    return std::make_shared<CMemoryFile>(data, size, std::move(name));
}

namespace {

// A file of a CMemoryFileFactory: keeps its bytes alive while open.
class CNamedMemoryFile : public CFile {
public:
    explicit CNamedMemoryFile(std::shared_ptr<CMemoryFileFactory::Files> files) : files_(std::move(files)) {}
    ~CNamedMemoryFile() override { Close(); }

    std::unique_ptr<CFile> Clone(bool copyState) const override {
        auto copy = std::make_unique<CNamedMemoryFile>(files_);
        if (copyState) {
            CopyStateTo(*copy);
            copy->bytes_ = bytes_;
        }
        return copy;
    }
    // Returns true on failure: a null path, a name not in the map, or a stream that fails to open;
    // any stream already open is closed first.
    bool Open(const char* path) override {
        if (stream_) Close();
        if (!path) return true;
        auto it = files_->find(path);
        if (it == files_->end()) return true;
        // Holding this shared pointer keeps the bytes alive under the stream, even if Put replaces
        // the map entry or Clear drops it.
        bytes_ = it->second;
        std::FILE* f = bytes_->empty() ? std::fopen("/dev/null", "rb")
                                       : ::fmemopen(const_cast<char*>(bytes_->data()), bytes_->size(), "rb");
        if (!f) return true;
        stream_ = std::make_shared<Stream>(f);
        path_ = path;
        return false;
    }

private:
    std::shared_ptr<CMemoryFileFactory::Files> files_;
    std::shared_ptr<const std::string> bytes_;
};

}  // namespace

void CMemoryFileFactory::Put(const std::string& name, std::string bytes) {
    (*files_)[name] = std::make_shared<const std::string>(std::move(bytes));
}

std::shared_ptr<CFile> CMemoryFileFactory::Create() { return std::make_shared<CNamedMemoryFile>(files_); }

CScratchDir::CScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quenlow-fuzz-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp fills in the XXXXXX in place; on failure path_ stays empty, which the destructor
    // checks before removing anything.
    if (::mkdtemp(buffer.data())) path_ = buffer.data();
}

CScratchDir::~CScratchDir() {
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
}

std::string CScratchDir::PathOf(std::string_view name) const { return path_ + "/" + std::string(name); }

bool CScratchDir::Write(std::string_view name, const void* data, std::size_t size) const {
    std::FILE* f = std::fopen(PathOf(name).c_str(), "wb");
    if (!f) return true;
    bool failed = size != 0 && std::fwrite(data, 1, size, f) != size;
    // True if the write was short or fclose failed; a size of zero writes nothing and can fail
    // only at fopen or fclose.
    return std::fclose(f) != 0 || failed;
}

void CScratchDir::Clear() const {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path_, error))
        std::filesystem::remove_all(entry.path(), error);
}

// Example: "a=b=c" split at "=" gives head "a" and tail "b=c". An empty separator is found at 0,
// giving an empty head and the whole input as tail.
void SplitAt(std::string_view input, std::string_view separator, std::string_view& head, std::string_view& tail) {
    std::size_t at = input.find(separator);
    if (at == std::string_view::npos) {
        head = input;
        tail = {};
        return;
    }
    head = input.substr(0, at);
    tail = input.substr(at + separator.size());
}

}  // namespace quenlow::fuzz

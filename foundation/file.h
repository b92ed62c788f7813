#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

namespace quenlow {

// A file opened for binary reading by name. Open returns false on success.
// Copies (Clone with state) share one stream, which closes when the last
// holder lets go.
class CFile {
public:
    CFile();
    virtual ~CFile();

    virtual std::unique_ptr<CFile> Clone(bool copyState) const;
    virtual int GetEncoding() const { return mode_; }
    virtual void SetEncoding(int mode) { mode_ = mode; }
    virtual bool Open(const char* path);
    virtual std::int32_t Read(void* buffer, std::uint32_t count);
    // whence: 0 start, 1 current, 2 end; 0 on success.
    virtual int Seek(std::int64_t offset, int whence);
    virtual std::int64_t Tell();
    virtual std::int64_t GetSize();
    virtual int Close();
    virtual const std::string& GetPath() const { return path_; }

    bool IsOpen() const { return stream_ != nullptr; }

protected:
    void CopyStateTo(CFile& other) const;
    // Opens the name as a plain file without touching the path member.
    bool OpenStream(const std::string& name);
    int CloseStream();

    // One stdio stream, closed by its last holder.
    struct Stream {
        std::FILE* file = nullptr;
        explicit Stream(std::FILE* f) : file(f) {}
        ~Stream() {
            if (file) std::fclose(file);
        }
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;
    };
    std::FILE* File() const { return stream_ ? stream_->file : nullptr; }

    int mode_;
    std::shared_ptr<Stream> stream_;
    std::string path_;
};

// A path taken apart at its last separator and its last '.'.
class CFileName {
public:
    explicit CFileName(std::string path, char separator = '\\');
    virtual ~CFileName() = default;

    std::string GetFullPath() const { return path_; }
    std::string GetDirectory() const;
    std::string GetDirectoryWithSeparator() const;
    std::string GetFileName() const;
    std::string GetBaseName() const;
    std::string GetExtension() const;
    std::string GetPathWithoutExtension() const;

protected:
    std::string path_;
    char separator_;
    int mode_;
};

class CFileFactory {
public:
    virtual ~CFileFactory() = default;
    virtual std::shared_ptr<CFile> Create();
};

// An engine file name (in the text-encoding mode, '\' between components)
// as UTF-8 for the platform layer.
std::string FileNameToUtf8(const std::string& name, int mode);

// Folders whose UTF-8 names do not survive the conversion to a mode's
// encoding (a game in "ゲーム é" in a Shift_JIS game): names in that mode
// that begin with the converted folder (whole components) are read as the
// original UTF-8 folder by FileNameToUtf8, so that what the system sees
// stays the real path. Registering a folder again replaces its entry.
void RegisterFolderName(const std::string& modeName, const std::string& utf8Name, int mode);
void ClearFolderNames();

// Creates every missing directory of the path (a directory chain; no file is
// made). True on failure, when the path does not end up a directory.
bool CreateDirectoryChain(const std::string& path, int mode);

// Nonzero on success.
int SetCurrentDir(const std::string& path, int mode);
// Creates every directory on the path and opens the file for binary writing
// (truncating it). The stream goes to *out (the caller closes it), or is
// closed at once when out is null. True on failure.
bool CreatePathAndOpen(const std::string& path, std::FILE** out, int mode);
// 0 on success.
int RemoveFile(const std::string& path, int mode);
// Renames a file over an existing one; 0 on success.
int RenameFile(const std::string& from, const std::string& to, int mode);
// The same below a folder: folder is a UTF-8 path ("" the current
// directory), the name an engine name in the mode below it. Absolute names,
// ".." and links that lead out of the folder are refused, and a link is
// removed itself, never what it names (platform::RemoveFileBeneath).
int RemoveFileBeneath(const std::string& folder, const std::string& path, int mode);
// The last-write time (local broken-down time into *out), as mktime of it;
// 0 when the file cannot be read.
std::time_t GetFileModifiedTime(const std::string& path, std::tm* out, int mode);

// True for a name of a file to write that stays below the current
// directory: not empty, not absolute ('/' or '\' first), no ':' (drive or
// alias) and no ".." component ('/' and '\' both separate). Shift_JIS
// trail bytes (mode 0) separate nothing.
bool IsContainedFileName(const std::string& name, int mode);

}  // namespace quenlow

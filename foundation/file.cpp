/*
 * Maps engine file names, which use the text-encoding mode and '\' separators, to UTF-8 paths for
 * the platform layer, and provides file and folder operations built on that mapping.
 * FileNameToUtf8 first looks for a registered folder prefix so that folders whose real UTF-8 names
 * cannot be converted still resolve. CFile wraps a read-only stdio stream held through a shared
 * pointer, so clones that copy state read from one stream. CFileName splits a path at its last
 * separator and last dot. The free functions convert each name and return the platform result as
 * the success code their header documents.
 */
#include "foundation/file.h"

#include "foundation/babel.h"
#include "foundation/strings.h"
#include "foundation/text_mode.h"
#include "platform/filesystem.h"

#include <cerrno>
#include <vector>

namespace quenlow {

namespace {

// One registered folder: its name as converted in a mode, the real UTF-8 name that replaces it,
// and the mode it applies to.
struct FolderName {
    std::string modeName;
    std::string utf8Name;
    int mode;
};

std::vector<FolderName>& FolderNames() {
    static std::vector<FolderName> names;
    return names;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Creates every directory before each separator of the path (a '\' inside a
// multibyte character is not one); the path uses '\' only. The errno of the
// first directory that could not be made (one already there is no failure),
// 0 when none.
int CreateParentDirectories(const std::string& path, int mode) {
    int firstError = 0;
    for (std::size_t i = 0; i < path.size();) {
        int following = 0;
        // A lead byte is skipped together with its trailing bytes, so a '\' value inside a
        // multibyte character never splits the path.
        if (IsLeadByte(static_cast<unsigned char>(path[i]), &following, mode)) {
            i += 1 + following;
            continue;
        }
        // Skipping i == 0 avoids making an empty-named directory for a path that starts with '\'.
        if (path[i] == '\\' && i > 0) {
            // Clearing errno first means that a failure reported without errno, or an existing
            // directory (EEXIST), does not become the recorded error.
            errno = 0;
            const bool made = platform::MakeDirectory(FileNameToUtf8(path.substr(0, i), mode));
            if (!made && errno != 0 && errno != EEXIST && firstError == 0) firstError = errno;
        }
        ++i;
    }
    return firstError;
}

}  // namespace

void RegisterFolderName(const std::string& modeName, const std::string& utf8Name, int mode) {
    // An empty name would prefix-match every name in FileNameToUtf8, so it is not registered.
    if (modeName.empty()) return;
    auto& names = FolderNames();
    for (FolderName& entry : names) {
        if (entry.modeName == modeName && entry.mode == mode) {
            entry.utf8Name = utf8Name;
            return;
        }
    }
    names.push_back(FolderName{modeName, utf8Name, mode});
}

void ClearFolderNames() { FolderNames().clear(); }

std::string FileNameToUtf8(const std::string& name, int mode) {
    // UTF-8 names need no folder substitution, so the table is consulted only for other modes.
    if (mode != TEXT_MODE_UTF8) {
        // The longest registered folder that the name begins with.
        const FolderName* best = nullptr;
        for (const FolderName& entry : FolderNames()) {
            const std::string& prefix = entry.modeName;
            if (entry.mode != mode || name.size() < prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
                continue;
            // The match must end on a component boundary. For example, prefix "Game" matches
            // "Game" and "Game\a" but not "Games\a"; a prefix ending in a separator matches
            // anything that follows it.
            if (name.size() > prefix.size() && !IsSeparator(name[prefix.size()]) && !IsSeparator(prefix.back()))
                continue;
            if (!best || prefix.size() > best->modeName.size()) best = &entry;
        }
        // For example, with prefixes "A" and "A\B" both registered, "A\B\c" takes the second, and
        // only "\c" is converted from the mode.
        if (best) return best->utf8Name + babel::ModeToUtf8(name.substr(best->modeName.size()), mode);
    }
    return babel::ModeToUtf8(name, mode);
}

// The encoding is fixed when the object is made; later changes to the global mode do not affect it
// unless SetEncoding is called.
CFile::CFile() : mode_(GetTextEncodingMode()) {}

CFile::~CFile() = default;

void CFile::CopyStateTo(CFile& other) const {
    other.mode_ = mode_;
    // Copying the shared pointer makes both objects read through the same FILE, so they also share
    // its position.
    other.stream_ = stream_;
    other.path_ = path_;
}

std::unique_ptr<CFile> CFile::Clone(bool copyState) const {
    // The copy is always a plain CFile, whatever type this object is.
    auto copy = std::make_unique<CFile>();
    if (copyState) CopyStateTo(*copy);
    return copy;
}

bool CFile::OpenStream(const std::string& name) {
    std::FILE* f = platform::OpenFile(FileNameToUtf8(name, mode_), "rb");
    if (!f) return true;
    stream_ = std::make_shared<Stream>(f);
    return false;
}

int CFile::CloseStream() {
    if (!stream_) return -1;
    // Only the last holder of a shared stream closes it.
    int result = 0;
    // Other holders keep the stream open; nulling the file stops the Stream destructor from
    // closing it a second time.
    if (stream_.use_count() == 1) {
        result = std::fclose(stream_->file);
        stream_->file = nullptr;
    }
    stream_.reset();
    return result;
}

bool CFile::Open(const char* path) {
    // Opening again first closes the current stream, which also clears the path.
    if (stream_) Close();
    // A null path or a failed open returns true and leaves path_ empty.
    if (!path || OpenStream(path)) return true;
    path_ = path;
    return false;
}

std::int32_t CFile::Read(void* buffer, std::uint32_t count) {
    if (!stream_ || count == 0) return 0;
    return static_cast<std::int32_t>(std::fread(buffer, 1, count, File()));
}

int CFile::Seek(std::int64_t offset, int whence) {
    if (!stream_) return -1;
    // Any whence other than 1 or 2 is treated as relative to the start.
    int origin = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
    return ::fseeko(File(), static_cast<off_t>(offset), origin);
}

std::int64_t CFile::Tell() {
    if (!stream_) return -1;
    return ::ftello(File());
}

std::int64_t CFile::GetSize() {
    if (!stream_) return -1;
    // The size is found by seeking to the end and then restoring the saved position, so a failed
    // first ftello returns -1 before the stream is moved.
    std::int64_t position = ::ftello(File());
    if (position < 0) return -1;
    ::fseeko(File(), 0, SEEK_END);
    std::int64_t size = ::ftello(File());
    ::fseeko(File(), static_cast<off_t>(position), SEEK_SET);
    return size;
}

int CFile::Close() {
    if (!stream_) return -1;
    int result = CloseStream();
    path_.clear();
    return result;
}

CFileName::CFileName(std::string path, char separator)
    : path_(std::move(path)), separator_(separator), mode_(GetTextEncodingMode()) {}

std::string CFileName::GetDirectory() const {
    // For example, "a\b\c.txt" gives "a\b", and a name without a separator gives "".
    std::size_t at = path_.rfind(separator_);
    return at == std::string::npos ? std::string() : path_.substr(0, at);
}

std::string CFileName::GetDirectoryWithSeparator() const {
    std::string dir = GetDirectory();
    // No separator is added to an empty directory, so GetPathWithoutExtension of "c.txt" is just
    // "c".
    if (!dir.empty()) dir.push_back(separator_);
    return dir;
}

std::string CFileName::GetFileName() const {
    std::size_t at = path_.rfind(separator_);
    return at == std::string::npos ? path_ : path_.substr(at + 1);
}

std::string CFileName::GetBaseName() const {
    std::string name = GetFileName();
    // The dot is searched only in the file name: "c.tar.gz" has base "c.tar" and extension "gz",
    // while "a.b\c" has no extension.
    std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string CFileName::GetExtension() const {
    std::string name = GetFileName();
    std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string CFileName::GetPathWithoutExtension() const { return GetDirectoryWithSeparator() + GetBaseName(); }

std::shared_ptr<CFile> CFileFactory::Create() { return std::make_shared<CFile>(); }

int SetCurrentDir(const std::string& path, int mode) {
    return platform::ChangeDirectory(FileNameToUtf8(path, mode)) ? 1 : 0;
}

bool CreateDirectoryChain(const std::string& path, int mode) {
    std::string copy = path;
    // '/' becomes '\' because CreateParentDirectories splits only at '\'.
    for (char& c : copy)
        if (c == '/') c = '\\';
    CreateParentDirectories(copy, mode);
    const std::string utf8 = FileNameToUtf8(copy, mode);
    platform::MakeDirectory(utf8);
    // The result of MakeDirectory is not used; success means the path is a directory afterwards,
    // so an existing directory counts as success.
    return !platform::IsDirectory(utf8);
}

bool CreatePathAndOpen(const std::string& path, std::FILE** out, int mode) {
    std::string copy = path;
    for (char& c : copy)
        if (c == '/') c = '\\';
    // The first folder error is kept so that it can explain a later failure to open.
    const int folderError = CreateParentDirectories(copy, mode);
    std::FILE* f = platform::OpenFile(FileNameToUtf8(copy, mode), "wb");
    if (!f) {
        // A folder missing on the way is missing for its own reason.
        if (errno == ENOENT && folderError != 0) errno = folderError;
        return true;
    }
    if (out)
        *out = f;
    else
        std::fclose(f);
    return false;
}

int RemoveFile(const std::string& path, int mode) {
    return platform::RemoveFile(FileNameToUtf8(path, mode)) ? 0 : -1;
}

int RenameFile(const std::string& from, const std::string& to, int mode) {
    return platform::RenameFile(FileNameToUtf8(from, mode), FileNameToUtf8(to, mode)) ? 0 : -1;
}

int RemoveFileBeneath(const std::string& folder, const std::string& path, int mode) {
    return platform::RemoveFileBeneath(folder, FileNameToUtf8(path, mode)) ? 0 : -1;
}

std::time_t GetFileModifiedTime(const std::string& path, std::tm* out, int mode) {
    std::time_t t = 0;
    if (!platform::GetModifiedTime(FileNameToUtf8(path, mode), &t)) return 0;
    std::tm local{};
    localtime_r(&t, &local);
    // The day-of-year and DST flag are zeroed before mktime, which reads tm_isdst 0 as standard
    // time.
    local.tm_yday = 0;
    local.tm_isdst = 0;
    if (out) *out = local;
    return std::mktime(&local);
}

bool IsContainedFileName(const std::string& name, int mode) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
    std::string component;
    // Only ".." is refused; "." and empty components pass.
    const auto componentOk = [&] { return component != ".."; };
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '\0' || c == ':') return false;
        // A Shift_JIS lead byte takes the next byte into the component, so a trailing '\' byte is
        // not a separator. A lead byte in the last position is handled on its own.
        if (mode == 0 && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) && i + 1 < name.size()) {
            component += name[i];
            component += name[++i];
            continue;
        }
        if (c == '/' || c == '\\') {
            if (!componentOk()) return false;
            component.clear();
        } else {
            component += name[i];
        }
    }
    // The last component is checked too, so "a/.." is refused.
    return componentOk();
}

}  // namespace quenlow

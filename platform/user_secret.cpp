/*
 * Loads a fixed-length secret from a file, or makes one from getrandom bytes when the file is
 * missing. ReadSecret opens the file without following links and accepts only a regular file owned
 * by the effective user, with no group or other permission bits and exactly the expected size.
 * LoadOrCreateSecret creates the file only when the read found no file (ENOENT). To create it, it
 * builds the parent folders, writes and fsyncs a temporary file, hard-links that into place and
 * reads the result back, so racing processes end with the same bytes.
 */
#include "platform/user_secret.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/filesystem.h"

namespace quenlow::platform {

namespace {

// Reads errno when called, so each caller builds the message right after the failing call, before
// close or another call can change errno.
std::string Reason(const char* what, const std::string& path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// Loops because write may take fewer bytes than asked; EINTR retries, and a zero-byte write counts
// as failure so the loop cannot spin.
bool WriteAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Makes every missing folder above `path` with mode 0700.
bool MakeParents(const std::string& path, std::string* error) {
    // Starting the search at index 1 skips the root slash, and the part after the last slash (the
    // file itself) is never made: "/a/b/s" makes "/a" then "/a/b". Folders that already exist are
    // accepted.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = Reason("cannot make the folder", folder);
            return false;
        }
    }
    return true;
}

enum class ReadResult { Ok, Missing, Failed };

ReadResult ReadSecret(const std::string& path, std::size_t length, std::string* secret, std::string* error) {
    // With O_NOFOLLOW a symbolic link at path fails with an error other than ENOENT, so it is
    // reported as Failed, not Missing, and no new file is made in its place.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return ReadResult::Missing;
        *error = Reason("cannot open", path);
        return ReadResult::Failed;
    }
    struct stat st;
    ReadResult result = ReadResult::Failed;
    if (::fstat(fd, &st) != 0) {
        *error = Reason("cannot examine", path);
    } else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 ||
               static_cast<std::size_t>(st.st_size) != length) {
        *error = path + " is not a private file of the expected size";
    } else {
        std::string bytes(length, '\0');
        std::size_t got = 0;
        while (got < length) {
            const ssize_t n = ::read(fd, bytes.data() + got, length - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got == length) {
            *secret = std::move(bytes);
            result = ReadResult::Ok;
        } else {
            *error = Reason("cannot read", path);
        }
    }
    ::close(fd);
    return result;
}

}  // namespace

bool RandomBytes(void* out, std::size_t length) {
    auto* bytes = static_cast<unsigned char*>(out);
    while (length > 0) {
        const ssize_t n = ::getrandom(bytes, length, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool LoadOrCreateSecret(const std::string& path, std::size_t length, std::string* secret, std::string* error) {
    switch (ReadSecret(path, length, secret, error)) {
    case ReadResult::Ok: return true;
    case ReadResult::Failed: return false;
    case ReadResult::Missing: break;
    }
    // MakeParents fills *error when it fails; an empty *error here means the path was rejected as
    // not absolute.
    if (path.empty() || path[0] != '/' || !MakeParents(path, error)) {
        if (error->empty()) *error = "not an absolute path: " + path;
        return false;
    }
    ForgetDirectoryListings();  // folders may have been made
    std::string bytes(length, '\0');
    if (!RandomBytes(bytes.data(), length)) {
        *error = "no random bytes from the kernel";
        return false;
    }
    // Written under a name of its own, then linked into place: the file
    // appears whole or not at all, and an existing one is never replaced.
    const std::string temp = path + ".new." + std::to_string(::getpid());
    // The process id keeps concurrent creators' temporary names apart, and O_EXCL refuses to reuse
    // a leftover file of that name.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = Reason("cannot make", temp);
        return false;
    }
    const bool written = WriteAll(fd, bytes.data(), length) && ::fsync(fd) == 0;
    ::close(fd);
    // EEXIST means another process linked its secret first; that counts as success because the
    // file is read back below.
    const bool linked = written && (::link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST);
    if (!linked) *error = Reason(written ? "cannot make" : "cannot write", written ? path : temp);
    ::unlink(temp.c_str());
    ForgetDirectoryListings();
    if (!linked) return false;
    // Whoever linked first made the secret that everyone uses.
    return ReadSecret(path, length, secret, error) == ReadResult::Ok;
}

}  // namespace quenlow::platform

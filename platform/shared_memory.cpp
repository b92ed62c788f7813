/*
 * Opens POSIX shared-memory objects and named semaphores that already exist. It refuses any whose
 * owner is not the process's effective user or whose mode is not exactly 0600. SharedMemory keeps
 * only the descriptor; Map reads the size afresh and maps the whole object shared, and each View
 * goes back through Unmap. NamedSemaphore checks the file that glibc keeps for the semaphore
 * before calling sem_open.
 */
#include "platform/shared_memory.h"

#include <errno.h>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace quenlow::platform {

namespace {

// Only this user may own, read and write the object.
bool CheckOwner(const struct ::stat& st, const std::string& name, std::string* reason) {
    if (st.st_uid != ::geteuid()) {
        if (reason) *reason = name + " belongs to another user";
        return false;
    }
    // All twelve mode bits are compared, so 0640 is refused and so is 01600.
    if ((st.st_mode & 07777) != 0600) {
        if (reason) *reason = name + " may be used by other users (mode is not 0600)";
        return false;
    }
    return true;
}

// For example "/name: No such file or directory".
std::string Reason(const std::string& name, int err) { return name + ": " + std::strerror(err); }

}  // namespace

SharedMemory::~SharedMemory() { Close(); }

bool SharedMemory::Open(const std::string& name, std::string* reason) {
    Close();
    const std::string path = "/" + name;
    // Without O_CREAT, a missing object fails with ENOENT instead of being made.
    const int fd = ::shm_open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        if (reason) *reason = Reason(path, errno);
        return false;
    }
    struct ::stat st{};
    if (::fstat(fd, &st) != 0) {
        if (reason) *reason = Reason(path, errno);
        ::close(fd);
        return false;
    }
    // The check uses fstat on the descriptor that is kept, so the object checked is the one that
    // is mapped later.
    if (!CheckOwner(st, path, reason)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void SharedMemory::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

SharedMemory::View SharedMemory::Map() {
    View view;
    if (fd_ < 0) return view;
    struct ::stat st{};
    // A size of zero, or one fstat cannot read, gives an empty view.
    if (::fstat(fd_, &st) != 0 || st.st_size <= 0) return view;
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    // MAP_SHARED makes writes visible to the other program, and its writes visible here.
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) return view;
    view.data = static_cast<unsigned char*>(p);
    view.size = size;
    return view;
}

void SharedMemory::Unmap(View& view) {
    if (view.data) ::munmap(view.data, view.size);
    // The view is reset so that a second Unmap of it does nothing.
    view = View();
}

NamedSemaphore::~NamedSemaphore() { Close(); }

bool NamedSemaphore::Open(const std::string& name, std::string* reason) {
    Close();
    const std::string path = "/" + name;
    // glibc keeps named semaphores as files "sem.NAME" in /dev/shm.
    struct ::stat st{};
    const std::string file = "/dev/shm/sem." + name;
    if (::stat(file.c_str(), &st) == 0 && !CheckOwner(st, path, reason)) return false;
    ::sem_t* s = ::sem_open(path.c_str(), 0);
    // sem_open with no flags opens only an existing semaphore.
    if (s == SEM_FAILED) {
        if (reason) *reason = Reason(path, errno);
        return false;
    }
    handle_ = s;
    return true;
}

void NamedSemaphore::Close() {
    if (handle_) ::sem_close(static_cast<::sem_t*>(handle_));
    handle_ = nullptr;
}

bool NamedSemaphore::Post() { return handle_ && ::sem_post(static_cast<::sem_t*>(handle_)) == 0; }

bool NamedSemaphore::TryWait() {
    if (!handle_) return false;
    // A try interrupted by a signal is repeated. A semaphore at zero fails with EAGAIN and gives
    // false.
    for (;;) {
        if (::sem_trywait(static_cast<::sem_t*>(handle_)) == 0) return true;
        if (errno != EINTR) return false;
    }
}

}  // namespace quenlow::platform

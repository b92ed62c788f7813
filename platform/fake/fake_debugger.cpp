/*
 * Plays the debugger's side of a shared-memory link for tests. The constructor creates a block and
 * two named semaphores under the base name. The engine writes a message and posts the server
 * semaphore; TakeMessage waits on that semaphore and reads the message. Reply writes into the same
 * block and posts the client semaphore. Both directions share one buffer: a 4-byte little-endian
 * length, then the payload. A message must therefore be taken before the reply overwrites it.
 */
#include "platform/fake/fake_debugger.h"

#include <errno.h>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace quenlow::platform::fake {

FakeDebugger::FakeDebugger(const std::string& baseName, std::size_t size) : base_(baseName), size_(size) {
    // Unlinks names left over from an earlier run first, so that the O_EXCL creates below can
    // succeed.
    const std::string map = "/" + base_ + "_map";
    ::shm_unlink(map.c_str());
    ::sem_unlink(("/" + base_ + "_server").c_str());
    ::sem_unlink(("/" + base_ + "_client").c_str());
    // With the umask cleared, the block and semaphores get exactly mode 0600. The old mask is
    // restored right after.
    const mode_t old = ::umask(0);
    fd_ = ::shm_open(map.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    sem_t* s = ::sem_open(("/" + base_ + "_server").c_str(), O_CREAT | O_EXCL, 0600, 0);
    sem_t* c = ::sem_open(("/" + base_ + "_client").c_str(), O_CREAT | O_EXCL, 0600, 0);
    ::umask(old);
    // On any failure ready_ stays false, and TakeMessage and Reply then do nothing.
    if (fd_ < 0 || s == SEM_FAILED || c == SEM_FAILED || ::ftruncate(fd_, static_cast<off_t>(size)) != 0) return;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) return;
    data_ = static_cast<unsigned char*>(p);
    server_ = s;
    client_ = c;
    ready_ = true;
}

FakeDebugger::~FakeDebugger() {
    // Each handle is released only if it was obtained. The names are then unlinked, so the next
    // instance can create them afresh.
    if (data_) ::munmap(data_, size_);
    if (fd_ >= 0) ::close(fd_);
    if (server_) ::sem_close(static_cast<sem_t*>(server_));
    if (client_) ::sem_close(static_cast<sem_t*>(client_));
    ::shm_unlink(("/" + base_ + "_map").c_str());
    ::sem_unlink(("/" + base_ + "_server").c_str());
    ::sem_unlink(("/" + base_ + "_client").c_str());
}

std::uint32_t FakeDebugger::LengthField() const {
    // Reads the four bytes as little-endian; for example 0x10 0x00 0x00 0x00 gives 16.
    if (!data_ || size_ < 4) return 0;
    return static_cast<std::uint32_t>(data_[0]) | (static_cast<std::uint32_t>(data_[1]) << 8) |
           (static_cast<std::uint32_t>(data_[2]) << 16) | (static_cast<std::uint32_t>(data_[3]) << 24);
}

// Returns true only when a message arrived before the timeout.
bool FakeDebugger::TakeMessage(std::string* message, int timeoutMs) {
    if (!ready_) return false;
    timespec deadline{};
    ::clock_gettime(CLOCK_REALTIME, &deadline);
    // sem_timedwait takes an absolute CLOCK_REALTIME deadline. For 1500 ms from tv_nsec
    // 700,000,000: seconds +1, tv_nsec 1,200,000,000, which carries to one more second and
    // 200,000,000.
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    // A wait interrupted by a signal is retried against the same deadline, so interruptions do not
    // extend it. A timeout or other error returns false.
    while (::sem_timedwait(static_cast<sem_t*>(server_), &deadline) != 0) {
        if (errno != EINTR) return false;
    }
    const std::uint32_t n = LengthField();
    // Trusts the length field only up to the payload room. A claim of 5000 in a 1028-byte block
    // yields 1024 bytes.
    const std::size_t take = std::min<std::size_t>(n, size_ - 4);
    message->assign(reinterpret_cast<const char*>(data_ + 4), take);
    return true;
}

void FakeDebugger::Reply(const std::string& bytes, std::uint32_t claimedLength) {
    if (!ready_) return;
    // UINT32_MAX means "use the real size". Any other value is written as-is, so a test can claim
    // more than it sends.
    const std::uint32_t n = claimedLength == UINT32_MAX ? static_cast<std::uint32_t>(bytes.size()) : claimedLength;
    data_[0] = static_cast<unsigned char>(n);
    data_[1] = static_cast<unsigned char>(n >> 8);
    data_[2] = static_cast<unsigned char>(n >> 16);
    data_[3] = static_cast<unsigned char>(n >> 24);
    // The payload is cut to the block, while the length field keeps the claimed value.
    std::memcpy(data_ + 4, bytes.data(), std::min(bytes.size(), size_ - 4));
    ::sem_post(static_cast<sem_t*>(client_));
}

// A gid of -1 leaves the group unchanged.
bool FakeDebugger::ChangeOwner(unsigned uid) { return fd_ >= 0 && ::fchown(fd_, uid, static_cast<gid_t>(-1)) == 0; }

bool FakeDebugger::ChangeMode(unsigned mode) { return fd_ >= 0 && ::fchmod(fd_, mode) == 0; }

}  // namespace quenlow::platform::fake

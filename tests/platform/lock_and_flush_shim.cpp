#include "lock_and_flush_shim.h"

#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace quenlow::test {
namespace {

std::atomic<int> g_answer{static_cast<int>(FlockAnswer::Kernel)};
std::mutex g_observerMutex;
std::function<void(int)> g_observer;

}  // namespace

void SetFlockAnswer(FlockAnswer answer) { g_answer = static_cast<int>(answer); }

void SetFsyncObserver(std::function<void(int fd)> observer) {
    const std::lock_guard<std::mutex> lock(g_observerMutex);
    g_observer = std::move(observer);
}

}  // namespace quenlow::test

// The program's own definitions take the place of the C library's for every
// call in this program (the code under test is linked in statically).
extern "C" int flock(int fd, int operation) noexcept {
    switch (static_cast<quenlow::test::FlockAnswer>(quenlow::test::g_answer.load())) {
    case quenlow::test::FlockAnswer::Refused:
        errno = ENOLCK;
        return -1;
    case quenlow::test::FlockAnswer::GrantedLocally:
        return 0;
    case quenlow::test::FlockAnswer::Kernel:
        break;
    }
    return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

extern "C" int fsync(int fd) {
    std::function<void(int)> observer;
    {
        const std::lock_guard<std::mutex> lock(quenlow::test::g_observerMutex);
        observer = quenlow::test::g_observer;
    }
    if (observer) observer(fd);
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

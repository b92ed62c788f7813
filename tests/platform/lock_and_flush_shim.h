#pragma once

#include <functional>

// flock and fsync of this test program go through these stand-ins, which
// pass each call to the kernel unless a test asks otherwise: a file system
// that refuses locks, one whose locks only the machine that took them sees
// (NFS without its lock manager), and a look at each flush as it happens.
namespace quenlow::test {

enum class FlockAnswer {
    Kernel,          // the kernel answers
    Refused,         // every call fails with ENOLCK
    GrantedLocally,  // every call succeeds and nothing is locked
};
// Applies to this process and to the children it forks afterwards.
void SetFlockAnswer(FlockAnswer answer);

// Called with the descriptor of each fsync before the kernel flushes it,
// while set (null: none).
void SetFsyncObserver(std::function<void(int fd)> observer);

}  // namespace quenlow::test

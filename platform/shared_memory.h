#pragma once

#include <cstddef>
#include <string>

// Named shared memory and named semaphores made by another program of the
// same user (the external debugger): opened, never created. Names are given
// without the leading '/' that POSIX wants; the layer adds it.
namespace quenlow::platform {

// An existing shared-memory object. It is refused unless it belongs to this
// user and only this user may read and write it (mode 0600): another user's
// object could feed or read the engine's trace.
class SharedMemory {
public:
    SharedMemory() = default;
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // True on success; otherwise the reason goes to *reason.
    bool Open(const std::string& name, std::string* reason);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    // The whole object mapped for reading and writing, at its size of the
    // moment (fstat). Empty when it cannot be mapped or has no bytes.
    struct View {
        unsigned char* data = nullptr;
        std::size_t size = 0;
    };
    View Map();
    static void Unmap(View& view);

private:
    int fd_ = -1;
};

// An existing named semaphore, checked like SharedMemory.
class NamedSemaphore {
public:
    NamedSemaphore() = default;
    ~NamedSemaphore();
    NamedSemaphore(const NamedSemaphore&) = delete;
    NamedSemaphore& operator=(const NamedSemaphore&) = delete;

    bool Open(const std::string& name, std::string* reason);
    void Close();
    bool IsOpen() const { return handle_ != nullptr; }

    // True on success.
    bool Post();
    // Takes the semaphore when it is up, without waiting; true when taken.
    bool TryWait();

private:
    void* handle_ = nullptr;
};

}  // namespace quenlow::platform

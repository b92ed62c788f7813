#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A stand-in for the external debugger in tests: it makes the shared-memory
// block and the two semaphores of the debugger link under a base name,
// takes the engine's messages and writes replies. Unlinks them when it goes.
namespace quenlow::platform::fake {

class FakeDebugger {
public:
    // size: the bytes of the block (the 4-byte length included).
    FakeDebugger(const std::string& baseName, std::size_t size);
    ~FakeDebugger();
    FakeDebugger(const FakeDebugger&) = delete;
    FakeDebugger& operator=(const FakeDebugger&) = delete;

    bool IsReady() const { return ready_; }
    // Waits up to timeoutMs for the engine's next message; true with its
    // bytes (as long as the length field says, within the block).
    bool TakeMessage(std::string* message, int timeoutMs);
    // The length field of the block as the engine wrote it.
    std::uint32_t LengthField() const;
    // Writes a reply (its length field may claim more than it holds) and
    // signals the engine.
    void Reply(const std::string& bytes, std::uint32_t claimedLength = UINT32_MAX);
    // Changes the block's owner or mode (the owner check of the engine).
    bool ChangeOwner(unsigned uid);
    bool ChangeMode(unsigned mode);

private:
    std::string base_;
    int fd_ = -1;
    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    void* server_ = nullptr;
    void* client_ = nullptr;
    bool ready_ = false;
};

}  // namespace quenlow::platform::fake

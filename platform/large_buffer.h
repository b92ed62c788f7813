#pragma once

#include <cstddef>

namespace quenlow::platform {

// A byte buffer for a large read that is filled once and soon freed (a whole
// script file). Buffers of some megabytes are mapped in large pages where the
// system offers them, so filling one costs a handful of page faults rather
// than one per 4 KB; smaller ones come from the heap. The bytes start
// uninitialised.
class LargeBuffer {
public:
    explicit LargeBuffer(std::size_t size);
    ~LargeBuffer();
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;

    char* data() { return data_; }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    // False when the memory could not be had.
    explicit operator bool() const { return data_ != nullptr; }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    void* mapping_ = nullptr;
    std::size_t mappingSize_ = 0;
};

}  // namespace quenlow::platform

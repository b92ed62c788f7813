/*
 * Allocates a fixed-size, uninitialised byte buffer. Buffers of 4 MB or more are anonymous
 * mappings aligned to 2 MB and advised for huge pages. Smaller ones, and any whose mapping fails,
 * come from malloc, and the destructor frees by the same path.
 */
#include "platform/large_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace quenlow::platform {

namespace {
constexpr std::size_t kLargePage = std::size_t{2} << 20;
// From this size on a buffer is mapped in large pages.
constexpr std::size_t kLargeFrom = std::size_t{4} << 20;
}  // namespace

LargeBuffer::LargeBuffer(std::size_t size) : size_(size) {
    if (size >= kLargeFrom) {
        // Room to start at a large-page boundary.
        const std::size_t rounded = (size + kLargePage - 1) / kLargePage * kLargePage;
        const std::size_t total = rounded + kLargePage;
        void* mapping = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping != MAP_FAILED) {
            mapping_ = mapping;
            mappingSize_ = total;
            const auto at = (reinterpret_cast<std::uintptr_t>(mapping) + kLargePage - 1) & ~(kLargePage - 1);
            data_ = reinterpret_cast<char*>(at);
            madvise(data_, rounded, MADV_HUGEPAGE);
            return;
        }
    }
    // Asks for at least one byte when the buffer is empty.
    data_ = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
}

LargeBuffer::~LargeBuffer() {
    // Unmaps from the mapping's own start and size, not from data_.
    if (mapping_)
        munmap(mapping_, mappingSize_);
    else
        std::free(data_);
}

}  // namespace quenlow::platform

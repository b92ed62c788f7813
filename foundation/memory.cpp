/*
 * Backs byte blocks with shared storage and grows a write stream as a chain of blocks. GetMemory
 * seals the last block and, when the chain holds more than one block, copies them into one; the
 * result becomes the read source. A single position_ counts both written and read bytes, so
 * SetSource or SetPosition must come before reading back.
 */
#include "foundation/memory.h"

#include <algorithm>
#include <cstring>

namespace quenlow {

CMemory::CMemory(std::uint32_t size)
    : storage_(new std::uint8_t[size ? size : 1]), offset_(0), size_(size) {}

CMemory::CMemory(std::shared_ptr<std::uint8_t[]> storage, std::uint32_t offset, std::uint32_t size)
    : storage_(std::move(storage)), offset_(offset), size_(size) {}

void CBinaryStream::WriteBlocks(const std::uint8_t* p, std::uint32_t n) {
    while (n > 0) {
        if (free_ == 0) {
            // Example: a full 1024-byte first block makes the next one max(2048, n, 1024); with 24
            // bytes still free, writing 100 fills those 24 first, then opens a 2048-byte block.
            std::uint32_t capacity = std::max({used_ * 2, n, kInitialCapacity});
            blocks_.push_back(std::make_shared<CMemory>(capacity));
            cursor_ = blocks_.back()->GetData();
            used_ = 0;
            free_ = capacity;
        }
        std::uint32_t chunk = std::min(n, free_);
        std::memcpy(cursor_, p, chunk);
        cursor_ += chunk;
        p += chunk;
        n -= chunk;
        position_ += chunk;
        used_ += chunk;
        free_ -= chunk;
    }
}

void CBinaryStream::Reserve(std::uint32_t capacity) {
    if (!blocks_.empty() || capacity == 0) return;
    blocks_.push_back(std::make_shared<CMemory>(capacity));
    cursor_ = blocks_.back()->GetData();
    used_ = 0;
    free_ = capacity;
}

std::shared_ptr<CMemory> CBinaryStream::GetMemory() {
    // Cutting the last block to its used bytes and zeroing free_ makes the next Write open a new
    // block instead of writing past the returned size.
    if (free_ != 0 && !blocks_.empty()) {
        blocks_.back()->SetSize(used_);
        free_ = 0;
    }
    std::uint64_t total = 0;
    for (const auto& b : blocks_) total += b->GetSize();
    if (total == 0) return nullptr;
    if (blocks_.size() == 1) {
        // One block already holds every byte in order.
        source_ = blocks_.front();
        return source_;
    }
    auto joined = std::make_shared<CMemory>(static_cast<std::uint32_t>(total));
    std::uint8_t* out = joined->GetData();
    for (const auto& b : blocks_) {
        std::memcpy(out, b->GetData(), b->GetSize());
        out += b->GetSize();
    }
    source_ = joined;
    return joined;
}

void CBinaryStream::SetSource(std::shared_ptr<CMemory> source) {
    blocks_.clear();
    source_ = std::move(source);
    position_ = used_ = free_ = 0;
    cursor_ = nullptr;
}

std::uint32_t CBinaryStream::Remaining() const {
    std::uint32_t size = GetSourceSize();
    return position_ < size ? size - position_ : 0;
}

}  // namespace quenlow

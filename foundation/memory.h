#pragma once

#include <cstdint>
#include <cstring>
#include <list>
#include <memory>

namespace quenlow {

// A byte block over shared storage.
class CMemory {
public:
    explicit CMemory(std::uint32_t size);
    CMemory(std::shared_ptr<std::uint8_t[]> storage, std::uint32_t offset, std::uint32_t size);
    virtual ~CMemory() = default;

    std::uint8_t* GetData() const { return storage_.get() + offset_; }
    std::uint32_t GetSize() const { return size_; }
    void SetSize(std::uint32_t size) { size_ = size; }
    const std::shared_ptr<std::uint8_t[]>& GetStorage() const { return storage_; }
    std::uint32_t GetOffset() const { return offset_; }

private:
    std::shared_ptr<std::uint8_t[]> storage_;
    std::uint32_t offset_ = 0;
    std::uint32_t size_ = 0;
};

// A growable byte stream: written in chained blocks that double in size,
// joined into one block by GetMemory, read back from a source block.
class CBinaryStream {
public:
    static constexpr std::uint32_t kInitialCapacity = 1024;

    CBinaryStream() = default;
    virtual ~CBinaryStream() = default;

    void Write(const void* bytes, std::uint32_t n) {
        if (n <= free_) {
            // The common case: the bytes fit in the last block.
            if (n) std::memcpy(cursor_, bytes, n);
            cursor_ += n;
            position_ += n;
            used_ += n;
            free_ -= n;
            return;
        }
        WriteBlocks(static_cast<const std::uint8_t*>(bytes), n);
    }
    // Before the first write: the first block gets this capacity (a writer
    // that knows its size from last time needs one block).
    void Reserve(std::uint32_t capacity);
    std::shared_ptr<CMemory> GetMemory();
    void SetSource(std::shared_ptr<CMemory> source);
    // Copies n bytes and advances only when all n remain; true on success.
    bool Read(void* buffer, std::uint32_t n) {
        if (!source_ || static_cast<std::uint64_t>(position_) + n > source_->GetSize()) return false;
        if (n) std::memcpy(buffer, source_->GetData() + position_, n);
        position_ += n;
        return true;
    }

    std::uint32_t GetPosition() const { return position_; }
    void SetPosition(std::uint32_t position) { position_ = position; }
    // Bytes of the source from the read position to its end.
    std::uint32_t Remaining() const;
    std::uint32_t GetSourceSize() const { return source_ ? source_->GetSize() : 0; }
    const std::uint8_t* GetSourceData() const { return source_ ? source_->GetData() : nullptr; }
    // Blocks written so far (for tests of the growth rule).
    const std::list<std::shared_ptr<CMemory>>& GetBlocks() const { return blocks_; }

private:
    void WriteBlocks(const std::uint8_t* bytes, std::uint32_t n);

    std::list<std::shared_ptr<CMemory>> blocks_;
    std::shared_ptr<CMemory> source_;
    std::uint32_t position_ = 0;
    std::uint32_t used_ = 0;
    std::uint32_t free_ = 0;
    // Where the next byte goes in the last block (while free_ is not 0).
    std::uint8_t* cursor_ = nullptr;
};

}  // namespace quenlow

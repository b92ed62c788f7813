#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "script/script_block.h"

namespace quenlow {

// The blocks of one script file, as the script cache keeps them: one byte
// stream per file rather than a block object per element, so that a large
// scenario costs less memory than its text. Tag names and parameter keys are
// stored once per file and referred to by number; a value is stored as its
// bytes, or as a number when it is the plain decimal form of one; lines are
// stored as steps from the line before.
//
// Blocks are read by index: the interpreter runs copies anyway, and reading
// a block makes one (`Get`, `operator[]`). Reading the block after the one
// read last is a step forward; any other block is reached from the nearest
// of the marks kept every 16 blocks.
//
// A block's `file` is not kept (blocks of a script file have none).
class CScriptProgram {
public:
    CScriptProgram() = default;
    CScriptProgram(const CScriptProgram& other);
    CScriptProgram(CScriptProgram&& other) noexcept;
    CScriptProgram& operator=(const CScriptProgram& other);
    CScriptProgram& operator=(CScriptProgram&& other) noexcept;
    ~CScriptProgram() = default;

    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }

    // A copy of the block at index (index below size()).
    CScriptBlock Get(std::size_t index) const;
    void Get(std::size_t index, CScriptBlock& out) const;
    CScriptBlock operator[](std::size_t index) const { return Get(index); }
    CScriptBlock back() const { return Get(count_ - 1); }
    // The name and the line of the block at index, without a copy of the block.
    std::string_view Name(std::size_t index) const;
    std::int32_t Line(std::size_t index) const;

    // The indices of the blocks of this name, in order (none at once when no
    // block has the name).
    std::vector<std::size_t> IndicesOf(std::string_view name) const;

    // The block at index becomes the one given (its file is not kept).
    void Replace(std::size_t index, CScriptBlock block);

    // Bytes held, for measurements.
    std::size_t MemoryBytes() const;

    std::vector<CScriptBlock> ToVector() const;

    // Walks the blocks in order, each read as a copy.
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = CScriptBlock;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = CScriptBlock;

        const_iterator() = default;
        const_iterator(const CScriptProgram* program, std::size_t index) : program_(program), index_(index) {}
        CScriptBlock operator*() const { return program_->Get(index_); }
        const_iterator& operator++() {
            ++index_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++index_;
            return before;
        }
        bool operator==(const const_iterator& other) const { return index_ == other.index_; }
        bool operator!=(const const_iterator& other) const { return index_ != other.index_; }

    private:
        const CScriptProgram* program_ = nullptr;
        std::size_t index_ = 0;
    };
    using iterator = const_iterator;
    using value_type = CScriptBlock;
    using size_type = std::size_t;
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, count_); }

    friend bool operator==(const CScriptProgram& a, const CScriptProgram& b);

private:
    friend class CScriptProgramBuilder;

    // The bytes of the stream, grown in place where the allocator can
    // (large blocks are remapped rather than copied).
    class Bytes {
    public:
        Bytes() = default;
        Bytes(const Bytes& other);
        Bytes(Bytes&& other) noexcept
            : data_(std::exchange(other.data_, nullptr)),
              size_(std::exchange(other.size_, 0)),
              capacity_(std::exchange(other.capacity_, 0)) {}
        Bytes& operator=(Bytes other) noexcept {
            std::swap(data_, other.data_);
            std::swap(size_, other.size_);
            std::swap(capacity_, other.capacity_);
            return *this;
        }
        ~Bytes();

        const unsigned char* data() const { return data_; }
        unsigned char* data() { return data_; }
        std::size_t size() const { return size_; }
        std::size_t capacity() const { return capacity_; }
        // Room for n more bytes; returns where they go (size grows by n).
        unsigned char* Extend(std::size_t n) {
            if (capacity_ - size_ < n) Grow(n);
            unsigned char* at = data_ + size_;
            size_ += n;
            return at;
        }
        // Room for n more bytes at the end, which a write fills and Commit
        // then counts.
        unsigned char* Room(std::size_t n) {
            if (capacity_ - size_ < n) Grow(n);
            return data_ + size_;
        }
        void Commit(const unsigned char* end) { size_ = static_cast<std::size_t>(end - data_); }
        void Reserve(std::size_t capacity);
        void ShrinkToFit();
        void Grow(std::size_t n);

    private:
        unsigned char* data_ = nullptr;
        std::size_t size_ = 0;
        std::size_t capacity_ = 0;
    };

    // Where reading block index * 16 starts: its offset and the line that a
    // step is taken from (the last line not 0 before it).
    struct Mark {
        std::size_t offset;
        std::int32_t line;
    };
    // A block read from the stream, its strings as views.
    struct Decoded {
        std::uint32_t name;
        std::int32_t line;
        std::uint32_t params;
        const unsigned char* first;  // the first parameter
    };
    static constexpr std::size_t kMarkEvery = 16;

    // Finds block index: its offset and the line a step is taken from.
    void Seek(std::size_t index, std::size_t& offset, std::int32_t& line) const;
    // Reads the head of the block at offset (name, line, parameter count);
    // line is the line a step is taken from, and becomes the one after the block.
    Decoded ReadBlock(std::size_t offset, std::int32_t& line) const;
    // Past the parameters of a block.
    const unsigned char* SkipParams(const Decoded& block) const;
    // Remembers block index (at offset, after line) as the one read last.
    void Remember(std::size_t index, std::size_t offset, std::int32_t lineBefore, const unsigned char* end,
                  std::int32_t lineAfter) const;
    // Reads one parameter value at p into out (false: the parameter is
    // absent, a target never set); moves p past it.
    bool ReadValue(const unsigned char*& p, std::string* out) const;
    const CScriptBlock* Replaced(std::size_t index) const;
    // The head of block index (remembered as the one read last).
    Decoded Head(std::size_t index) const;
    void Forget() const {
        lastIndex_ = SIZE_MAX;
        lastOffset_ = nextOffset_ = 0;
        lastLine_ = nextLine_ = 0;
    }

    Bytes bytes_;
    std::vector<Mark> marks_;
    std::vector<std::string> strings_;  // tag names and parameter keys
    std::size_t count_ = 0;
    // Blocks replaced after they were built, by index (rare: Lua blocks).
    std::vector<std::pair<std::size_t, CScriptBlock>> replaced_;
    // The block read last and the one after it (before any read: block 0,
    // which the index after SIZE_MAX is).
    mutable std::size_t lastIndex_ = SIZE_MAX;
    mutable std::size_t lastOffset_ = 0;
    mutable std::size_t nextOffset_ = 0;
    mutable std::int32_t lastLine_ = 0;
    mutable std::int32_t nextLine_ = 0;
};

// Builds a program block by block. A block may hold a jump target that is
// set later (`AppendWithTarget`, `SetTarget`): a parameter whose value is
// a number stored in a fixed place.
class CScriptProgramBuilder {
public:
    CScriptProgramBuilder();
    ~CScriptProgramBuilder();
    CScriptProgramBuilder(const CScriptProgramBuilder&) = delete;
    CScriptProgramBuilder& operator=(const CScriptProgramBuilder&) = delete;

    std::size_t size() const { return program_.count_; }
    const CScriptProgram& Program() const { return program_; }
    // Room for a stream of about this many bytes.
    void Reserve(std::size_t bytes) { program_.bytes_.Reserve(bytes); }

    // Appends a block (params in key order, each key once, as CParamMap keeps them).
    void Append(std::string_view name, std::int32_t line, const CParamMap& params);
    void Append(const CScriptBlock& block) { Append(block.name, block.line, block.params); }
    // A block of one parameter.
    void Append(std::string_view name, std::int32_t line, std::string_view key, std::string_view value);
    // Appends a block whose parameter targetKey (replacing one of that key in
    // params) holds a number set later; until SetTarget the block has no
    // such parameter. Returns the handle that SetTarget takes.
    std::size_t AppendWithTarget(std::string_view name, std::int32_t line, const CParamMap& params,
                                 std::string_view targetKey);
    void SetTarget(std::size_t handle, std::int32_t target);

    // The program built; the builder starts over empty.
    CScriptProgram Take();

private:
    // params: pairs in key order, each key once.
    template <class Pairs>
    void AppendBlock(std::string_view name, std::int32_t line, const Pairs& params, std::string_view targetKey,
                     std::size_t* handle);
    std::uint32_t Intern(std::string_view text) {
        // Names and keys are mostly short and few: the last number given for
        // a text of up to 7 bytes is kept under the text itself.
        const std::size_t n = text.size();
        if (n > 7) return InternLong(text);
        // The length and the bytes (the first and the last four, or the
        // first, middle and last one, overlapping: all of them).
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        std::uint64_t key = n;
        if (n >= 4) {
            std::uint32_t head, tail;
            std::memcpy(&head, p, 4);
            std::memcpy(&tail, p + n - 4, 4);
            key |= static_cast<std::uint64_t>(head) << 8 | static_cast<std::uint64_t>(tail) << 32;
        } else if (n > 0) {
            key |= static_cast<std::uint64_t>(p[0]) << 8 | static_cast<std::uint64_t>(p[n / 2]) << 16 |
                   static_cast<std::uint64_t>(p[n - 1]) << 24;
        }
        ShortEntry& entry = shortCache_[(key * 0x9E3779B97F4A7C15ull) >> 56];
        if (entry.key == key && entry.id != 0) return entry.id - 1;
        const std::uint32_t id = InternLong(text);
        entry = ShortEntry{key, id + 1};
        return id;
    }
    std::uint32_t InternLong(std::string_view text);
    void PutValue(std::string_view value);
    void PutVarint(std::uint64_t value) {
        unsigned char* p = program_.bytes_.Room(10);
        while (value >= 0x80) {
            *p++ = static_cast<unsigned char>(value | 0x80);
            value >>= 7;
        }
        *p++ = static_cast<unsigned char>(value);
        program_.bytes_.Commit(p);
    }
    void GrowStringTable();

    CScriptProgram program_;
    std::int32_t lastLine_ = 0;
    // Open addressing (0 empty): string numbers + 1 by the hash of their text.
    std::vector<std::uint32_t> stringTable_;
    struct ShortEntry {
        std::uint64_t key = 0;  // the length, then the bytes
        std::uint32_t id = 0;   // the number + 1; 0: none
    };
    std::array<ShortEntry, 256> shortCache_{};
};

}  // namespace quenlow

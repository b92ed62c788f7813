/*
 * Stores a script's blocks as one compact byte stream and reads them back by index.
 * CScriptProgramBuilder appends blocks, interning names and keys into the program's string list
 * and encoding lines and values, and Take hands the finished program over and resets the builder.
 * A program decodes a block by seeking to its offset, starting either from a mark kept every 16
 * blocks or from the cached position after the block read last, and then reading its head and
 * parameters. Blocks given to Replace are kept apart, sorted by index, and take precedence over
 * the stream in Get, Name, Line and IndicesOf.
 */
#include "script/script_program.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <new>
#include <stdexcept>

namespace quenlow {

// The stream, block by block:
//   varint  name number << 2 | line kind
//             line kind 0: the line of the last block whose line is not 0
//                       1: line 0
//                       2: that line plus the varint that follows
//                       3: the zigzag varint that follows
//   varint  parameter count
//   per parameter, in key order: varint key number, then the value:
//   varint  v; by v & 3:
//             0: v >> 2 bytes of text follow
//             1: not used
//             2: the decimal text of the number v >> 2
//             3: four bytes follow, a little-endian int32 shown in decimal;
//                INT32_MIN: no such parameter (a target never set)
// Varints are little-endian groups of 7 bits, the high bit set on all but the last.

namespace {

enum : unsigned { kLineSame = 0, kLineZero = 1, kLineStep = 2, kLineAbsolute = 3 };
enum : unsigned { kValueBytes = 0, kValueNumber = 2, kValueSlot = 3 };
// The stored target value that ReadValue treats as an absent parameter; AppendBlock writes it into
// every new target slot, so the block lacks that key until SetTarget stores another number.
constexpr std::int32_t kUnsetTarget = std::numeric_limits<std::int32_t>::min();

// Decodes one varint and moves p past its last byte; for example bytes 0xAC 0x02 give 0x2C | 2 <<
// 7 = 300. The first byte is handled before the loop so single-byte values return at once.
std::uint64_t ReadVarint(const unsigned char*& p) {
    std::uint64_t value = *p & 0x7F;
    if (*p++ < 0x80) return value;
    for (int shift = 7;; shift += 7) {
        const unsigned char b = *p++;
        value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        if (b < 0x80) return value;
    }
}

// Copies through memcpy so the four bytes need no alignment; the caller advances past them.
std::int32_t ReadInt32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return static_cast<std::int32_t>(v);
}

// The plain decimal form of a number (no sign, no leading zero, at most 18
// digits); n is set to the number.
bool IsPlainNumber(std::string_view text, std::uint64_t& n) {
    // Rejects every text whose decimal re-rendering would differ, such as "007", "+5" or "", so a
    // value stored as a number reads back as exactly the same text. At most 18 digits keeps n
    // below 10^18 < 2^60, so the builder's n << 2 cannot overflow 64 bits.
    if (text.empty() || text.size() > 18 || (text[0] == '0' && text.size() > 1)) return false;
    n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

// Fills the buffer from its end backwards, one digit per division; the do-while writes "0" for n
// == 0, and 24 bytes hold the 20 digits of the largest 64-bit value.
void AssignDecimal(std::string& out, std::uint64_t n) {
    char buffer[24];
    char* end = buffer + sizeof buffer;
    char* p = end;
    do {
        *--p = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    out.assign(p, static_cast<std::size_t>(end - p));
}

void AssignInt32(std::string& out, std::int32_t v) {
    if (v >= 0) {
        AssignDecimal(out, static_cast<std::uint64_t>(v));
        return;
    }
    // Negates in 64 bits so that INT32_MIN, whose magnitude 2147483648 has no int32 form, does not
    // overflow; the sign is put in front afterwards.
    AssignDecimal(out, static_cast<std::uint64_t>(-static_cast<std::int64_t>(v)));
    out.insert(out.begin(), '-');
}

// A quick hash of a short text (tag names and parameter keys).
std::size_t HashText(std::string_view text) {
    // Mixes the length in first, folds each full 8-byte word in with a multiply and shift, then
    // packs the last 0 to 7 bytes into one tail word; callers mask the result with a power of two,
    // so the final fold brings high bits down.
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ text.size();
    const char* p = text.data();
    std::size_t n = text.size();
    for (; n >= 8; n -= 8, p += 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        h = (h ^ word) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 29;
    }
    std::uint64_t tail = 0;
    for (std::size_t i = 0; i < n; ++i) tail |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
    return static_cast<std::size_t>(h ^ (h >> 32));
}

}  // namespace

// ---- Bytes ------------------------------------------------------------------------------------

CScriptProgram::Bytes::Bytes(const Bytes& other) {
    // An empty source leaves data_ null and capacity 0, with no allocation.
    if (other.size_ == 0) return;
    Reserve(other.size_);
    std::memcpy(data_, other.data_, other.size_);
    size_ = other.size_;
}

CScriptProgram::Bytes::~Bytes() { std::free(data_); }

void CScriptProgram::Bytes::Reserve(std::size_t capacity) {
    // Never shrinks; when realloc fails the old block stays in place and bad_alloc is thrown with
    // data_ and capacity_ unchanged.
    if (capacity <= capacity_) return;
    // realloc: a large block is moved by remapping its pages, not copied.
    void* grown = std::realloc(data_, capacity);
    if (!grown) throw std::bad_alloc();
    data_ = static_cast<unsigned char*>(grown);
    capacity_ = capacity;
}

// Picks the largest of double the capacity, the size needed and 4096 bytes: with capacity 4096,
// size 4090 and n 10 that is max(8192, 4100, 4096) = 8192, so repeated small appends cost
// amortized constant time.
void CScriptProgram::Bytes::Grow(std::size_t n) { Reserve(std::max({capacity_ * 2, size_ + n, std::size_t{4096}})); }

void CScriptProgram::Bytes::ShrinkToFit() {
    if (size_ == capacity_) return;
    if (size_ == 0) {
        std::free(data_);
        data_ = nullptr;
        capacity_ = 0;
        return;
    }
    // A failed shrink is not an error: the larger block is kept and capacity_ still describes it.
    if (void* shrunk = std::realloc(data_, size_)) {
        data_ = static_cast<unsigned char*>(shrunk);
        capacity_ = size_;
    }
}

// ---- CScriptProgram ---------------------------------------------------------------------------

CScriptProgram::CScriptProgram(const CScriptProgram& other)
    : bytes_(other.bytes_),
      marks_(other.marks_),
      strings_(other.strings_),
      count_(other.count_),
      replaced_(other.replaced_) {}

// The new program starts with the default read cache, and the moved-from one gets count 0 and a
// reset cache, so no cached offset refers to bytes it no longer holds.
CScriptProgram::CScriptProgram(CScriptProgram&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      marks_(std::move(other.marks_)),
      strings_(std::move(other.strings_)),
      count_(std::exchange(other.count_, 0)),
      replaced_(std::move(other.replaced_)) {
    other.Forget();
}

CScriptProgram& CScriptProgram::operator=(const CScriptProgram& other) {
    // Copies into a temporary and then move-assigns it, so a throwing copy leaves *this untouched
    // and the move resets the read cache.
    if (this != &other) *this = CScriptProgram(other);
    return *this;
}

CScriptProgram& CScriptProgram::operator=(CScriptProgram&& other) noexcept {
    if (this == &other) return *this;
    bytes_ = std::move(other.bytes_);
    marks_ = std::move(other.marks_);
    strings_ = std::move(other.strings_);
    count_ = std::exchange(other.count_, 0);
    replaced_ = std::move(other.replaced_);
    // Both caches are reset: this one described the old stream, and the source's described bytes
    // it has given up.
    Forget();
    other.Forget();
    return *this;
}

// The binary search relies on replaced_ staying sorted by index, which Replace keeps; the empty
// check skips the search in the usual case.
const CScriptBlock* CScriptProgram::Replaced(std::size_t index) const {
    if (replaced_.empty()) return nullptr;
    auto it = std::lower_bound(replaced_.begin(), replaced_.end(), index,
                               [](const auto& entry, std::size_t i) { return entry.first < i; });
    return it != replaced_.end() && it->first == index ? &it->second : nullptr;
}

void CScriptProgram::Seek(std::size_t index, std::size_t& offset, std::int32_t& line) const {
    if (index == lastIndex_) {
        offset = lastOffset_;
        line = lastLine_;
        return;
    }
    if (index == lastIndex_ + 1) {
        offset = nextOffset_;
        line = nextLine_;
        return;
    }
    std::size_t at = index - index % kMarkEvery;
    const Mark& mark = marks_[index / kMarkEvery];
    offset = mark.offset;
    line = mark.line;
    // When the cached next block lies between the mark and the target, starting there skips fewer
    // blocks: with a mark at 32, block 34 read last and index 37, reading starts at 35 and decodes
    // 35 and 36.
    if (lastIndex_ + 1 > at && lastIndex_ + 1 < index) {
        at = lastIndex_ + 1;
        offset = nextOffset_;
        line = nextLine_;
    }
    for (; at < index; ++at) {
        const Decoded block = ReadBlock(offset, line);
        offset = static_cast<std::size_t>(SkipParams(block) - bytes_.data());
    }
}

CScriptProgram::Decoded CScriptProgram::ReadBlock(std::size_t offset, std::int32_t& line) const {
    const unsigned char* p = bytes_.data() + offset;
    const std::uint64_t head = ReadVarint(p);
    Decoded block;
    block.name = static_cast<std::uint32_t>(head >> 2);
    switch (static_cast<unsigned>(head & 3)) {
    case kLineSame: block.line = line; break;
    case kLineZero: block.line = 0; break;
    case kLineStep: block.line = static_cast<std::int32_t>(line + static_cast<std::int64_t>(ReadVarint(p))); break;
    default: {
        const std::uint64_t z = ReadVarint(p);
        // Undoes the zigzag form: z = 5 gives 2 ^ -1 = -3, and z = 20 gives 10.
        block.line = static_cast<std::int32_t>(static_cast<std::int64_t>(z >> 1) ^ -static_cast<std::int64_t>(z & 1));
        break;
    }
    }
    if (block.line != 0) line = block.line;
    block.params = static_cast<std::uint32_t>(ReadVarint(p));
    block.first = p;
    return block;
}

const unsigned char* CScriptProgram::SkipParams(const Decoded& block) const {
    // Reads each key and value without building any text, only to find where the next block
    // begins.
    const unsigned char* p = block.first;
    for (std::uint32_t i = 0; i < block.params; ++i) {
        ReadVarint(p);
        ReadValue(p, nullptr);
    }
    return p;
}

void CScriptProgram::Remember(std::size_t index, std::size_t offset, std::int32_t lineBefore,
                              const unsigned char* end, std::int32_t lineAfter) const {
    // Stores both where block index begins (with the base line before it) and where its successor
    // begins (with the base line after it), the two fast paths of Seek.
    lastIndex_ = index;
    lastOffset_ = offset;
    lastLine_ = lineBefore;
    nextOffset_ = static_cast<std::size_t>(end - bytes_.data());
    nextLine_ = lineAfter;
}

bool CScriptProgram::ReadValue(const unsigned char*& p, std::string* out) const {
    const std::uint64_t v = ReadVarint(p);
    switch (static_cast<unsigned>(v & 3)) {
    case kValueBytes: {
        const std::size_t n = static_cast<std::size_t>(v >> 2);
        if (out) out->assign(reinterpret_cast<const char*>(p), n);
        p += n;
        return true;
    }
    case kValueNumber:
        // The number is the varint's upper bits; no bytes follow it.
        if (out) AssignDecimal(*out, v >> 2);
        return true;
    default: {
        const std::int32_t target = ReadInt32(p);
        // The slot's four bytes are skipped even when unset, so the caller's position stays
        // correct.
        p += 4;
        if (target == kUnsetTarget) return false;
        if (out) AssignInt32(*out, target);
        return true;
    }
    }
}

void CScriptProgram::Get(std::size_t index, CScriptBlock& out) const {
    // A replaced block is copied whole and the read cache is left as it was.
    if (const CScriptBlock* replaced = Replaced(index)) {
        out = *replaced;
        return;
    }
    std::size_t offset;
    std::int32_t line;
    Seek(index, offset, line);
    // Kept before ReadBlock updates line, because Remember needs this block's base line for a
    // later re-read.
    const std::int32_t lineBefore = line;
    const Decoded block = ReadBlock(offset, line);
    out.name = strings_[block.name];
    out.line = block.line;
    // Stream blocks carry no file, and params is cleared so a reused out holds only this block's
    // parameters.
    out.file.clear();
    out.params.clear();
    out.params.reserve(block.params);
    const unsigned char* p = block.first;
    std::string value;
    for (std::uint32_t i = 0; i < block.params; ++i) {
        const std::string& key = strings_[static_cast<std::size_t>(ReadVarint(p))];
        // Keys are stored in key order, so each insert goes at the end of the map; an unset target
        // is left out entirely.
        if (ReadValue(p, &value)) out.params.emplace_hint(out.params.end(), key, std::move(value));
    }
    Remember(index, offset, lineBefore, p, line);
}

CScriptBlock CScriptProgram::Get(std::size_t index) const {
    CScriptBlock block;
    Get(index, block);
    return block;
}

// Like Get but skips the parameters, still recording the position so a following Get of this block
// or of the next one needs no seek.
CScriptProgram::Decoded CScriptProgram::Head(std::size_t index) const {
    std::size_t offset;
    std::int32_t line;
    Seek(index, offset, line);
    const std::int32_t lineBefore = line;
    const Decoded block = ReadBlock(offset, line);
    Remember(index, offset, lineBefore, SkipParams(block), line);
    return block;
}

std::string_view CScriptProgram::Name(std::size_t index) const {
    if (const CScriptBlock* replaced = Replaced(index)) return replaced->name;
    return strings_[Head(index).name];
}

std::int32_t CScriptProgram::Line(std::size_t index) const {
    if (const CScriptBlock* replaced = Replaced(index)) return replaced->line;
    return Head(index).line;
}

std::vector<std::size_t> CScriptProgram::IndicesOf(std::string_view name) const {
    std::vector<std::size_t> indices;
    // A name absent from strings_ can only belong to a replaced block, so the stream walk is
    // skipped.
    const bool stored = std::find(strings_.begin(), strings_.end(), name) != strings_.end();
    for (const auto& [index, block] : replaced_)
        if (block.name == name) indices.push_back(index);
    if (!stored) return indices;
    std::size_t offset = 0;
    std::int32_t line = 0;
    // Walks the whole stream from offset 0 without touching the read cache; replaced indices are
    // skipped here because they were already collected.
    for (std::size_t i = 0; i < count_; ++i) {
        const Decoded block = ReadBlock(offset, line);
        if (strings_[block.name] == name && !Replaced(i)) indices.push_back(i);
        offset = static_cast<std::size_t>(SkipParams(block) - bytes_.data());
    }
    // Replaced indices were pushed first, so sorting puts all of them in ascending order.
    std::sort(indices.begin(), indices.end());
    return indices;
}

void CScriptProgram::Replace(std::size_t index, CScriptBlock block) {
    if (index >= count_) throw std::out_of_range("CScriptProgram::Replace");
    // The file is dropped so that a replaced block reads back like a stream block.
    block.file.clear();
    auto it = std::lower_bound(replaced_.begin(), replaced_.end(), index,
                               [](const auto& entry, std::size_t i) { return entry.first < i; });
    // Replacing the same index twice overwrites the earlier entry, keeping one entry per index in
    // sorted order.
    if (it != replaced_.end() && it->first == index)
        it->second = std::move(block);
    else
        replaced_.emplace(it, index, std::move(block));
}

std::size_t CScriptProgram::MemoryBytes() const {
    // Counts reserved capacity rather than used size, and replaced_ is not counted. A string whose
    // capacity is above 15 is counted as heap storage of its capacity plus the terminator; shorter
    // ones are taken to fit inside the string object.
    std::size_t n = bytes_.capacity() + marks_.capacity() * sizeof(Mark) + strings_.capacity() * sizeof(std::string);
    for (const std::string& s : strings_)
        if (s.capacity() > 15) n += s.capacity() + 1;
    return n;
}

std::vector<CScriptBlock> CScriptProgram::ToVector() const {
    std::vector<CScriptBlock> blocks(count_);
    // Reads in index order, so each Get after the first takes Seek's next-block path.
    for (std::size_t i = 0; i < count_; ++i) Get(i, blocks[i]);
    return blocks;
}

// Compares decoded content, so programs with different byte layouts, string numbering or
// replacements are equal when each block reads back the same.
bool operator==(const CScriptProgram& a, const CScriptProgram& b) {
    if (a.count_ != b.count_) return false;
    CScriptBlock x, y;
    for (std::size_t i = 0; i < a.count_; ++i) {
        a.Get(i, x);
        b.Get(i, y);
        if (!(x == y)) return false;
    }
    return true;
}

// ---- CScriptProgramBuilder --------------------------------------------------------------------

CScriptProgramBuilder::CScriptProgramBuilder() = default;
CScriptProgramBuilder::~CScriptProgramBuilder() = default;

void CScriptProgramBuilder::GrowStringTable() {
    // Table sizes are powers of two (64, then doubling) so masking with size - 1 picks a slot;
    // every string is reinserted with linear probing, storing its number plus 1 so that 0 marks an
    // empty slot.
    const std::size_t size = stringTable_.empty() ? 64 : stringTable_.size() * 2;
    std::vector<std::uint32_t> table(size, 0);
    for (std::size_t id = 0; id < program_.strings_.size(); ++id) {
        std::size_t i = HashText(program_.strings_[id]) & (size - 1);
        while (table[i] != 0) i = (i + 1) & (size - 1);
        table[i] = static_cast<std::uint32_t>(id + 1);
    }
    stringTable_ = std::move(table);
}

std::uint32_t CScriptProgramBuilder::InternLong(std::string_view text) {
    std::vector<std::string>& strings = program_.strings_;
    // Grows before the load passes one half: the first call finds size 0 and makes 64 slots, which
    // take up to 32 strings, and adding the 33rd doubles the table to 128.
    if ((strings.size() + 1) * 2 > stringTable_.size()) GrowStringTable();
    const std::size_t mask = stringTable_.size() - 1;
    for (std::size_t i = HashText(text) & mask;; i = (i + 1) & mask) {
        const std::uint32_t entry = stringTable_[i];
        // An empty slot means the text is new: it is appended, and its number is its position in
        // strings_.
        if (entry == 0) {
            strings.emplace_back(text);
            stringTable_[i] = static_cast<std::uint32_t>(strings.size());
            return static_cast<std::uint32_t>(strings.size() - 1);
        }
        const std::string& stored = strings[entry - 1];
        if (stored.size() == text.size() && std::memcmp(stored.data(), text.data(), text.size()) == 0)
            return entry - 1;
    }
}

void CScriptProgramBuilder::PutValue(std::string_view value) {
    std::uint64_t number;
    // A plain number such as "42" becomes the single varint 42 << 2 | 2 = 170 (two bytes); any
    // other text, "042" included, is its length << 2 followed by its bytes.
    if (IsPlainNumber(value, number)) {
        PutVarint(number << 2 | kValueNumber);
        return;
    }
    PutVarint(static_cast<std::uint64_t>(value.size()) << 2 | kValueBytes);
    if (!value.empty()) std::memcpy(program_.bytes_.Extend(value.size()), value.data(), value.size());
}

template <class Pairs>
void CScriptProgramBuilder::AppendBlock(std::string_view name, std::int32_t line, const Pairs& params,
                                        std::string_view targetKey, std::size_t* handle) {
    CScriptProgram& program = program_;
    // A mark is taken before each block whose index is a multiple of 16, holding the builder's
    // base line at that point, which is what Seek starts from.
    if (program.count_ % CScriptProgram::kMarkEvery == 0)
        program.marks_.push_back(CScriptProgram::Mark{program.bytes_.size(), lastLine_});
    const std::uint64_t nameId = Intern(name);
    if (line == 0) {
        PutVarint(nameId << 2 | kLineZero);
    } else if (line == lastLine_) {
        PutVarint(nameId << 2 | kLineSame);
    } else if (line > lastLine_) {
        PutVarint(nameId << 2 | kLineStep);
        PutVarint(static_cast<std::uint64_t>(static_cast<std::int64_t>(line) - lastLine_));
    } else {
        PutVarint(nameId << 2 | kLineAbsolute);
        PutVarint(static_cast<std::uint64_t>((static_cast<std::int64_t>(line) << 1) ^ (line < 0 ? -1 : 0)));
    }
    if (line != 0) lastLine_ = line;

    const bool withTarget = handle != nullptr;
    // The count written must equal the pairs written: a target whose key is not among params adds
    // one, while a target with a matching key takes that pair's place.
    std::size_t count = static_cast<std::size_t>(std::distance(std::begin(params), std::end(params)));
    bool targetPlaced = false;
    if (withTarget && std::none_of(std::begin(params), std::end(params), [targetKey](const auto& pair) {
            return std::string_view(pair.first) == targetKey;
        }))
        ++count;
    PutVarint(count);
    // Writes the target key, the slot kind and four bytes holding kUnsetTarget; the handle is the
    // byte offset of those four bytes.
    const auto putTarget = [&] {
        PutVarint(Intern(targetKey));
        PutVarint(kValueSlot);
        *handle = program.bytes_.size();
        unsigned char* slot = program.bytes_.Extend(4);
        const std::uint32_t unset = static_cast<std::uint32_t>(kUnsetTarget);
        std::memcpy(slot, &unset, 4);
        targetPlaced = true;
    };
    for (const auto& [key, value] : params) {
        // Keeps key order: the target goes before the first key not below it, and a pair with the
        // same key is dropped in its favour.
        if (withTarget && !targetPlaced && std::string_view(key) >= targetKey) {
            putTarget();
            if (std::string_view(key) == targetKey) continue;
        }
        PutVarint(Intern(key));
        PutValue(value);
    }
    // A target key above every key goes last.
    if (withTarget && !targetPlaced) putTarget();
    ++program.count_;
}

void CScriptProgramBuilder::Append(std::string_view name, std::int32_t line, const CParamMap& params) {
    AppendBlock(name, line, params, std::string_view(), nullptr);
}

void CScriptProgramBuilder::Append(std::string_view name, std::int32_t line, std::string_view key,
                                   std::string_view value) {
    // A one-element array serves as the Pairs range, so no map is built.
    const std::pair<std::string_view, std::string_view> pair[1] = {{key, value}};
    AppendBlock(name, line, pair, std::string_view(), nullptr);
}

std::size_t CScriptProgramBuilder::AppendWithTarget(std::string_view name, std::int32_t line,
                                                    const CParamMap& params, std::string_view targetKey) {
    std::size_t handle = 0;
    AppendBlock(name, line, params, targetKey, &handle);
    return handle;
}

void CScriptProgramBuilder::SetTarget(std::size_t handle, std::int32_t target) {
    // A handle past the written bytes is ignored; storing INT32_MIN leaves the parameter absent,
    // as before any SetTarget.
    if (handle + 4 > program_.bytes_.size()) return;
    const std::uint32_t value = static_cast<std::uint32_t>(target);
    std::memcpy(program_.bytes_.data() + handle, &value, 4);
}

CScriptProgram CScriptProgramBuilder::Take() {
    program_.bytes_.ShrinkToFit();
    program_.marks_.shrink_to_fit();
    program_.strings_.shrink_to_fit();
    CScriptProgram program = std::move(program_);
    // The string table and short cache hold numbers into the program just handed over, so both are
    // emptied along with lastLine_ for the next build.
    program_ = CScriptProgram();
    lastLine_ = 0;
    stringTable_ = std::vector<std::uint32_t>();
    shortCache_.fill(ShortEntry{});
    return program;
}

}  // namespace quenlow

/*
 * Decodes the pre-parsed KWZ form of a script into a CScriptProgram and a label map. A local
 * cursor reads little-endian 32-bit integers and length-prefixed, zero-padded texts, and it
 * refuses any read that would pass the end. ReadKwz walks the records with this cursor and appends
 * each block to a builder. The builder's program is handed out on every exit, whether the read
 * finished or stopped early. The vector overload runs the same read and appends the resulting
 * blocks to the caller's vector.
 */
#include "script/kwz_reader.h"

#include <cstdint>
#include <cstring>

namespace quenlow {

namespace {

class CKwzCursor {
public:
    CKwzCursor(const char* data, std::size_t size, std::size_t at) : data_(data), size_(size), at_(at) {}

    std::size_t Remaining() const { return size_ - at_; }
    bool ReadInt(std::int32_t& value) {
        if (Remaining() < 4) return false;
        const auto* p = reinterpret_cast<const unsigned char*>(data_ + at_);
        // Bytes are assembled low byte first: 01 00 00 00 reads as 1, and FF FF FF FF reads as -1
        // after the cast.
        value = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                          static_cast<std::uint32_t>(p[2]) << 16 |
                                          static_cast<std::uint32_t>(p[3]) << 24);
        at_ += 4;
        return true;
    }
    // A length and length + 1 bytes; the text up to its first zero byte.
    bool ReadText(std::string& text) {
        std::int32_t length = 0;
        if (!ReadInt(length) || length < 0) return false;
        // Widened so that a length of INT32_MAX plus one cannot overflow. For example, length 3
        // followed by "ab", 0, 0 consumes 4 bytes and yields "ab".
        const std::uint64_t consumed = static_cast<std::uint64_t>(length) + 1;
        if (consumed > Remaining()) return false;
        const char* begin = data_ + at_;
        const void* zero = std::memchr(begin, 0, static_cast<std::size_t>(consumed));
        const std::size_t textLength =
            zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - begin) : static_cast<std::size_t>(length);
        text.assign(begin, textLength);
        at_ += static_cast<std::size_t>(consumed);
        return true;
    }

private:
    const char* data_;
    std::size_t size_;
    std::size_t at_;
};

// The smallest parameter: two lengths and two zeros.
constexpr std::uint64_t kMinParamBytes = 10;

}  // namespace

bool IsKwz(const char* data, std::size_t size) {
    return size >= 9 && data[0] == 'K' && data[1] == 'W' && data[2] == 'Z' && data[4] == 0;
}

bool ReadKwz(const char* data, std::size_t size, CScriptProgram& program,
             std::unordered_map<std::string, std::int32_t>& labels) {
    CScriptProgramBuilder builder;
    // Whatever was read stays, damaged or not.
    const auto finish = [&](bool damaged) {
        program = builder.Take();
        return damaged;
    };
    if (!IsKwz(data, size)) return finish(true);
    CKwzCursor cursor(data, size, 5);
    std::int32_t count = 0;
    if (!cursor.ReadInt(count) || count < 0) return finish(true);
    builder.Reserve(size / 2 + 4096);
    std::string name;
    std::vector<CParamMap::value_type> pairs;
    CParamMap params;
    for (std::int32_t i = 0; i < count; ++i) {
        std::int32_t type = 0;
        if (!cursor.ReadInt(type) || !cursor.ReadText(name)) return finish(true);
        if (type == 1) {
            // A label takes the index the next block will get; a name seen twice keeps its last
            // index.
            labels[name] = static_cast<std::int32_t>(builder.size());
            continue;
        }
        // Records of any other type consume only their type and name.
        if (type != 0) continue;
        std::int32_t line = 0, n = 0;
        if (!cursor.ReadInt(line) || !cursor.ReadInt(n) || n < 0) return finish(true);
        // Each parameter needs at least 10 bytes, so a count of 1000 with 500 bytes left is
        // refused before pairs is resized to it.
        if (static_cast<std::uint64_t>(n) * kMinParamBytes > cursor.Remaining()) return finish(true);
        pairs.resize(static_cast<std::size_t>(n));
        for (auto& [key, value] : pairs)
            if (!cursor.ReadText(key) || !cursor.ReadText(value)) return finish(true);
        // Keys come in order; any order is taken (a repeated key: the last value).
        params.AssignUnordered(pairs.begin(), pairs.end(), false);
        builder.Append(name, line, params);
    }
    return finish(false);
}

bool ReadKwz(const char* data, std::size_t size, std::vector<CScriptBlock>& blocks,
             std::unordered_map<std::string, std::int32_t>& labels) {
    CScriptProgram program;
    const bool damaged = ReadKwz(data, size, program, labels);
    std::vector<CScriptBlock> read = program.ToVector();
    // Blocks go after whatever the vector already held, and labels are added to the caller's map,
    // so neither is cleared first.
    blocks.insert(blocks.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
    return damaged;
}

}  // namespace quenlow

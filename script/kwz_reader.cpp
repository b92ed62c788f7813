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

// The smallest record: type, length and the zero of an empty text.
constexpr std::uint64_t kMinRecordBytes = 9;
// The smallest parameter: two lengths and two zeros.
constexpr std::uint64_t kMinParamBytes = 10;

}  // namespace

bool IsKwz(const char* data, std::size_t size) {
    return size >= 9 && data[0] == 'K' && data[1] == 'W' && data[2] == 'Z' && data[4] == 0;
}

bool ReadKwz(const char* data, std::size_t size, std::vector<CScriptBlock>& blocks,
             std::unordered_map<std::string, std::int32_t>& labels) {
    if (!IsKwz(data, size)) return true;
    CKwzCursor cursor(data, size, 5);
    std::int32_t count = 0;
    if (!cursor.ReadInt(count) || count < 0) return true;
    // Never reserve more records than the bytes can hold.
    const std::uint64_t possible = cursor.Remaining() / kMinRecordBytes;
    blocks.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(count), possible)));
    for (std::int32_t i = 0; i < count; ++i) {
        std::int32_t type = 0;
        std::string text;
        if (!cursor.ReadInt(type) || !cursor.ReadText(text)) return true;
        if (type == 1) {
            labels[text] = static_cast<std::int32_t>(blocks.size());
            continue;
        }
        if (type != 0) continue;
        CScriptBlock block(std::move(text));
        std::int32_t params = 0;
        if (!cursor.ReadInt(block.line) || !cursor.ReadInt(params) || params < 0) return true;
        if (static_cast<std::uint64_t>(params) * kMinParamBytes > cursor.Remaining()) return true;
        std::vector<CParamMap::value_type> pairs;
        pairs.reserve(static_cast<std::size_t>(params));
        for (std::int32_t p = 0; p < params; ++p) {
            std::string key, value;
            if (!cursor.ReadText(key) || !cursor.ReadText(value)) return true;
            pairs.emplace_back(std::move(key), std::move(value));
        }
        // Keys come in order; any order is taken (a repeated key: the last value).
        block.params.AssignUnordered(std::move(pairs), false);
        blocks.push_back(std::move(block));
    }
    return false;
}

}  // namespace quenlow

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace quenlow {

using Sha1Digest = std::array<std::uint8_t, 20>;

// Incremental SHA-1; the digest comes out in the standard byte order.
class CSha1 {
public:
    CSha1();
    ~CSha1();
    CSha1(const CSha1&) = delete;
    CSha1& operator=(const CSha1&) = delete;

    void Update(const void* data, std::size_t length);
    Sha1Digest Finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

Sha1Digest Sha1(const void* data, std::size_t length);

// HMAC-SHA1 (RFC 2104) of a message under a key of any length.
Sha1Digest HmacSha1(const void* key, std::size_t keyLength, const void* data, std::size_t length);

}  // namespace quenlow

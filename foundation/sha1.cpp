/*
 * Wraps Boost's SHA-1 behind a private State so that boost stays out of the header. Update feeds
 * bytes into the running hash and Finish turns the digest words into 20 bytes. Sha1 is the
 * one-shot form. HmacSha1 builds a 64-byte key block and hashes it twice, an inner pass over the
 * message and an outer pass over the inner digest.
 */
#include "foundation/sha1.h"

#include <cstring>

#include <boost/uuid/detail/sha1.hpp>

namespace quenlow {

struct CSha1::State {
    boost::uuids::detail::sha1 sha;
};

CSha1::CSha1() : state_(std::make_unique<State>()) {}
CSha1::~CSha1() = default;

void CSha1::Update(const void* data, std::size_t length) {
    // A zero length is skipped, so data may be null when length is 0.
    if (length) state_->sha.process_bytes(data, length);
}

Sha1Digest CSha1::Finish() {
    boost::uuids::detail::sha1::digest_type words;
    state_->sha.get_digest(words);
    Sha1Digest out;
    // Each 32-bit word is written most significant byte first, so a word 0x01020304 becomes the
    // bytes 01 02 03 04.
    for (int i = 0; i < 5; ++i) {
        std::uint32_t w = words[i];
        out[i * 4 + 0] = static_cast<std::uint8_t>(w >> 24);
        out[i * 4 + 1] = static_cast<std::uint8_t>(w >> 16);
        out[i * 4 + 2] = static_cast<std::uint8_t>(w >> 8);
        out[i * 4 + 3] = static_cast<std::uint8_t>(w);
    }
    return out;
}

Sha1Digest Sha1(const void* data, std::size_t length) {
    CSha1 sha;
    sha.Update(data, length);
    return sha.Finish();
}

Sha1Digest HmacSha1(const void* key, std::size_t keyLength, const void* data, std::size_t length) {
    unsigned char block[64] = {};
    // Keys longer than the 64-byte block are replaced by their 20-byte digest. Shorter keys are
    // copied as they are. The rest of the block stays zero, so an empty key gives an all-zero
    // block.
    if (keyLength > sizeof block) {
        Sha1Digest d = Sha1(key, keyLength);
        std::memcpy(block, d.data(), d.size());
    } else if (keyLength != 0) {
        std::memcpy(block, key, keyLength);
    }
    unsigned char pad[64];
    // The block XORed with 0x36 is the inner pad and, further down, with 0x5C the outer pad, as
    // HMAC requires.
    for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x36;
    CSha1 inner;
    inner.Update(pad, sizeof pad);
    inner.Update(data, length);
    Sha1Digest innerDigest = inner.Finish();
    for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x5C;
    CSha1 outer;
    outer.Update(pad, sizeof pad);
    outer.Update(innerDigest.data(), innerDigest.size());
    return outer.Finish();
}

}  // namespace quenlow

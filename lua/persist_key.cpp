/*
 * Keeps one per-user secret for the whole process and signs persisted streams with it using
 * HMAC-SHA1. PersistKey loads the key on its first call and returns that same string to every
 * later caller. AppendPersistTrailer writes the marker and then the MAC of all bytes so far,
 * marker included. HasValidPersistTrailer recomputes that MAC over everything before the last 20
 * bytes.
 */
#include "lua/persist_key.h"

#include <cstring>
#include <mutex>
#include <random>

#include "foundation/sha1.h"
#include "platform/log.h"
#include "platform/system.h"
#include "platform/user_secret.h"

namespace quenlow {

namespace {

constexpr std::size_t kKeySize = 32;

std::string LoadKey() {
    std::string folder;
    std::string key;
    // Preset because a failed folder lookup skips LoadOrCreateSecret, which would otherwise fill
    // in the message.
    std::string error = "no data folder";
    if (platform::GetUserFolder(platform::UserFolder::Data, &folder) &&
        platform::LoadOrCreateSecret(folder + "/quenlow/persist.key", kKeySize, &key, &error))
        return key;
    FoundationLog(LOG_ERROR, "[Lua] persistence key: %s; saved functions and threads load only in this run",
                  error.c_str());
    // This key lasts only for the run, so streams signed with it fail the trailer check in any
    // later run.
    key.assign(kKeySize, '\0');
    if (!platform::RandomBytes(key.data(), key.size())) {
        std::random_device device;
        for (char& c : key) c = static_cast<char>(device());
    }
    return key;
}

Sha1Digest Mac(const char* stream, std::size_t length) {
    const std::string& key = PersistKey();
    return HmacSha1(key.data(), key.size(), stream, length);
}

}  // namespace

const std::string& PersistKey() {
    static std::once_flag once;
    static std::string key;
    std::call_once(once, [] { key = LoadKey(); });
    return key;
}

void AppendPersistTrailer(std::string& stream) {
    stream.append(kPersistTrailerMarker, sizeof kPersistTrailerMarker);
    const Sha1Digest mac = Mac(stream.data(), stream.size());
    stream.append(reinterpret_cast<const char*>(mac.data()), mac.size());
}

bool HasValidPersistTrailer(const char* stream, std::size_t length) {
    if (length < kPersistTrailerSize) return false;
    // 20 is the SHA-1 digest length; the size check above keeps macAt minus the marker length
    // inside the stream.
    const std::size_t macAt = length - 20;
    if (std::memcmp(stream + macAt - sizeof kPersistTrailerMarker, kPersistTrailerMarker,
                    sizeof kPersistTrailerMarker) != 0)
        return false;
    const Sha1Digest mac = Mac(stream, macAt);
    // ORs every byte difference instead of returning at the first mismatch, so the loop's time
    // does not depend on where the two MACs differ.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < mac.size(); ++i)
        difference |= static_cast<unsigned char>(mac[i] ^ static_cast<unsigned char>(stream[macAt + i]));
    return difference == 0;
}

}  // namespace quenlow

#pragma once

#include <cstddef>
#include <string>

namespace quenlow {

// Streams of persisted Lua values that carry code or raw memory end in this
// marker and an HMAC-SHA1 of everything before the HMAC, under the user's key.
constexpr char kPersistTrailerMarker[8] = {'Q', 'L', 'W', 'M', 'A', 'C', '0', '1'};
constexpr std::size_t kPersistTrailerSize = sizeof kPersistTrailerMarker + 20;

// The user's persistence key: 32 random bytes kept in
// "$XDG_DATA_HOME/quenlow/persist.key" (mode 0600), made on first use. When
// the file cannot be used, the failure is logged once and a key that lives
// only as long as the process is used instead.
const std::string& PersistKey();

// Appends the trailer (marker and HMAC) to a stream.
void AppendPersistTrailer(std::string& stream);
// True when the stream ends in a trailer that this user's key made.
bool HasValidPersistTrailer(const char* stream, std::size_t length);

}  // namespace quenlow

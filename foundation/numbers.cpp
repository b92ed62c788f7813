/*
 * Parses decimal text into saturating 32-bit integers and turns 16.16 fixed-point scales into
 * floats truncated to hundredths.
 */
#include "foundation/numbers.h"

#include <limits>

namespace quenlow {

std::int32_t Atoi32(const char* text) {
    if (!text) return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // Accumulate the magnitude, stopping once it is past every 32-bit value.
    constexpr std::int64_t kLimit = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
    std::int64_t magnitude = 0;
    // Digits stop counting once the magnitude passes 2^31, so it stays below about 2.2e10 and
    // int64 never overflows; "-2147483648" lands exactly on INT32_MIN.
    for (; *p >= '0' && *p <= '9'; ++p)
        if (magnitude <= kLimit) magnitude = magnitude * 10 + (*p - '0');
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

float OldFixedScale(std::int32_t v) {
    const std::int64_t magnitude = v < 0 ? -static_cast<std::int64_t>(v) : v;
    // The fraction is truncated, not rounded: 0x00014000 gives 100 + 16384*100/65536 = 125, so
    // 1.25, while 0x00010001 gives 1.00.
    const std::int64_t hundredths = (magnitude >> 16) * 100 + (((magnitude % 65536) * 100) >> 16);
    return static_cast<float>(static_cast<double>(v < 0 ? -hundredths : hundredths) / 100.0);
}

}  // namespace quenlow

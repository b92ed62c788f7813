#pragma once

#include <bit>
#include <cstdint>

namespace quenlow::gdi {

// n / 255 in single precision for a whole number n of 0..255 without a
// division: n * kOver255High + n * kOver255Low. kOver255High keeps the top 16
// significant bits of 1/255, so its product with n (at most 8 bits) is exact;
// the small second product adds a rounding error far below the distance of
// any n / 255 from a point where single precision rounds the other way, so
// the sum rounds to the same float as n / 255.0f. That holds for each of the
// 256 values of n (the blend tests check them all).
inline constexpr float kOver255High =
    std::bit_cast<float>(std::bit_cast<std::uint32_t>(static_cast<float>(1.0 / 255.0)) & 0xFFFFFF00u);
inline constexpr float kOver255Low = static_cast<float>(1.0 / 255.0 - static_cast<double>(kOver255High));

}  // namespace quenlow::gdi

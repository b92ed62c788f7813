#pragma once

#include <cstdint>

// Conversion of decoded Y'CbCr rows to 32-bit ARGB pixels (bytes blue,
// green, red, alpha) in 16.16 fixed point:
//   R = clamp(Y + ((91881 V - 11728000) >> 16))
//   G = clamp(Y + ((2919552 - 22553 U + 5990656 - 46802 V) >> 16))
//   B = clamp(Y + ((116130 U - 14831872) >> 16))
// with an arithmetic shift and clamp to 0..255.
namespace quenlow {

// The four terms per chroma value (before the shift) and the clamp table
// indexed by Y + term + 512 (terms from -512 to 767).
struct YuvTables {
    int redV[256];
    int greenU[256];
    int greenV[256];
    int blueU[256];
    std::uint8_t clamp[1280];
};

// Filled once, on first use, for the whole process.
const YuvTables& GetYuvTables();

// One row to convert. u and v point at the chroma sample of the row's first
// pixel; with chromaShift 1 two neighbouring pixels share a chroma sample,
// and phase 1 says that the first pixel is the second of its pair. alpha is
// a row of alpha bytes, or null for opaque pixels.
struct YuvRow {
    const std::uint8_t* y = nullptr;
    const std::uint8_t* u = nullptr;
    const std::uint8_t* v = nullptr;
    const std::uint8_t* alpha = nullptr;
    int chromaShift = 1;
    int phase = 0;
};

// The table form and the SSE2 form give identical bytes; ConvertYuvRow uses
// the fastest form the processor has.
void ConvertYuvRowTable(const YuvRow& row, std::uint8_t* out, int width);
void ConvertYuvRowSse2(const YuvRow& row, std::uint8_t* out, int width);
void ConvertYuvRow(const YuvRow& row, std::uint8_t* out, int width);

}  // namespace quenlow

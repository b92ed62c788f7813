#pragma once

// The order of work shared by the whole-call scaling kernels (scale_avx2.cpp,
// scale_avx512.cpp). A source row is filtered across once into a buffer of
// the destination's width (the first of the scalar form's two steps) and kept
// while the next destination row needs it too; the second step blends two
// such buffers. A row whose source rows no neighbouring row reads (every row
// but the first when halving) does both steps in one pass.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/gdi/blend_kernels.h"

namespace quenlow::gdi {

// The scalar formula for the pixels whose neighbours are x0[i] and x1[i] and
// whose weight across is fx[i], i in [0, n), where a group's neighbours do not
// fit the SIMD form's windows. This one: the first step alone, less 128 as
// the buffers keep it.
__attribute__((noinline)) inline void ScaleAcrossByFormula(const int* x0, const int* x1, const int* fx, int n,
                                                           const std::uint8_t* source, std::uint8_t* out) {
    for (int i = 0; i < n; ++i) {
        const std::uint8_t* a = source + x0[i] * 4;
        const std::uint8_t* b = source + x1[i] * 4;
        for (int ch = 0; ch < 4; ++ch)
            out[i * 4 + ch] = static_cast<std::uint8_t>((a[ch] + (((b[ch] - a[ch]) * fx[i]) >> 8)) ^ 0x80);
    }
}

// The same, both steps, the second with the weight down fy.
__attribute__((noinline)) inline void ScaleBothByFormula(const int* x0, const int* x1, const int* fx, int n,
                                                         const std::uint8_t* top, const std::uint8_t* bottom, int fy,
                                                         std::uint8_t* out) {
    for (int i = 0; i < n; ++i) {
        const std::uint8_t *a = top + x0[i] * 4, *b = top + x1[i] * 4;
        const std::uint8_t *d = bottom + x0[i] * 4, *e = bottom + x1[i] * 4;
        for (int ch = 0; ch < 4; ++ch) {
            const int upper = a[ch] + (((b[ch] - a[ch]) * fx[i]) >> 8);
            const int lower = d[ch] + (((e[ch] - d[ch]) * fx[i]) >> 8);
            out[i * 4 + ch] = static_cast<std::uint8_t>(upper + (((lower - upper) * fy) >> 8));
        }
    }
}

// pass.Across(source, buffer) fills a buffer of bufferBytes from one source
// row; pass.Both(row) writes a row in one pass; pass.Down(top, bottom, fy,
// out, count) blends two buffers into count pixels (fy 0: the top one alone).
template <class Pass>
void RunScaleRows(const ScaleRow* rows, int n, std::size_t bufferBytes, Pass& pass) {
    std::vector<std::uint8_t> across[2] = {std::vector<std::uint8_t>(bufferBytes),
                                           std::vector<std::uint8_t>(bufferBytes)};
    const std::uint8_t* held[2] = {nullptr, nullptr};  // the source row each buffer holds
    auto find = [&](const std::uint8_t* row) { return held[0] == row ? 0 : (held[1] == row ? 1 : -1); };
    auto fill = [&](int slot, const std::uint8_t* row) {
        pass.Across(row, across[slot].data());
        held[slot] = row;
    };
    auto shares = [](const ScaleRow& a, const ScaleRow& b) {
        return a.top == b.top || a.top == b.bottom || a.bottom == b.top || a.bottom == b.bottom;
    };
    for (int y = 0; y < n; ++y) {
        const ScaleRow& r = rows[y];
        const bool same = r.top == r.bottom || r.fy == 0;  // the bottom row is not read
        if (!same && find(r.top) < 0 && find(r.bottom) < 0 && (y + 1 == n || !shares(r, rows[y + 1]))) {
            pass.Both(r);
            continue;
        }
        int top = find(r.top);
        int bottom = same ? top : find(r.bottom);
        if (top < 0) {
            top = bottom == 0 ? 1 : 0;
            fill(top, r.top);
            if (same) bottom = top;
        }
        if (bottom < 0) {
            bottom = top == 0 ? 1 : 0;
            fill(bottom, r.bottom);
        }
        pass.Down(across[top].data(), across[bottom].data(), same ? 0 : r.fy, r.out, r.count);
    }
}

}  // namespace quenlow::gdi

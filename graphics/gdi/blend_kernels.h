#pragma once

#include <cstdint>

// The row kernels behind the software blends. Each kernel blends n pixels of
// one source row into one destination row (four bytes a pixel: blue, green,
// red, alpha). There is a scalar form of every kernel, which is the reference,
// and an SSE2 form of most, which must give the same bytes for every input.
namespace quenlow::gdi {

// Every kernel, by name: into a 32-bit RGB destination (the fourth byte keeps
// its value), then into a 32-bit ARGB destination.
#define QUENLOW_BLEND_KERNELS(X) \
    X(NormalRgbOpacityToRgb) \
    X(NormalArgbToRgb) \
    X(NormalArgbOpacityToRgb) \
    X(AddRgbToRgb) \
    X(AddRgbOpacityToRgb) \
    X(AddArgbToRgb) \
    X(AddArgbOpacityToRgb) \
    X(MultiplyRgbToRgb) \
    X(MultiplyRgbOpacityToRgb) \
    X(MultiplyArgbToRgb) \
    X(MultiplyArgbOpacityToRgb) \
    X(ScreenRgbToRgb) \
    X(ScreenRgbOpacityToRgb) \
    X(ScreenArgbToRgb) \
    X(ScreenArgbOpacityToRgb) \
    X(ColorKeyToRgb) \
    X(ColorKeyOpacityToRgb) \
    X(NormalRgbToArgb) \
    X(NormalRgbOpacityToArgb) \
    X(NormalArgbToArgb) \
    X(NormalArgbOpacityToArgb) \
    X(AddRgbToArgb) \
    X(AddRgbOpacityToArgb) \
    X(AddArgbToArgb) \
    X(AddArgbOpacityToArgb) \
    X(MultiplyRgbToArgb) \
    X(MultiplyRgbOpacityToArgb) \
    X(MultiplyArgbToArgb) \
    X(MultiplyArgbOpacityToArgb) \
    X(ScreenRgbToArgb) \
    X(ScreenRgbOpacityToArgb) \
    X(ScreenArgbToArgb) \
    X(ScreenArgbOpacityToArgb) \
    X(ColorKeyToArgb) \
    X(ColorKeyOpacityToArgb)

enum BlendKernel : int {
#define QUENLOW_BLEND_KERNEL_ID(name) k##name,
    QUENLOW_BLEND_KERNELS(QUENLOW_BLEND_KERNEL_ID)
#undef QUENLOW_BLEND_KERNEL_ID
    kBlendKernelCount
};

struct BlendParams {
    int opacity = 255;          // 0..254 for the opacity kernels
    std::uint32_t colorKey = 0; // 0x00RRGGBB for the colour-key kernels
};

using RowKernel = void (*)(std::uint8_t* destination, const std::uint8_t* source, int count,
                           const BlendParams& params);

struct BlendKernelTable {
    RowKernel kernels[kBlendKernelCount] = {};
};

// Fills table t with every kernel of the current namespace.
#define QUENLOW_FILL_BLEND_TABLE(t)                                  \
    do {                                                             \
        QUENLOW_BLEND_KERNELS(QUENLOW_FILL_BLEND_KERNEL_ONE)         \
    } while (0)
#define QUENLOW_FILL_BLEND_KERNEL_ONE(name) t.kernels[k##name] = name;

// The reference kernels; every entry is set.
const BlendKernelTable& ScalarBlendKernels();
// The SSE2 kernels; entries without an SSE2 form are null.
const BlendKernelTable& Sse2BlendKernels();
// The AVX2 kernels of the hottest members; all null where the processor
// lacks AVX2.
const BlendKernelTable& Avx2BlendKernels();
// The processor has AVX-512 F, BW, DQ and VL and the system saves the opmask
// and 512-bit register state.
bool Avx512Usable();
// The AVX-512 kernels of the normal blends into ARGB and into RGB; all null
// where the processor or the system lacks AVX-512 F, BW, DQ and VL.
const BlendKernelTable& Avx512BlendKernels();
// What the blends use: the AVX-512 kernel where there is one, else the AVX2
// kernel, else the SSE2 kernel, else the scalar.
const BlendKernelTable& ActiveBlendKernels();

// Sampling of ComposeMasked, one work row at a time. The position (x, y) is
// in 16.16 fixed point in source pixels and advances by (stepX, stepY) per
// work pixel. Source pixels outside the rectangle [left..right] x [top..bottom]
// give all bytes 0; mask (may be null) is an 8-bit plane of the source's size.
struct ComposeRow {
    std::uint8_t* out = nullptr;
    int count = 0;
    std::int64_t x = 0, y = 0, stepX = 0, stepY = 0;
    const std::uint8_t* source = nullptr;  // first byte of the source surface
    std::int64_t sourcePitch = 0;
    const std::uint8_t* mask = nullptr;    // first byte of the mask plane, or null
    std::int64_t maskPitch = 0;
    int left = 0, top = 0, right = -1, bottom = -1;
};

using ComposeKernel = void (*)(const ComposeRow& row);

// Nearest and bilinear sampling of 32-bit pixels, scalar and SSE2; the SSE2
// ones are null where SSE2 is not available.
void ComposeNearest32Scalar(const ComposeRow& row);
void ComposeSmooth32Scalar(const ComposeRow& row);
ComposeKernel ComposeNearest32Sse2();
ComposeKernel ComposeSmooth32Sse2();
// Bilinear sampling of 32-bit pixels with AVX2 (compose_avx2.cpp); null where
// the processor lacks AVX2.
ComposeKernel ComposeSmooth32Avx2();
// The same with AVX-512 (compose_avx512.cpp); null unless Avx512Usable().
ComposeKernel ComposeSmooth32Avx512();
// Sampling of 8-bit pixels (no SIMD form).
void ComposeNearest8(const ComposeRow& row);
void ComposeSmooth8(const ComposeRow& row);

// One destination row of ScaleBlit: count pixels from out, the column
// position (16.16 with 65535 per source pixel, as ScaleBlit keeps it) starting
// at position and advancing by step; the two source rows and the row weight fy.
struct ScaleRow {
    std::uint8_t* out = nullptr;
    int count = 0;
    std::int64_t position = 0;
    std::int64_t step = 0;
    const std::uint8_t* top = nullptr;
    const std::uint8_t* bottom = nullptr;
    int lastColumn = 0;  // source width - 1
    int fy = 0;
};
using ScaleKernel = void (*)(const ScaleRow& row);
void ScaleRowScalar(const ScaleRow& row);
ScaleKernel ScaleRowSse2();  // null without SSE2

// Every row of one ScaleBlit: rows[0..n) share count, position, step and
// lastColumn (the columns are the same on every row) and differ in out, top,
// bottom and fy. The bytes of ScaleRowScalar on each row, in order; no row's
// output may be a row read by another.
using ScaleRowsKernel = void (*)(const ScaleRow* rows, int n);
void ScaleRowsScalar(const ScaleRow* rows, int n);
ScaleRowsKernel ScaleRowsAvx2();  // null without AVX2
// The same with AVX-512 (scale_avx512.cpp); null unless Avx512Usable() and the
// processor has VBMI.
ScaleRowsKernel ScaleRowsAvx512();

}  // namespace quenlow::gdi

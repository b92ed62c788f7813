#include "graphics/gdi/pixel_ops.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "graphics/gdi/blend_kernels.h"

namespace quenlow {

using gdi::BlendKernel;
using gdi::BlendParams;

namespace {

bool Is32(const ISurface& s) {
    return (s.GetPixelBits() == ISurface::PIXEL_BITS_RGB || s.GetPixelBits() == ISurface::PIXEL_BITS_ARGB) &&
           s.GetBytesPerPixel() == 4;
}

// Whether the block lies inside both surfaces (64-bit sums, so nothing wraps).
bool BlockInside(const ClippedCopy& c, const ISurface& destination, const ISurface& source) {
    if (c.width < 0 || c.height < 0 || c.sourceX < 0 || c.sourceY < 0 || c.destX < 0 || c.destY < 0) return false;
    const std::int64_t w = c.width, h = c.height;
    return c.sourceX + w <= source.GetWidth() && c.sourceY + h <= source.GetHeight() &&
           c.destX + w <= destination.GetWidth() && c.destY + h <= destination.GetHeight();
}

// Runs one row kernel over the block. True when refused.
bool RunRows(ISurface& destination, ISurface& source, const ClippedCopy& clip, gdi::RowKernel kernel,
             const BlendParams& params) {
    if (!Is32(destination) || !Is32(source) || !BlockInside(clip, destination, source)) return true;
    if (clip.width == 0 || clip.height == 0) return false;
    CSurfaceLock lockDestination(destination);
    CSurfaceLock lockSource(source);
    // The source is only read: its content version stays (unless it is the
    // destination too).
    const ISurface& reading = source;
    if (!destination.GetRow(0) || !reading.GetRow(0)) return true;
    for (int y = 0; y < clip.height; ++y) {
        std::uint8_t* d = destination.GetRow(clip.destY + y) + static_cast<std::int64_t>(clip.destX) * 4;
        const std::uint8_t* s = reading.GetRow(clip.sourceY + y) + static_cast<std::int64_t>(clip.sourceX) * 4;
        kernel(d, s, clip.width, params);
    }
    return false;
}

bool Run(ISurface& destination, ISurface& source, const ClippedCopy& clip, BlendKernel kernel, int opacity = 255,
         std::uint32_t key = 0) {
    BlendParams params;
    params.opacity = opacity < 0 ? 0 : (opacity > 255 ? 255 : opacity);
    params.colorKey = key;
    return RunRows(destination, source, clip, gdi::ActiveBlendKernels().kernels[kernel], params);
}

void CopyKernel(std::uint8_t* d, const std::uint8_t* s, int n, const BlendParams&) {
    std::memmove(d, s, static_cast<std::size_t>(n) * 4);
}

}  // namespace

bool CopyRows(ISurface& destination, ISurface& source, const ClippedCopy& clip) {
    return RunRows(destination, source, clip, CopyKernel, BlendParams());
}

#define QUENLOW_BLEND(Name)                                                                        \
    bool Blend##Name(ISurface& destination, ISurface& source, const ClippedCopy& clip) {           \
        return Run(destination, source, clip, gdi::k##Name);                                       \
    }
#define QUENLOW_BLEND_OPACITY(Name)                                                                          \
    bool Blend##Name(ISurface& destination, ISurface& source, const ClippedCopy& clip, int opacity) {        \
        return Run(destination, source, clip, gdi::k##Name, opacity);                                        \
    }

QUENLOW_BLEND_OPACITY(NormalRgbOpacityToRgb)
QUENLOW_BLEND(NormalArgbToRgb)
QUENLOW_BLEND_OPACITY(NormalArgbOpacityToRgb)
QUENLOW_BLEND(AddRgbToRgb)
QUENLOW_BLEND_OPACITY(AddRgbOpacityToRgb)
QUENLOW_BLEND(AddArgbToRgb)
QUENLOW_BLEND_OPACITY(AddArgbOpacityToRgb)
QUENLOW_BLEND(MultiplyRgbToRgb)
QUENLOW_BLEND_OPACITY(MultiplyRgbOpacityToRgb)
QUENLOW_BLEND(MultiplyArgbToRgb)
QUENLOW_BLEND_OPACITY(MultiplyArgbOpacityToRgb)
QUENLOW_BLEND(ScreenRgbToRgb)
QUENLOW_BLEND_OPACITY(ScreenRgbOpacityToRgb)
QUENLOW_BLEND(ScreenArgbToRgb)
QUENLOW_BLEND_OPACITY(ScreenArgbOpacityToRgb)
QUENLOW_BLEND(NormalRgbToArgb)
QUENLOW_BLEND_OPACITY(NormalRgbOpacityToArgb)
QUENLOW_BLEND(NormalArgbToArgb)
QUENLOW_BLEND_OPACITY(NormalArgbOpacityToArgb)
QUENLOW_BLEND(AddRgbToArgb)
QUENLOW_BLEND_OPACITY(AddRgbOpacityToArgb)
QUENLOW_BLEND(AddArgbToArgb)
QUENLOW_BLEND_OPACITY(AddArgbOpacityToArgb)
QUENLOW_BLEND(MultiplyRgbToArgb)
QUENLOW_BLEND_OPACITY(MultiplyRgbOpacityToArgb)
QUENLOW_BLEND(MultiplyArgbToArgb)
QUENLOW_BLEND_OPACITY(MultiplyArgbOpacityToArgb)
QUENLOW_BLEND(ScreenRgbToArgb)
QUENLOW_BLEND_OPACITY(ScreenRgbOpacityToArgb)
QUENLOW_BLEND(ScreenArgbToArgb)
QUENLOW_BLEND_OPACITY(ScreenArgbOpacityToArgb)

#undef QUENLOW_BLEND
#undef QUENLOW_BLEND_OPACITY

bool BlendColorKeyToRgb(ISurface& destination, ISurface& source, const ClippedCopy& clip, std::uint32_t colorKey) {
    return Run(destination, source, clip, gdi::kColorKeyToRgb, 255, colorKey);
}
bool BlendColorKeyOpacityToRgb(ISurface& destination, ISurface& source, const ClippedCopy& clip,
                               std::uint32_t colorKey, int opacity) {
    return Run(destination, source, clip, gdi::kColorKeyOpacityToRgb, opacity, colorKey);
}
bool BlendColorKeyToArgb(ISurface& destination, ISurface& source, const ClippedCopy& clip, std::uint32_t colorKey) {
    return Run(destination, source, clip, gdi::kColorKeyToArgb, 255, colorKey);
}
bool BlendColorKeyOpacityToArgb(ISurface& destination, ISurface& source, const ClippedCopy& clip,
                                std::uint32_t colorKey, int opacity) {
    return Run(destination, source, clip, gdi::kColorKeyOpacityToArgb, opacity, colorKey);
}

bool BlendByMode(ISurface& destination, ISurface& source, const ClippedCopy& clip, int blendMode,
                 ISurface::PIXEL_BITS sourceKind, int opacity, std::uint32_t colorKey) {
    const ISurface::PIXEL_BITS target = destination.GetPixelBits();
    if (target == ISurface::PIXEL_BITS_8 || source.GetPixelBits() == ISurface::PIXEL_BITS_8) return true;
    if (target != ISurface::PIXEL_BITS_RGB && target != ISurface::PIXEL_BITS_ARGB) return true;
    if (blendMode < 0 || blendMode > 4) return true;
    const bool toArgb = target == ISurface::PIXEL_BITS_ARGB;
    const bool full = opacity >= 255;
    if (blendMode == 3) {
        BlendKernel k = toArgb ? (full ? gdi::kColorKeyToArgb : gdi::kColorKeyOpacityToArgb)
                               : (full ? gdi::kColorKeyToRgb : gdi::kColorKeyOpacityToRgb);
        return Run(destination, source, clip, k, opacity, colorKey);
    }
    if (sourceKind != ISurface::PIXEL_BITS_RGB && sourceKind != ISurface::PIXEL_BITS_ARGB) return true;
    const bool fromArgb = sourceKind == ISurface::PIXEL_BITS_ARGB;
    if (!toArgb && blendMode == 0 && !fromArgb && full) return CopyRows(destination, source, clip);
    // Kernels are laid out per destination as mode (normal, add, multiply,
    // screen) x source (RGB, ARGB) x opacity (without, with).
    static const BlendKernel toRgb[4][2][2] = {
        {{gdi::kNormalRgbOpacityToRgb, gdi::kNormalRgbOpacityToRgb}, {gdi::kNormalArgbToRgb, gdi::kNormalArgbOpacityToRgb}},
        {{gdi::kAddRgbToRgb, gdi::kAddRgbOpacityToRgb}, {gdi::kAddArgbToRgb, gdi::kAddArgbOpacityToRgb}},
        {{gdi::kMultiplyRgbToRgb, gdi::kMultiplyRgbOpacityToRgb}, {gdi::kMultiplyArgbToRgb, gdi::kMultiplyArgbOpacityToRgb}},
        {{gdi::kScreenRgbToRgb, gdi::kScreenRgbOpacityToRgb}, {gdi::kScreenArgbToRgb, gdi::kScreenArgbOpacityToRgb}},
    };
    static const BlendKernel toArgbTable[4][2][2] = {
        {{gdi::kNormalRgbToArgb, gdi::kNormalRgbOpacityToArgb}, {gdi::kNormalArgbToArgb, gdi::kNormalArgbOpacityToArgb}},
        {{gdi::kAddRgbToArgb, gdi::kAddRgbOpacityToArgb}, {gdi::kAddArgbToArgb, gdi::kAddArgbOpacityToArgb}},
        {{gdi::kMultiplyRgbToArgb, gdi::kMultiplyRgbOpacityToArgb}, {gdi::kMultiplyArgbToArgb, gdi::kMultiplyArgbOpacityToArgb}},
        {{gdi::kScreenRgbToArgb, gdi::kScreenRgbOpacityToArgb}, {gdi::kScreenArgbToArgb, gdi::kScreenArgbOpacityToArgb}},
    };
    const int row = blendMode == 4 ? 3 : blendMode;
    const BlendKernel k = (toArgb ? toArgbTable : toRgb)[row][fromArgb ? 1 : 0][full ? 0 : 1];
    return Run(destination, source, clip, k, opacity);
}

bool TileBlit(ISurface& destination, ISurface& source) {
    if (&destination == &source) return false;
    const int sourceWidth = source.GetWidth(), sourceHeight = source.GetHeight();
    const int width = destination.GetWidth(), height = destination.GetHeight();
    if (sourceWidth < 1 || sourceHeight < 1) return true;
    if (width < 1 || height < 1) return false;
    CSurfaceLock lockDestination(destination);
    CSurfaceLock lockSource(source);
    const ISurface& reading = source;
    if (!destination.GetRow(0) || !reading.GetRow(0)) return true;
    const std::size_t sourceBytes = static_cast<std::size_t>(sourceWidth) * source.GetBytesPerPixel();
    const std::size_t rowBytes = static_cast<std::size_t>(width) * destination.GetBytesPerPixel();
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = destination.GetRow(y);
        if (y >= sourceHeight) {
            // Rows cycle with the source, so this row equals one made before.
            std::memcpy(row, destination.GetRow(y % sourceHeight), rowBytes);
            continue;
        }
        std::size_t filled = sourceBytes < rowBytes ? sourceBytes : rowBytes;
        std::memcpy(row, reading.GetRow(y), filled);
        // The row is periodic in the source row's length: copy what is there.
        while (filled < rowBytes) {
            const std::size_t n = filled < rowBytes - filled ? filled : rowBytes - filled;
            std::memcpy(row + filled, row, n);
            filled += n;
        }
    }
    return false;
}

namespace {

bool Reasonable(float v) { return std::isfinite(v) && std::fabs(v) <= 16777216.0f; }

std::int64_t Fixed(float v) { return static_cast<std::int64_t>(v); }

int Clamp(std::int64_t v, int hi) { return v < 0 ? 0 : (v > hi ? hi : static_cast<int>(v)); }

}  // namespace

bool ScaleBlit(int dw, int dh, float sx, float sy, float sw, float sh, float dx, float dy, ISurface& source,
               ISurface& destination) {
    if (!(sw > 0.0f) || !(sh > 0.0f) || dw < 1 || dh < 1) return true;
    if (!Reasonable(sx) || !Reasonable(sy) || !Reasonable(sw) || !Reasonable(sh) || !Reasonable(dx) ||
        !Reasonable(dy))
        return true;
    if (!Is32(source) || !Is32(destination)) return true;
    if (source.GetWidth() < 1 || source.GetHeight() < 1) return true;

    if (static_cast<float>(dw) / sw < 0.5f || static_cast<float>(dh) / sh < 0.5f) {
        const float tw = std::ceil(sw * 0.5f), th = std::ceil(sh * 0.5f);
        if (tw > CSurface::kMaxSide || th > CSurface::kMaxSide) return true;
        CSurface temporary;
        if (temporary.Create(static_cast<int>(tw), static_cast<int>(th), source.GetPixelBits(), 0)) return true;
        if (ScaleBlit(temporary.GetWidth(), temporary.GetHeight(), sx, sy, sw, sh, 0, 0, source, temporary))
            return true;
        return ScaleBlit(dw, dh, 0, 0, static_cast<float>(temporary.GetWidth()),
                         static_cast<float>(temporary.GetHeight()), dx, dy, temporary, destination);
    }

    const std::int64_t stepX = Fixed(sw * 65535.0f / static_cast<float>(dw));
    const std::int64_t stepY = Fixed(sh * 65535.0f / static_cast<float>(dh));
    const int sourceRight = source.GetWidth() - 1, sourceBottom = source.GetHeight() - 1;
    const int endX = dw < destination.GetWidth() ? dw : destination.GetWidth();
    const int endY = dh < destination.GetHeight() ? dh : destination.GetHeight();
    CSurfaceLock lockSource(source);
    CSurfaceLock lockDestination(destination);
    const ISurface& reading = source;
    if (!reading.GetRow(0) || !destination.GetRow(0)) return true;

    const gdi::ScaleKernel fast = gdi::ScaleRowSse2();
    const gdi::ScaleKernel scale = fast ? fast : gdi::ScaleRowScalar;
    // All rows at once where a kernel shares the columns' work between them;
    // a surface scaled into itself goes row by row.
    const gdi::ScaleRowsKernel wide = gdi::ScaleRowsAvx512() ? gdi::ScaleRowsAvx512() : gdi::ScaleRowsAvx2();
    const gdi::ScaleRowsKernel whole = &source != &destination ? wide : nullptr;
    std::vector<gdi::ScaleRow> rows;
    const int firstY = dy > 0 ? static_cast<int>(dy) : 0;
    if (whole && endY > firstY) rows.reserve(static_cast<std::size_t>(endY - firstY));
    std::int64_t rowPosition = Fixed(static_cast<float>(stepY) * dy + sy * 65535.0f);
    const std::int64_t columnStart = Fixed(static_cast<float>(stepX) * dx + sx * 65535.0f);
    for (int y = static_cast<int>(dy); y < endY; ++y, rowPosition += stepY) {
        if (y < 0) continue;
        const int y0 = Clamp(rowPosition >> 16, sourceBottom);
        const int y1 = y0 + 1 < sourceBottom ? y0 + 1 : sourceBottom;
        const int fy = static_cast<int>((rowPosition >> 8) & 255);
        gdi::ScaleRow row;
        row.top = reading.GetRow(y0);
        row.bottom = reading.GetRow(y1);
        row.lastColumn = sourceRight;
        row.fy = fy;
        row.step = stepX;
        // Columns left of the destination are stepped over, not drawn.
        const int firstX = static_cast<int>(dx);
        const int skip = firstX < 0 ? -firstX : 0;
        row.position = columnStart + stepX * skip;
        row.count = endX - (firstX + skip);
        if (row.count <= 0) continue;
        row.out = destination.GetRow(y) + static_cast<std::int64_t>(firstX + skip) * 4;
        if (whole)
            rows.push_back(row);
        else
            scale(row);
    }
    if (whole && !rows.empty()) whole(rows.data(), static_cast<int>(rows.size()));
    return false;
}

void TransformRectToPolygon(TPolygon& polygon, const TRect<float>& rectangle, const CMatrix2D& matrix) {
    auto& ring = polygon.outer();
    ring.clear();
    ring.push_back(matrix.Apply(rectangle.left, rectangle.top));
    ring.push_back(matrix.Apply(rectangle.right, rectangle.top));
    ring.push_back(matrix.Apply(rectangle.right, rectangle.bottom));
    ring.push_back(matrix.Apply(rectangle.left, rectangle.bottom));
    ring.push_back(ring.front());
}

}  // namespace quenlow

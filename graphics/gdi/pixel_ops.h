#pragma once

#include <cstdint>

#include "foundation/geometry.h"
#include "graphics/polygon.h"
#include "graphics/surface.h"

// The software pixel operations. All of them work on 32-bit surfaces (four
// bytes a pixel: blue, green, red, alpha) unless they say otherwise, lock the
// surfaces they touch and unlock them before returning. The clip of a copy or
// blend is what ClipCopyRects gives: the source offset, the destination offset
// and the size of the block. An operation refuses (does nothing, returns true)
// when a surface has no pixels or not the pixel kind it needs, or when the
// block does not lie inside both surfaces.
namespace quenlow {

// Copies width x 4 bytes per row, all four bytes of each pixel.
bool CopyRows(ISurface& destination, ISurface& source, const ClippedCopy& clip);

// The blend family. Opacity members take an opacity of 0..254; colour-key
// members the key as 0x00RRGGBB. Into an RGB destination the fourth byte keeps
// its value; members for an ARGB source leave pixels of alpha 0 untouched.
bool BlendNormalRgbOpacityToRgb(ISurface& destination, ISurface& source, const ClippedCopy& clip, int opacity);
bool BlendNormalArgbToRgb(ISurface& destination, ISurface& source, const ClippedCopy& clip);
bool BlendNormalArgbOpacityToRgb(ISurface& destination, ISurface& source, const ClippedCopy& clip, int opacity);
bool BlendAddRgbToRgb(ISurface& destination, ISurface& source, const ClippedCopy& clip);
bool BlendAddRgbOpacityToRgb(ISurface& destination, ISurface& source, const ClippedCopy& clip, int opacity);
bool BlendAddArgbToRgb(ISurface& destination, ISurface& source, const ClippedCopy& clip);
bool BlendAddArgbOpacityToRgb(ISurface& destination, ISurface& source, const ClippedCopy& clip, int opacity);
bool BlendMultiplyRgbToRgb(ISurface& destination, ISurface& source, const ClippedCopy& clip);
bool BlendMultiplyRgbOpacityToRgb(ISurface& destination, ISurface& source, const ClippedCopy& clip, int opacity);
bool BlendMultiplyArgbToRgb(ISurface& destination, ISurface& source, const ClippedCopy& clip);
bool BlendMultiplyArgbOpacityToRgb(ISurface& destination, ISurface& source, const ClippedCopy& clip, int opacity);
bool BlendScreenRgbToRgb(ISurface& destination, ISurface& source, const ClippedCopy& clip);
bool BlendScreenRgbOpacityToRgb(ISurface& destination, ISurface& source, const ClippedCopy& clip, int opacity);
bool BlendScreenArgbToRgb(ISurface& destination, ISurface& source, const ClippedCopy& clip);
bool BlendScreenArgbOpacityToRgb(ISurface& destination, ISurface& source, const ClippedCopy& clip, int opacity);
bool BlendColorKeyToRgb(ISurface& destination, ISurface& source, const ClippedCopy& clip, std::uint32_t colorKey);
bool BlendColorKeyOpacityToRgb(ISurface& destination, ISurface& source, const ClippedCopy& clip,
                               std::uint32_t colorKey, int opacity);

bool BlendNormalRgbToArgb(ISurface& destination, ISurface& source, const ClippedCopy& clip);
bool BlendNormalRgbOpacityToArgb(ISurface& destination, ISurface& source, const ClippedCopy& clip, int opacity);
bool BlendNormalArgbToArgb(ISurface& destination, ISurface& source, const ClippedCopy& clip);
bool BlendNormalArgbOpacityToArgb(ISurface& destination, ISurface& source, const ClippedCopy& clip, int opacity);
bool BlendAddRgbToArgb(ISurface& destination, ISurface& source, const ClippedCopy& clip);
bool BlendAddRgbOpacityToArgb(ISurface& destination, ISurface& source, const ClippedCopy& clip, int opacity);
bool BlendAddArgbToArgb(ISurface& destination, ISurface& source, const ClippedCopy& clip);
bool BlendAddArgbOpacityToArgb(ISurface& destination, ISurface& source, const ClippedCopy& clip, int opacity);
bool BlendMultiplyRgbToArgb(ISurface& destination, ISurface& source, const ClippedCopy& clip);
bool BlendMultiplyRgbOpacityToArgb(ISurface& destination, ISurface& source, const ClippedCopy& clip, int opacity);
bool BlendMultiplyArgbToArgb(ISurface& destination, ISurface& source, const ClippedCopy& clip);
bool BlendMultiplyArgbOpacityToArgb(ISurface& destination, ISurface& source, const ClippedCopy& clip, int opacity);
bool BlendScreenRgbToArgb(ISurface& destination, ISurface& source, const ClippedCopy& clip);
bool BlendScreenRgbOpacityToArgb(ISurface& destination, ISurface& source, const ClippedCopy& clip, int opacity);
bool BlendScreenArgbToArgb(ISurface& destination, ISurface& source, const ClippedCopy& clip);
bool BlendScreenArgbOpacityToArgb(ISurface& destination, ISurface& source, const ClippedCopy& clip, int opacity);
bool BlendColorKeyToArgb(ISurface& destination, ISurface& source, const ClippedCopy& clip, std::uint32_t colorKey);
bool BlendColorKeyOpacityToArgb(ISurface& destination, ISurface& source, const ClippedCopy& clip,
                                std::uint32_t colorKey, int opacity);

// The member for a destination of pixel bits 1 or 2, a blend mode (0 normal,
// 1 add, 2 multiply, 3 colour key, 4 screen), a source kind (1 RGB, 2 ARGB;
// the colour key does not look at it) and an opacity 0..255 (255 selects the
// members without opacity). An 8-bit surface on either side, a source kind
// other than 1 or 2 or a blend mode above 4 draws nothing and gives true.
bool BlendByMode(ISurface& destination, ISurface& source, const ClippedCopy& clip, int blendMode,
                 ISurface::PIXEL_BITS sourceKind, int opacity, std::uint32_t colorKey);

// Fills the whole destination by repeating the source from its top left
// corner, byte-wise per row (the pixel kinds may differ). A source without
// rows or columns is refused.
bool TileBlit(ISurface& destination, ISurface& source);

// Scales the source rectangle (sx, sy, sw, sh) onto the destination grid of
// dw x dh pixels, drawing from the pixel (dx, dy) of that grid on; both
// surfaces 32-bit. Bilinear, in steps of at most one half when shrinking.
// Samples outside the source are taken from its nearest edge pixel.
bool ScaleBlit(int destinationWidth, int destinationHeight, float sourceX, float sourceY, float sourceWidth,
               float sourceHeight, float destinationX, float destinationY, ISurface& source, ISurface& destination);

// The rectangle's corners (left, top), (right, top), (right, bottom),
// (left, bottom) mapped by the matrix, as the closed outer ring of polygon.
void TransformRectToPolygon(TPolygon& polygon, const TRect<float>& rectangle, const CMatrix2D& matrix);

}  // namespace quenlow

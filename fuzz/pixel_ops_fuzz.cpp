// The software pixel operations on surfaces of random sizes and kinds, with
// random rectangles, limits, blend modes, scales and transforms.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/support/quiet_start.h"
#include "graphics/gdi/pixel_ops.h"
#include "graphics/surface.h"

using namespace quenlow;

namespace {

// Width and height are 0 to 40 and the pixel kind is 0 to 2. Rows are filled only when both sides
// are positive and Create returns 0. ConsumeBytes gives fewer than pitch bytes once the input runs
// out, so the rest of those rows keeps what Create left there.
std::shared_ptr<CSurface> MakeSurface(FuzzedDataProvider& in) {
    auto surface = std::make_shared<CSurface>();
    const int width = in.ConsumeIntegralInRange(0, 40);
    const int height = in.ConsumeIntegralInRange(0, 40);
    const auto bits = static_cast<ISurface::PIXEL_BITS>(in.ConsumeIntegralInRange(0, 2));
    if (width > 0 && height > 0 && !surface->Create(width, height, bits, 0)) {
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = surface->GetRow(y);
            const std::size_t bytes = static_cast<std::size_t>(surface->GetPitch());
            const std::vector<std::uint8_t> fill = in.ConsumeBytes<std::uint8_t>(bytes);
            std::copy(fill.begin(), fill.end(), row);
        }
    }
    return surface;
}

// This is half of the time any int32 and otherwise -64 to 64.
std::int32_t Coordinate(FuzzedDataProvider& in) {
    // Mostly small values near the surfaces, sometimes any value at all.
    return in.ConsumeBool() ? in.ConsumeIntegral<std::int32_t>() : in.ConsumeIntegralInRange(-64, 64);
}

// Width and height come from Coordinate, so a rectangle may be empty, negative or so large that
// left plus width overflows.
TRect<std::int32_t> Rect(FuzzedDataProvider& in) {
    const std::int32_t left = Coordinate(in), top = Coordinate(in);
    const std::int32_t width = Coordinate(in), height = Coordinate(in);
    return TRect<std::int32_t>(left, top, width, height);
}

// This is half of the time any float from the provider and otherwise a half step in -40 to 40; 7,
// for example, gives 3.5.
float AnyFloat(FuzzedDataProvider& in) {
    return in.ConsumeBool() ? in.ConsumeFloatingPoint<float>() : static_cast<float>(in.ConsumeIntegralInRange(-80, 80)) / 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    auto destination = MakeSurface(in);
    auto source = MakeSurface(in);
    // Operations 0 and 1 clip and blend, 2 tiles, 3 scales, and 4 transforms a rectangle.
    const int operation = in.ConsumeIntegralInRange(0, 4);
    switch (operation) {
        case 0:
        case 1: {
            const TRect<std::int32_t> from = Rect(in), to = Rect(in);
            const TRect<std::int32_t> sourceLimit = Rect(in), destinationLimit = Rect(in);
            // The two limits are passed both or neither.
            const bool limits = in.ConsumeBool();
            const ClippedCopy clip =
                ClipCopyRects(from, to, limits ? &sourceLimit : nullptr, limits ? &destinationLimit : nullptr);
            // A clip that is valid lies inside both rectangles it came from.
            if (clip.valid && (clip.width <= 0 || clip.height <= 0)) __builtin_trap();
            ClippedCopy any = clip;
            // Operation 1 replaces the clip with raw values marked valid, so CopyRows and
            // BlendByMode receive rectangles that ClipCopyRects never checked.
            if (operation == 1) {
                any.sourceX = Coordinate(in);
                any.sourceY = Coordinate(in);
                any.destX = Coordinate(in);
                any.destY = Coordinate(in);
                any.width = Coordinate(in);
                any.height = Coordinate(in);
                any.valid = true;
            }
            const int blendMode = in.ConsumeIntegralInRange(0, 5);
            // The kind ranges over 0 to 3, one more than the kinds MakeSurface creates.
            const auto kind = static_cast<ISurface::PIXEL_BITS>(in.ConsumeIntegralInRange(0, 3));
            const int opacity = in.ConsumeIntegralInRange(0, 255);
            const std::uint32_t key = in.ConsumeIntegral<std::uint32_t>();
            // CopyRows runs on about half of the inputs, always before the blend.
            if (in.ConsumeBool()) CopyRows(*destination, *source, any);
            BlendByMode(*destination, *source, any, blendMode, kind, opacity, key);
            break;
        }
        case 2:
            // TileBlit takes only the two surfaces, which may be uncreated if a side came out
            // zero.
            TileBlit(*destination, *source);
            break;
        case 3: {
            // The target size may be negative or larger than the 40 that MakeSurface allows.
            const int width = in.ConsumeIntegralInRange(-4, 96), height = in.ConsumeIntegralInRange(-4, 96);
            const float sx = AnyFloat(in), sy = AnyFloat(in), sw = AnyFloat(in), sh = AnyFloat(in);
            const float dx = AnyFloat(in), dy = AnyFloat(in);
            ScaleBlit(width, height, sx, sy, sw, sh, dx, dy, *source, *destination);
            break;
        }
        default: {
            TPolygon polygon;
            // The rectangle and the six matrix values all come from AnyFloat; no surface is
            // touched here.
            const TRect<float> rect(AnyFloat(in), AnyFloat(in), AnyFloat(in), AnyFloat(in));
            const CMatrix2D matrix(AnyFloat(in), AnyFloat(in), AnyFloat(in), AnyFloat(in), AnyFloat(in), AnyFloat(in));
            TransformRectToPolygon(polygon, rect, matrix);
            break;
        }
    }
    return 0;
}

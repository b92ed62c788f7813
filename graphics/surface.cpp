/*
 * Keeps a surface's pixels in one heap block of unpadded rows, one byte per pixel for 8-bit
 * surfaces and four otherwise. Every path that may change pixels (Create, Fill, Clear, a writable
 * GetRow) stamps the surface with a fresh number from one process-wide counter, while the const
 * GetRow and GetPixel leave that number alone.
 */
#include "graphics/surface.h"

#include <cstring>
#include <new>

#include "platform/log.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quenlow {

std::uint64_t CSurface::NextContentVersion() {
    // Relaxed order is enough because only distinct numbers matter; starting at 1 keeps 0, which
    // means the surface cannot tell, out of use.
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

void CSurface::Touch() { version_.store(NextContentVersion(), std::memory_order_relaxed); }

bool CSurface::Create(int width, int height, PIXEL_BITS bits, std::uint32_t flags) {
    Touch();
    pixels_.reset();
    width_ = width;
    height_ = height;
    bits_ = bits;
    flags_ = flags;
    // An unknown pixel kind fails with the fields already set and no pixels, so GetRow returns
    // null.
    if (bits < PIXEL_BITS_8 || bits > PIXEL_BITS_ARGB) return true;
    if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide) {
        FoundationLog(LOG_ERROR, "surface size %d x %d is out of range", width, height);
        width_ = height_ = 0;
        return true;
    }
    const std::int64_t bytes = static_cast<std::int64_t>(bits == PIXEL_BITS_8 ? 1 : 4) * width * height;
    // At the largest side the product is 16384 x 16384 x 4 = 1073741824 bytes; a 0 x 0 surface
    // still gets one byte, so it counts as having pixels.
    pixels_.reset(new (std::nothrow) std::uint8_t[bytes > 0 ? bytes : 1]);
    if (!pixels_) {
        FoundationLog(LOG_ERROR, "no memory for a surface of %d x %d", width, height);
        width_ = height_ = 0;
        return true;
    }
    return false;
}

std::uint8_t* CSurface::GetRow(int y) {
    if (!pixels_) return nullptr;
    Touch();
    return pixels_.get() + static_cast<std::int64_t>(y) * GetPitch();
}

const std::uint8_t* CSurface::GetRow(int y) const {
    if (!pixels_) return nullptr;
    return pixels_.get() + static_cast<std::int64_t>(y) * GetPitch();
}

std::uint32_t CSurface::GetPixel(const TPoint<int>& point) const {
    const std::uint8_t* row = GetRow(point.y);
    if (!row) return 0xFFFFFFFFu;
    std::uint32_t value = 0;
    const int bpp = GetBytesPerPixel();
    std::memcpy(&value, row + static_cast<std::int64_t>(point.x) * bpp, bpp);
    return value;
}

namespace {

// Sets count 32-bit pixels to a colour, sixteen bytes at a time where it can.
void FillPixels(std::uint8_t* row, int count, std::uint32_t color) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi32(static_cast<int>(color));
    // Unaligned stores, because rows need no alignment: a width of 10 takes two four-pixel stores,
    // then two single ones.
    for (; x + 4 <= count; x += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(row + static_cast<std::size_t>(x) * 4), v);
#endif
    for (; x < count; ++x) std::memcpy(row + static_cast<std::size_t>(x) * 4, &color, 4);
}

}  // namespace

void CSurface::Fill(std::uint32_t color) {
    // The writable first row both tests for pixels and moves the version on.
    if (!GetRow(0)) return;
    const int width = width_, height = height_;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = GetRow(y);
        if (bits_ == PIXEL_BITS_8)
            std::memset(row, static_cast<int>(color & 0xFF), static_cast<std::size_t>(width));
        else
            FillPixels(row, width, color);
    }
}

void CSurface::Clear() {
    if (!GetRow(0)) return;
    for (int y = 0; y < height_; ++y)
        std::memset(GetRow(y), 0, static_cast<std::size_t>(width_) * GetBytesPerPixel());
}

}  // namespace quenlow

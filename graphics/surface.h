#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/geometry.h"

namespace quenlow {

// A pixel surface. 32-bit pixels are stored blue, green, red, alpha (read as
// a little-endian value: 0xAARRGGBB), rows top first. Direct pixel access is
// bracketed by Lock and Unlock. Asking for a writable row counts as changing
// the pixels (the content version moves on); code that only reads asks
// through a const surface (std::as_const), which changes nothing.
class ISurface {
public:
    enum PIXEL_BITS : int {
        PIXEL_BITS_8 = 0,     // grey level, mask value or alpha
        PIXEL_BITS_RGB = 1,   // 32-bit, the fourth byte is no alpha
        PIXEL_BITS_ARGB = 2,  // 32-bit with alpha
    };
    // Flag bit 0: a render target.
    static constexpr std::uint32_t FLAG_RENDER_TARGET = 1;

    virtual ~ISurface() = default;
    // True on failure.
    virtual bool Create(int width, int height, PIXEL_BITS bits, std::uint32_t flags) = 0;
    virtual int GetWidth() const = 0;
    virtual int GetHeight() const = 0;
    virtual PIXEL_BITS GetPixelBits() const = 0;
    virtual std::uint32_t GetFlags() const = 0;
    virtual int GetTextureWidth() const = 0;
    virtual int GetTextureHeight() const = 0;
    virtual int GetBytesPerPixel() const = 0;
    virtual int GetPitch() const = 0;
    virtual std::int64_t GetByteSize() const = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    // First byte of row y, or null without pixels; y is not checked. The
    // caller may write the row until it returns to the engine's frame loop;
    // a row kept longer must be asked for again before it is written.
    virtual std::uint8_t* GetRow(int y) = 0;
    // The same row for reading only.
    virtual const std::uint8_t* GetRow(int y) const = 0;
    // A number that differs from every earlier one of any surface whenever
    // the pixels may have changed (Create, Fill, Clear, a writable row); 0
    // when the surface cannot tell, which counts as changed every time.
    virtual std::uint64_t GetContentVersion() const { return 0; }
    // The pixel at (x, y) (an 8-bit surface's byte in the low bits); -1
    // without pixels; the point is not checked.
    virtual std::uint32_t GetPixel(const TPoint<int>& point) const = 0;
    virtual void Fill(std::uint32_t color) = 0;
    virtual void Clear() = 0;
    virtual void Commit() = 0;
    virtual void Economize() = 0;
};

// Holds a surface locked for the lifetime of the object (a null surface:
// nothing).
class CSurfaceLock {
public:
    explicit CSurfaceLock(ISurface* surface) : surface_(surface) {
        if (surface_) surface_->Lock();
    }
    explicit CSurfaceLock(ISurface& surface) : CSurfaceLock(&surface) {}
    ~CSurfaceLock() {
        if (surface_) surface_->Unlock();
    }
    CSurfaceLock(const CSurfaceLock&) = delete;
    CSurfaceLock& operator=(const CSurfaceLock&) = delete;

private:
    ISurface* surface_;
};

// A surface in plain memory.
class CSurface : public ISurface {
public:
    // The largest width or height a surface may have.
    static constexpr int kMaxSide = 16384;

    CSurface() = default;
    ~CSurface() override = default;
    CSurface(const CSurface&) = delete;
    CSurface& operator=(const CSurface&) = delete;

    bool Create(int width, int height, PIXEL_BITS bits, std::uint32_t flags) override;
    int GetWidth() const override { return width_; }
    int GetHeight() const override { return height_; }
    PIXEL_BITS GetPixelBits() const override { return bits_; }
    std::uint32_t GetFlags() const override { return flags_; }
    int GetTextureWidth() const override { return width_; }
    int GetTextureHeight() const override { return height_; }
    int GetBytesPerPixel() const override { return bits_ == PIXEL_BITS_8 ? 1 : 4; }
    int GetPitch() const override { return GetBytesPerPixel() * width_; }
    std::int64_t GetByteSize() const override {
        return static_cast<std::int64_t>(GetBytesPerPixel()) * width_ * height_;
    }
    void Lock() override {}
    void Unlock() override {}
    std::uint8_t* GetRow(int y) override;
    const std::uint8_t* GetRow(int y) const override;
    std::uint64_t GetContentVersion() const override { return version_.load(std::memory_order_relaxed); }
    std::uint32_t GetPixel(const TPoint<int>& point) const override;
    void Fill(std::uint32_t color) override;
    void Clear() override;
    void Commit() override {}
    void Economize() override {}

protected:
    // Gives the surface a new content version.
    void Touch();

    std::unique_ptr<std::uint8_t[]> pixels_;
    int width_ = 0;
    int height_ = 0;
    PIXEL_BITS bits_ = PIXEL_BITS_ARGB;
    std::uint32_t flags_ = 0;

private:
    std::atomic<std::uint64_t> version_{NextContentVersion()};

    static std::uint64_t NextContentVersion();
};

}  // namespace quenlow

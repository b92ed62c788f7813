#pragma once

// What the engine-layer, animation, slider and stage tests share: a software
// renderer on a fake window, images written as PNG files into a temporary
// folder that is current, and a surface cache that reads them.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "graphics/gdi/gdi_renderer.h"
#include "graphics/image_loaders.h"
#include "graphics/png.h"
#include "graphics/surface_manager.h"
#include "platform/fake/fake_presenter.h"
#include "support/test_util.h"

namespace quenlow::test {

inline std::shared_ptr<ISurface> SolidSurface(int width, int height, ISurface::PIXEL_BITS bits, std::uint32_t color) {
    auto surface = std::make_shared<CSurface>();
    surface->Create(width, height, bits, 0);
    surface->Fill(color);
    return surface;
}

// Writes the surface as a PNG file (RGB surfaces without alpha).
inline void WritePngFile(const std::string& path, std::shared_ptr<ISurface> surface) {
    CPng png;
    CPng::CBuffer buffer(1024);
    ASSERT_FALSE(png.Save(surface, buffer, 1));
    WriteFile(path, std::string(reinterpret_cast<const char*>(buffer.data.get()), buffer.size));
}

// A fake window of a client size with the software renderer on it.
class GdiWindow {
public:
    GdiWindow(int width, int height) : screen(std::make_shared<platform::FakeScreen>()) {
        screen->clientWidth = width;
        screen->clientHeight = height;
        presenter_ = std::make_unique<platform::ScopedFakePresenter>(screen);
        renderer = std::make_shared<CGdiRenderer>();
        failed = renderer->Initialize(Handle());
    }
    static platform::WindowHandle Handle() { return reinterpret_cast<platform::WindowHandle>(1); }
    std::uint32_t At(int x, int y) { return renderer->GetPixel({x, y}) & 0xFFFFFF; }

    std::shared_ptr<platform::FakeScreen> screen;
    std::shared_ptr<CGdiRenderer> renderer;
    bool failed = true;

private:
    std::unique_ptr<platform::ScopedFakePresenter> presenter_;
};

// A temporary folder made current, with loaders and a surface cache that
// read PNG files from it.
class ImageFolder {
public:
    explicit ImageFolder(std::shared_ptr<IGraphicsRenderer> renderer, std::int64_t budget = 0)
        : cwd_(dir.Path()) {
        loaders = std::make_shared<CImageLoaders>(std::make_shared<CFileFactory>());
        loaders->Add(std::make_shared<CPng>());
        cache = std::make_shared<CSurfaceManager>(std::move(renderer), loaders, budget);
    }
    void Write(const std::string& name, std::shared_ptr<ISurface> surface) { WritePngFile(dir / name, surface); }
    void Solid(const std::string& name, int width, int height, std::uint32_t color,
               ISurface::PIXEL_BITS bits = ISurface::PIXEL_BITS_ARGB) {
        Write(name, SolidSurface(width, height, bits, color));
    }

    TempDir dir;
    std::shared_ptr<CImageLoaders> loaders;
    std::shared_ptr<CSurfaceManager> cache;

private:
    ScopedCurrentDir cwd_;
};

}  // namespace quenlow::test

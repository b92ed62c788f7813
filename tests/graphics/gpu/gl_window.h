#pragma once

// A window of the SDL platform with an OpenGL context available, for tests
// that draw through the GPU renderer (SDL's offscreen driver, Mesa llvmpipe).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "graphics/gpu/gpu_renderer.h"
#include "platform/sdl/sdl_platform.h"

namespace quenlow::test {

class GlWindow {
public:
    GlWindow(int width, int height) {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        // llvmpipe is a software rasteriser: OpenGL only when forced.
        setenv("QUENLOW_FORCE_GL", "1", 0);
        if (system_.Initialize()) return;
        platform::WindowCreateParams params;
        params.width = width;
        params.height = height;
        params.style = platform::WS_POPUP;
        window_ = system_.CreateWindow(params, &target_);
        if (window_) window_->Show(platform::SW_SHOW);
    }
    ~GlWindow() {
        // Whatever draws into the window goes before it.
        renderers_.clear();
        window_.reset();
    }
    bool Ok() const { return window_ != nullptr; }
    platform::WindowHandle Handle() const { return window_ ? window_->GetNativeHandle() : nullptr; }
    platform::IWindow* Window() const { return window_.get(); }
    // A GPU renderer on the window, or null when no context can be made.
    std::shared_ptr<CGpuRenderer> MakeRenderer() {
        auto renderer = std::make_shared<CGpuRenderer>();
        if (renderer->Initialize(Handle())) return nullptr;
        renderers_.push_back(renderer);
        return renderer;
    }

private:
    class NoMessages : public platform::IMessageTarget {
    public:
        bool OnWindowMessage(platform::IWindow*, std::uint32_t, platform::WParam, platform::LParam,
                             platform::LResult&) override {
            return true;
        }
    };
    platform::sdl::SdlPlatform system_;
    NoMessages target_;
    std::unique_ptr<platform::IWindow> window_;
    std::vector<std::shared_ptr<CGpuRenderer>> renderers_;
};

// Skips the test when the machine has no OpenGL 3.3 context to offer.
#define QUENLOW_REQUIRE_GL(glWindow, renderer)                                 \
    if (!(glWindow).Ok()) GTEST_SKIP() << "no SDL video driver";               \
    auto renderer = (glWindow).MakeRenderer();                                 \
    if (!renderer) GTEST_SKIP() << "no OpenGL 3.3 core context"

}  // namespace quenlow::test

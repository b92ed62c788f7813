#pragma once

// The stage's 30-layer scene at 1280 x 720 for the benchmarks: a background,
// 20 ARGB sprites of 256 x 512, a message window at alpha 0.8 and 8 icons,
// with 10 tweens (moves, fades, scales, a rotation). On the software
// renderer with a fake window, or on the GPU renderer in a real window.
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/dynamic_variables.h"
#include "graphics/tween.h"
#include "graphics/tween_registry.h"
#include "platform/fake/fake_presenter.h"
#include "stage/quenlow_layer.h"
#include "stage/stage.h"

namespace quenlow::bench {

// Pixels with alpha: an opaque disc with a soft rim in a clear square, so
// that sprites blend for real.
inline std::shared_ptr<ISurface> Sprite(int w, int h, unsigned seed) {
    auto s = std::make_shared<CSurface>();
    s->Create(w, h, ISurface::PIXEL_BITS_ARGB, 0);
    std::mt19937 random(seed);
    const float cx = w * 0.5f, cy = h * 0.5f, r = std::min(cx, cy);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(s->GetRow(y));
        for (int x = 0; x < w; ++x) {
            const float d = std::hypot((x - cx) / r, (y - cy) / (r * h / w));
            const int a = d < 0.9f ? 255 : (d < 1.0f ? static_cast<int>((1.0f - d) * 2550) : 0);
            row[x] = (static_cast<std::uint32_t>(a) << 24) | (random() & 0xFFFFFF);
        }
    }
    return s;
}

inline std::shared_ptr<ISurface> Opaque(int w, int h) {
    auto s = std::make_shared<CSurface>();
    s->Create(w, h, ISurface::PIXEL_BITS_RGB, 0);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(s->GetRow(y));
        for (int x = 0; x < w; ++x) row[x] = 0xFF000000u | (x * 255 / w) << 16 | (y * 255 / h) << 8 | 0x40;
    }
    return s;
}

class Scene {
public:
    // gpuWindow null: the software renderer on a fake window; else the GPU
    // renderer on that window.
    explicit Scene(platform::WindowHandle gpuWindow = nullptr) : screen_(std::make_shared<platform::FakeScreen>()) {
        CDynamicVariables::GetInstance()->SetInt("ini.Width", 1280);
        CDynamicVariables::GetInstance()->SetInt("ini.Height", 720);
        CStageParts parts = MakeProgramStageParts();
        if (gpuWindow) {
            stage = std::make_unique<CStage>(gpuWindow, std::move(parts));
        } else {
            screen_->clientWidth = 1280;
            screen_->clientHeight = 720;
            presenter_ = std::make_unique<platform::ScopedFakePresenter>(screen_);
            parts.makeGpuRenderer = nullptr;  // the software renderer on a fake window
            stage = std::make_unique<CStage>(reinterpret_cast<platform::WindowHandle>(1), std::move(parts));
        }
        auto renderer = stage->GetRenderer();
        auto root = stage->GetRoot();
        auto add = [&](const std::string& name, std::shared_ptr<ISurface> surface, float x, float y) {
            auto layer = std::make_shared<CQuenlowLayer>(renderer, stage->GetSurfaceCache(), renderer->CreateLayer());
            layer->SetSurface(std::move(surface));
            layer->SetLeft(x);
            layer->SetTop(y);
            root->AddChild(name, layer);
            return layer;
        };
        add("0", Opaque(1280, 720), 0, 0);
        for (int i = 0; i < 20; ++i)
            sprites_.push_back(add(std::to_string(10 + i), Sprite(256, 512, i), 40.0f + i * 50, 100.0f + (i % 3) * 40));
        auto window = add("40", Sprite(1200, 200, 99), 40, 500);
        window->SetAlpha(0.8f);
        for (int i = 0; i < 8; ++i) add(std::to_string(50 + i), Sprite(64, 64, 200 + i), 60.0f + i * 80, 20);
        stage->Flip();

        // Four moves, three fades, two scales, one rotation, each back and
        // forth without end, on the fore page's objects (a wipe's back page
        // keeps its own).
        auto loop = [](std::unique_ptr<TTween<float>> tween) {
            tween->SetReversals(-1);
            RegisterTween(std::move(tween));
        };
        for (int i = 0; i < 4; ++i) {
            auto s = sprites_[i]->GetForePage();
            loop(std::make_unique<TTween<float>>([s](float v) { s->SetLeft(v); }, s->GetLeft(), s->GetLeft() + 300,
                                                 2000, 0));
        }
        for (int i = 4; i < 7; ++i) {
            auto s = sprites_[i]->GetForePage();
            loop(std::make_unique<TTween<float>>([s](float v) { s->SetAlpha(v); }, 1.0f, 0.2f, 1500, 0));
        }
        for (int i = 7; i < 9; ++i) {
            auto s = sprites_[i]->GetForePage();
            loop(std::make_unique<TTween<float>>(
                [s](float v) {
                    s->SetScaleX(v);
                    s->SetScaleY(v);
                },
                1.0f, 1.3f, 1700, 0));
        }
        auto turning = sprites_[9]->GetForePage();
        turning->SetAnchorX(128);
        turning->SetAnchorY(256);
        loop(std::make_unique<TTween<float>>([turning](float v) { turning->SetRotate(v); }, 0.0f, 360.0f, 3000, 0));
    }
    ~Scene() {
        ReleaseRegistries();
        stage.reset();
        presenter_.reset();
        CDynamicVariables::DeleteInstance();
    }

    // Gives every tweened layer a back page of its own, as a script that
    // changes the back page before a transition does.
    void SeparatePages() {
        for (auto& sprite : sprites_) sprite->PrepareBackPage();
    }

    void Tick() {
        now_ += 16;
        UpdateRegisteredTweens(now_);
    }

    std::unique_ptr<CStage> stage;

private:
    std::shared_ptr<platform::FakeScreen> screen_;
    std::unique_ptr<platform::ScopedFakePresenter> presenter_;
    std::vector<std::shared_ptr<CQuenlowLayer>> sprites_;
    std::uint32_t now_ = 1000;
};

}  // namespace quenlow::bench

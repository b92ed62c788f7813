#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/present.h"

// A presenter for tests: a window of a set client size that keeps the last
// frame it was given (what the window would show).
namespace quenlow::platform {

struct FakeScreen {
    int clientWidth = 640;
    int clientHeight = 480;
    bool minimized = false;
    int restores = 0;
    int presents = 0;
    bool failPresent = false;
    // What the window shows: rows of blue, green, red, alpha of the client size.
    std::vector<std::uint8_t> shown;
    int shownWidth = 0;
    int shownHeight = 0;
    std::uint32_t ShownPixel(int x, int y) const;
};

class FakePresenter : public IPresenter {
public:
    explicit FakePresenter(std::shared_ptr<FakeScreen> screen) : screen_(std::move(screen)) {}
    void GetClientSize(int& width, int& height) override;
    bool IsMinimized() override { return screen_->minimized; }
    void Restore() override;
    bool Present(const std::uint8_t* pixels, int pitch, int width, int height) override;
    bool PresentRect(const std::uint8_t* pixels, int pitch, int frameWidth, int frameHeight, int sourceX, int sourceY,
                     int width, int height, int destinationX, int destinationY) override;

private:
    std::shared_ptr<FakeScreen> screen_;
};

// Installs a factory that gives every window a presenter on this screen; the
// object puts the previous factory back when it goes.
class ScopedFakePresenter {
public:
    explicit ScopedFakePresenter(std::shared_ptr<FakeScreen> screen);
    ~ScopedFakePresenter();
    ScopedFakePresenter(const ScopedFakePresenter&) = delete;
    ScopedFakePresenter& operator=(const ScopedFakePresenter&) = delete;

private:
    PresenterFactory previous_;
};

}  // namespace quenlow::platform

/*
 * Each present copies the given frame's pixels into the FakeScreen shared by every FakePresenter,
 * and tests read them back through ShownPixel. ScopedFakePresenter swaps the global presenter
 * factory for its lifetime.
 */
#include "platform/fake/fake_presenter.h"

#include <cstring>

namespace quenlow::platform {

// Reads the four bytes at (y * shownWidth + x) * 4: with width 640, pixel (1, 2) starts at byte
// 5124. Outside the shown area it reports 0.
std::uint32_t FakeScreen::ShownPixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= shownWidth || y >= shownHeight) return 0;
    std::uint32_t v;
    std::memcpy(&v, shown.data() + (static_cast<std::size_t>(y) * shownWidth + x) * 4, 4);
    return v;
}

void FakePresenter::GetClientSize(int& width, int& height) {
    // A minimized window reports a 0 by 0 client area.
    if (screen_->minimized) {
        width = height = 0;
        return;
    }
    width = screen_->clientWidth;
    height = screen_->clientHeight;
}

void FakePresenter::Restore() {
    screen_->minimized = false;
    ++screen_->restores;
}

bool FakePresenter::Present(const std::uint8_t* pixels, int pitch, int width, int height) {
    return PresentRect(pixels, pitch, width, height, 0, 0, width, height, 0, 0);
}

bool FakePresenter::PresentRect(const std::uint8_t* pixels, int pitch, int frameWidth, int frameHeight, int sourceX,
                                int sourceY, int width, int height, int destinationX, int destinationY) {
    // True here means failure: nothing is copied and presents is not counted.
    if (screen_->failPresent || !pixels) return true;
    FakeScreen& s = *screen_;
    // A change of client size reallocates the shown buffer as zeros, dropping the previous image.
    if (s.shownWidth != s.clientWidth || s.shownHeight != s.clientHeight) {
        s.shownWidth = s.clientWidth;
        s.shownHeight = s.clientHeight;
        s.shown.assign(static_cast<std::size_t>(s.shownWidth) * s.shownHeight * 4, 0);
    }
    for (int y = 0; y < height; ++y) {
        const int ty = destinationY + y, fy = sourceY + y;
        // Rows and pixels falling outside either the frame or the shown area are skipped one by
        // one, not clipped as a block.
        if (ty < 0 || ty >= s.shownHeight || fy < 0 || fy >= frameHeight) continue;
        for (int x = 0; x < width; ++x) {
            const int tx = destinationX + x, fx = sourceX + x;
            if (tx < 0 || tx >= s.shownWidth || fx < 0 || fx >= frameWidth) continue;
            std::memcpy(s.shown.data() + (static_cast<std::size_t>(ty) * s.shownWidth + tx) * 4,
                        pixels + static_cast<std::int64_t>(fy) * pitch + static_cast<std::int64_t>(fx) * 4, 4);
        }
    }
    ++s.presents;
    return false;
}

ScopedFakePresenter::ScopedFakePresenter(std::shared_ptr<FakeScreen> screen) : previous_(GetPresenterFactory()) {
    // The lambda holds the shared screen, so presenters made from it keep the screen alive.
    SetPresenterFactory([screen](WindowHandle) -> std::unique_ptr<IPresenter> {
        return std::make_unique<FakePresenter>(screen);
    });
}

ScopedFakePresenter::~ScopedFakePresenter() { SetPresenterFactory(previous_); }

}  // namespace quenlow::platform

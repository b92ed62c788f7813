/*
 * Sizes and resizes a game window. FitClientToScreen shrinks a requested client area to fit the
 * screen at its aspect ratio, and KeepAspectWhileSizing corrects each WM_SIZING step of a drag.
 * CGameWindow uses the first in Create and the second in its message hook, taking the border sizes
 * from the window system's AdjustWindowRect for its stored client size and style. ToggleFullScreen
 * switches between a full-screen popup style and the stored style, position and size.
 */
#include "shell/game_window.h"

#include <cmath>
#include <limits>

namespace quenlow {

using namespace platform;

namespace {

// A float truncated toward zero into an int; values out of range saturate
// and a value that is not a number gives 0.
int TruncateToInt(double value) {
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (value <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

}  // namespace

bool FitClientToScreen(int screenWidth, int screenHeight, int borderWidth, int borderHeight, int requestedWidth,
                       int requestedHeight, ClientPlacement& placement) {
    int availableWidth = screenWidth - borderWidth;
    int availableHeight = screenHeight - borderHeight;
    if (requestedWidth <= 0 || requestedHeight <= 0 || availableWidth <= 0 || availableHeight <= 0) return false;
    float ratio = static_cast<float>(requestedWidth) / static_cast<float>(requestedHeight);
    // Example: a 1920x1080 screen with 16x39 borders and a 1280x720 request leaves 1904x1041.
    // Since 1904/1041 = 1.83 is wider than 1.78, the client becomes floor(1041 * 1.778 + 0.5) =
    // 1851 by 1041, placed at x = (1920 - 1851) / 2 = 34.
    if (static_cast<float>(availableWidth) / static_cast<float>(availableHeight) > ratio) {
        placement.width = TruncateToInt(std::floor(static_cast<float>(availableHeight) * ratio + 0.5f));
        placement.height = availableHeight;
        placement.x = (screenWidth - placement.width) / 2;
        placement.y = 0;
    } else {
        placement.width = availableWidth;
        placement.height = TruncateToInt(std::floor(static_cast<float>(availableWidth) / ratio + 0.5f));
        placement.x = 0;
        placement.y = (screenHeight - placement.height) / 2;
    }
    return true;
}

void KeepAspectWhileSizing(int edge, Rect& proposed, const Rect& current, float aspect, int borderWidth,
                           int borderHeight, bool& lastVertical) {
    if (!std::isfinite(aspect) || aspect <= 0.0f) return;
    bool vertical;
    // Once a step counts as vertical, it stays vertical while the top or bottom still moves.
    // Otherwise a step is vertical only when neither side moved, so a corner drag keeps the axis
    // it started on rather than flipping between steps.
    if (lastVertical)
        vertical = proposed.top != current.top || proposed.bottom != current.bottom;
    else
        vertical = proposed.left == current.left && proposed.right == current.right;
    if (vertical) {
        // Height drives width here: the client height times the ratio, plus the border, sets the
        // width, and the left or right edge moves to match. WMSZ_LEFT and WMSZ_RIGHT change
        // nothing in this branch.
        int clientWidth = TruncateToInt(static_cast<float>(proposed.Height() - borderHeight) * aspect);
        switch (edge) {
        case WMSZ_TOPLEFT:
        case WMSZ_BOTTOMLEFT: proposed.left = proposed.right - clientWidth - borderWidth; break;
        case WMSZ_TOP:
        case WMSZ_TOPRIGHT:
        case WMSZ_BOTTOM:
        case WMSZ_BOTTOMRIGHT: proposed.right = proposed.left + clientWidth + borderWidth; break;
        default: break;
        }
        lastVertical = true;
    } else {
        // Width drives height the same way; WMSZ_TOP and WMSZ_BOTTOM change nothing in this
        // branch.
        int clientHeight = TruncateToInt(static_cast<float>(proposed.Width() - borderWidth) / aspect);
        switch (edge) {
        case WMSZ_TOPLEFT:
        case WMSZ_TOPRIGHT: proposed.top = proposed.bottom - clientHeight - borderHeight; break;
        case WMSZ_LEFT:
        case WMSZ_RIGHT:
        case WMSZ_BOTTOMLEFT:
        case WMSZ_BOTTOMRIGHT: proposed.bottom = proposed.top + clientHeight + borderHeight; break;
        default: break;
        }
        lastVertical = false;
    }
}

CGameWindow::CGameWindow() = default;
CGameWindow::~CGameWindow() = default;

bool CGameWindow::Create(int x, int y, int clientWidth, int clientHeight, const WindowIcon* icon,
                         const std::string& className, const std::string& title, std::uint32_t style,
                         int showCommand, IWindow* parent) {
    if (!CWindow::Create(x, y, clientWidth, clientHeight, icon, className, title, style, showCommand, parent))
        return false;
    ClientPlacement placement;
    // The window is created a second time whenever a fitted area exists; when the fit returns
    // false, the window from the first call is kept.
    if (!FitClientToScreen(screenWidth_, screenHeight_, borderWidth_, borderHeight_, clientWidth, clientHeight,
                           placement))
        return true;
    return CWindow::Create(placement.x, placement.y, placement.width, placement.height, icon, className, title, style,
                           showCommand, parent);
}

bool CGameWindow::OnMessage(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam, LResult* result) {
    if (message == WM_SIZING && keepAspect_ && lParam != 0) {
        IWindowSystem* system = GetWindowSystem();
        if (system != nullptr && window != nullptr) {
            // The border sizes are the part of the frame that the style adds around the stored
            // client size.
            Rect frame = system->AdjustWindowRect(Rect{0, 0, width_, height_}, style_);
            auto* proposed = reinterpret_cast<Rect*>(lParam);
            KeepAspectWhileSizing(static_cast<int>(wParam), *proposed, window->GetFrameRect(), aspect_,
                                  frame.Width() - width_, frame.Height() - height_, lastSizingVertical_);
        }
    }
    // Always true, so every message, WM_SIZING included, goes on to the other handlers after the
    // correction.
    return true;
}

void CGameWindow::ToggleFullScreen() {
    IWindowSystem* system = GetWindowSystem();
    if (!window_ || system == nullptr) return;
    if (window_->IsMinimized()) window_->Show(SW_RESTORE);
    if (fullScreen_) {
        fullScreen_ = false;
        // Leaving full screen restores the stored style and sizes the frame from the stored client
        // size at the stored position.
        window_->Show(SW_HIDE);
        window_->SetFullScreen(false);
        window_->SetStyle(style_);
        Rect frame = system->AdjustWindowRect(Rect{0, 0, width_, height_}, style_);
        window_->SetFrame(x_, y_, frame.Width(), frame.Height());
    } else {
        fullScreen_ = true;
        window_->SetStyle(WS_POPUP | WS_CLIPCHILDREN);
        window_->SetFullScreen(true);
    }
}

}  // namespace quenlow

#pragma once

#include <cstdint>

#include "platform/window.h"
#include "shell/window.h"

namespace quenlow {

// Where a game window's client area goes when the requested size does not
// fit on the screen.
struct ClientPlacement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The largest client area with the aspect ratio of the requested size that
// fits on the screen together with the frame borders: full height and centred
// across when the screen is wider than the ratio, else full width and centred
// down. False when no such area exists (an empty request or no room).
bool FitClientToScreen(int screenWidth, int screenHeight, int borderWidth, int borderHeight, int requestedWidth,
                       int requestedHeight, ClientPlacement& placement);

// Keeps the client area of a frame being dragged at the aspect ratio (client
// width / height) by moving the edge that is not dragged. proposed is the
// frame the user drags to and is corrected in place; current is the frame
// before this step; edge is the dragged edge (WMSZ_*). lastVertical carries
// whether the previous step counted as vertical. A ratio that is not a
// positive finite number leaves the frame alone.
void KeepAspectWhileSizing(int edge, platform::Rect& proposed, const platform::Rect& current, float aspect,
                           int borderWidth, int borderHeight, bool& lastVertical);

// A window for a game: it fits its client area to the screen, keeps its
// aspect ratio while the user drags the frame when asked to, and switches
// between the window and full screen.
class CGameWindow : public CWindow {
public:
    CGameWindow();
    ~CGameWindow() override;

    // As CWindow::Create; when the window does not fit, tries once more with
    // the largest client area of the same aspect that fits.
    bool Create(int x, int y, int clientWidth, int clientHeight, const platform::WindowIcon* icon,
                const std::string& className, const std::string& title, std::uint32_t style, int showCommand,
                platform::IWindow* parent) override;
    int GetX() const override { return fullScreen_ ? 0 : x_; }
    int GetY() const override { return fullScreen_ ? 0 : y_; }
    bool OnMessage(platform::IWindow* window, std::uint32_t message, platform::WParam wParam, platform::LParam lParam,
                   platform::LResult* result) override;

    virtual void ToggleFullScreen();
    virtual bool IsFullScreen() const { return fullScreen_; }
    virtual bool GetKeepAspect() const { return keepAspect_; }
    virtual void SetKeepAspect(bool keep) { keepAspect_ = keep; }

protected:
    bool fullScreen_ = false;
    bool keepAspect_ = false;
    bool lastSizingVertical_ = false;
};

}  // namespace quenlow

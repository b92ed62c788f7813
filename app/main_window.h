#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/program_parts.h"
#include "foundation/geometry.h"
#include "shell/game_application.h"
#include "shell/game_window.h"
#include "shell/modal_frame_pump.h"

namespace quenlow {

class CQuenlow;

// The program's one application object: the main loop and the game window at
// once. It makes and boots the engine when its window exists, updates and
// draws it every frame, and turns window events into engine calls: close,
// minimise and maximise requests are offered to the script first, Alt+Enter
// toggles full screen, the wheel becomes the wheel keys, a moving mouse wakes
// a hidden cursor, and as a screen saver any input ends the program. While
// the window system holds the main thread in a modal loop, the frame pump
// keeps frames running.
class CMainWindow : public CGameApplication, public CGameWindow, private IModalFrameTarget {
public:
    static constexpr unsigned kFrameRate = 60;
    // The longest the loop sleeps at once between frames that change nothing.
    static constexpr std::uint32_t kIdleWaitLimit = 500;
    static constexpr const char* kDesktopTooSmall = "デスクトップ解像度が不足しているため起動できません。";

    // parts: what the engine is built from (the program's parts by default).
    explicit CMainWindow(CEngineParts parts = MakeProgramEngineParts());
    // Releases the engine first, then the window.
    ~CMainWindow() override;

    // Creates the window, then the engine, and boots it. True on failure:
    // without a window handle when the window could not be made, with one when
    // the desktop is too small for the software renderer or the boot script
    // failed to load.
    bool Create(int x, int y, int clientWidth, int clientHeight, const platform::WindowIcon* icon,
                const std::string& className, const std::string& title, std::uint32_t style, int showCommand,
                platform::IWindow* parent) override;

    void Update() override;
    void Draw() override;
    // The loop may wait for input when the last frame was left out as
    // unchanged and nothing in the engine moves on by itself before a known
    // time; it then waits until that time (at most kIdleWaitLimit), never
    // less than a frame.
    bool GetIdleTimeout(std::uint32_t& timeoutMs) override;
    bool OnMessage(platform::IWindow* window, std::uint32_t message, platform::WParam wParam,
                   platform::LParam lParam, platform::LResult* result) override;

    CQuenlow* GetEngine() const { return engine_.get(); }
    CModalFramePump& GetFramePump() { return pump_; }
    bool IsScreenSaver() const { return screenSaver_; }

protected:
    // Posts WM_DESTROY to the window, once: the program ends after it.
    void PostDestroy();

private:
    void UpdateModalFrame(std::uint32_t frameTime) override;
    void DrawModalFrame() override;

    CEngineParts parts_;
    std::shared_ptr<CQuenlow> engine_;
    CModalFramePump pump_;
    bool togglingFullScreen_ = false;
    bool screenSaver_ = false;
    TPoint<int> screenSaverOrigin_{0, 0};
    bool destroyPosted_ = false;
    bool quitPosted_ = false;
};

}  // namespace quenlow

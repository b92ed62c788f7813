/*
 * Runs the game: each frame of the main loop updates and draws the engine, and the window's
 * messages become engine calls. The engine is made and booted in Create once the window exists,
 * and it is released before the window in the destructor, which is why every handler checks
 * engine_ first. While the window system holds the thread in a move, size or menu loop, pump_
 * takes over and calls UpdateModalFrame and DrawModalFrame, and Update stops the pump once the
 * normal loop returns. The program ends with one posted WM_DESTROY, which calls the engine's
 * OnDestroy and posts the quit message, each at most once.
 */
#include "app/main_window.h"

#include <algorithm>

#include "engine/quenlow.h"
#include "foundation/dynamic_variables.h"
#include "foundation/frame_wake.h"
#include "graphics/renderer.h"
#include "graphics/tween_registry.h"
#include "platform/clock.h"
#include "platform/virtual_keys.h"
#include "platform/window.h"

namespace quenlow {

using namespace platform;

CMainWindow::CMainWindow(CEngineParts parts)
    : CGameApplication(std::make_shared<CFps>(kFrameRate)), parts_(std::move(parts)), pump_(fps_, *this) {}

CMainWindow::~CMainWindow() {
    pump_.Stop();
    // The engine goes first (it may still speak to the window), then the
    // window; WM_DESTROY then finds no engine and saves nothing.
    engine_.reset();
    CWindow::Destroy();
}

bool CMainWindow::Create(int x, int y, int clientWidth, int clientHeight, const WindowIcon* icon,
                         const std::string& className, const std::string& title, std::uint32_t style,
                         int showCommand, IWindow* parent) {
    // True means failure here, just as it does for the engine's Boot, whose result is returned
    // last.
    if (CGameWindow::Create(x, y, clientWidth, clientHeight, icon, className, title, style, showCommand, parent))
        return true;
    const CDynamicVariables& settings = *CDynamicVariables::GetInstance();
    SetKeepAspect(settings.GetBool("ini.FixedAspectRatio"));
    screenSaver_ = settings.GetBool("ini.ScreenSaver");
    engine_ = std::make_shared<CQuenlow>(*this, parts_);
    if (engine_->stage->IsSoftwareRenderer()) {
        // The software renderer draws at the window's first size only.
        if (width_ != clientWidth || height_ != clientHeight) {
            if (IWindowSystem* system = GetWindowSystem())
                system->ShowMessageBox(GetWindowHandle(), kDesktopTooSmall, "", MB_OK);
            return true;
        }
        Resize(x, y, clientWidth, clientHeight, style_ & ~(WS_THICKFRAME | WS_MAXIMIZEBOX));
    }
    return engine_->Boot(false);
}

void CMainWindow::PostDestroy() {
    // destroyPosted_ is set only once the message is actually posted, so a call made before the
    // window exists can still be followed by one that posts.
    if (destroyPosted_) return;
    IWindowSystem* system = GetWindowSystem();
    if (system == nullptr || !window_) return;
    destroyPosted_ = true;
    system->PostMessage(window_.get(), WM_DESTROY, 0, 0);
}

void CMainWindow::Update() {
    // A call from the normal loop means any modal loop is over.
    pump_.Stop();
    if (!engine_) return;
    engine_->Update(fps_->GetFrameTime());
    if (engine_->caret.status == CQuenlow::STATUS_ENDED) PostDestroy();
    // While the engine skips, frames run back to back without pacing.
    fps_->SetPacingOff(engine_->IsSkipping());
}

void CMainWindow::Draw() {
    if (engine_) engine_->stage->DrawFrame();
}

bool CMainWindow::GetIdleTimeout(std::uint32_t& timeoutMs) {
    // There is no wait while the pump runs, while pacing is off, or when the last frame was
    // actually drawn.
    if (!engine_ || !engine_->stage || pump_.IsRunning() || fps_->IsPacingOff()) return false;
    std::shared_ptr<IGraphicsRenderer> renderer = engine_->stage->GraphicsRenderer();
    if (!renderer || !renderer->WasLastFrameLeftOut()) return false;
    FrameWake wake = GetFrameWake();
    engine_->AddFrameWake(wake);
    if (wake.everyFrame) return false;
    std::int64_t limit = kIdleWaitLimit;
    // Elapsed(wake.time, now) is the time left until the wake. A wake 200 ms ahead gives 200, and
    // one already past gives a negative limit that fails the test below.
    if (wake.timed) limit = std::min<std::int64_t>(limit, Elapsed(wake.time, GetTime()));
    // A shorter wait gains nothing over the frame's own sleep.
    if (static_cast<float>(limit) < fps_->GetFrameLength() + 1.0f) return false;
    timeoutMs = static_cast<std::uint32_t>(limit);
    return true;
}

void CMainWindow::UpdateModalFrame(std::uint32_t frameTime) {
    if (!engine_) return;
    // Only what moves with time advances here; the script does not run while the thread is held in
    // the modal loop.
    engine_->frameTime = frameTime;
    UpdateRegisteredTweens(frameTime);
    engine_->stage->UpdateLayers();
    if (engine_->music) engine_->music->UpdateAll();
    if (engine_->soundEffects) engine_->soundEffects->UpdateAll();
    engine_->PollDebugServer();
}

void CMainWindow::DrawModalFrame() {
    if (engine_) engine_->stage->DrawFrame();
}

bool CMainWindow::OnMessage(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam, LResult* result) {
    // The game window's own handling runs first for every message, and the cases below add to it.
    CGameWindow::OnMessage(window, message, wParam, lParam, result);
    IWindowSystem* system = GetWindowSystem();
    switch (message) {
    case WM_DESTROY:
        // The window going away at the end hears this too: by then the
        // engine is gone. Saves and the quit happen once.
        if (!engine_ || quitPosted_) return true;
        // An engine that its script has already ended has done its closing work.
        if (engine_->caret.status != CQuenlow::STATUS_ENDED) engine_->OnDestroy();
        quitPosted_ = true;
        if (system != nullptr) system->PostQuitMessage(0);
        return true;
    case WM_PAINT:
        // The next frame is shown even when nothing in it changed.
        if (engine_ && engine_->stage)
            if (std::shared_ptr<IGraphicsRenderer> renderer = engine_->stage->GraphicsRenderer())
                renderer->InvalidateFrame();
        return true;
    case WM_SIZE:
        // Size changes that come from a drag are handled once at WM_EXITSIZEMOVE, and those caused
        // by a full-screen toggle belong to the toggle itself.
        if (!engine_ || pump_.IsRunning() || togglingFullScreen_) return true;
        if (wParam == SIZE_RESTORED)
            engine_->OnResize();
        else if (wParam == SIZE_MAXIMIZED)
            engine_->ToggleFullscreen();
        return true;
    case WM_CLOSE:
        // OnWindowButton returns true when the script takes the request, and the close is then
        // swallowed. The numbers passed are 0 for close, 1 for maximise and 2 for minimise.
        if (engine_ && engine_->OnWindowButton(0)) return false;
        PostDestroy();
        return true;
    case WM_SYSCOMMAND: {
        // The low four bits of a system command are masked off before comparing.
        const WParam command = wParam & 0xFFF0u;
        if (command != SC_MINIMIZE && command != SC_MAXIMIZE) return true;
        if (engine_ && engine_->OnWindowButton(command == SC_MINIMIZE ? 2 : 1)) return false;
        return true;
    }
    case WM_NCLBUTTONDOWN:
    case WM_ENTERSIZEMOVE:
    case WM_ENTERMENULOOP:
    case WM_EXITMENULOOP:
    case WM_CAPTURECHANGED:
        pump_.OnMessage(message, wParam);
        return true;
    case WM_EXITSIZEMOVE:
        pump_.OnMessage(message, wParam);
        if (engine_) engine_->OnResize();
        return true;
    case WM_SYSKEYDOWN:
        if (screenSaver_) PostDestroy();
        switch (static_cast<int>(wParam)) {
        case VK_RETURN:
            if (engine_ && engine_->OnWindowButton(1)) return false;
            if (engine_) {
                togglingFullScreen_ = true;
                engine_->ToggleFullscreen();
                togglingFullScreen_ = false;
            }
            return true;
        case VK_MENU:
        // Alt and F10 on their own are swallowed, which keeps the default handling from running.
        case VK_F10: return false;
        case VK_F4:
            if (engine_ && engine_->OnWindowButton(0)) return false;
            PostDestroy();
            return true;
        default: return true;
        }
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        // As a screen saver, any key or mouse button ends the program.
        if (screenSaver_) PostDestroy();
        return true;
    case WM_MOUSEMOVE:
        if (screenSaver_) {
            const TPoint<int> position(GetXLParam(lParam), GetYLParam(lParam));
            // The first position is only recorded as the origin, and any later move to another
            // position ends the program. A first position of (0,0) reads as no origin yet, so the
            // next position replaces it.
            if (screenSaverOrigin_.x == 0 && screenSaverOrigin_.y == 0)
                screenSaverOrigin_ = position;
            else if (position.x != screenSaverOrigin_.x || position.y != screenSaverOrigin_.y)
                PostDestroy();
        }
        if (engine_) engine_->WakeCursor();
        return true;
    case WM_MOUSEWHEEL:
        if (screenSaver_) PostDestroy();
        // Every whole notch (120) is one press of a wheel key; what is left
        // over waits for the next movement.
        if (engine_ && engine_->input) engine_->input->AddWheelDelta(GetWheelDelta(wParam));
        return true;
    default: return true;
    }
}

}  // namespace quenlow

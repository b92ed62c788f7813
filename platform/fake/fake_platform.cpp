/*
 * Stands in for the window and input systems in tests. The constructor installs the object as both
 * globals. FakeWindow keeps a frame rectangle and derives its client area from the platform's
 * border sizes. Changes to that area are reported to the window's target as WM_SIZE through
 * FakePlatform. Modal sizing, button and menu loops run scripted sizing steps and a test hook.
 * Keys, cursor, joystick, touch and composition input are all served from state a test sets on the
 * platform. A window removes itself from the platform when it is destroyed.
 */
#include "platform/fake/fake_platform.h"

#include <algorithm>
#include <cstdio>

#include "platform/clock.h"

namespace quenlow::platform::fake {

namespace {
// Any of these style bits means the window has a non-client frame that takes the border sizes.
bool HasFrame(std::uint32_t style) { return (style & (WS_CAPTION | WS_THICKFRAME | WS_BORDER | WS_DLGFRAME)) != 0; }
}  // namespace

// --- FakeWindow ---

FakeWindow::FakeWindow(FakePlatform& platform, const WindowCreateParams& params)
    : platform_(platform),
      style_(params.style),
      frame_{params.x, params.y, params.x + params.width, params.y + params.height},
      title_(params.title),
      parent_(params.parent) {}

// WM_DESTROY goes out while the window is still registered, so its target receives it. Only then
// is it forgotten.
FakeWindow::~FakeWindow() {
    platform_.SendMessage(this, WM_DESTROY, 0, 0);
    platform_.Forget(this);
}

void FakeWindow::Show(int showCommand) {
    // Every command is recorded in order, including those that change nothing.
    showCommands_.push_back(showCommand);
    switch (showCommand) {
    case SW_HIDE:
        visible_ = false;
        break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
        visible_ = true;
        minimized_ = true;
        break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
        visible_ = true;
        minimized_ = false;
        break;
    default:
        visible_ = true;
        break;
    }
}

// The client size is measured before and after the move, and WM_SIZE is sent only if it changed;
// moving alone sends nothing.
void FakeWindow::SetFrame(int x, int y, int width, int height) {
    int oldWidth, oldHeight;
    GetClientSize(oldWidth, oldHeight);
    frame_ = Rect{x, y, x + width, y + height};
    visible_ = true;
    int newWidth, newHeight;
    GetClientSize(newWidth, newHeight);
    if (newWidth != oldWidth || newHeight != oldHeight) platform_.SendClientSize(this);
}

void FakeWindow::GetClientSize(int& width, int& height) const {
    width = frame_.Width();
    height = frame_.Height();
    // A framed window that is not full screen loses its borders. A 640x480 frame with borders
    // 8,30,8,8 gives a 624x442 client, and sizes are clipped at 0.
    if (!fullScreen_ && HasFrame(style_)) {
        width -= platform_.borders_.left + platform_.borders_.right;
        height -= platform_.borders_.top + platform_.borders_.bottom;
    }
    width = std::max(width, 0);
    height = std::max(height, 0);
}

void FakeWindow::GetClientOrigin(int& x, int& y) const {
    x = frame_.left;
    y = frame_.top;
    if (!fullScreen_ && HasFrame(style_)) {
        x += platform_.borders_.left;
        y += platform_.borders_.top;
    }
}

void FakeWindow::ClientToScreen(int& x, int& y) const {
    int ox, oy;
    GetClientOrigin(ox, oy);
    x += ox;
    y += oy;
}

void FakeWindow::ScreenToClient(int& x, int& y) const {
    int ox, oy;
    GetClientOrigin(ox, oy);
    x -= ox;
    y -= oy;
}

void FakeWindow::SetFullScreen(bool on) {
    // Repeating the current state does nothing, which keeps the saved frame from being overwritten
    // by the full-screen one.
    if (on == fullScreen_) return;
    fullScreen_ = on;
    if (on) {
        beforeFullScreen_ = frame_;
        frame_ = Rect{0, 0, platform_.screenWidth_, platform_.screenHeight_};
    } else {
        frame_ = beforeFullScreen_;
    }
    // Each real switch reports the new client size, even when it matches the old one.
    platform_.SendClientSize(this);
}

// --- FakeJoystick ---

class FakeJoystick : public IJoystick {
public:
    explicit FakeJoystick(FakePlatform& platform) : platform_(platform) {}
    JoystickPoll Poll(JoystickState& state) override {
        // A detached or lost joystick reports Lost and leaves the state untouched.
        if (!platform_.joystickAttached_ || platform_.joystickLost_) return JoystickPoll::Lost;
        state = platform_.joystickState_;
        return JoystickPoll::Ok;
    }
    void Acquire() override {
        ++platform_.joystickAcquires_;
        // Acquiring recovers a lost joystick only while it is attached.
        if (platform_.joystickAttached_) platform_.joystickLost_ = false;
    }

private:
    FakePlatform& platform_;
};

// --- FakePlatform ---

FakePlatform::FakePlatform() {
    SetWindowSystem(this);
    SetInputSystem(this);
}

FakePlatform::~FakePlatform() {
    // Clears a global only if it still points here, so a newer platform installed meanwhile is
    // left in place.
    if (GetWindowSystem() == this) SetWindowSystem(nullptr);
    if (GetInputSystem() == this) SetInputSystem(nullptr);
}

void FakePlatform::SetScreenSize(int width, int height) {
    screenWidth_ = width;
    screenHeight_ = height;
}

void FakePlatform::SetFrameBorders(int left, int top, int right, int bottom) { borders_ = Rect{left, top, right, bottom}; }

std::unique_ptr<IWindow> FakePlatform::CreateWindow(const WindowCreateParams& params, IMessageTarget* target) {
    // Child styles with a parent take another path and skip the foreground and WM_CREATE steps
    // below.
    if (failCreate_) return nullptr;
    if ((params.style & WS_CHILD) != 0 && params.parent != nullptr) return CreateChildWindow(params, target);
    auto window = std::make_unique<FakeWindow>(*this, params);
    RegisterWindow(window.get(), target);
    windows_.push_back(window.get());
    // The first top-level window becomes the foreground window.
    if (foreground_ == nullptr && params.parent == nullptr) foreground_ = window.get();
    // WM_CREATE is sent after registration so that the window's target receives it.
    SendMessage(window.get(), WM_CREATE, 0, 0);
    return window;
}

void FakePlatform::Forget(FakeWindow* window) {
    UnregisterWindow(window);
    windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
    if (foreground_ == window) foreground_ = nullptr;
    touchWindows_.erase(std::remove(touchWindows_.begin(), touchWindows_.end(), window), touchWindows_.end());
    // Touch records still held for the window are dropped along with it.
    for (auto it = touches_.begin(); it != touches_.end();) {
        if (it->second.window == window)
            it = touches_.erase(it);
        else
            ++it;
    }
}

void FakePlatform::SendClientSize(FakeWindow* window) {
    int width, height;
    window->GetClientSize(width, height);
    // The lParam packs the client width and height. A minimized window is sent SIZE_MINIMIZED.
    SendMessage(window, WM_SIZE, window->IsMinimized() ? SIZE_MINIMIZED : SIZE_RESTORED, MakeLParam(width, height));
}

void FakePlatform::GetScreenSize(int& width, int& height) {
    width = screenWidth_;
    height = screenHeight_;
}

Rect FakePlatform::AdjustWindowRect(const Rect& client, std::uint32_t style) {
    if ((style & WS_CHILD) != 0) return AdjustChildWindowRect(client, style);
    if (!HasFrame(style)) return client;
    // This inverts GetClientSize for framed styles. Client 0,0,624,442 with borders 8,30,8,8 gives
    // 8 less on the left, 30 less on top, and 8 more on the right and bottom.
    return Rect{client.left - borders_.left, client.top - borders_.top, client.right + borders_.right,
                client.bottom + borders_.bottom};
}

IWindow* FakePlatform::GetForegroundWindow() { return foreground_; }

void FakePlatform::ShowMessageBox(IWindow* owner, const std::string& text, const std::string& caption,
                                  std::uint32_t flags) {
    // Boxes are recorded and return at once; nothing waits for a user.
    messageBoxes_.push_back(MessageBoxRecord{text, caption, flags});
}

bool FakePlatform::WaitMessage(std::uint32_t timeoutMs) {
    // With waiting turned off, the call reports failure without recording anything.
    if (!canWait_) return false;
    waits_.push_back(timeoutMs);
    // Queued messages end the wait at once. Otherwise a test hook stands in for the wait, or the
    // call really sleeps.
    if (QueuedMessageCount() != 0) return true;
    if (waiter_)
        waiter_(timeoutMs);
    else
        SleepMs(timeoutMs);
    return true;
}

void FakePlatform::PumpEvents(bool wait) {
    // Scripted key changes stand for the events of this batch.
    keys_.Settle();
    // Nothing arrives by itself: a wait on an empty queue would never end, so
    // it ends the loop instead.
    if (wait && QueuedMessageCount() == 0) {
        std::fprintf(stderr, "fake platform: waiting for a message on an empty queue; quitting\n");
        PostQuitMessage(0);
    }
}

void FakePlatform::RunModalSizeLoop(IWindow* window) {
    ++modalLoopsRun_;
    SendMessage(window, WM_ENTERSIZEMOVE, 0, 0);
    // The steps are taken and the member cleared, so each scripted set is used once. A nested loop
    // started by a handler finds none.
    std::vector<SizingStep> steps = std::move(sizingSteps_);
    sizingSteps_.clear();
    for (const SizingStep& step : steps) {
        // A handler may destroy the window. Liveness is checked after every message, and the loop
        // stops if the window is gone.
        if (!IsWindowAlive(window)) return;
        Rect proposed = step.proposed;
        SendMessage(window, WM_SIZING, static_cast<WParam>(step.edge), reinterpret_cast<LParam>(&proposed));
        if (!IsWindowAlive(window)) return;
        // The rectangle is applied as the WM_SIZING handler left it, so a handler that constrains
        // it takes effect.
        window->SetFrame(proposed.left, proposed.top, proposed.Width(), proposed.Height());
    }
    if (modalBody_) modalBody_();
    if (IsWindowAlive(window)) SendMessage(window, WM_EXITSIZEMOVE, 0, 0);
}

void FakePlatform::AfterDispatch(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam, bool passedOn,
                                 LResult& result) {
    // The platform adds its own behaviour only for messages the target passed on to default
    // handling.
    if (!passedOn) return;
    auto* fakeWindow = static_cast<FakeWindow*>(window);
    switch (message) {
    case WM_NCLBUTTONDOWN:
        if (!hasModalLoop_) break;
        // A press on the caption or on any sizing edge or corner starts the sizing loop.
        if (wParam == HTCAPTION || (wParam >= HTLEFT && wParam <= HTBOTTOMRIGHT)) {
            RunModalSizeLoop(window);
        } else if (wParam == HTMINBUTTON || wParam == HTMAXBUTTON || wParam == HTCLOSE) {
            // The button is tracked until it is released.
            ++modalLoopsRun_;
            if (modalBody_) modalBody_();
            if (!IsWindowAlive(window)) break;
            SendMessage(window, WM_CAPTURECHANGED, 0, 0);
            if (!IsWindowAlive(window)) break;
            // After the button is released, its action arrives as the matching system command.
            WParam command = wParam == HTMINBUTTON ? SC_MINIMIZE : wParam == HTMAXBUTTON ? SC_MAXIMIZE : SC_CLOSE;
            SendMessage(window, WM_SYSCOMMAND, command, lParam);
        } else if (wParam == HTSYSMENU) {
            ++modalLoopsRun_;
            SendMessage(window, WM_ENTERMENULOOP, 0, 0);
            if (modalBody_) modalBody_();
            if (IsWindowAlive(window)) SendMessage(window, WM_EXITMENULOOP, 0, 0);
        }
        break;
    case WM_SYSCOMMAND:
        // The low four bits of a system command are masked off before the command is compared.
        switch (wParam & 0xFFF0u) {
        case SC_MINIMIZE:
            fakeWindow->SetMinimized(true);
            // Minimizing reports a zero size.
            SendMessage(window, WM_SIZE, SIZE_MINIMIZED, 0);
            break;
        case SC_MAXIMIZE: {
            int width, height;
            fakeWindow->GetClientSize(width, height);
            SendMessage(window, WM_SIZE, SIZE_MAXIMIZED, MakeLParam(width, height));
            break;
        }
        case SC_RESTORE:
            fakeWindow->SetMinimized(false);
            SendClientSize(fakeWindow);
            break;
        case SC_CLOSE:
            SendMessage(window, WM_CLOSE, 0, 0);
            break;
        default:
            break;
        }
        break;
    case WM_TOUCH:
        // Touch data for a message passed on is freed here. Its handle no longer resolves
        // afterwards.
        CloseTouchInputHandle(lParam);
        break;
    default:
        break;
    }
}

void FakePlatform::SetKeyDown(int virtualKey, bool down) {
    // Each scripted change is a batch of its own.
    keys_.Settle();
    keys_.Set(virtualKey, down);
}

bool FakePlatform::IsKeyDown(int virtualKey) { return keys_.Read(virtualKey); }

void FakePlatform::GetCursorPos(IWindow* window, int& x, int& y) {
    x = cursorX_;
    y = cursorY_;
    // The cursor is kept in screen coordinates and converted for a window when one is given.
    if (window != nullptr) window->ScreenToClient(x, y);
}

void FakePlatform::SetCursorPos(IWindow* window, int x, int y) {
    if (window != nullptr) window->ClientToScreen(x, y);
    cursorX_ = x;
    cursorY_ = y;
}

int FakePlatform::ShowCursor(bool show) {
    // Each call moves a display counter and returns its new value. Calls must balance to get back
    // to the starting count.
    cursorCount_ += show ? 1 : -1;
    return cursorCount_;
}

void FakePlatform::AttachJoystick() {
    joystickAttached_ = true;
    joystickLost_ = false;
}

void FakePlatform::DetachJoystick() { joystickAttached_ = false; }

std::unique_ptr<IJoystick> FakePlatform::OpenFirstJoystick() {
    if (!joystickAttached_) return nullptr;
    return std::make_unique<FakeJoystick>(*this);
}

bool FakePlatform::RegisterTouchWindow(IWindow* window) {
    // Fails when no digitizer is set up or the window is gone. Registering twice keeps a single
    // entry.
    if (!digitizerReady_ || !IsWindowAlive(window)) return false;
    if (std::find(touchWindows_.begin(), touchWindows_.end(), window) == touchWindows_.end())
        touchWindows_.push_back(window);
    return true;
}

void FakePlatform::UnregisterTouchWindow(IWindow* window) {
    touchWindows_.erase(std::remove(touchWindows_.begin(), touchWindows_.end(), window), touchWindows_.end());
}

bool FakePlatform::PostTouch(IWindow* window, const std::vector<TouchInput>& inputs) {
    // Only windows registered for touch can receive touches.
    if (std::find(touchWindows_.begin(), touchWindows_.end(), window) == touchWindows_.end()) return false;
    // The cursor follows the finger, as it does on touch screens.
    for (const TouchInput& input : inputs) {
        if ((input.flags & (TOUCHEVENTF_DOWN | TOUCHEVENTF_MOVE)) == 0) continue;
        // Touch positions are in hundredths of a pixel, so 12345 puts the cursor at 123. Only down
        // and move points move it, and the last such point wins.
        cursorX_ = input.x / 100;
        cursorY_ = input.y / 100;
    }
    // Each post gets a new handle, kept until CloseTouchInputHandle; WM_TOUCH carries the point
    // count and that handle.
    LParam handle = nextTouchHandle_++;
    touches_[handle] = TouchRecord{window, inputs};
    PostMessage(window, WM_TOUCH, static_cast<WParam>(inputs.size()), handle);
    return true;
}

bool FakePlatform::GetTouchInputInfo(LParam handle, std::vector<TouchInput>& inputs) {
    auto it = touches_.find(handle);
    if (it == touches_.end()) return false;
    inputs = it->second.inputs;
    return true;
}

void FakePlatform::CloseTouchInputHandle(LParam handle) { touches_.erase(handle); }

void FakePlatform::SetComposition(const std::string& composition, int cursor, const std::string& result) {
    composition_ = composition;
    compositionCursor_ = cursor;
    compositionResult_ = result;
}

std::string FakePlatform::GetCompositionString(IWindow* window, LParam kind) {
    // The GCS_RESULTSTR bit selects the committed result; otherwise the text being composed is
    // returned.
    return (kind & GCS_RESULTSTR) != 0 ? compositionResult_ : composition_;
}

bool FakePlatform::GetCandidateList(IWindow* window, std::vector<std::string>& candidates, int& selected) {
    // An empty candidate list means there is none to show, and the outputs are left untouched.
    if (candidates_.empty()) return false;
    candidates = candidates_;
    selected = candidateSelected_;
    return true;
}

}  // namespace quenlow::platform::fake

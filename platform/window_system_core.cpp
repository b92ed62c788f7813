/*
 * Holds the process-wide pointers to the installed window and input systems, and the part of
 * WindowSystemCore that does not depend on the back end. That part is its message queue, the table
 * of message targets, the child windows kept only in this bookkeeping, focus and mouse capture
 * among them, and the session list. PeekMessage and GetMessage call PumpEvents while queue_ is
 * empty. DispatchMessage runs BeforeDispatch, lets Route pick a child and rewrite mouse
 * coordinates, then calls Deliver. Deliver runs the target and, for live top-level windows only,
 * AfterDispatch. UnregisterWindow clears a window's focus, capture, child links and queued
 * messages, cascading to its children.
 */
#include "platform/window_system_core.h"

#include <algorithm>
#include <cctype>

#include "platform/input.h"

namespace quenlow::platform {

namespace {
// Not owned here: the caller of SetWindowSystem or SetInputSystem keeps the object alive, and both
// pointers stay null until set.
IWindowSystem* g_windowSystem = nullptr;
IInputSystem* g_inputSystem = nullptr;
}  // namespace

IWindowSystem* GetWindowSystem() { return g_windowSystem; }
void SetWindowSystem(IWindowSystem* system) { g_windowSystem = system; }
IInputSystem* GetInputSystem() { return g_inputSystem; }
void SetInputSystem(IInputSystem* system) { g_inputSystem = system; }

// --- child windows ---

namespace {

bool IsKeyboardMessage(std::uint32_t message) {
    switch (message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_IME_STARTCOMPOSITION:
    case WM_IME_ENDCOMPOSITION:
    case WM_IME_COMPOSITION:
    case WM_IME_SETCONTEXT:
    case WM_IME_NOTIFY: return true;
    default: return false;
    }
}

bool IsButtonDown(std::uint32_t message) {
    return message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN ||
           message == WM_XBUTTONDOWN;
}

bool IsButtonUp(std::uint32_t message) {
    return message == WM_LBUTTONUP || message == WM_RBUTTONUP || message == WM_MBUTTONUP || message == WM_XBUTTONUP;
}

// Only moves and button presses and releases carry client coordinates to route; wheel messages
// stay with the top-level window.
bool IsClientMouseMessage(std::uint32_t message) {
    return message == WM_MOUSEMOVE || IsButtonDown(message) || IsButtonUp(message);
}

}  // namespace

// Draws nothing and has no native window of its own: it keeps a frame in its parent's client
// coordinates and lends the parent's native handle. After Orphan it is never visible, and its
// destructor sends no WM_DESTROY because it is no longer registered.
class ChildWindow : public IWindow {
public:
    ChildWindow(WindowSystemCore& core, const WindowCreateParams& params)
        : core_(core),
          parent_(params.parent),
          style_(params.style),
          frame_{params.x, params.y, params.x + params.width, params.y + params.height},
          title_(params.title) {}
    ~ChildWindow() override {
        if (core_.IsWindowAlive(this)) core_.SendMessage(this, WM_DESTROY, 0, 0);
        core_.ForgetChild(this);
    }

    void Show(int showCommand) override { visible_ = showCommand != SW_HIDE; }
    bool IsVisible() const override { return visible_ && parent_ != nullptr; }
    bool IsMinimized() const override { return parent_ != nullptr && parent_->IsMinimized(); }
    std::uint32_t GetStyle() const override { return style_; }
    void SetStyle(std::uint32_t style) override { style_ = style; }
    // Makes the child visible and sends WM_SIZE only when the client size changes, so a pure move
    // sends nothing.
    void SetFrame(int x, int y, int width, int height) override {
        int oldWidth, oldHeight;
        GetClientSize(oldWidth, oldHeight);
        frame_ = Rect{x, y, x + width, y + height};
        visible_ = true;
        int newWidth, newHeight;
        GetClientSize(newWidth, newHeight);
        if ((newWidth != oldWidth || newHeight != oldHeight) && core_.IsWindowAlive(this))
            core_.SendMessage(this, WM_SIZE, SIZE_RESTORED, MakeLParam(newWidth, newHeight));
    }
    // An orphan has no parent to convert through, so its rectangle stays in the former parent's
    // client coordinates.
    Rect GetFrameRect() const override {
        int left = frame_.left, top = frame_.top;
        if (parent_ != nullptr) parent_->ClientToScreen(left, top);
        return Rect{left, top, left + frame_.Width(), top + frame_.Height()};
    }
    void GetClientSize(int& width, int& height) const override {
        Rect insets = Insets();
        width = std::max(frame_.Width() - insets.left - insets.right, 0);
        height = std::max(frame_.Height() - insets.top - insets.bottom, 0);
    }
    // Walks up through every parent: with frame.left 10 and a one-pixel border, client x 0 becomes
    // 11 in the parent's client area before the parent converts it further.
    void ClientToScreen(int& x, int& y) const override {
        Rect insets = Insets();
        x += frame_.left + insets.left;
        y += frame_.top + insets.top;
        if (parent_ != nullptr) parent_->ClientToScreen(x, y);
    }
    void ScreenToClient(int& x, int& y) const override {
        int ox = 0, oy = 0;
        ClientToScreen(ox, oy);
        x -= ox;
        y -= oy;
    }
    void SetFullScreen(bool) override {}
    bool IsFullScreen() const override { return false; }
    void SetTitle(const std::string& utf8) override { title_ = utf8; }
    WindowHandle GetNativeHandle() const override { return parent_ != nullptr ? parent_->GetNativeHandle() : nullptr; }

    // The frame in the parent's client area.
    const Rect& Frame() const { return frame_; }
    // Border widths on each side of the client area.
    Rect Insets() const {
        // The frame of an empty client rectangle at the origin has a negative left and top, so
        // negating them gives widths: WS_BORDER gives {-1, -1, 1, 1} and insets {1, 1, 1, 1}.
        Rect adjusted = WindowSystemCore::AdjustChildWindowRect(Rect{0, 0, 0, 0}, style_);
        return Rect{-adjusted.left, -adjusted.top, adjusted.right, adjusted.bottom};
    }
    IWindow* Parent() const { return parent_; }
    void Orphan() { parent_ = nullptr; }

private:
    WindowSystemCore& core_;
    IWindow* parent_;
    std::uint32_t style_;
    Rect frame_;
    std::string title_;
    bool visible_ = false;
};

Rect WindowSystemCore::AdjustChildWindowRect(const Rect& client, std::uint32_t style) {
    Rect frame = client;
    // Any border or caption bit gives a one-pixel border on all four sides; the caption strip is
    // added above only when both WS_CAPTION bits are set.
    if ((style & (WS_BORDER | WS_DLGFRAME | WS_CAPTION)) != 0) {
        frame.left -= 1;
        frame.top -= 1;
        frame.right += 1;
        frame.bottom += 1;
    }
    if ((style & WS_CAPTION) == WS_CAPTION) frame.top -= kChildCaptionHeight;
    return frame;
}

std::unique_ptr<IWindow> WindowSystemCore::CreateChildWindow(const WindowCreateParams& params,
                                                             IMessageTarget* target) {
    if (params.parent == nullptr || !IsWindowAlive(params.parent)) return nullptr;
    auto child = std::make_unique<ChildWindow>(*this, params);
    // Registered before WM_CREATE so that Deliver finds the target. children_ keeps creation
    // order, and ChildAt searches it from the back, so later children lie on top.
    RegisterWindow(child.get(), target);
    children_.push_back(child.get());
    SendMessage(child.get(), WM_CREATE, 0, 0);
    return child;
}

bool WindowSystemCore::IsChildWindow(const IWindow* window) const {
    return std::find(children_.begin(), children_.end(), window) != children_.end();
}

IWindow* WindowSystemCore::TopLevelOf(IWindow* window) const {
    // Follows Parent links for at most 64 steps; returns null for an orphaned child or a deeper
    // chain.
    for (int depth = 0; window != nullptr && depth < 64; ++depth) {
        auto it = std::find(children_.begin(), children_.end(), window);
        if (it == children_.end()) return window;
        window = (*it)->Parent();
    }
    return nullptr;
}

void WindowSystemCore::ForgetChild(ChildWindow* child) {
    UnregisterWindow(child);
    children_.erase(std::remove(children_.begin(), children_.end(), child), children_.end());
}

void WindowSystemCore::SetFocus(IWindow* window) {
    // Only a live child window can hold the focus; anything else resets it to null, giving keys
    // back to the top-level window.
    if (window != nullptr && (!IsWindowAlive(window) || !IsChildWindow(window))) window = nullptr;
    if (window == focus_) return;
    IWindow* old = focus_;
    focus_ = window;
    if (old != nullptr && IsWindowAlive(old))
        SendMessage(old, WM_KILLFOCUS, reinterpret_cast<WParam>(window), 0);
    // The WM_KILLFOCUS handler may change the focus itself, so WM_SETFOCUS goes out only if focus_
    // still names this window.
    if (window != nullptr && focus_ == window && IsWindowAlive(window))
        SendMessage(window, WM_SETFOCUS, reinterpret_cast<WParam>(old), 0);
}

// Takes x and y in the parent's client coordinates and leaves them in the found window's client
// coordinates, descending into nested children. A child framed {10, 20, 110, 70} with one-pixel
// insets turns (15, 25) into (4, 4). Returns null, with x and y untouched, when no visible child
// covers the point.
ChildWindow* WindowSystemCore::ChildAt(IWindow* parent, int& x, int& y) const {
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
        ChildWindow* child = *it;
        if (child->Parent() != parent || !child->IsVisible()) continue;
        const Rect& frame = child->Frame();
        if (x < frame.left || x >= frame.right || y < frame.top || y >= frame.bottom) continue;
        Rect insets = child->Insets();
        x -= frame.left + insets.left;
        y -= frame.top + insets.top;
        // Works on copies so that, when no grandchild is hit, x and y stay in this child's
        // coordinates.
        int innerX = x, innerY = y;
        if (ChildWindow* inner = ChildAt(child, innerX, innerY)) {
            x = innerX;
            y = innerY;
            return inner;
        }
        return child;
    }
    return nullptr;
}

IWindow* WindowSystemCore::Route(IWindow* window, std::uint32_t message, LParam& lParam) {
    // Messages addressed to a child, and every message while no child exists, go to the window
    // they were sent to.
    if (children_.empty() || IsChildWindow(window)) return window;
    if (IsKeyboardMessage(message)) {
        if (focus_ != nullptr && TopLevelOf(focus_) == window) return focus_;
        return window;
    }
    if (!IsClientMouseMessage(message)) return window;
    int x = GetXLParam(lParam), y = GetYLParam(lParam);
    IWindow* target = window;
    // A capture beats hit-testing: the point is mapped through the screen into the captured
    // window. Any button release ends the capture, even a release of a different button.
    if (mouseCapture_ != nullptr && TopLevelOf(mouseCapture_) == window) {
        int sx = x, sy = y;
        window->ClientToScreen(sx, sy);
        mouseCapture_->ScreenToClient(sx, sy);
        x = sx;
        y = sy;
        target = mouseCapture_;
        if (IsButtonUp(message)) mouseCapture_ = nullptr;
    } else if (ChildWindow* child = ChildAt(window, x, y)) {
        target = child;
        // A press starts a capture so that the drag and its release reach the same child, even
        // outside its frame.
        if (IsButtonDown(message)) mouseCapture_ = child;
    } else {
        return window;
    }
    lParam = MakeLParam(x, y);
    return target;
}

bool WindowSystemCore::PeekMessage() {
    if (queue_.empty()) PumpEvents(false);
    return !queue_.empty();
}

bool WindowSystemCore::GetMessage(Message& message) {
    while (queue_.empty()) PumpEvents(true);
    message = queue_.front();
    queue_.pop_front();
    return message.message != WM_QUIT;
}

void WindowSystemCore::DispatchMessage(const Message& message) {
    // Messages without a window, such as WM_QUIT, and messages of destroyed windows are dropped.
    // BeforeDispatch sees the lParam as sent to the top-level window, before Route rewrites it.
    if (message.window == nullptr || !IsWindowAlive(message.window)) return;
    BeforeDispatch(message.window, message.message, message.wParam, message.lParam);
    LParam lParam = message.lParam;
    IWindow* target = Route(message.window, message.message, lParam);
    Deliver(target, message.message, message.wParam, lParam);
}

void WindowSystemCore::PostMessage(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam) {
    if (window != nullptr && !IsWindowAlive(window)) return;
    queue_.push_back(Message{window, message, wParam, lParam});
}

void WindowSystemCore::PostQuitMessage(int exitCode) {
    queue_.push_back(Message{nullptr, WM_QUIT, static_cast<WParam>(exitCode), 0});
}

LResult WindowSystemCore::SendMessage(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam) {
    return Deliver(window, message, wParam, lParam);
}

LResult WindowSystemCore::Deliver(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam) {
    auto it = targets_.find(window);
    // Unregistered windows answer 0. A registered window with a null target skips the procedure
    // and goes straight to the default handling.
    if (it == targets_.end()) return 0;
    LResult result = 0;
    bool passedOn = true;
    if (it->second != nullptr) passedOn = it->second->OnWindowMessage(window, message, wParam, lParam, result);
    // The procedure may have destroyed the window. Child windows have no
    // default handling of the back end.
    if (IsWindowAlive(window) && !IsChildWindow(window))
        AfterDispatch(window, message, wParam, lParam, passedOn, result);
    return result;
}

void WindowSystemCore::RegisterWindow(IWindow* window, IMessageTarget* target) { targets_[window] = target; }

bool WindowSystemCore::RegisterSessionNotification(IWindow* window) {
    // Duplicates are ignored; the return value comes from ListensToSession whether or not the
    // window was added.
    if (window != nullptr && !IsSessionNotificationRegistered(window)) sessionWindows_.push_back(window);
    return ListensToSession();
}

void WindowSystemCore::UnregisterSessionNotification(IWindow* window) {
    sessionWindows_.erase(std::remove(sessionWindows_.begin(), sessionWindows_.end(), window), sessionWindows_.end());
}

bool WindowSystemCore::IsSessionNotificationRegistered(const IWindow* window) const {
    return std::find(sessionWindows_.begin(), sessionWindows_.end(), window) != sessionWindows_.end();
}

void WindowSystemCore::NotifySession(SessionEvent event) {
    std::uint32_t message = WM_POWERBROADCAST;
    WParam wParam = PBT_POWERSETTINGCHANGE;
    LParam lParam = 0;
    switch (event) {
    case SessionEvent::MonitorOff: lParam = MONITOR_POWER_OFF; break;
    case SessionEvent::MonitorOn: lParam = MONITOR_POWER_ON; break;
    case SessionEvent::SessionLocked:
        message = WM_WTSSESSION_CHANGE;
        wParam = WTS_SESSION_LOCK;
        break;
    case SessionEvent::SessionUnlocked:
        message = WM_WTSSESSION_CHANGE;
        wParam = WTS_SESSION_UNLOCK;
        break;
    }
    // Posted rather than sent, so the handlers run later from the main loop's dispatch.
    for (IWindow* window : sessionWindows_)
        if (IsWindowAlive(window)) PostMessage(window, message, wParam, lParam);
}

void WindowSystemCore::UnregisterWindow(IWindow* window) {
    // Runs before the early return, so a window that was never registered still leaves the session
    // list.
    UnregisterSessionNotification(window);
    // This early return ends the work when ForgetChild runs for a child that was already
    // unregistered as an orphan here.
    if (targets_.erase(window) == 0) return;
    if (focus_ == window) focus_ = nullptr;
    if (mouseCapture_ == window) mouseCapture_ = nullptr;
    // Children go with their parent: they hear nothing more.
    std::vector<ChildWindow*> orphans;
    for (ChildWindow* child : children_)
        if (child->Parent() == window) orphans.push_back(child);
    for (ChildWindow* child : orphans) {
        // Orphan first, so the child's later destructor finds it unregistered and sends no
        // WM_DESTROY. The recursive call cascades to the grandchildren.
        child->Orphan();
        UnregisterWindow(child);
    }
    // Queued messages for the window are dropped, so that none of them names it once the object is
    // gone.
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [window](const Message& m) { return m.window == window; }),
                 queue_.end());
}

namespace {

// Only text is lowered, so the prefix must be written in lower case.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
    std::size_t i = 0;
    for (; prefix[i] != '\0'; ++i) {
        if (i >= text.size()) return false;
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

bool IsBrowsableUrl(const std::string& url) {
    std::size_t rest;
    if (StartsWithNoCase(url, "http://"))
        rest = 7;
    else if (StartsWithNoCase(url, "https://"))
        rest = 8;
    else
        return false;
    if (rest >= url.size() || url[rest] == '/') return false;
    // Checks every byte of the address, scheme included; bytes from 0x80 up pass.
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

}  // namespace quenlow::platform

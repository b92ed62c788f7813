/*
 * Keeps the list of top-level windows and implements window creation, resizing and message
 * dispatch. Create measures the screen (or a parent's client area), turns the client size into a
 * frame size, places and creates the platform window, and adds a top-level window to the list; the
 * destructor takes it out again. Every message passes through OnWindowMessage, which refreshes the
 * screen size on display changes, asks OnMessage, then offers the message to the hooks in key
 * order until one handles it.
 */
#include "shell/window.h"

#include <algorithm>

#include "platform/log.h"

namespace quenlow {

using namespace platform;

// A function-local static is built on first use, so the list exists before any window is
// constructed or destroyed, whatever the order of static initialisation.
std::deque<CWindow*>& WindowList() {
    static std::deque<CWindow*> list;
    return list;
}

CWindow* GetFrontWindow() {
    auto& list = WindowList();
    return list.empty() ? nullptr : list.front();
}

CWindow::CWindow() = default;

CWindow::~CWindow() {
    Destroy();
    auto& list = WindowList();
    // Erase-remove takes out every entry of this window, so GetFrontWindow never returns a
    // destroyed window.
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

bool CWindow::Create(int x, int y, int clientWidth, int clientHeight, const WindowIcon* icon,
                     const std::string& className, const std::string& title, std::uint32_t style, int showCommand,
                     IWindow* parent) {
    Destroy();
    IWindowSystem* system = GetWindowSystem();
    if (system == nullptr) {
        FoundationLog(LOG_ERROR, "no window system to create a window with");
        return true;
    }
    style |= WS_CLIPCHILDREN;
    className_ = className;
    showCommand_ = showCommand;
    style_ = style;
    parent_ = parent;
    // A child window lies inside its parent's client area, which is then its
    // screen.
    if ((style & WS_CHILD) != 0 && parent != nullptr)
        parent->GetClientSize(screenWidth_, screenHeight_);
    else
        system->GetScreenSize(screenWidth_, screenHeight_);

    int frameWidth, frameHeight;
    bool frameFromScreen = false;
    // A zero client width or height means full screen: the frame takes the screen size and
    // AdjustWindowRect is not asked.
    if (clientWidth != 0 && clientHeight != 0) {
        Rect frame = system->AdjustWindowRect(Rect{0, 0, clientWidth, clientHeight}, style);
        frameWidth = frame.Width();
        frameHeight = frame.Height();
        borderWidth_ = frameWidth - clientWidth;
        borderHeight_ = frameHeight - clientHeight;
    } else {
        frameWidth = screenWidth_;
        frameHeight = screenHeight_;
        frameFromScreen = true;
    }
    // A frame larger than the screen fails before any platform window exists, and window_ stays
    // empty after the Destroy above.
    if (frameWidth > screenWidth_ || frameHeight > screenHeight_) return true;

    // Example: a screen 1920 wide and a frame 800 wide give x = (1920 - 800) / 2 = 560.
    if (x == CENTRED) x = (screenWidth_ - frameWidth) / 2;
    if (y == CENTRED) y = (screenHeight_ - frameHeight) / 2;
    x_ = x;
    y_ = y;
    width_ = clientWidth;
    height_ = clientHeight;
    // A height of 0 (from bad settings) leaves the aspect at 1 instead of
    // making it infinite or undefined.
    aspect_ = clientHeight != 0 ? static_cast<float>(clientWidth) / static_cast<float>(clientHeight) : 1.0f;

    WindowCreateParams params;
    params.x = x;
    params.y = y;
    params.width = frameWidth;
    params.height = frameHeight;
    params.title = title;
    params.style = style;
    params.parent = parent;
    params.icon = icon;
    window_ = system->CreateWindow(params, this);
    if (!window_) return true;
    window_->Show(showCommand);

    if (frameFromScreen) {
        // The frame is the screen: the borders are measured against it.
        borderWidth_ = frameWidth - screenWidth_;
        borderHeight_ = frameHeight - screenHeight_;
    }
    // Only windows without a parent enter the list, and only once, even when Create runs again on
    // the same object.
    if (parent == nullptr) {
        auto& list = WindowList();
        if (std::find(list.begin(), list.end(), this) == list.end()) list.push_back(this);
    }
    return false;
}

bool CWindow::Resize(int x, int y, int clientWidth, int clientHeight, std::uint32_t style) {
    IWindowSystem* system = GetWindowSystem();
    if (!window_ || system == nullptr) return false;
    Rect frame = system->AdjustWindowRect(Rect{0, 0, clientWidth, clientHeight}, style);
    borderWidth_ = frame.Width() - clientWidth;
    borderHeight_ = frame.Height() - clientHeight;
    if (x == CENTRED) x = (screenWidth_ - frame.Width()) / 2;
    if (y == CENTRED) y = (screenHeight_ - frame.Height()) / 2;
    window_->SetStyle(style);
    window_->SetFrame(x, y, frame.Width(), frame.Height());
    return true;
}

void CWindow::Destroy() {
    // The window hears WM_DESTROY while it is destroyed.
    std::unique_ptr<IWindow> window = std::move(window_);
    window.reset();
    className_.clear();
}

void CWindow::AddMessageHook(std::intptr_t owner, MessageHook hook) {
    hooks_[owner] = std::make_shared<MessageHook>(std::move(hook));
}

void CWindow::RemoveMessageHook(std::intptr_t owner) { hooks_.erase(owner); }

bool CWindow::OnMessage(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam, LResult* result) {
    return true;
}

bool CWindow::OnWindowMessage(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam,
                              LResult& result) {
    // Only a top-level window follows the display; a child's screen stays the parent client size
    // read in Create.
    if (message == WM_DISPLAYCHANGE && (style_ & WS_CHILD) == 0) {
        if (IWindowSystem* system = GetWindowSystem()) system->GetScreenSize(screenWidth_, screenHeight_);
    }
    result = 0;
    if (!OnMessage(window, message, wParam, lParam, &result)) return false;
    // Walk the hooks by key, so that hooks added or removed by a hook do not
    // disturb the walk; a hook stays alive while it runs.
    bool first = true;
    std::intptr_t last = 0;
    for (;;) {
        // Example: with hooks at keys 1, 5 and 9, if the hook at 1 removes 5 and adds 3, the walk
        // continues at upper_bound(1), which is 3, and then 9.
        auto it = first ? hooks_.begin() : hooks_.upper_bound(last);
        if (it == hooks_.end()) break;
        first = false;
        last = it->first;
        // This copy of the shared_ptr keeps the function alive even if the hook removes or
        // replaces itself while it runs.
        std::shared_ptr<MessageHook> hook = it->second;
        if (*hook && !(*hook)(window, message, wParam, lParam, &result)) return false;
    }
    return true;
}

}  // namespace quenlow

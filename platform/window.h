#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/window_defs.h"
#include "platform/window_handle.h"

// Windows and their messages. The engine sees top-level windows through
// IWindow and receives everything that happens to them as messages with the
// ids and (wParam, lParam) shapes of window_defs.h, through one message queue
// that the main loop empties before every frame.
namespace quenlow::platform {

// A rectangle in the window system's shape: right and bottom are exclusive.
struct Rect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    std::int32_t Width() const { return right - left; }
    std::int32_t Height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
};

// A window icon: 32-bit pixels blue, green, red, alpha, rows top first.
struct WindowIcon {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

class IWindow;

// The receiver of a window's messages (its window procedure).
class IMessageTarget {
public:
    virtual ~IMessageTarget() = default;
    // Handles one message. Returns true when the window's default handling
    // should follow; false when the message was handled and result set. The
    // default handling never destroys a window (its owner does): a passed-on
    // WM_CLOSE does nothing.
    virtual bool OnWindowMessage(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam,
                                 LResult& result) = 0;
};

struct WindowCreateParams {
    // Position and size of the whole frame, on the screen.
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::string title;  // UTF-8
    std::uint32_t style = 0;
    IWindow* parent = nullptr;
    const WindowIcon* icon = nullptr;
};

// One window, made hidden. Destroying the object destroys the window; its
// procedure then receives WM_DESTROY as the last message.
class IWindow {
public:
    virtual ~IWindow() = default;
    virtual void Show(int showCommand) = 0;
    virtual bool IsVisible() const = 0;
    virtual bool IsMinimized() const = 0;
    virtual std::uint32_t GetStyle() const = 0;
    // Changes the style bits (frame, caption, resizable border).
    virtual void SetStyle(std::uint32_t style) = 0;
    // Moves and sizes the frame (screen coordinates) and shows the window.
    virtual void SetFrame(int x, int y, int width, int height) = 0;
    // The frame on the screen.
    virtual Rect GetFrameRect() const = 0;
    virtual void GetClientSize(int& width, int& height) const = 0;
    virtual void ClientToScreen(int& x, int& y) const = 0;
    virtual void ScreenToClient(int& x, int& y) const = 0;
    // Full screen covers the whole display without changing its mode.
    virtual void SetFullScreen(bool on) = 0;
    virtual bool IsFullScreen() const = 0;
    virtual void SetTitle(const std::string& utf8) = 0;
    // The handle that renderers draw through (the back end's own window).
    virtual WindowHandle GetNativeHandle() const = 0;
};

// A queued message. window is null for a message to the loop itself.
struct Message {
    IWindow* window = nullptr;
    std::uint32_t message = WM_NULL;
    WParam wParam = 0;
    LParam lParam = 0;
};

class IWindowSystem {
public:
    virtual ~IWindowSystem() = default;

    // Null when no window could be made. The target receives every message
    // of the window, WM_CREATE first (before this returns).
    virtual std::unique_ptr<IWindow> CreateWindow(const WindowCreateParams& params, IMessageTarget* target) = 0;

    // The resolution of the primary display.
    virtual void GetScreenSize(int& width, int& height) = 0;
    // The frame rectangle that holds the given client rectangle for a style.
    virtual Rect AdjustWindowRect(const Rect& client, std::uint32_t style) = 0;

    // True when a message is waiting (nothing is removed).
    virtual bool PeekMessage() = 0;
    // Takes the next message, waiting for one; false when it is WM_QUIT.
    virtual bool GetMessage(Message& message) = 0;
    // Hands a message to its window's procedure (and default handling).
    virtual void DispatchMessage(const Message& message) = 0;
    virtual void PostMessage(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam) = 0;
    virtual void PostQuitMessage(int exitCode) = 0;
    // Waits until a message is queued or timeoutMs have passed, and returns
    // true. False at once when this system cannot wait for its events (the
    // caller goes on polling).
    virtual bool WaitMessage(std::uint32_t /*timeoutMs*/) { return false; }
    // Calls the window's procedure at once and returns its result.
    virtual LResult SendMessage(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam) = 0;

    // The window that has the keyboard focus, or null.
    virtual IWindow* GetForegroundWindow() = 0;

    // True when moving or sizing a window, or opening its menu, runs a modal
    // loop inside the dispatch of a message (so no frame runs meanwhile).
    // Such a loop is announced by WM_ENTERSIZEMOVE or WM_ENTERMENULOOP and
    // ended by WM_EXITSIZEMOVE or WM_EXITMENULOOP.
    virtual bool HasModalLoop() = 0;

    // A blocking message box (MB_* flags); texts are UTF-8. Without a display
    // the text goes to standard error.
    virtual void ShowMessageBox(IWindow* owner, const std::string& text, const std::string& caption,
                                std::uint32_t flags) = 0;

    // Puts UTF-8 text on the clipboard; true on success.
    virtual bool SetClipboardText(const std::string& utf8) { return false; }
    // The keyboard focus among a top-level window and its child windows:
    // keys, characters and input-method messages queued for the top-level
    // window reach its focused child instead. Focusing a top-level window (or
    // null) gives them back to it. The window losing the focus hears
    // WM_KILLFOCUS, the one getting it WM_SETFOCUS.
    virtual void SetFocus(IWindow* window) {}
    // The focused child window, or null while keys go to the top-level window.
    virtual IWindow* GetFocus() { return nullptr; }
    // The top-level window that a (child) window belongs to.
    virtual IWindow* GetTopLevel(IWindow* window) { return window; }

    // The clipboard's text (UTF-8), empty when it holds none.
    virtual std::string GetClipboardText() { return std::string(); }

    // Power and session notifications: a registered window hears
    // WM_POWERBROADCAST (the monitor switched off or on) and
    // WM_WTSSESSION_CHANGE (the session locked or unlocked) as the desktop
    // session reports them. Registering returns false when this system hears
    // of neither (the window is registered all the same).
    virtual bool RegisterSessionNotification(IWindow* window) { return false; }
    virtual void UnregisterSessionNotification(IWindow* window) {}

    // Windows made from now on are drawn in software only: no GPU context is
    // prepared for them (the software renderer needs none).
    virtual void SetSoftwareWindows(bool software) {}

    // Opens an http or https address with the desktop's handler for it (the
    // web browser), as one argument and without a shell; any other address
    // is refused. True when the handler was started.
    virtual bool OpenUrl(const std::string& url) { return false; }
};

// True for an address that OpenUrl may hand on: "http://" or "https://" (any
// letter case) followed by a host, and no control character anywhere.
bool IsBrowsableUrl(const std::string& url);

// The window system the engine uses; null until one is installed.
IWindowSystem* GetWindowSystem();
void SetWindowSystem(IWindowSystem* system);

}  // namespace quenlow::platform

#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/window.h"

namespace quenlow {

// A message hook: (window, message, wParam, lParam, result) -> true to pass
// the message on, false when the hook handled it and wrote the result.
using MessageHook = std::function<bool(platform::IWindow* window, std::uint32_t message, platform::WParam wParam,
                                       platform::LParam lParam, platform::LResult* result)>;

// A top-level or child window with its geometry, its procedure and a map of
// message hooks keyed by their owners. Every message goes first to OnMessage
// and then, unless that handled it, to every hook in the order of the owner
// keys, until one handles it.
class CWindow : public platform::IMessageTarget {
public:
    // An x or y of this value centres the window on the screen.
    static constexpr int CENTRED = 0x7FFFFFFF;

    CWindow();
    ~CWindow() override;
    CWindow(const CWindow&) = delete;
    CWindow& operator=(const CWindow&) = delete;

    // Creates the window with the given client size; true on failure (also
    // when its frame would not fit on the screen). A window made before is
    // destroyed first. A child window (WS_CHILD with a parent) is placed in
    // its parent's client area, which stands for the screen.
    virtual bool Create(int x, int y, int clientWidth, int clientHeight, const platform::WindowIcon* icon,
                        const std::string& className, const std::string& title, std::uint32_t style,
                        int showCommand, platform::IWindow* parent);
    // Gives the window a new style and client size; true when a window exists.
    virtual bool Resize(int x, int y, int clientWidth, int clientHeight, std::uint32_t style);
    virtual void Destroy();

    virtual int GetX() const { return x_; }
    virtual int GetY() const { return y_; }
    virtual int GetWidth() const { return width_; }
    virtual int GetHeight() const { return height_; }
    virtual float GetAspect() const { return aspect_; }
    virtual const std::string& GetClassName() const { return className_; }
    virtual std::uint32_t GetStyle() const { return style_; }
    virtual int GetShowCommand() const { return showCommand_; }
    virtual platform::IWindow* GetParent() const { return parent_; }
    virtual int GetScreenWidth() const { return screenWidth_; }
    virtual int GetScreenHeight() const { return screenHeight_; }
    virtual platform::IWindow* GetWindowHandle() const { return window_.get(); }

    // Stores the hook under the owner key, replacing the key's old hook.
    // Hooks may be added and removed while a message is being dispatched: a
    // removed hook is not called again, an added one is called when its key
    // comes after the hook that is running.
    virtual void AddMessageHook(std::intptr_t owner, MessageHook hook);
    virtual void RemoveMessageHook(std::intptr_t owner);

    // The window's own handling; true passes the message on to the hooks.
    virtual bool OnMessage(platform::IWindow* window, std::uint32_t message, platform::WParam wParam,
                           platform::LParam lParam, platform::LResult* result);

    // The window procedure.
    bool OnWindowMessage(platform::IWindow* window, std::uint32_t message, platform::WParam wParam,
                         platform::LParam lParam, platform::LResult& result) final;

protected:
    int x_ = 0;
    int y_ = 0;
    int width_ = 0;
    int height_ = 0;
    float aspect_ = 1.0f;
    std::string className_;
    std::uint32_t style_ = 0;
    int showCommand_ = 0;
    platform::IWindow* parent_ = nullptr;
    int screenWidth_ = 0;
    int screenHeight_ = 0;
    int borderWidth_ = 0;
    int borderHeight_ = 0;
    std::unique_ptr<platform::IWindow> window_;
    std::map<std::intptr_t, std::shared_ptr<MessageHook>> hooks_;
};

// The top-level windows in creation order; the first is the main window.
std::deque<CWindow*>& WindowList();
CWindow* GetFrontWindow();

}  // namespace quenlow

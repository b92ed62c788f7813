#pragma once

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "platform/session_monitor.h"
#include "platform/window.h"

// The part of a window system that every back end shares: the registry of
// windows and their procedures, the message queue, dispatch, the quit
// message, and child windows. A back end feeds the queue from its events
// (PumpEvents) and gives messages their default handling (AfterDispatch).
//
// A child window (style WS_CHILD with a parent) is a rectangle of its
// parent's client area that the core keeps itself: the back end never sees
// it. Keys, characters and input-method messages of a top-level window go to
// its focused child; mouse messages go to the visible child under the cursor
// (in that child's client coordinates), and after a button went down in a
// child, to that child until the button comes up. Children draw nothing of
// their own: their owners paint them into the top-level window's picture.
namespace quenlow::platform {

class ChildWindow;

class WindowSystemCore : public IWindowSystem {
public:
    bool PeekMessage() override;
    bool GetMessage(Message& message) override;
    void DispatchMessage(const Message& message) override;
    void PostMessage(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam) override;
    void PostQuitMessage(int exitCode) override;
    LResult SendMessage(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam) override;

    void SetFocus(IWindow* window) override;
    IWindow* GetFocus() override { return focus_; }
    IWindow* GetTopLevel(IWindow* window) override { return TopLevelOf(window); }

    bool RegisterSessionNotification(IWindow* window) override;
    void UnregisterSessionNotification(IWindow* window) override;
    bool IsSessionNotificationRegistered(const IWindow* window) const;

    bool IsWindowAlive(const IWindow* window) const { return targets_.count(const_cast<IWindow*>(window)) != 0; }
    std::size_t QueuedMessageCount() const { return queue_.size(); }
    // Whether the window is a child window of this core.
    bool IsChildWindow(const IWindow* window) const;
    // The top-level window that a window belongs to (itself for a top-level
    // one), null for a child whose parent is gone.
    IWindow* TopLevelOf(IWindow* window) const;

    // The frame of a child window's client rectangle: one pixel of border
    // with WS_BORDER, WS_DLGFRAME or WS_CAPTION, and a caption bar of
    // kChildCaptionHeight pixels above the client area with WS_CAPTION.
    static constexpr int kChildCaptionHeight = 22;
    static Rect AdjustChildWindowRect(const Rect& client, std::uint32_t style);

protected:
    // Makes a child window for CreateWindow (params.parent must be a live
    // window of this system; the position is in the parent's client area).
    std::unique_ptr<IWindow> CreateChildWindow(const WindowCreateParams& params, IMessageTarget* target);

    // A window receives messages from registration until unregistration;
    // unregistering drops the messages still queued for it.
    void RegisterWindow(IWindow* window, IMessageTarget* target);
    void UnregisterWindow(IWindow* window);

    // What the desktop session said, posted to every window registered for
    // it.
    void NotifySession(SessionEvent event);
    // Whether the back end hears of the session at all (RegisterSession-
    // Notification's answer); called at each registration.
    virtual bool ListensToSession() { return false; }

    // Moves the back end's pending events into the queue; with wait, blocks
    // until at least one message is queued.
    virtual void PumpEvents(bool wait) = 0;
    // Called before a queued message reaches its window's procedure.
    virtual void BeforeDispatch(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam) {}
    // Called after the window's procedure has seen a message; passedOn is
    // true when the procedure asked for the default handling.
    virtual void AfterDispatch(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam, bool passedOn,
                               LResult& result) {}

private:
    friend class ChildWindow;
    LResult Deliver(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam);
    // Where a queued message of a top-level window goes: its focused child
    // for keyboard messages, the child under the cursor (or holding the
    // mouse) for mouse messages, with lParam made relative to that child.
    IWindow* Route(IWindow* window, std::uint32_t message, LParam& lParam);
    ChildWindow* ChildAt(IWindow* parent, int& x, int& y) const;
    void ForgetChild(ChildWindow* child);

    std::deque<Message> queue_;
    std::unordered_map<IWindow*, IMessageTarget*> targets_;
    std::vector<ChildWindow*> children_;  // creation order: later ones lie on top
    std::vector<IWindow*> sessionWindows_;
    IWindow* focus_ = nullptr;
    ChildWindow* mouseCapture_ = nullptr;
};

}  // namespace quenlow::platform

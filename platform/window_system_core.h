#pragma once

#include <cstdint>
#include <deque>
#include <unordered_map>

#include "platform/window.h"

// The part of a window system that every back end shares: the registry of
// windows and their procedures, the message queue, dispatch and the quit
// message. A back end feeds the queue from its events (PumpEvents) and gives
// messages their default handling (AfterDispatch).
namespace quenlow::platform {

class WindowSystemCore : public IWindowSystem {
public:
    bool PeekMessage() override;
    bool GetMessage(Message& message) override;
    void DispatchMessage(const Message& message) override;
    void PostMessage(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam) override;
    void PostQuitMessage(int exitCode) override;
    LResult SendMessage(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam) override;

    bool IsWindowAlive(const IWindow* window) const { return targets_.count(const_cast<IWindow*>(window)) != 0; }
    std::size_t QueuedMessageCount() const { return queue_.size(); }

protected:
    // A window receives messages from registration until unregistration;
    // unregistering drops the messages still queued for it.
    void RegisterWindow(IWindow* window, IMessageTarget* target);
    void UnregisterWindow(IWindow* window);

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
    LResult Deliver(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam);

    std::deque<Message> queue_;
    std::unordered_map<IWindow*, IMessageTarget*> targets_;
};

}  // namespace quenlow::platform

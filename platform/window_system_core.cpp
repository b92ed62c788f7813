#include "platform/window_system_core.h"

#include <algorithm>

#include "platform/input.h"

namespace quenlow::platform {

namespace {
IWindowSystem* g_windowSystem = nullptr;
IInputSystem* g_inputSystem = nullptr;
}  // namespace

IWindowSystem* GetWindowSystem() { return g_windowSystem; }
void SetWindowSystem(IWindowSystem* system) { g_windowSystem = system; }
IInputSystem* GetInputSystem() { return g_inputSystem; }
void SetInputSystem(IInputSystem* system) { g_inputSystem = system; }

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
    if (message.window == nullptr || !IsWindowAlive(message.window)) return;
    BeforeDispatch(message.window, message.message, message.wParam, message.lParam);
    Deliver(message.window, message.message, message.wParam, message.lParam);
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
    if (it == targets_.end()) return 0;
    LResult result = 0;
    bool passedOn = true;
    if (it->second != nullptr) passedOn = it->second->OnWindowMessage(window, message, wParam, lParam, result);
    // The procedure may have destroyed the window.
    if (IsWindowAlive(window)) AfterDispatch(window, message, wParam, lParam, passedOn, result);
    return result;
}

void WindowSystemCore::RegisterWindow(IWindow* window, IMessageTarget* target) { targets_[window] = target; }

void WindowSystemCore::UnregisterWindow(IWindow* window) {
    targets_.erase(window);
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [window](const Message& m) { return m.window == window; }),
                 queue_.end());
}

}  // namespace quenlow::platform

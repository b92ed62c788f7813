#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/input.h"
#include "platform/session_monitor.h"
#include "platform/window.h"
#include "platform/window_system_core.h"

union SDL_Event;

// The window and input system on SDL2. Windows are SDL windows sized and
// placed by their client area (SDL knows nothing of frame borders, so a frame
// is its client area here); SDL's events become messages; key and button
// state follows the events as they are taken from SDL, with presses that
// come and go between two polls latched (KeyTable).
namespace quenlow::platform::sdl {

class SdlWindow;

// While one stands, processes forked by this process end when it ends
// (killed too): SDL shows message boxes from a child process, which must not
// outlive the program.
class ForkedChildrenEndWithProcess {
public:
    ForkedChildrenEndWithProcess();
    ~ForkedChildrenEndWithProcess();
    ForkedChildrenEndWithProcess(const ForkedChildrenEndWithProcess&) = delete;
    ForkedChildrenEndWithProcess& operator=(const ForkedChildrenEndWithProcess&) = delete;
};

// While one stands, the system's OpenGL driver is being loaded on a thread of
// its own (relocating it and the compiler it brings takes a good part of a
// start), so that the window and the first drawing context, made later on the
// main thread, find it loaded. Made first thing by the program when an OpenGL
// window may follow; nothing happens where the driver is not found, nor where
// the machine shows no GPU device and OpenGL is not forced (no window is made
// for OpenGL there).
class GpuDriverPreload {
public:
    GpuDriverPreload();
    ~GpuDriverPreload();
    GpuDriverPreload(const GpuDriverPreload&) = delete;
    GpuDriverPreload& operator=(const GpuDriverPreload&) = delete;

private:
    std::thread thread_;
};

class SdlPlatform : public WindowSystemCore, public IInputSystem {
public:
    SdlPlatform();
    ~SdlPlatform() override;
    SdlPlatform(const SdlPlatform&) = delete;
    SdlPlatform& operator=(const SdlPlatform&) = delete;

    // Starts SDL's video, event and joystick parts and installs this object
    // as the window and input system. True on failure (the reason is logged),
    // also when there is no display and no driver without one was asked for.
    bool Initialize();
    bool IsInitialized() const { return initialized_; }

    // The SDL window behind a window of this system (an SDL_Window*), or null.
    static void* GetNativeWindow(IWindow* window);
    // The SDL window that a handle of IWindow::GetNativeHandle names.
    static void* GetNativeWindow(WindowHandle handle);

    // --- IWindowSystem ---
    std::unique_ptr<IWindow> CreateWindow(const WindowCreateParams& params, IMessageTarget* target) override;
    void GetScreenSize(int& width, int& height) override;
    Rect AdjustWindowRect(const Rect& client, std::uint32_t style) override;
    IWindow* GetForegroundWindow() override;
    bool HasModalLoop() override { return false; }
    void ShowMessageBox(IWindow* owner, const std::string& text, const std::string& caption,
                        std::uint32_t flags) override;
    bool SetClipboardText(const std::string& utf8) override;
    std::string GetClipboardText() override;
    void SetSoftwareWindows(bool software) override { softwareWindows_ = software; }
    bool OpenUrl(const std::string& url) override;
    // On X11 and Wayland SDL waits for the display's events; without a
    // display (offscreen, dummy) nothing can arrive from outside and the
    // wait is a sleep; other drivers are polled.
    bool WaitMessage(std::uint32_t timeoutMs) override;

    // --- IInputSystem ---
    bool IsKeyDown(int virtualKey) override;
    bool AreMouseButtonsSwapped() override { return false; }
    void GetCursorPos(IWindow* window, int& x, int& y) override;
    void SetCursorPos(IWindow* window, int x, int y) override;
    int ShowCursor(bool show) override;
    std::unique_ptr<IJoystick> OpenFirstJoystick() override;
    bool IsDigitizerReady() override;
    bool RegisterTouchWindow(IWindow* window) override;
    void UnregisterTouchWindow(IWindow* window) override;
    bool GetTouchInputInfo(LParam handle, std::vector<TouchInput>& inputs) override;
    void CloseTouchInputHandle(LParam handle) override;
    void StartTextInput() override;
    void StopTextInput() override;
    void SetTextInputRect(IWindow* window, int x, int y, int width, int height) override;
    std::string GetCompositionString(IWindow* window, LParam kind) override;
    bool HasScreenKeyboardSupport() override;
    // From the kernel's list of input devices.
    bool HasHardwareKeyboard() override;
    // SDL shows its on-screen keyboard when text input starts, where it has
    // one, and hides it when text input stops.
    void ShowScreenKeyboard(IWindow* window) override;
    void HideScreenKeyboard(IWindow* window) override;
    int GetCompositionCursor(IWindow* window) override;

private:
    friend class SdlWindow;
    struct State;
    void PumpEvents(bool wait) override;
    void BeforeDispatch(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam) override;
    void AfterDispatch(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam, bool passedOn,
                       LResult& result) override;
    // SDL's events become messages and key states, one function per kind.
    void Translate(const SDL_Event& event);
    void TranslateWindowEvent(const SDL_Event& event);
    void TranslateDisplayEvent();
    void TranslateKey(const SDL_Event& event);
    void TranslateTextInput(const SDL_Event& event);
    void TranslateTextEditing(const SDL_Event& event);
    void TranslateMouseMotion(const SDL_Event& event);
    void TranslateMouseButton(const SDL_Event& event);
    void TranslateMouseWheel(const SDL_Event& event);
    void TranslateFinger(const SDL_Event& event);
    void TranslateQuit();
    // The desktop session's monitor, opened at the first registration.
    bool ListensToSession() override;
    void PollSession();
    void Forget(SdlWindow* window);
    // Starts SDL's video part on the driver the user asked for
    // (SDL_VIDEODRIVER), else on one that shows a display. True on failure.
    bool OpenDisplay();

    bool initialized_ = false;
    bool softwareWindows_ = false;
    bool gpuNodePresent_ = true;
    std::unique_ptr<ISessionMonitor> session_;
    bool sessionTried_ = false;
    std::unique_ptr<State> state_;
};

// The size the window system reports for the desktop from now on, in place
// of SDL's own (the offscreen driver offers only 1024 x 768); 0 x 0 goes
// back to SDL's.
void SetDesktopSize(int width, int height);

}  // namespace quenlow::platform::sdl

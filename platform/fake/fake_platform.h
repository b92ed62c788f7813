#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/input.h"
#include "platform/window.h"
#include "platform/window_system_core.h"

// A window and input system for tests: a scripted screen with scripted frame
// borders, windows that only record what is done to them, key and mouse state
// set by the test, a scripted joystick and touch screen, and a simulated modal
// move/size loop like the one desktop systems run while the user drags a
// window frame.
namespace quenlow::platform::fake {

class FakePlatform;

class FakeWindow : public IWindow {
public:
    FakeWindow(FakePlatform& platform, const WindowCreateParams& params);
    ~FakeWindow() override;

    void Show(int showCommand) override;
    bool IsVisible() const override { return visible_; }
    bool IsMinimized() const override { return minimized_; }
    std::uint32_t GetStyle() const override { return style_; }
    void SetStyle(std::uint32_t style) override { style_ = style; }
    void SetFrame(int x, int y, int width, int height) override;
    Rect GetFrameRect() const override { return frame_; }
    void GetClientSize(int& width, int& height) const override;
    void ClientToScreen(int& x, int& y) const override;
    void ScreenToClient(int& x, int& y) const override;
    void SetFullScreen(bool on) override;
    bool IsFullScreen() const override { return fullScreen_; }
    void SetTitle(const std::string& utf8) override { title_ = utf8; }
    WindowHandle GetNativeHandle() const override {
        return reinterpret_cast<WindowHandle>(const_cast<FakeWindow*>(this));
    }

    const std::string& GetTitle() const { return title_; }
    IWindow* GetParent() const { return parent_; }
    // Every show command given, in order.
    const std::vector<int>& GetShowCommands() const { return showCommands_; }
    void SetMinimized(bool minimized) { minimized_ = minimized; }
    // The top-left corner of the client area on the screen.
    void GetClientOrigin(int& x, int& y) const;

private:
    FakePlatform& platform_;
    std::uint32_t style_;
    Rect frame_;
    std::string title_;
    IWindow* parent_;
    bool visible_ = false;
    bool minimized_ = false;
    bool fullScreen_ = false;
    Rect beforeFullScreen_;
    std::vector<int> showCommands_;
};

class FakeJoystick;

class FakePlatform : public WindowSystemCore, public IInputSystem {
public:
    // Installs itself as the window and the input system; the destructor
    // uninstalls it.
    FakePlatform();
    ~FakePlatform() override;
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    // --- the scripted screen ---
    void SetScreenSize(int width, int height);
    // Frame borders of a window with a caption or a border; windows without
    // (WS_POPUP) have none.
    void SetFrameBorders(int left, int top, int right, int bottom);
    void SetFailCreate(bool fail) { failCreate_ = fail; }
    // Windows alive, in creation order.
    const std::vector<FakeWindow*>& GetWindows() const { return windows_; }
    FakeWindow* GetLastWindow() const { return windows_.empty() ? nullptr : windows_.back(); }
    void SetForegroundWindow(IWindow* window) { foreground_ = window; }
    struct MessageBoxRecord {
        std::string text;
        std::string caption;
        std::uint32_t flags = 0;
    };
    const std::vector<MessageBoxRecord>& GetMessageBoxes() const { return messageBoxes_; }
    // Every text put on the clipboard, oldest first.
    const std::vector<std::string>& GetClipboardTexts() const { return clipboard_; }
    void SetClipboardWorks(bool works) { clipboardWorks_ = works; }
    // Every address handed to OpenUrl that it accepted.
    const std::vector<std::string>& GetOpenedUrls() const { return openedUrls_; }

    // --- the simulated modal loop ---
    void SetHasModalLoop(bool has) { hasModalLoop_ = has; }
    // What happens while the user holds the frame: runs on this thread inside
    // the loop, between its enter and exit messages.
    void SetModalLoopBody(std::function<void()> body) { modalBody_ = std::move(body); }
    struct SizingStep {
        int edge = WMSZ_BOTTOMRIGHT;
        Rect proposed;
    };
    // The frame rectangles that the next size loop proposes (WM_SIZING), in
    // order; each is applied as the handlers leave it.
    void SetSizingSteps(std::vector<SizingStep> steps) { sizingSteps_ = std::move(steps); }
    // Runs the loop that a press on the caption or a border starts (also
    // reached through the default handling of WM_NCLBUTTONDOWN).
    void RunModalSizeLoop(IWindow* window);
    int GetModalLoopsRun() const { return modalLoopsRun_; }

    // --- scripted input ---
    void SetKeyDown(int virtualKey, bool down);
    void SetMouseButtonsSwapped(bool swapped) { swapped_ = swapped; }
    // The cursor on the screen.
    void SetScreenCursorPos(int x, int y) {
        cursorX_ = x;
        cursorY_ = y;
    }
    void GetScreenCursorPos(int& x, int& y) const {
        x = cursorX_;
        y = cursorY_;
    }
    void AttachJoystick();
    void DetachJoystick();
    JoystickState& GetJoystickState() { return joystickState_; }
    // The next poll reports a lost device (until the device is acquired).
    void LoseJoystick() { joystickLost_ = true; }
    int GetJoystickAcquires() const { return joystickAcquires_; }
    void SetDigitizerReady(bool ready) { digitizerReady_ = ready; }
    // Posts WM_TOUCH with these fingers to a window registered for touch
    // (the cursor follows them). False when the window is not registered (the
    // message is not sent).
    bool PostTouch(IWindow* window, const std::vector<TouchInput>& inputs);
    std::size_t GetOpenTouchHandles() const { return touches_.size(); }
    int GetCursorDisplayCount() const { return cursorCount_; }
    bool IsTextInputActive() const { return textInput_; }
    void SetComposition(const std::string& composition, int cursor, const std::string& result);
    // The candidates that GetCandidateList reports (an empty list: none).
    void SetCandidates(std::vector<std::string> candidates, int selected) {
        candidates_ = std::move(candidates);
        candidateSelected_ = selected;
    }
    bool AreWindowsSoftware() const { return softwareWindows_; }
    // The on-screen keyboard: whether there is one, whether a hardware
    // keyboard is attached, and the window it shows for (null: hidden).
    void SetScreenKeyboardSupport(bool has) { screenKeyboardSupport_ = has; }
    void SetHardwareKeyboard(bool has) { hardwareKeyboard_ = has; }
    IWindow* GetScreenKeyboardWindow() const { return screenKeyboardWindow_; }
    // The desktop session: whether it reports anything (registering answers
    // this), and a report, posted to the windows registered for it.
    void SetSessionReports(bool reports) { sessionReports_ = reports; }
    void SimulateSessionEvent(SessionEvent event) { NotifySession(event); }
    // Whether WaitMessage waits (by default it refuses, as a system that
    // must be polled). A waiting wait runs the waiter with the time it may
    // take (the waiter moves the clock and may post messages); without a
    // waiter it sleeps the whole time. Every wait's time is recorded.
    void SetCanWait(bool can) { canWait_ = can; }
    void SetWaiter(std::function<void(std::uint32_t timeoutMs)> waiter) { waiter_ = std::move(waiter); }
    const std::vector<std::uint32_t>& GetWaits() const { return waits_; }

    // --- IWindowSystem ---
    std::unique_ptr<IWindow> CreateWindow(const WindowCreateParams& params, IMessageTarget* target) override;
    bool WaitMessage(std::uint32_t timeoutMs) override;
    void GetScreenSize(int& width, int& height) override;
    Rect AdjustWindowRect(const Rect& client, std::uint32_t style) override;
    IWindow* GetForegroundWindow() override;
    bool HasModalLoop() override { return hasModalLoop_; }
    void ShowMessageBox(IWindow* owner, const std::string& text, const std::string& caption,
                        std::uint32_t flags) override;
    // Records the text; fails while SetClipboardWorks(false) holds.
    bool SetClipboardText(const std::string& utf8) override {
        if (!clipboardWorks_) return false;
        clipboard_.push_back(utf8);
        return true;
    }
    std::string GetClipboardText() override { return clipboard_.empty() ? std::string() : clipboard_.back(); }
    void SetSoftwareWindows(bool software) override { softwareWindows_ = software; }
    bool ListensToSession() override { return sessionReports_; }
    // Records an address that the real layer would open.
    bool OpenUrl(const std::string& url) override {
        if (!IsBrowsableUrl(url)) return false;
        openedUrls_.push_back(url);
        return true;
    }

    // --- IInputSystem ---
    bool IsKeyDown(int virtualKey) override;
    bool AreMouseButtonsSwapped() override { return swapped_; }
    void GetCursorPos(IWindow* window, int& x, int& y) override;
    void SetCursorPos(IWindow* window, int x, int y) override;
    int ShowCursor(bool show) override;
    std::unique_ptr<IJoystick> OpenFirstJoystick() override;
    bool IsDigitizerReady() override { return digitizerReady_; }
    bool RegisterTouchWindow(IWindow* window) override;
    void UnregisterTouchWindow(IWindow* window) override;
    bool GetTouchInputInfo(LParam handle, std::vector<TouchInput>& inputs) override;
    void CloseTouchInputHandle(LParam handle) override;
    void StartTextInput() override { textInput_ = true; }
    void StopTextInput() override { textInput_ = false; }
    void SetTextInputRect(IWindow* window, int x, int y, int width, int height) override {
        textInputRect_ = TextInputRect{window, x, y, width, height};
    }
    std::string GetCompositionString(IWindow* window, LParam kind) override;
    int GetCompositionCursor(IWindow* window) override { return compositionCursor_; }
    bool GetCandidateList(IWindow* window, std::vector<std::string>& candidates, int& selected) override;
    bool HasScreenKeyboardSupport() override { return screenKeyboardSupport_; }
    bool HasHardwareKeyboard() override { return hardwareKeyboard_; }
    void ShowScreenKeyboard(IWindow* window) override {
        if (screenKeyboardSupport_) screenKeyboardWindow_ = window;
    }
    void HideScreenKeyboard(IWindow* window) override { screenKeyboardWindow_ = nullptr; }
    // The last rectangle given to SetTextInputRect (client pixels of window).
    struct TextInputRect {
        IWindow* window = nullptr;
        int x = 0, y = 0, width = 0, height = 0;
    };
    const TextInputRect& GetTextInputRect() const { return textInputRect_; }

private:
    friend class FakeWindow;
    friend class FakeJoystick;
    void PumpEvents(bool wait) override;
    void AfterDispatch(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam, bool passedOn,
                       LResult& result) override;
    void Forget(FakeWindow* window);
    void SendClientSize(FakeWindow* window);

    int screenWidth_ = 1920;
    int screenHeight_ = 1080;
    Rect borders_{8, 31, 8, 8};
    bool failCreate_ = false;
    std::vector<FakeWindow*> windows_;
    IWindow* foreground_ = nullptr;
    std::vector<MessageBoxRecord> messageBoxes_;
    std::vector<std::string> clipboard_;
    std::vector<std::string> openedUrls_;
    bool clipboardWorks_ = true;

    bool hasModalLoop_ = true;
    std::function<void()> modalBody_;
    std::vector<SizingStep> sizingSteps_;
    int modalLoopsRun_ = 0;

    KeyTable keys_;
    bool swapped_ = false;
    int cursorX_ = 0;
    int cursorY_ = 0;
    int cursorCount_ = 0;
    bool joystickAttached_ = false;
    bool joystickLost_ = false;
    int joystickAcquires_ = 0;
    JoystickState joystickState_;
    bool digitizerReady_ = false;
    std::vector<IWindow*> touchWindows_;
    struct TouchRecord {
        IWindow* window = nullptr;
        std::vector<TouchInput> inputs;
    };
    std::map<LParam, TouchRecord> touches_;
    LParam nextTouchHandle_ = 1;
    bool textInput_ = false;
    std::string composition_;
    std::string compositionResult_;
    int compositionCursor_ = 0;
    std::vector<std::string> candidates_;
    int candidateSelected_ = 0;
    TextInputRect textInputRect_;
    bool softwareWindows_ = false;
    bool sessionReports_ = true;
    bool screenKeyboardSupport_ = false;
    bool hardwareKeyboard_ = true;
    IWindow* screenKeyboardWindow_ = nullptr;
    bool canWait_ = false;
    std::function<void(std::uint32_t)> waiter_;
    std::vector<std::uint32_t> waits_;
};

}  // namespace quenlow::platform::fake

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/window.h"

// Keyboard, mouse, joystick, touch and text input.
namespace quenlow::platform {

// One reading of a joystick. Axes run from -1000 to 1000 in the order X, Y,
// Z, X rotation, Y rotation, Z rotation, slider 0, slider 1; a point-of-view
// hat holds hundredths of degrees clockwise from up, or 0xFFFFFFFF when
// centred; a button is down when bit 7 of its byte is set.
struct JoystickState {
    std::int32_t axes[8] = {};
    std::uint32_t pov[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    std::uint8_t buttons[32] = {};
};

enum class JoystickPoll {
    Ok,
    Lost,    // the device went away or was taken; Acquire before the next poll
    Failed,
};

class IJoystick {
public:
    virtual ~IJoystick() = default;
    virtual JoystickPoll Poll(JoystickState& state) = 0;
    virtual void Acquire() = 0;
};

// One finger of a WM_TOUCH message. Positions are in hundredths of a screen
// pixel; flags are TOUCHEVENTF_*.
struct TouchInput {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t id = 0;
    std::uint32_t flags = 0;
    std::uint32_t time = 0;
};

class IInputSystem {
public:
    virtual ~IInputSystem() = default;

    // Whether the key or mouse button with this virtual-key code is down now.
    // The generic Shift, Control and Alt codes answer for either side.
    virtual bool IsKeyDown(int virtualKey) = 0;
    // True when the user swapped the primary and secondary mouse buttons and
    // IsKeyDown answers for the physical buttons.
    virtual bool AreMouseButtonsSwapped() = 0;
    // The cursor in client pixels of a window (outside its client area when
    // the cursor is elsewhere).
    virtual void GetCursorPos(IWindow* window, int& x, int& y) = 0;
    // Moves the cursor to a client pixel of a window.
    virtual void SetCursorPos(IWindow* window, int x, int y) = 0;
    // Shows or hides the cursor; returns the display counter (the cursor is
    // shown while it is 0 or more).
    virtual int ShowCursor(bool show) = 0;

    // The first attached joystick, or null.
    virtual std::unique_ptr<IJoystick> OpenFirstJoystick() = 0;

    // Touch: a ready digitizer, and windows that want WM_TOUCH. The lParam of
    // WM_TOUCH is a handle to the message's fingers (the low word of wParam
    // their count), valid until it is closed.
    virtual bool IsDigitizerReady() = 0;
    virtual bool RegisterTouchWindow(IWindow* window) = 0;
    virtual void UnregisterTouchWindow(IWindow* window) = 0;
    virtual bool GetTouchInputInfo(LParam handle, std::vector<TouchInput>& inputs) = 0;
    virtual void CloseTouchInputHandle(LParam handle) = 0;

    // Text input. Typed text arrives as WM_CHAR, one message per UTF-8 byte;
    // an input method's composition as WM_IME_STARTCOMPOSITION,
    // WM_IME_COMPOSITION (GCS_COMPSTR, GCS_CURSORPOS; GCS_RESULTSTR for the
    // committed text) and WM_IME_ENDCOMPOSITION.
    virtual void StartTextInput() = 0;
    virtual void StopTextInput() = 0;
    // Where the input method shows its candidates (client pixels).
    virtual void SetTextInputRect(IWindow* window, int x, int y, int width, int height) = 0;
    // The composition (GCS_COMPSTR) or the committed text (GCS_RESULTSTR) of
    // the last WM_IME_COMPOSITION, UTF-8.
    virtual std::string GetCompositionString(IWindow* window, LParam kind) = 0;
    // The cursor in the composition, in characters.
    virtual int GetCompositionCursor(IWindow* window) = 0;
    // The on-screen keyboard: whether the system offers one, whether a
    // hardware keyboard is attached (one with more than 32 keys; true when
    // that cannot be told), and showing it for text input into a window and
    // hiding it again.
    virtual bool HasScreenKeyboardSupport() { return false; }
    virtual bool HasHardwareKeyboard() { return true; }
    virtual void ShowScreenKeyboard(IWindow* window) {}
    virtual void HideScreenKeyboard(IWindow* window) {}
    // The input method's list of candidates for the composition (UTF-8) and
    // the selected one, as of the last WM_IME_NOTIFY; false when the system
    // offers none (SDL reports no candidates).
    virtual bool GetCandidateList(IWindow* window, std::vector<std::string>& candidates, int& selected) {
        return false;
    }
};

// Reads a table of key states indexed by virtual-key code: the generic
// Shift, Control and Alt codes (16, 17, 18) answer for either side.
inline bool ReadKeyTable(const bool (&keys)[256], int virtualKey) {
    if (virtualKey < 0 || virtualKey > 255) return false;
    if (keys[virtualKey]) return true;
    switch (virtualKey) {
    case 0x10: return keys[0xA0] || keys[0xA1];
    case 0x11: return keys[0xA2] || keys[0xA3];
    case 0x12: return keys[0xA4] || keys[0xA5];
    default: return false;
    }
}

// Key states as a window system's events report them, for an engine that
// polls them once a frame. A press that comes and goes between two polls is
// latched: the key reads as down until it has been read and the next batch
// of events begins (Settle), so a quick tap reads down in one frame and up
// in the one after, as a press held over a frame does.
class KeyTable {
public:
    void Set(int virtualKey, bool down) {
        if (virtualKey < 0 || virtualKey > 255) return;
        keys_[virtualKey] = down;
        if (down) {
            latched_[virtualKey] = true;
            read_[virtualKey] = false;
        }
    }
    // Down now, or pressed since the last poll; marks the latches it saw as read.
    bool Read(int virtualKey) {
        if (virtualKey < 0 || virtualKey > 255) return false;
        const bool down = ReadKeyTable(keys_, virtualKey) || ReadKeyTable(latched_, virtualKey);
        read_[virtualKey] = true;
        switch (virtualKey) {
        case 0x10: read_[0xA0] = read_[0xA1] = true; break;
        case 0x11: read_[0xA2] = read_[0xA3] = true; break;
        case 0x12: read_[0xA4] = read_[0xA5] = true; break;
        default: break;
        }
        return down;
    }
    // Before a batch of events: latches that were read let go.
    void Settle() {
        for (int key = 0; key < 256; ++key)
            if (read_[key]) latched_[key] = false;
    }
    // Keys released where this window system cannot see (focus lost).
    void Clear() {
        for (int key = 0; key < 256; ++key) keys_[key] = latched_[key] = read_[key] = false;
    }
    // The states as the events left them, without latches.
    const bool (&Current() const)[256] { return keys_; }

private:
    bool keys_[256] = {};
    bool latched_[256] = {};
    bool read_[256] = {};
};

// Whether the kernel's list of input devices (the text of
// /proc/bus/input/devices) holds a keyboard with more than 32 keys.
bool ListsFullKeyboard(const std::string& devices);

// The input system the engine uses; null until one is installed.
IInputSystem* GetInputSystem();
void SetInputSystem(IInputSystem* system);

}  // namespace quenlow::platform

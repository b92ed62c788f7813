#pragma once

#include <cstdint>
#include <string>

#include "platform/sdl/sdl_platform.h"
#include "platform/window.h"

// Synthetic SDL events, put on SDL's queue as if the system had sent them, a
// virtual joystick, and what SDL itself says about a window. Tests drive and
// check the SDL window system with these.
namespace quenlow::platform::sdl {

// Keys are named by SDL's scancode names ("A", "Return", "Left Shift", ...).
// False when the name is unknown or the event could not be queued.
bool InjectKey(IWindow* window, const std::string& scancodeName, bool down, bool repeat = false);
bool InjectMouseMotion(IWindow* window, int x, int y);
// Buttons: 1 left, 2 middle, 3 right, 4 and 5 the side buttons.
bool InjectMouseButton(IWindow* window, int button, bool down, int x, int y);
// Notches of the wheel, away from the user positive; fractions for touchpads.
bool InjectWheel(IWindow* window, float notches);
bool InjectText(IWindow* window, const std::string& utf8);
bool InjectTextEditing(IWindow* window, const std::string& utf8, int cursor);

enum class WindowEvent { Close, FocusGained, FocusLost, Enter, Leave, Minimized, Maximized, Restored, SizeChanged };
bool InjectWindowEvent(IWindow* window, WindowEvent kind, int data1 = 0, int data2 = 0);

enum class FingerEvent { Down, Motion, Up };
// Positions are fractions of the window's client area.
bool InjectFinger(IWindow* window, FingerEvent kind, std::int64_t fingerId, float x, float y);
bool InjectQuit();

struct NativeWindowState {
    bool borderless = false;
    bool resizable = false;
    bool fullScreen = false;  // full screen on the desktop's own mode
    bool visible = false;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
NativeWindowState QueryNativeWindow(IWindow* window);

// A joystick attached while the object lives.
class VirtualJoystick {
public:
    VirtualJoystick(int axes, int buttons, int hats);
    ~VirtualJoystick();
    VirtualJoystick(const VirtualJoystick&) = delete;
    VirtualJoystick& operator=(const VirtualJoystick&) = delete;
    bool IsAttached() const { return joystick_ != nullptr; }
    void SetAxis(int axis, std::int16_t value);
    void SetButton(int button, bool down);
    // A hat pushed towards the given sides (none: centred).
    void SetHat(int hat, bool up, bool right, bool down, bool left);

private:
    int deviceIndex_ = -1;
    void* joystick_ = nullptr;
};

}  // namespace quenlow::platform::sdl

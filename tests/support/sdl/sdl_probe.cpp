/*
 * Drives the SDL window system from tests by building SDL events by hand and pushing them onto
 * SDL's queue, each tagged with the target window's SDL id and the current tick count.
 * QueryNativeWindow reads a window's flags, position and size straight from SDL. VirtualJoystick
 * attaches a virtual SDL joystick for its lifetime and sets its axes, buttons and hats.
 */
#include "support/sdl/sdl_probe.h"

#include <SDL.h>

#include "platform/sdl/sdl_platform.h"

namespace quenlow::platform::sdl {

namespace {

// Gives id 0 when the window has no native SDL window, so the event names no window.
Uint32 WindowId(IWindow* window) {
    auto* native = static_cast<SDL_Window*>(SdlPlatform::GetNativeWindow(window));
    return native != nullptr ? SDL_GetWindowID(native) : 0;
}

// SDL_PushEvent returns 1 when queued, 0 when an event filter dropped the event and a negative
// value on error; only 1 counts as success.
bool Push(SDL_Event& event) {
    event.common.timestamp = SDL_GetTicks();
    return SDL_PushEvent(&event) == 1;
}

}  // namespace

bool InjectKey(IWindow* window, const std::string& scancodeName, bool down, bool repeat) {
    // An unknown name yields SDL_SCANCODE_UNKNOWN, and then nothing is queued.
    SDL_Scancode scancode = SDL_GetScancodeFromName(scancodeName.c_str());
    if (scancode == SDL_SCANCODE_UNKNOWN) return false;
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.windowID = WindowId(window);
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat ? 1 : 0;
    event.key.keysym.scancode = scancode;
    // The key code follows from the scancode under the current keyboard layout.
    event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
    return Push(event);
}

bool InjectMouseMotion(IWindow* window, int x, int y) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.windowID = WindowId(window);
    event.motion.x = x;
    event.motion.y = y;
    return Push(event);
}

bool InjectMouseButton(IWindow* window, int button, bool down, int x, int y) {
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.windowID = WindowId(window);
    event.button.button = static_cast<Uint8>(button);
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.button.clicks = 1;
    event.button.x = x;
    event.button.y = y;
    return Push(event);
}

bool InjectWheel(IWindow* window, float notches) {
    SDL_Event event{};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.windowID = WindowId(window);
    // y keeps only whole notches, cut toward zero, while preciseY keeps the fraction: 0.5 gives y
    // 0 and preciseY 0.5, and -1.5 gives y -1.
    event.wheel.y = static_cast<Sint32>(notches);
    event.wheel.preciseY = notches;
    event.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    return Push(event);
}

bool InjectText(IWindow* window, const std::string& utf8) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    event.text.windowID = WindowId(window);
    // Text longer than the event's fixed buffer is cut to fit, with a terminating zero.
    SDL_strlcpy(event.text.text, utf8.c_str(), sizeof(event.text.text));
    return Push(event);
}

bool InjectTextEditing(IWindow* window, const std::string& utf8, int cursor) {
    SDL_Event event{};
    event.type = SDL_TEXTEDITING;
    event.edit.windowID = WindowId(window);
    SDL_strlcpy(event.edit.text, utf8.c_str(), sizeof(event.edit.text));
    // The cursor goes into start with a selection length of 0.
    event.edit.start = cursor;
    event.edit.length = 0;
    return Push(event);
}

bool InjectWindowEvent(IWindow* window, WindowEvent kind, int data1, int data2) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.windowID = WindowId(window);
    // data1 and data2 carry the event's figures, such as the new width and height for SizeChanged.
    event.window.data1 = data1;
    event.window.data2 = data2;
    switch (kind) {
    case WindowEvent::Close: event.window.event = SDL_WINDOWEVENT_CLOSE; break;
    case WindowEvent::FocusGained: event.window.event = SDL_WINDOWEVENT_FOCUS_GAINED; break;
    case WindowEvent::FocusLost: event.window.event = SDL_WINDOWEVENT_FOCUS_LOST; break;
    case WindowEvent::Enter: event.window.event = SDL_WINDOWEVENT_ENTER; break;
    case WindowEvent::Leave: event.window.event = SDL_WINDOWEVENT_LEAVE; break;
    case WindowEvent::Minimized: event.window.event = SDL_WINDOWEVENT_MINIMIZED; break;
    case WindowEvent::Maximized: event.window.event = SDL_WINDOWEVENT_MAXIMIZED; break;
    case WindowEvent::Restored: event.window.event = SDL_WINDOWEVENT_RESTORED; break;
    case WindowEvent::SizeChanged: event.window.event = SDL_WINDOWEVENT_SIZE_CHANGED; break;
    }
    return Push(event);
}

bool InjectFinger(IWindow* window, FingerEvent kind, std::int64_t fingerId, float x, float y) {
    SDL_Event event{};
    event.type = kind == FingerEvent::Down ? SDL_FINGERDOWN : kind == FingerEvent::Up ? SDL_FINGERUP : SDL_FINGERMOTION;
    // Uses a single touch device, id 1, at full pressure.
    event.tfinger.touchId = 1;
    event.tfinger.fingerId = fingerId;
    event.tfinger.x = x;
    event.tfinger.y = y;
    event.tfinger.pressure = 1.0f;
    event.tfinger.windowID = WindowId(window);
    return Push(event);
}

bool InjectQuit() {
    SDL_Event event{};
    // Quit is not tied to any window.
    event.type = SDL_QUIT;
    return Push(event);
}

NativeWindowState QueryNativeWindow(IWindow* window) {
    NativeWindowState state;
    auto* native = static_cast<SDL_Window*>(SdlPlatform::GetNativeWindow(window));
    // A window without a native SDL window gives the all-false, all-zero state.
    if (native == nullptr) return state;
    Uint32 flags = SDL_GetWindowFlags(native);
    state.borderless = (flags & SDL_WINDOW_BORDERLESS) != 0;
    state.resizable = (flags & SDL_WINDOW_RESIZABLE) != 0;
    // Both bits of the desktop full-screen mask must be set, so exclusive full screen with a mode
    // change does not count.
    state.fullScreen = (flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
    // Visible needs the shown flag set and the hidden flag clear.
    state.visible = (flags & SDL_WINDOW_SHOWN) != 0 && (flags & SDL_WINDOW_HIDDEN) == 0;
    SDL_GetWindowPosition(native, &state.x, &state.y);
    SDL_GetWindowSize(native, &state.width, &state.height);
    return state;
}

VirtualJoystick::VirtualJoystick(int axes, int buttons, int hats) {
    // SDL_JoystickAttachVirtual returns the new device index or a negative value. Only a
    // successful attach is followed by an open, whose result IsAttached reports.
    deviceIndex_ = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, axes, buttons, hats);
    if (deviceIndex_ < 0) return;
    joystick_ = SDL_JoystickOpen(deviceIndex_);
}

VirtualJoystick::~VirtualJoystick() {
    // The joystick is closed before the device is detached.
    if (joystick_ != nullptr) SDL_JoystickClose(static_cast<SDL_Joystick*>(joystick_));
    if (deviceIndex_ >= 0) SDL_JoystickDetachVirtual(deviceIndex_);
}

void VirtualJoystick::SetAxis(int axis, std::int16_t value) {
    // The setters do nothing when the joystick never opened.
    if (joystick_ != nullptr) SDL_JoystickSetVirtualAxis(static_cast<SDL_Joystick*>(joystick_), axis, value);
}

void VirtualJoystick::SetButton(int button, bool down) {
    if (joystick_ != nullptr)
        SDL_JoystickSetVirtualButton(static_cast<SDL_Joystick*>(joystick_), button, down ? SDL_PRESSED : SDL_RELEASED);
}

void VirtualJoystick::SetHat(int hat, bool up, bool right, bool down, bool left) {
    // SDL_HAT_CENTERED has no bits set; each side ORs in its own bit, so up and right together
    // give SDL_HAT_RIGHTUP.
    Uint8 value = SDL_HAT_CENTERED;
    if (up) value |= SDL_HAT_UP;
    if (right) value |= SDL_HAT_RIGHT;
    if (down) value |= SDL_HAT_DOWN;
    if (left) value |= SDL_HAT_LEFT;
    if (joystick_ != nullptr) SDL_JoystickSetVirtualHat(static_cast<SDL_Joystick*>(joystick_), hat, value);
}

}  // namespace quenlow::platform::sdl

/*
 * Implements the window and input systems over SDL2, turning SDL events into Windows-style
 * messages for registered windows. PumpEvents and WaitMessage drain SDL's queue through Translate,
 * which routes each event kind to a Translate method that updates the shared State (key table,
 * focus, mouse position, touch records, composition snapshots) and posts messages. Touch and
 * composition data live in State under handles and serials carried in lParam or wParam, and are
 * looked up when the message is handled; BeforeDispatch makes a composition snapshot current, and
 * AfterDispatch carries out system commands a window passed on. SdlWindow wraps one SDL_Window and
 * reports to the platform when destroyed. Initialize must succeed first: until then windows,
 * clipboard and events do nothing.
 */
#include "platform/sdl/sdl_platform.h"

#include <SDL.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <map>

#include "platform/clock.h"
#include "platform/gpu_device.h"
#include "platform/log.h"
#include "platform/sdl/sdl_key_map.h"
#include "platform/virtual_keys.h"

namespace quenlow::platform::sdl {

namespace {

// Set through SetDesktopSize; when both are positive, GetScreenSize reports them instead of asking
// SDL.
int g_desktopWidth = 0;
int g_desktopHeight = 0;

// WS_POPUP alone is borderless; WS_POPUP | WS_CAPTION is not, nor is a style with neither popup
// nor child bit.
bool IsBorderless(std::uint32_t style) {
    return (style & (WS_POPUP | WS_CHILD)) != 0 && (style & WS_CAPTION) == 0;
}

std::int32_t ScaleAxis(Sint16 value) {
    // -32768..32767 onto -1000..1000, with 0 staying 0.
    std::int32_t scaled = static_cast<std::int32_t>((static_cast<std::int64_t>(value) + 32768) * 2000 / 65535) - 1000;
    // Integer division gives 65536000 / 65535 = 1000 for an input of 0, so 0 maps to 0; -32768
    // gives -1000 and 32767 gives 2000 - 1000 = 1000.
    return std::clamp(scaled, -1000, 1000);
}

// Hat positions become hundredths of a degree clockwise from up; centred, or any value not listed,
// gives 0xFFFFFFFF.
std::uint32_t HatToPov(Uint8 hat) {
    switch (hat) {
    case SDL_HAT_UP: return 0;
    case SDL_HAT_RIGHTUP: return 4500;
    case SDL_HAT_RIGHT: return 9000;
    case SDL_HAT_RIGHTDOWN: return 13500;
    case SDL_HAT_DOWN: return 18000;
    case SDL_HAT_LEFTDOWN: return 22500;
    case SDL_HAT_LEFT: return 27000;
    case SDL_HAT_LEFTUP: return 31500;
    default: return 0xFFFFFFFFu;
    }
}

// Owns one SDL joystick handle, closed on destruction or when Acquire replaces it.
class SdlJoystick : public IJoystick {
public:
    explicit SdlJoystick(SDL_Joystick* joystick) : joystick_(joystick) {}
    ~SdlJoystick() override {
        if (joystick_ != nullptr) SDL_JoystickClose(joystick_);
    }

    JoystickPoll Poll(JoystickState& state) override {
        // The device is read by its current values rather than by events, so SDL must refresh them
        // first.
        SDL_JoystickUpdate();
        if (joystick_ == nullptr || !SDL_JoystickGetAttached(joystick_)) return JoystickPoll::Lost;
        // Axes, hats and buttons the device lacks keep JoystickState's defaults; the caller's
        // state is only overwritten on success, so Lost leaves it as it was.
        JoystickState fresh;
        // The caps of 8, 4 and 32 bound the indices written into fresh; a negative count from SDL
        // runs no iteration.
        int axes = std::min(SDL_JoystickNumAxes(joystick_), 8);
        for (int i = 0; i < axes; ++i) fresh.axes[i] = ScaleAxis(SDL_JoystickGetAxis(joystick_, i));
        int hats = std::min(SDL_JoystickNumHats(joystick_), 4);
        for (int i = 0; i < hats; ++i) fresh.pov[i] = HatToPov(SDL_JoystickGetHat(joystick_, i));
        int buttons = std::min(SDL_JoystickNumButtons(joystick_), 32);
        // A pressed button reads 0x80, a released one 0.
        for (int i = 0; i < buttons; ++i) fresh.buttons[i] = SDL_JoystickGetButton(joystick_, i) ? 0x80 : 0;
        state = fresh;
        return JoystickPoll::Ok;
    }

    void Acquire() override {
        // An attached handle is kept; otherwise the old one is closed and the first joystick
        // opened, or none, after which Poll reports Lost.
        if (joystick_ != nullptr && SDL_JoystickGetAttached(joystick_)) return;
        if (joystick_ != nullptr) SDL_JoystickClose(joystick_);
        joystick_ = SDL_NumJoysticks() > 0 ? SDL_JoystickOpen(0) : nullptr;
    }

private:
    SDL_Joystick* joystick_;
};

}  // namespace

namespace {

// The count of live guards and the process that made the latest one; the fork handler reads both
// in the child.
std::atomic<int> g_childGuards{0};
std::atomic<pid_t> g_guardedParent{0};

// In a child forked while a guard stands: it ends when its parent does.
void EndWithParent() {
    if (g_childGuards.load() == 0) return;
    // The kernel sends SIGKILL to the child when the parent dies; the getppid check covers a
    // parent that died before this call.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != g_guardedParent.load()) _exit(1);  // the parent is already gone
}

}  // namespace

ForkedChildrenEndWithProcess::ForkedChildrenEndWithProcess() {
    // The fork handler is registered once per process, by the first guard; later guards only raise
    // the count.
    static const bool registered = pthread_atfork(nullptr, nullptr, &EndWithParent) == 0;
    (void)registered;
    g_guardedParent = getpid();
    ++g_childGuards;
}

// Once the count is back to 0, children forked afterwards outlive the parent as usual.
ForkedChildrenEndWithProcess::~ForkedChildrenEndWithProcess() { --g_childGuards; }

void SetDesktopSize(int width, int height) {
    // Negative sizes count as 0, and a 0 in either turns the override off in GetScreenSize.
    g_desktopWidth = std::max(width, 0);
    g_desktopHeight = std::max(height, 0);
}

// --- SdlWindow ---

class SdlWindow : public IWindow {
public:
    // Takes ownership of the SDL window; the platform must outlive it, as the destructor calls
    // back into it.
    SdlWindow(SdlPlatform& platform, SDL_Window* window, std::uint32_t style)
        : platform_(platform), window_(window), style_(style) {}
    ~SdlWindow() override {
        // WM_DESTROY is sent while the window is still registered; only then does Forget drop it
        // from every list, so no later event can target the destroyed window.
        platform_.SendMessage(this, WM_DESTROY, 0, 0);
        platform_.Forget(this);
        SDL_DestroyWindow(window_);
    }

    // A minimise or maximise asked for here sets its expect flag before SDL acts, so
    // TranslateWindowEvent reports the result as WM_SIZE instead of a WM_SYSCOMMAND request.
    void Show(int showCommand) override {
        switch (showCommand) {
        case SW_HIDE: SDL_HideWindow(window_); break;
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
        case SW_SHOWMINNOACTIVE:
            SDL_ShowWindow(window_);
            expectMinimize_ = true;
            SDL_MinimizeWindow(window_);
            break;
        case SW_SHOWMAXIMIZED:
            SDL_ShowWindow(window_);
            expectMaximize_ = true;
            SDL_MaximizeWindow(window_);
            break;
        case SW_RESTORE:
        case SW_SHOWNORMAL:
            SDL_ShowWindow(window_);
            // Restoring a window that is neither minimised nor maximised is skipped.
            if ((SDL_GetWindowFlags(window_) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)) != 0)
                SDL_RestoreWindow(window_);
            break;
        default: SDL_ShowWindow(window_); break;
        }
    }
    bool IsVisible() const override {
        Uint32 flags = SDL_GetWindowFlags(window_);
        return (flags & SDL_WINDOW_SHOWN) != 0 && (flags & SDL_WINDOW_HIDDEN) == 0;
    }
    bool IsMinimized() const override { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0; }
    bool IsMaximized() const { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MAXIMIZED) != 0; }
    std::uint32_t GetStyle() const override { return style_; }
    // Only the border and resizability follow the style; other bits are just stored for GetStyle.
    void SetStyle(std::uint32_t style) override {
        style_ = style;
        SDL_SetWindowBordered(window_, IsBorderless(style) ? SDL_FALSE : SDL_TRUE);
        SDL_SetWindowResizable(window_, (style & WS_THICKFRAME) != 0 ? SDL_TRUE : SDL_FALSE);
    }
    void SetFrame(int x, int y, int width, int height) override {
        // Sizes below 1 become 1, and the window is also shown.
        SDL_SetWindowSize(window_, std::max(width, 1), std::max(height, 1));
        SDL_SetWindowPosition(window_, x, y);
        SDL_ShowWindow(window_);
    }
    Rect GetFrameRect() const override {
        int x, y, width, height;
        SDL_GetWindowPosition(window_, &x, &y);
        SDL_GetWindowSize(window_, &width, &height);
        // Right and bottom are exclusive: a 640-wide window at x 10 gives right 650.
        return Rect{x, y, x + width, y + height};
    }
    // SDL's window size excludes decorations, so it is the client size.
    void GetClientSize(int& width, int& height) const override { SDL_GetWindowSize(window_, &width, &height); }
    // Only the window position is added; it is the client origin, as AdjustWindowRect treats
    // window and client area alike.
    void ClientToScreen(int& x, int& y) const override {
        int wx, wy;
        SDL_GetWindowPosition(window_, &wx, &wy);
        x += wx;
        y += wy;
    }
    void ScreenToClient(int& x, int& y) const override {
        int wx, wy;
        SDL_GetWindowPosition(window_, &wx, &wy);
        x -= wx;
        y -= wy;
    }
    void SetFullScreen(bool on) override {
        // Desktop full screen leaves the display mode unchanged. On failure fullScreen_ keeps its
        // old value.
        if (SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
            FoundationLog(LOG_ERROR, "full screen could not be switched: %s", SDL_GetError());
            return;
        }
        fullScreen_ = on;
        // A window still flagged maximised after leaving full screen is restored to its normal
        // size.
        if (!on && IsMaximized()) SDL_RestoreWindow(window_);
    }
    bool IsFullScreen() const override { return fullScreen_; }
    void SetTitle(const std::string& utf8) override { SDL_SetWindowTitle(window_, utf8.c_str()); }
    // The handle is the SDL_Window pointer itself; GetNativeWindow(WindowHandle) turns it back.
    WindowHandle GetNativeHandle() const override { return reinterpret_cast<WindowHandle>(window_); }

    SDL_Window* Native() const { return window_; }
    // Looked up from SDL on each call; SDL events name windows by this ID.
    Uint32 Id() const { return SDL_GetWindowID(window_); }

    SdlPlatform& platform_;
    SDL_Window* window_;
    std::uint32_t style_;
    bool fullScreen_ = false;
    // A maximise or minimise that this side asked for: its event reports the
    // new size instead of asking the window first.
    bool expectMaximize_ = false;
    bool expectMinimize_ = false;
};

// --- the platform's state ---

struct SdlPlatform::State {
    // Windows made by CreateWindow, in creation order; the front one is the fallback target for
    // key, text, wheel and quit events. All pointers here are non-owning, and Forget clears them.
    std::vector<SdlWindow*> windows;
    KeyTable keys;
    SdlWindow* focus = nullptr;
    SdlWindow* mouseWindow = nullptr;
    bool mouseInside = false;
    int mouseX = 0;
    int mouseY = 0;
    // A ShowCursor counter: the cursor is shown while it is 0 or more.
    int cursorCount = 0;
    std::vector<SdlWindow*> touchWindows;
    struct TouchRecord {
        SdlWindow* window = nullptr;
        std::vector<TouchInput> inputs;
    };
    // Keyed by the handle sent as WM_TOUCH's lParam; a record lives until CloseTouchInputHandle or
    // Forget erases it.
    std::map<LParam, TouchRecord> touches;
    LParam nextTouchHandle = 1;
    // Input-method composition: each WM_IME_COMPOSITION carries in wParam the
    // serial of its snapshot, which becomes current when it is dispatched.
    struct Composition {
        std::string text;
        int cursor = 0;
        std::string result;
    };
    // True between the start and the end composition messages.
    bool composing = false;
    // An ordered map, so serials below a given one are the older snapshots.
    std::map<WParam, Composition> pendingCompositions;
    WParam nextComposition = 1;
    // The snapshot of the last WM_IME_COMPOSITION dispatched, read by GetCompositionString and
    // GetCompositionCursor.
    Composition composition;

    // A linear scan by SDL window ID; nullptr for an ID of no known window.
    SdlWindow* Find(Uint32 id) const {
        for (SdlWindow* window : windows)
            if (window->Id() == id) return window;
        return nullptr;
    }
    // The window an event belongs to: its own, else the focused one, else the
    // first top-level window.
    SdlWindow* Target(Uint32 id) const {
        if (SdlWindow* window = Find(id)) return window;
        if (focus != nullptr) return focus;
        return windows.empty() ? nullptr : windows.front();
    }
    bool IsTouchWindow(SdlWindow* window) const {
        return std::find(touchWindows.begin(), touchWindows.end(), window) != touchWindows.end();
    }
    // Mouse buttons are read straight from the key table; Shift and Control go through
    // ReadKeyTable by their generic codes.
    WParam MouseKeyFlags() const {
        WParam flags = 0;
        const bool(&keys)[256] = this->keys.Current();
        if (keys[VK_LBUTTON]) flags |= MK_LBUTTON;
        if (keys[VK_RBUTTON]) flags |= MK_RBUTTON;
        if (keys[VK_MBUTTON]) flags |= MK_MBUTTON;
        if (keys[VK_XBUTTON1]) flags |= MK_XBUTTON1;
        if (keys[VK_XBUTTON2]) flags |= MK_XBUTTON2;
        if (ReadKeyTable(keys, VK_SHIFT)) flags |= MK_SHIFT;
        if (ReadKeyTable(keys, VK_CONTROL)) flags |= MK_CONTROL;
        return flags;
    }
};

// --- SdlPlatform ---

SdlPlatform::SdlPlatform() : state_(std::make_unique<State>()) {}

SdlPlatform::~SdlPlatform() {
    // The global systems are cleared only if they still point here; the joystick subsystem is quit
    // only if it was started.
    if (GetWindowSystem() == this) SetWindowSystem(nullptr);
    if (GetInputSystem() == this) SetInputSystem(nullptr);
    if (initialized_) {
        if (SDL_WasInit(SDL_INIT_JOYSTICK) != 0) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
}

// Returns true only when no display could be opened; success, and a second call, return false. The
// hints must be set before video is started.
bool SdlPlatform::Initialize() {
    if (initialized_) return false;
    // Closing the last window is a close request like any other; the engine
    // decides whether the program ends.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // Losing focus leaves the window as it is, a click that focuses a window also reaches it, and
    // joystick events keep coming while unfocused.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (OpenDisplay()) return true;
    // Without joysticks the platform still works; OpenFirstJoystick then returns nullptr.
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0)
        FoundationLog(LOG_WARNING, "joysticks are not available: %s", SDL_GetError());
    // No input method takes the game's keys until text is asked for.
    SDL_StopTextInput();
    // Probed once; CreateWindow uses it to decide on OpenGL windows.
    gpuNodePresent_ = HasGpuDeviceNode();
    initialized_ = true;
    // Registration comes last, after the display opened.
    SetWindowSystem(this);
    SetInputSystem(this);
    return false;
}

namespace {
const char* Environment(const char* name) {
    // An unset or empty variable counts as absent.
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// What a video driver of SDL opens, as the user names it.
std::string DisplayOf(const std::string& driver) {
    if (driver == "x11") {
        const char* display = Environment("DISPLAY");
        return display ? std::string("display ") + display : "an X display (DISPLAY is not set)";
    }
    if (driver == "wayland") {
        const char* display = Environment("WAYLAND_DISPLAY");
        // With WAYLAND_DISPLAY unset, the default socket name wayland-0 is named.
        return std::string("Wayland display ") + (display ? display : "wayland-0");
    }
    if (driver == "kmsdrm") return "the console (kmsdrm)";
    // For other drivers SDL's last error explains the failure.
    return "a display through SDL_VIDEODRIVER=" + driver + " (" + SDL_GetError() + ")";
}
}  // namespace

// Returns true on failure, as Initialize does. With DISPLAY set and WAYLAND_DISPLAY unset it tries
// x11, then kmsdrm; if both fail, the loop stops at kmsdrm before naming it, so the message names
// only the X display.
bool SdlPlatform::OpenDisplay() {
    if (const char* asked = Environment("SDL_VIDEODRIVER")) {
        // The user's choice, a driver without a display (offscreen, dummy)
        // included.
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return false;
        FoundationLog(LOG_ERROR, "cannot open %s", DisplayOf(asked).c_str());
        return true;
    }
    // Only drivers that show something: a game never runs unseen because
    // SDL fell back to its offscreen driver. Wayland and X11 are tried only
    // where the session names a display, the console's own last.
    std::vector<const char*> drivers;
    if (Environment("WAYLAND_DISPLAY")) drivers.push_back("wayland");
    if (Environment("DISPLAY")) drivers.push_back("x11");
    const bool named = !drivers.empty();
    drivers.push_back("kmsdrm");
    std::string tried;
    for (const char* driver : drivers) {
        // The hint picks the driver for the next video start.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return false;
        // The console is a last resort where a display was named: the
        // display is what the user wants to hear of.
        if (named && std::strcmp(driver, "kmsdrm") == 0) break;
        tried += (tried.empty() ? "" : " nor ") + DisplayOf(driver);
    }
    // Clears the last hint so a failed driver choice does not linger.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
    if (named)
        FoundationLog(LOG_ERROR, "cannot open %s", tried.c_str());
    else
        FoundationLog(LOG_ERROR,
                      "cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set, nor can %s be used "
                      "(SDL_VIDEODRIVER=offscreen runs a game without a display)",
                      tried.c_str());
    return true;
}

void* SdlPlatform::GetNativeWindow(IWindow* window) {
    // Windows of another type give nullptr.
    auto* sdlWindow = dynamic_cast<SdlWindow*>(window);
    return sdlWindow != nullptr ? sdlWindow->Native() : nullptr;
}

void* SdlPlatform::GetNativeWindow(WindowHandle handle) { return reinterpret_cast<SDL_Window*>(handle); }

// Returns nullptr before Initialize or when SDL cannot make the window.
std::unique_ptr<IWindow> SdlPlatform::CreateWindow(const WindowCreateParams& params, IMessageTarget* target) {
    if (!initialized_) return nullptr;
    // A child style with a parent is made by CreateChildWindow instead.
    if ((params.style & WS_CHILD) != 0 && params.parent != nullptr) return CreateChildWindow(params, target);
    // Made for OpenGL, so that the GPU renderer can draw into it; the
    // software renderer's presenter works on such a window as well. Windows
    // drawn in software only get none: preparing OpenGL costs time and memory.
    // Unless OpenGL is forced, only a hardware-accelerated one will do: on a
    // machine with no GPU device there is none to be had.
    Uint32 flags = SDL_WINDOW_HIDDEN;
    const bool forced = IsOpenGlForced();
    if (!softwareWindows_ && (forced || gpuNodePresent_)) flags |= SDL_WINDOW_OPENGL;
    if (IsBorderless(params.style)) flags |= SDL_WINDOW_BORDERLESS;
    if ((params.style & WS_THICKFRAME) != 0) flags |= SDL_WINDOW_RESIZABLE;
    // 1 demands an accelerated visual; -1, when OpenGL is forced, accepts either.
    SDL_GL_SetAttribute(SDL_GL_ACCELERATED_VISUAL, forced ? -1 : 1);
    SDL_Window* native = SDL_CreateWindow(params.title.c_str(), params.x, params.y, std::max(params.width, 1),
                                          std::max(params.height, 1), flags);
    // A refused OpenGL window is retried once without OpenGL; every other flag stays.
    if (native == nullptr && (flags & SDL_WINDOW_OPENGL) != 0) {
        // No accelerated visual: a window for the software renderer.
        FoundationLog(LOG_NOTICE, "no hardware-accelerated OpenGL window: %s", SDL_GetError());
        flags &= ~static_cast<Uint32>(SDL_WINDOW_OPENGL);
        native = SDL_CreateWindow(params.title.c_str(), params.x, params.y, std::max(params.width, 1),
                                  std::max(params.height, 1), flags);
    }
    if (native == nullptr) {
        FoundationLog(LOG_ERROR, "the window could not be created: %s", SDL_GetError());
        return nullptr;
    }
    // The icon is set only when the pixel buffer holds width * height pixels; a 32 x 32 icon needs
    // at least 1024 of them, at 4 bytes a row pixel.
    if (params.icon != nullptr && params.icon->width > 0 && params.icon->height > 0 &&
        params.icon->pixels.size() >= static_cast<std::size_t>(params.icon->width) * params.icon->height) {
        SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(
            const_cast<std::uint32_t*>(params.icon->pixels.data()), params.icon->width, params.icon->height, 32,
            params.icon->width * 4, SDL_PIXELFORMAT_ARGB8888);
        if (icon != nullptr) {
            SDL_SetWindowIcon(native, icon);
            // The surface only wraps the icon's pixels and is freed once the icon is set.
            SDL_FreeSurface(icon);
        }
    }
    auto window = std::make_unique<SdlWindow>(*this, native, params.style);
    // Registered before WM_CREATE so that message reaches the target; focus is recorded now
    // because a window already focused may report no focus event.
    RegisterWindow(window.get(), target);
    state_->windows.push_back(window.get());
    if ((SDL_GetWindowFlags(native) & SDL_WINDOW_INPUT_FOCUS) != 0) state_->focus = window.get();
    SendMessage(window.get(), WM_CREATE, 0, 0);
    return window;
}

// Removes every reference State holds to the window: lists, its touch records, focus and mouse.
// Called from SdlWindow's destructor.
void SdlPlatform::Forget(SdlWindow* window) {
    UnregisterWindow(window);
    State& s = *state_;
    s.windows.erase(std::remove(s.windows.begin(), s.windows.end(), window), s.windows.end());
    s.touchWindows.erase(std::remove(s.touchWindows.begin(), s.touchWindows.end(), window), s.touchWindows.end());
    for (auto it = s.touches.begin(); it != s.touches.end();) {
        if (it->second.window == window)
            it = s.touches.erase(it);
        else
            ++it;
    }
    if (s.focus == window) s.focus = nullptr;
    if (s.mouseWindow == window) {
        s.mouseWindow = nullptr;
        s.mouseInside = false;
    }
}

void SdlPlatform::GetScreenSize(int& width, int& height) {
    // Stays 0 by 0 when not initialised or when every query fails; the override comes first, then
    // display 0's desktop mode, then its bounds.
    width = 0;
    height = 0;
    if (!initialized_) return;
    if (g_desktopWidth > 0 && g_desktopHeight > 0) {
        width = g_desktopWidth;
        height = g_desktopHeight;
        return;
    }
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
        width = mode.w;
        height = mode.h;
        return;
    }
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(0, &bounds) == 0) {
        width = bounds.w;
        height = bounds.h;
    }
}

Rect SdlPlatform::AdjustWindowRect(const Rect& client, std::uint32_t style) {
    if ((style & WS_CHILD) != 0) return AdjustChildWindowRect(client, style);
    // Windows are placed and sized by their client area; the desktop adds its
    // decorations outside.
    return client;
}

IWindow* SdlPlatform::GetForegroundWindow() { return state_->focus; }

void SdlPlatform::ShowMessageBox(IWindow* owner, const std::string& text, const std::string& caption,
                                 std::uint32_t flags) {
    // A box is shown only with a driver that displays something; otherwise, or if SDL fails, the
    // text goes to stderr as "caption: text", or text alone with an empty caption.
    const char* driver = initialized_ ? SDL_GetCurrentVideoDriver() : nullptr;
    bool display = driver != nullptr && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
    if (display) {
        Uint32 kind = SDL_MESSAGEBOX_INFORMATION;
        // The icon field (flags & 0xF0) picks error or warning; any other value gives an
        // information box.
        if ((flags & 0xF0u) == MB_ICONERROR)
            kind = SDL_MESSAGEBOX_ERROR;
        else if ((flags & 0xF0u) == MB_ICONWARNING)
            kind = SDL_MESSAGEBOX_WARNING;
        auto* native = static_cast<SDL_Window*>(GetNativeWindow(owner));
        // SDL shows the box from a child process (X11) or a helper program
        // (Wayland): it goes when this program goes, however it ends.
        ForkedChildrenEndWithProcess guard;
        if (SDL_ShowSimpleMessageBox(kind, caption.c_str(), text.c_str(), native) == 0) return;
    }
    std::fprintf(stderr, "%s%s%s\n", caption.c_str(), caption.empty() ? "" : ": ", text.c_str());
}

bool SdlPlatform::SetClipboardText(const std::string& utf8) {
    return initialized_ && SDL_SetClipboardText(utf8.c_str()) == 0;
}

std::string SdlPlatform::GetClipboardText() {
    if (!initialized_ || !SDL_HasClipboardText()) return std::string();
    char* text = SDL_GetClipboardText();
    if (text == nullptr) return std::string();
    // SDL's buffer is copied into the string and then freed with SDL_free.
    std::string copy = text;
    SDL_free(text);
    return copy;
}

bool SdlPlatform::OpenUrl(const std::string& url) {
    // SDL starts xdg-open with the address as its only argument (no shell).
    return IsBrowsableUrl(url) && SDL_OpenURL(url.c_str()) == 0;
}

// Returns false where this kind of wait is not possible, so the caller must use another; true
// after up to timeoutMs or once a message is queued. Offscreen and dummy drivers just sleep while
// nothing is queued.
bool SdlPlatform::WaitMessage(std::uint32_t timeoutMs) {
    if (!initialized_) return false;
    PollSession();
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr) return false;
    if (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
        if (QueuedMessageCount() == 0) SleepMs(timeoutMs);
        return true;
    }
    if (std::strcmp(driver, "x11") != 0 && std::strcmp(driver, "wayland") != 0) return false;
    // With a joystick attached SDL polls it in short steps while it waits.
    if (SDL_WasInit(SDL_INIT_JOYSTICK) != 0 && SDL_NumJoysticks() > 0) return false;
    const std::uint32_t start = GetTime();
    // As in PumpEvents, the key table is settled before new events are translated.
    state_->keys.Settle();
    SDL_Event event;
    // Events that make no message (a keymap change, a device) do not end
    // the wait.
    while (QueuedMessageCount() == 0) {
        // The rest of the time is recomputed each round: a 100 ms timeout with 30 ms gone waits at
        // most 70 more.
        const std::int32_t left = static_cast<std::int32_t>(timeoutMs) - Elapsed(GetTime(), start);
        if (left <= 0) break;
        if (SDL_WaitEventTimeout(&event, left) == 0) break;  // the time is up (or waiting failed)
        Translate(event);
        while (SDL_PollEvent(&event)) Translate(event);
    }
    return true;
}

// The monitor is created only on the first call; later calls return the cached result, so the
// failure is logged once.
bool SdlPlatform::ListensToSession() {
    if (!sessionTried_) {
        sessionTried_ = true;
        session_ = CreateDesktopSessionMonitor();
        if (!session_) FoundationLog(LOG_NOTICE, "no D-Bus session or system bus: screen and session changes go unheard");
    }
    return session_ != nullptr;
}

// Forwards every pending desktop-session event to NotifySession.
void SdlPlatform::PollSession() {
    if (!session_) return;
    std::vector<SessionEvent> events;
    session_->Poll(events);
    for (SessionEvent event : events) NotifySession(event);
}

void SdlPlatform::PumpEvents(bool wait) {
    PollSession();
    if (!initialized_) {
        // Before Initialize, a waiting pump with nothing queued posts a quit message, so a loop
        // waiting for messages still ends.
        if (wait && QueuedMessageCount() == 0) PostQuitMessage(0);
        return;
    }
    state_->keys.Settle();
    SDL_Event event;
    while (SDL_PollEvent(&event)) Translate(event);
    // Waits until a message is queued, since an event may make none; a failed wait posts quit
    // instead of spinning.
    while (wait && QueuedMessageCount() == 0) {
        if (SDL_WaitEvent(&event) == 0) {
            FoundationLog(LOG_ERROR, "waiting for events failed: %s", SDL_GetError());
            PostQuitMessage(0);
            return;
        }
        Translate(event);
        while (SDL_PollEvent(&event)) Translate(event);
    }
}

void SdlPlatform::Translate(const SDL_Event& event) {
    // Event types not listed here are dropped.
    switch (event.type) {
    case SDL_WINDOWEVENT: TranslateWindowEvent(event); break;
    case SDL_DISPLAYEVENT: TranslateDisplayEvent(); break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: TranslateKey(event); break;
    case SDL_TEXTINPUT: TranslateTextInput(event); break;
    case SDL_TEXTEDITING: TranslateTextEditing(event); break;
    case SDL_MOUSEMOTION: TranslateMouseMotion(event); break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: TranslateMouseButton(event); break;
    case SDL_MOUSEWHEEL: TranslateMouseWheel(event); break;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: TranslateFinger(event); break;
    case SDL_QUIT: TranslateQuit(); break;
    default: break;
    }
}

void SdlPlatform::TranslateWindowEvent(const SDL_Event& event) {
    State& s = *state_;
    SdlWindow* window = s.Find(event.window.windowID);
    // Events for windows this platform did not make are ignored.
    if (window == nullptr) return;
    switch (event.window.event) {
    case SDL_WINDOWEVENT_CLOSE: PostMessage(window, WM_CLOSE, 0, 0); break;
    // The window system lost what the window showed.
    case SDL_WINDOWEVENT_EXPOSED: PostMessage(window, WM_PAINT, 0, 0); break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        // Size changes while minimised are not reported; the minimise event reports the state
        // instead.
        if (!window->IsMinimized())
            PostMessage(window, WM_SIZE, SIZE_RESTORED, MakeLParam(event.window.data1, event.window.data2));
        break;
    case SDL_WINDOWEVENT_MINIMIZED:
        // A minimise asked for here becomes WM_SIZE at once; one from the desktop becomes an
        // SC_MINIMIZE request, which AfterDispatch carries out or undoes.
        if (window->expectMinimize_) {
            window->expectMinimize_ = false;
            PostMessage(window, WM_SIZE, SIZE_MINIMIZED, 0);
        } else {
            PostMessage(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        }
        break;
    case SDL_WINDOWEVENT_MAXIMIZED: {
        // Maximise events are not reported in full screen.
        if (window->fullScreen_) break;
        if (window->expectMaximize_) {
            window->expectMaximize_ = false;
            int width, height;
            window->GetClientSize(width, height);
            PostMessage(window, WM_SIZE, SIZE_MAXIMIZED, MakeLParam(width, height));
        } else {
            PostMessage(window, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
        }
        break;
    }
    case SDL_WINDOWEVENT_RESTORED: {
        int width, height;
        window->GetClientSize(width, height);
        PostMessage(window, WM_SIZE, SIZE_RESTORED, MakeLParam(width, height));
        break;
    }
    case SDL_WINDOWEVENT_FOCUS_GAINED: s.focus = window; break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        if (s.focus == window) s.focus = nullptr;
        // Keys released elsewhere are never reported here.
        s.keys.Clear();
        break;
    case SDL_WINDOWEVENT_ENTER:
        s.mouseWindow = window;
        s.mouseInside = true;
        break;
    case SDL_WINDOWEVENT_LEAVE:
        // Leaving only clears the inside flag; mouseWindow keeps the last window for positions.
        if (s.mouseWindow == window) s.mouseInside = false;
        break;
    default: break;
    }
}

void SdlPlatform::TranslateDisplayEvent() {
    int width, height;
    GetScreenSize(width, height);
    // Every window hears of it, with 32 as the colour depth and the current screen size.
    for (SdlWindow* window : state_->windows) PostMessage(window, WM_DISPLAYCHANGE, 32, MakeLParam(width, height));
}

void SdlPlatform::TranslateKey(const SDL_Event& event) {
    State& s = *state_;
    bool down = event.type == SDL_KEYDOWN;
    int scancode = event.key.keysym.scancode;
    int virtualKey = ScancodeToVirtualKey(scancode);
    if (virtualKey == 0) return;
    // Alt is read before this key updates the table, so releasing Alt itself still counts as Alt:
    // its up message is WM_SYSKEYUP with bit 29 set.
    bool altBefore = ReadKeyTable(s.keys.Current(), VK_MENU);
    s.keys.Set(virtualKey, down);
    SdlWindow* window = s.Target(event.key.windowID);
    if (window == nullptr) return;
    int code = MessageKeyCode(virtualKey);
    bool alt = down ? ReadKeyTable(s.keys.Current(), VK_MENU) : altBefore;
    // F10 makes system messages even without Alt.
    bool system = alt || code == VK_F10;
    std::uint32_t message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
    // lParam: repeat count 1, the SDL scancode's low byte in bits 16 to 23, bit 24 extended, bit
    // 29 Alt, bit 30 key already down (repeats and releases), bit 31 released.
    std::uint32_t bits = 1u | ((static_cast<std::uint32_t>(scancode) & 0xFFu) << 16);
    if (IsExtendedScancode(scancode)) bits |= 1u << 24;
    if (alt) bits |= 1u << 29;
    if (!down || event.key.repeat != 0) bits |= 1u << 30;
    if (!down) bits |= 1u << 31;
    PostMessage(window, message, static_cast<WParam>(code), static_cast<LParam>(bits));
    // Keys that type a control character.
    if (down && !alt) {
        int character = 0;
        switch (code) {
        case VK_RETURN: character = 13; break;
        case VK_BACK: character = 8; break;
        case VK_TAB: character = 9; break;
        case VK_ESCAPE: character = 27; break;
        default: break;
        }
        if (character != 0) PostMessage(window, WM_CHAR, static_cast<WParam>(character), static_cast<LParam>(bits));
    }
}

// During a composition the committed text becomes one result snapshot followed by the end message;
// otherwise each UTF-8 byte is its own WM_CHAR, so "é" gives 0xC3 then 0xA9.
void SdlPlatform::TranslateTextInput(const SDL_Event& event) {
    State& s = *state_;
    SdlWindow* window = s.Target(event.text.windowID);
    if (window == nullptr) return;
    std::string text = event.text.text;
    if (s.composing) {
        s.composing = false;
        WParam serial = s.nextComposition++;
        s.pendingCompositions[serial] = State::Composition{std::string(), 0, text};
        PostMessage(window, WM_IME_COMPOSITION, serial, GCS_RESULTSTR);
        PostMessage(window, WM_IME_ENDCOMPOSITION, 0, 0);
    } else {
        for (unsigned char byte : text) PostMessage(window, WM_CHAR, byte, 1);
    }
}

// Non-empty text starts a composition if none is running and posts a snapshot with SDL's cursor;
// empty text while composing posts an empty snapshot and ends it.
void SdlPlatform::TranslateTextEditing(const SDL_Event& event) {
    State& s = *state_;
    SdlWindow* window = s.Target(event.edit.windowID);
    if (window == nullptr) return;
    std::string text = event.edit.text;
    if (!text.empty()) {
        if (!s.composing) {
            s.composing = true;
            PostMessage(window, WM_IME_STARTCOMPOSITION, 0, 0);
        }
        WParam serial = s.nextComposition++;
        s.pendingCompositions[serial] = State::Composition{text, event.edit.start, std::string()};
        PostMessage(window, WM_IME_COMPOSITION, serial, GCS_COMPSTR | GCS_CURSORPOS);
    } else if (s.composing) {
        s.composing = false;
        WParam serial = s.nextComposition++;
        s.pendingCompositions[serial] = State::Composition{};
        PostMessage(window, WM_IME_COMPOSITION, serial, GCS_COMPSTR | GCS_CURSORPOS);
        PostMessage(window, WM_IME_ENDCOMPOSITION, 0, 0);
    }
}

void SdlPlatform::TranslateMouseMotion(const SDL_Event& event) {
    State& s = *state_;
    SdlWindow* window = s.Find(event.motion.windowID);
    if (window == nullptr) return;
    // Motion SDL makes from touch is dropped for windows registered for touch, which get WM_TOUCH
    // from TranslateFinger instead.
    if (event.motion.which == SDL_TOUCH_MOUSEID && s.IsTouchWindow(window)) return;
    s.mouseWindow = window;
    s.mouseInside = true;
    s.mouseX = event.motion.x;
    s.mouseY = event.motion.y;
    PostMessage(window, WM_MOUSEMOVE, s.MouseKeyFlags(), MakeLParam(s.mouseX, s.mouseY));
}

void SdlPlatform::TranslateMouseButton(const SDL_Event& event) {
    State& s = *state_;
    SdlWindow* window = s.Find(event.button.windowID);
    if (window != nullptr && event.button.which == SDL_TOUCH_MOUSEID && s.IsTouchWindow(window)) return;
    bool down = event.type == SDL_MOUSEBUTTONDOWN;
    int virtualKey = MouseButtonToVirtualKey(event.button.button);
    if (virtualKey == 0) return;
    // The key table is updated even for an unknown window, so a release outside any window is not
    // lost.
    s.keys.Set(virtualKey, down);
    if (window == nullptr) return;
    s.mouseWindow = window;
    s.mouseInside = true;
    s.mouseX = event.button.x;
    s.mouseY = event.button.y;
    std::uint32_t message = 0;
    WParam high = 0;
    switch (virtualKey) {
    case VK_LBUTTON: message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP; break;
    case VK_RBUTTON: message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP; break;
    case VK_MBUTTON: message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP; break;
    default:
        message = down ? WM_XBUTTONDOWN : WM_XBUTTONUP;
        // Both side buttons share one message pair; the high word of wParam tells them apart.
        high = virtualKey == VK_XBUTTON1 ? 1 : 2;
        break;
    }
    PostMessage(window, message, s.MouseKeyFlags() | (high << 16), MakeLParam(s.mouseX, s.mouseY));
}

void SdlPlatform::TranslateMouseWheel(const SDL_Event& event) {
    State& s = *state_;
    // Wheel events SDL makes from touch are dropped.
    if (event.wheel.which == SDL_TOUCH_MOUSEID) return;
    SdlWindow* window = s.Target(event.wheel.windowID);
    if (window == nullptr) return;
    // The precise value is preferred, the whole notches used when it is 0, and a flipped wheel is
    // inverted.
    float notches = event.wheel.preciseY;
    if (notches == 0.0f) notches = static_cast<float>(event.wheel.y);
    if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
    if (!std::isfinite(notches)) return;
    // Clamped to 16 bits for the high word of wParam; with WHEEL_DELTA at 120, 1.5 notches give
    // 180, and a result of 0 sends nothing.
    long delta = std::lround(std::clamp(notches * WHEEL_DELTA, -32768.0f, 32767.0f));
    if (delta == 0) return;
    int x = s.mouseX, y = s.mouseY;
    // WM_MOUSEWHEEL carries screen coordinates, unlike the other mouse messages.
    window->ClientToScreen(x, y);
    PostMessage(window, WM_MOUSEWHEEL, MakeWParam(static_cast<int>(s.MouseKeyFlags()), static_cast<int>(delta)),
                MakeLParam(x, y));
}

void SdlPlatform::TranslateFinger(const SDL_Event& event) {
    State& s = *state_;
    // Touches SDL makes from the mouse are dropped, as are fingers on windows not registered for
    // touch.
    if (event.tfinger.touchId == SDL_MOUSE_TOUCHID) return;
    SdlWindow* window = s.Target(event.tfinger.windowID);
    if (window == nullptr || !s.IsTouchWindow(window)) return;
    int width, height;
    window->GetClientSize(width, height);
    int originX = 0, originY = 0;
    window->ClientToScreen(originX, originY);
    TouchInput input;
    // SDL gives 0 to 1 across the window; positions become screen hundredths of a pixel. Origin
    // 100, x 0.5 and width 800 give (100 + 400) * 100 = 50000.
    input.x = static_cast<std::int32_t>(std::lround((originX + event.tfinger.x * width) * 100.0));
    input.y = static_cast<std::int32_t>(std::lround((originY + event.tfinger.y * height) * 100.0));
    input.id = static_cast<std::uint32_t>(event.tfinger.fingerId);
    input.flags = event.type == SDL_FINGERDOWN   ? TOUCHEVENTF_DOWN
                  : event.type == SDL_FINGERUP   ? TOUCHEVENTF_UP
                                                 : TOUCHEVENTF_MOVE;
    input.time = GetTime();
    // The cursor follows the finger, as it does on touch screens.
    if (input.flags != TOUCHEVENTF_UP) {
        s.mouseWindow = window;
        s.mouseInside = true;
        s.mouseX = static_cast<int>(event.tfinger.x * width);
        s.mouseY = static_cast<int>(event.tfinger.y * height);
    }
    // Each finger event gets its own handle holding one input; the record stays until
    // CloseTouchInputHandle or Forget drops it.
    LParam handle = s.nextTouchHandle++;
    s.touches[handle] = State::TouchRecord{window, {input}};
    PostMessage(window, WM_TOUCH, 1, handle);
}

void SdlPlatform::TranslateQuit() {
    // A request from the session or a signal: the main window is asked to
    // close.
    if (!state_->windows.empty()) PostMessage(state_->windows.front(), WM_CLOSE, 0, 0);
}

// Only a WM_IME_COMPOSITION whose serial is still pending changes the current snapshot.
void SdlPlatform::BeforeDispatch(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam) {
    if (message != WM_IME_COMPOSITION) return;
    State& s = *state_;
    auto it = s.pendingCompositions.find(wParam);
    if (it == s.pendingCompositions.end()) return;
    s.composition = it->second;
    // Snapshots of messages that were dropped go with it.
    s.pendingCompositions.erase(s.pendingCompositions.begin(), std::next(it));
}

void SdlPlatform::AfterDispatch(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam, bool passedOn,
                                LResult& result) {
    // Every window dispatched here is taken to be an SdlWindow.
    auto* sdlWindow = static_cast<SdlWindow*>(window);
    switch (message) {
    case WM_SYSCOMMAND:
        // Maximising and minimising happen before the window hears of them: a
        // window that takes the request gets restored.
        switch (wParam & 0xFFF0u) {
        case SC_MAXIMIZE:
            // passedOn means the window let the request go through, so it is carried out; a
            // refused request on a window the desktop already changed undoes the change.
            if (passedOn) {
                if (sdlWindow->IsMaximized()) {
                    int width, height;
                    sdlWindow->GetClientSize(width, height);
                    SendMessage(window, WM_SIZE, SIZE_MAXIMIZED, MakeLParam(width, height));
                } else {
                    sdlWindow->expectMaximize_ = true;
                    SDL_MaximizeWindow(sdlWindow->Native());
                }
            } else if (sdlWindow->IsMaximized()) {
                SDL_RestoreWindow(sdlWindow->Native());
            }
            break;
        case SC_MINIMIZE:
            if (passedOn) {
                if (sdlWindow->IsMinimized()) {
                    SendMessage(window, WM_SIZE, SIZE_MINIMIZED, 0);
                } else {
                    sdlWindow->expectMinimize_ = true;
                    SDL_MinimizeWindow(sdlWindow->Native());
                }
            } else if (sdlWindow->IsMinimized()) {
                SDL_RestoreWindow(sdlWindow->Native());
            }
            break;
        case SC_RESTORE:
            if (passedOn) SDL_RestoreWindow(sdlWindow->Native());
            break;
        case SC_CLOSE:
            // A passed-on close command becomes WM_CLOSE.
            if (passedOn) SendMessage(window, WM_CLOSE, 0, 0);
            break;
        default: break;
        }
        break;
    case WM_TOUCH:
        // A touch message the window passed on frees its record; otherwise the handle stays for
        // GetTouchInputInfo.
        if (passedOn) CloseTouchInputHandle(lParam);
        break;
    default: break;
    }
}

bool SdlPlatform::IsKeyDown(int virtualKey) { return state_->keys.Read(virtualKey); }

// With the mouse inside a window, the cached position is used, converted through screen space for
// another window: (10, 20) in a window at (100, 100) asked for by a window at (50, 50) gives (60,
// 70). Otherwise SDL's global position, or -1, -1 before Initialize.
void SdlPlatform::GetCursorPos(IWindow* window, int& x, int& y) {
    State& s = *state_;
    // Positions from the window's own events are exact; the desktop's idea
    // of window places is not always known (Wayland).
    if (s.mouseWindow != nullptr && s.mouseInside) {
        x = s.mouseX;
        y = s.mouseY;
        if (s.mouseWindow != window) {
            s.mouseWindow->ClientToScreen(x, y);
            if (window != nullptr) window->ScreenToClient(x, y);
        }
        return;
    }
    x = y = -1;
    if (!initialized_) return;
    SDL_GetGlobalMouseState(&x, &y);
    if (window != nullptr) window->ScreenToClient(x, y);
}

// The cache is set at once, so GetCursorPos reports the new place before SDL's motion event
// arrives.
void SdlPlatform::SetCursorPos(IWindow* window, int x, int y) {
    State& s = *state_;
    auto* sdlWindow = dynamic_cast<SdlWindow*>(window);
    if (!initialized_ || sdlWindow == nullptr || !IsWindowAlive(window)) return;
    SDL_WarpMouseInWindow(sdlWindow->Native(), x, y);
    s.mouseWindow = sdlWindow;
    s.mouseInside = true;
    s.mouseX = x;
    s.mouseY = y;
}

// Counts like the Windows call: starting at 0, two hides give -2 and need two shows before the
// cursor reappears.
int SdlPlatform::ShowCursor(bool show) {
    State& s = *state_;
    s.cursorCount += show ? 1 : -1;
    if (initialized_) SDL_ShowCursor(s.cursorCount >= 0 ? SDL_ENABLE : SDL_DISABLE);
    return s.cursorCount;
}

// Each call opens device 0 anew; the returned wrapper owns the handle.
std::unique_ptr<IJoystick> SdlPlatform::OpenFirstJoystick() {
    if (!initialized_ || SDL_WasInit(SDL_INIT_JOYSTICK) == 0 || SDL_NumJoysticks() <= 0) return nullptr;
    SDL_Joystick* joystick = SDL_JoystickOpen(0);
    if (joystick == nullptr) return nullptr;
    return std::make_unique<SdlJoystick>(joystick);
}

bool SdlPlatform::IsDigitizerReady() { return initialized_ && SDL_GetNumTouchDevices() > 0; }

// A window already registered is not added twice; windows of another type or no longer alive are
// refused.
bool SdlPlatform::RegisterTouchWindow(IWindow* window) {
    auto* sdlWindow = dynamic_cast<SdlWindow*>(window);
    if (sdlWindow == nullptr || !IsWindowAlive(window)) return false;
    if (!state_->IsTouchWindow(sdlWindow)) state_->touchWindows.push_back(sdlWindow);
    return true;
}

void SdlPlatform::UnregisterTouchWindow(IWindow* window) {
    auto& list = state_->touchWindows;
    list.erase(std::remove(list.begin(), list.end(), window), list.end());
}

// The inputs are copied out; an unknown or closed handle gives false.
bool SdlPlatform::GetTouchInputInfo(LParam handle, std::vector<TouchInput>& inputs) {
    auto it = state_->touches.find(handle);
    if (it == state_->touches.end()) return false;
    inputs = it->second.inputs;
    return true;
}

void SdlPlatform::CloseTouchInputHandle(LParam handle) { state_->touches.erase(handle); }

void SdlPlatform::StartTextInput() {
    if (initialized_) SDL_StartTextInput();
}

void SdlPlatform::StopTextInput() {
    if (initialized_) SDL_StopTextInput();
}

// The window is not used: SDL keeps one text input rectangle.
void SdlPlatform::SetTextInputRect(IWindow* window, int x, int y, int width, int height) {
    if (!initialized_) return;
    SDL_Rect rect{x, y, width, height};
    SDL_SetTextInputRect(&rect);
}

std::string SdlPlatform::GetCompositionString(IWindow* window, LParam kind) {
    // GCS_RESULTSTR selects the committed text; any other kind gives the composition text.
    return (kind & GCS_RESULTSTR) != 0 ? state_->composition.result : state_->composition.text;
}

int SdlPlatform::GetCompositionCursor(IWindow* window) { return state_->composition.cursor; }

bool SdlPlatform::HasScreenKeyboardSupport() { return initialized_ && SDL_HasScreenKeyboardSupport(); }

// Reads until end of file or until about 1 MiB is held, which a last chunk can pass by up to 4096
// bytes.
bool SdlPlatform::HasHardwareKeyboard() {
    std::FILE* file = std::fopen("/proc/bus/input/devices", "r");
    // Nothing to tell from: a keyboard is assumed, as a desktop has one.
    if (file == nullptr) return true;
    std::string text;
    char buffer[4096];
    std::size_t got;
    // The list is a few kilobytes; a bound keeps a strange one from growing.
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < (1u << 20)) text.append(buffer, got);
    std::fclose(file);
    return ListsFullKeyboard(text);
}

void SdlPlatform::ShowScreenKeyboard(IWindow* window) {
    // Text input is what brings up SDL's screen keyboard; hiding stops it only when the top-level
    // window shows one.
    if (initialized_ && SDL_HasScreenKeyboardSupport()) SDL_StartTextInput();
}

void SdlPlatform::HideScreenKeyboard(IWindow* window) {
    auto* sdlWindow = dynamic_cast<SdlWindow*>(GetTopLevel(window));
    if (initialized_ && sdlWindow != nullptr && SDL_IsScreenKeyboardShown(sdlWindow->Native())) SDL_StopTextInput();
}

}  // namespace quenlow::platform::sdl

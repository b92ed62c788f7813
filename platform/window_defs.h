/*
 * Gives the window layer its fixed numeric vocabulary: parameter types, message ids, style bits,
 * show commands and the codes carried in wParam and lParam. The inline helpers at the end pack two
 * 16-bit halves into one parameter and take them apart again. Coordinates and wheel deltas travel
 * as 16-bit two's-complement halves, so the Get* helpers restore their sign while LoWord and
 * HiWord do not. Everything is constexpr and header-only; the core and the back ends compare
 * against these values directly.
 */
#pragma once

#include <cstdint>

// The numbers of the window-message system that the engine speaks. Scripts,
// save data and hooks carry these values, so they are the ones the game
// makers knew: message ids, window style bits, show commands and the shapes
// of (wParam, lParam).
namespace quenlow::platform {

using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

// Message ids.
inline constexpr std::uint32_t WM_NULL = 0x0000;
inline constexpr std::uint32_t WM_CREATE = 0x0001;
// The last message a window's procedure hears; a ChildWindow sends it from its destructor only
// while it is still registered.
inline constexpr std::uint32_t WM_DESTROY = 0x0002;
inline constexpr std::uint32_t WM_MOVE = 0x0003;
inline constexpr std::uint32_t WM_SIZE = 0x0005;
inline constexpr std::uint32_t WM_ACTIVATE = 0x0006;
inline constexpr std::uint32_t WM_SETFOCUS = 0x0007;
inline constexpr std::uint32_t WM_KILLFOCUS = 0x0008;
inline constexpr std::uint32_t WM_PAINT = 0x000F;
inline constexpr std::uint32_t WM_CLOSE = 0x0010;
// Posted by PostQuitMessage with a null window and the exit code in wParam; GetMessage returns
// false when it takes it.
inline constexpr std::uint32_t WM_QUIT = 0x0012;
inline constexpr std::uint32_t WM_ERASEBKGND = 0x0014;
inline constexpr std::uint32_t WM_SETFONT = 0x0030;
inline constexpr std::uint32_t WM_DISPLAYCHANGE = 0x007E;
// Power and session notifications (IWindowSystem::RegisterSessionNotification).
// WM_POWERBROADCAST with wParam PBT_POWERSETTINGCHANGE: the monitor's power
// changed, lParam its state (MONITOR_POWER_*). WM_WTSSESSION_CHANGE: wParam
// WTS_SESSION_LOCK or WTS_SESSION_UNLOCK.
inline constexpr std::uint32_t WM_POWERBROADCAST = 0x0218;
inline constexpr std::uint32_t WM_WTSSESSION_CHANGE = 0x02B1;
inline constexpr WParam PBT_POWERSETTINGCHANGE = 0x8013;
// Exactly one of these two is the whole lParam; they are not flags to combine.
inline constexpr LParam MONITOR_POWER_OFF = 0;
inline constexpr LParam MONITOR_POWER_ON = 1;
inline constexpr WParam WTS_SESSION_LOCK = 7;
inline constexpr WParam WTS_SESSION_UNLOCK = 8;
inline constexpr std::uint32_t WM_NCLBUTTONDOWN = 0x00A1;
// The key, character and WM_IME_* ids in this list are the ones WindowSystemCore::Route hands to
// the focused child window instead of its top-level window.
inline constexpr std::uint32_t WM_KEYDOWN = 0x0100;
inline constexpr std::uint32_t WM_KEYUP = 0x0101;
inline constexpr std::uint32_t WM_CHAR = 0x0102;
inline constexpr std::uint32_t WM_SYSKEYDOWN = 0x0104;
inline constexpr std::uint32_t WM_SYSKEYUP = 0x0105;
inline constexpr std::uint32_t WM_IME_STARTCOMPOSITION = 0x010D;
inline constexpr std::uint32_t WM_IME_ENDCOMPOSITION = 0x010E;
inline constexpr std::uint32_t WM_IME_COMPOSITION = 0x010F;
inline constexpr std::uint32_t WM_COMMAND = 0x0111;
inline constexpr std::uint32_t WM_SYSCOMMAND = 0x0112;
inline constexpr std::uint32_t WM_CTLCOLOREDIT = 0x0133;
// Moves and the button downs and ups carry client coordinates in lParam and are retargeted to
// child windows; the wheel messages are not.
inline constexpr std::uint32_t WM_MOUSEMOVE = 0x0200;
inline constexpr std::uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr std::uint32_t WM_LBUTTONUP = 0x0202;
inline constexpr std::uint32_t WM_RBUTTONDOWN = 0x0204;
inline constexpr std::uint32_t WM_RBUTTONUP = 0x0205;
inline constexpr std::uint32_t WM_MBUTTONDOWN = 0x0207;
inline constexpr std::uint32_t WM_MBUTTONUP = 0x0208;
inline constexpr std::uint32_t WM_MOUSEWHEEL = 0x020A;
inline constexpr std::uint32_t WM_XBUTTONDOWN = 0x020B;
inline constexpr std::uint32_t WM_XBUTTONUP = 0x020C;
inline constexpr std::uint32_t WM_MOUSEHWHEEL = 0x020E;
inline constexpr std::uint32_t WM_ENTERMENULOOP = 0x0211;
inline constexpr std::uint32_t WM_EXITMENULOOP = 0x0212;
inline constexpr std::uint32_t WM_SIZING = 0x0214;
inline constexpr std::uint32_t WM_CAPTURECHANGED = 0x0215;
inline constexpr std::uint32_t WM_ENTERSIZEMOVE = 0x0231;
inline constexpr std::uint32_t WM_EXITSIZEMOVE = 0x0232;
inline constexpr std::uint32_t WM_TOUCH = 0x0240;
inline constexpr std::uint32_t WM_IME_SETCONTEXT = 0x0281;
inline constexpr std::uint32_t WM_IME_NOTIFY = 0x0282;
// Every id above lies below this value, so the program can number its own messages from here up.
inline constexpr std::uint32_t WM_USER = 0x0400;

// Window style bits.
inline constexpr std::uint32_t WS_OVERLAPPED = 0x00000000;
inline constexpr std::uint32_t WS_POPUP = 0x80000000;
inline constexpr std::uint32_t WS_CHILD = 0x40000000;
inline constexpr std::uint32_t WS_MINIMIZE = 0x20000000;
inline constexpr std::uint32_t WS_VISIBLE = 0x10000000;
inline constexpr std::uint32_t WS_CLIPCHILDREN = 0x02000000;
inline constexpr std::uint32_t WS_MAXIMIZE = 0x01000000;
// Equals WS_BORDER | WS_DLGFRAME, so style & WS_CAPTION is nonzero for either bit alone; a full
// caption needs (style & WS_CAPTION) == WS_CAPTION.
inline constexpr std::uint32_t WS_CAPTION = 0x00C00000;
inline constexpr std::uint32_t WS_BORDER = 0x00800000;
inline constexpr std::uint32_t WS_DLGFRAME = 0x00400000;
inline constexpr std::uint32_t WS_VSCROLL = 0x00200000;
inline constexpr std::uint32_t WS_HSCROLL = 0x00100000;
inline constexpr std::uint32_t WS_SYSMENU = 0x00080000;
inline constexpr std::uint32_t WS_THICKFRAME = 0x00040000;
inline constexpr std::uint32_t WS_MINIMIZEBOX = 0x00020000;
inline constexpr std::uint32_t WS_MAXIMIZEBOX = 0x00010000;
// WS_CAPTION, WS_SYSMENU, WS_THICKFRAME, WS_MINIMIZEBOX and WS_MAXIMIZEBOX together: 0x00C00000 +
// 0x00080000 + 0x00040000 + 0x00020000 + 0x00010000.
inline constexpr std::uint32_t WS_OVERLAPPEDWINDOW = 0x00CF0000;

// Show commands.
inline constexpr int SW_HIDE = 0;
// ChildWindow::Show only tells SW_HIDE from the rest: every other command makes a child window
// visible.
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;
inline constexpr int SW_SHOWDEFAULT = 10;

// wParam of WM_SIZE.
inline constexpr WParam SIZE_RESTORED = 0;
// Child windows send WM_SIZE only with SIZE_RESTORED, with the client size packed by MakeLParam.
inline constexpr WParam SIZE_MINIMIZED = 1;
inline constexpr WParam SIZE_MAXIMIZED = 2;

// wParam of WM_SYSCOMMAND (the low four bits are the system's own).
inline constexpr WParam SC_SIZE = 0xF000;
// Because the low four bits belong to the system, match a command as (wParam & ~0xF) == SC_MOVE:
// 0xF012 is still SC_MOVE.
inline constexpr WParam SC_MOVE = 0xF010;
inline constexpr WParam SC_MINIMIZE = 0xF020;
inline constexpr WParam SC_MAXIMIZE = 0xF030;
inline constexpr WParam SC_CLOSE = 0xF060;
inline constexpr WParam SC_RESTORE = 0xF120;

// Hit-test codes (wParam of WM_NCLBUTTONDOWN).
inline constexpr WParam HTCLIENT = 1;
inline constexpr WParam HTCAPTION = 2;
inline constexpr WParam HTSYSMENU = 3;
inline constexpr WParam HTMINBUTTON = 8;
inline constexpr WParam HTMAXBUTTON = 9;
// The eight border codes 10 to 17 follow the order of WMSZ_LEFT to WMSZ_BOTTOMRIGHT, each nine
// higher: HTTOPRIGHT 14 matches WMSZ_TOPRIGHT 5.
inline constexpr WParam HTLEFT = 10;
inline constexpr WParam HTRIGHT = 11;
inline constexpr WParam HTTOP = 12;
inline constexpr WParam HTTOPLEFT = 13;
inline constexpr WParam HTTOPRIGHT = 14;
inline constexpr WParam HTBOTTOM = 15;
inline constexpr WParam HTBOTTOMLEFT = 16;
inline constexpr WParam HTBOTTOMRIGHT = 17;
inline constexpr WParam HTCLOSE = 20;

// The dragged edge (wParam of WM_SIZING).
inline constexpr int WMSZ_LEFT = 1;
// Declared int while wParam is the unsigned WParam, so comparing them with a wParam needs a cast.
inline constexpr int WMSZ_RIGHT = 2;
inline constexpr int WMSZ_TOP = 3;
inline constexpr int WMSZ_TOPLEFT = 4;
inline constexpr int WMSZ_TOPRIGHT = 5;
inline constexpr int WMSZ_BOTTOM = 6;
inline constexpr int WMSZ_BOTTOMLEFT = 7;
inline constexpr int WMSZ_BOTTOMRIGHT = 8;

// Button and modifier flags in the wParam of mouse messages.
inline constexpr WParam MK_LBUTTON = 0x0001;
// Bits that can be set together; test each one with &.
inline constexpr WParam MK_RBUTTON = 0x0002;
inline constexpr WParam MK_SHIFT = 0x0004;
inline constexpr WParam MK_CONTROL = 0x0008;
inline constexpr WParam MK_MBUTTON = 0x0010;
inline constexpr WParam MK_XBUTTON1 = 0x0020;
inline constexpr WParam MK_XBUTTON2 = 0x0040;

// One notch of the mouse wheel.
inline constexpr int WHEEL_DELTA = 120;

// lParam flags of WM_IME_COMPOSITION.
inline constexpr LParam GCS_COMPSTR = 0x0008;
// Several may be set in one lParam, for example GCS_COMPSTR | GCS_CURSORPOS is 0x0088; test each
// one with &.
inline constexpr LParam GCS_CURSORPOS = 0x0080;
inline constexpr LParam GCS_RESULTSTR = 0x0800;

// wParam of WM_IME_NOTIFY.
inline constexpr WParam IMN_CLOSECANDIDATE = 0x0004;
inline constexpr WParam IMN_CHANGECANDIDATE = 0x0003;
inline constexpr WParam IMN_OPENCANDIDATE = 0x0005;
inline constexpr WParam IMN_SETOPENSTATUS = 0x0008;

// Notification code of a push button in WM_COMMAND (high word of wParam).
inline constexpr std::uint32_t BN_CLICKED = 0;

// Flags of one touch record.
inline constexpr std::uint32_t TOUCHEVENTF_MOVE = 0x0001;
inline constexpr std::uint32_t TOUCHEVENTF_DOWN = 0x0002;
inline constexpr std::uint32_t TOUCHEVENTF_UP = 0x0004;

// Message-box flags.
inline constexpr std::uint32_t MB_OK = 0x00000000;
inline constexpr std::uint32_t MB_ICONERROR = 0x00000010;
// The icon values share bits (0x30 contains 0x10), so flags & MB_ICONERROR is also nonzero for
// MB_ICONWARNING; compare the icon bits for equality instead of testing one with &.
inline constexpr std::uint32_t MB_ICONWARNING = 0x00000030;
inline constexpr std::uint32_t MB_ICONINFORMATION = 0x00000040;

// Packing of (wParam, lParam).
inline constexpr LParam MakeLParam(int low, int high) {
    // Keeps the low 16 bits of each half and converts from a 32-bit unsigned value, so the result
    // is never negative where LParam is wider than 32 bits: MakeLParam(-1, 2) is 0x0002FFFF.
    return static_cast<LParam>(static_cast<std::uint32_t>((static_cast<std::uint32_t>(low) & 0xFFFFu) |
                                                          ((static_cast<std::uint32_t>(high) & 0xFFFFu) << 16)));
}
inline constexpr WParam MakeWParam(int low, int high) {
    // The same packing for a wParam: MakeWParam(5, 0) is 5 and MakeWParam(0, 1) is 0x10000.
    return static_cast<WParam>((static_cast<std::uint32_t>(low) & 0xFFFFu) |
                               ((static_cast<std::uint32_t>(high) & 0xFFFFu) << 16));
}
// Unsigned halves from 0 to 65535: a coordinate packed as -1 reads back here as 65535, so use
// GetXLParam or GetYLParam for coordinates.
inline constexpr std::uint32_t LoWord(std::uintptr_t value) { return static_cast<std::uint32_t>(value & 0xFFFFu); }
inline constexpr std::uint32_t HiWord(std::uintptr_t value) { return static_cast<std::uint32_t>((value >> 16) & 0xFFFFu); }
// Signed client coordinates of mouse messages.
inline constexpr int GetXLParam(LParam value) {
    // Reinterprets the low word as int16_t: 0xFFFB gives -5, undoing MakeLParam(-5, y).
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uintptr_t>(value) & 0xFFFFu));
}
inline constexpr int GetYLParam(LParam value) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((static_cast<std::uintptr_t>(value) >> 16) & 0xFFFFu));
}
// The signed wheel delta in the high word of the wParam of WM_MOUSEWHEEL.
inline constexpr int GetWheelDelta(WParam value) {
    // A wParam of 0xFF880000 gives -120, one WHEEL_DELTA with a negative sign.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((value >> 16) & 0xFFFFu));
}

}  // namespace quenlow::platform

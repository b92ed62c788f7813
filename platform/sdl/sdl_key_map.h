#pragma once

// The one table from SDL scancodes and mouse buttons to virtual-key codes. Keys without a
// virtual-key code give 0. The left and right Shift, Control and Alt keys give
// their sided codes (0xA0 to 0xA5); MessageKeyCode turns them into the
// generic codes 16, 17 and 18 that key messages carry.
namespace quenlow::platform::sdl {

int ScancodeToVirtualKey(int scancode);
// SDL's mouse buttons (1 left, 2 middle, 3 right, 4 and 5 the side buttons).
int MouseButtonToVirtualKey(int button);
int MessageKeyCode(int virtualKey);
// Keys whose messages carry the extended-key bit (bit 24 of lParam).
bool IsExtendedScancode(int scancode);

}  // namespace quenlow::platform::sdl

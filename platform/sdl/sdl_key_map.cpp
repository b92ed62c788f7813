/*
 * Builds, on first use, one table from SDL scancodes to virtual-key codes and answers key and
 * mouse-button lookups from it and from small switches. ScancodeToVirtualKey indexes the table,
 * and a caller passes its result to MessageKeyCode to get the code a key message carries.
 * IsExtendedScancode is chosen per scancode, not per virtual key, because some keys share a code
 * and differ only by that bit.
 */
#include "platform/sdl/sdl_key_map.h"

#include <SDL.h>

#include <array>

#include "platform/virtual_keys.h"

namespace quenlow::platform::sdl {

namespace {

// Scancodes name key positions; the codes of punctuation keys are those of
// the US layout, as the positions are.
std::array<unsigned char, SDL_NUM_SCANCODES> BuildTable() {
    // Value-initialised, so every scancode not assigned below maps to 0, the code for keys without
    // a virtual key.
    std::array<unsigned char, SDL_NUM_SCANCODES> table{};
    // SDL's letter scancodes are contiguous, so SDL_SCANCODE_A + 2 gets 'C': a letter's
    // virtual-key code is its uppercase ASCII code.
    for (int i = 0; i < 26; ++i) table[SDL_SCANCODE_A + i] = static_cast<unsigned char>('A' + i);
    // SDL orders the digit row 1 to 9 and then 0, so the loop covers 1 to 9 and 0 is set on its
    // own.
    for (int i = 0; i < 9; ++i) table[SDL_SCANCODE_1 + i] = static_cast<unsigned char>('1' + i);
    table[SDL_SCANCODE_0] = '0';
    table[SDL_SCANCODE_RETURN] = VK_RETURN;
    table[SDL_SCANCODE_ESCAPE] = VK_ESCAPE;
    table[SDL_SCANCODE_BACKSPACE] = VK_BACK;
    table[SDL_SCANCODE_TAB] = VK_TAB;
    table[SDL_SCANCODE_SPACE] = VK_SPACE;
    table[SDL_SCANCODE_MINUS] = VK_OEM_MINUS;
    table[SDL_SCANCODE_EQUALS] = VK_OEM_PLUS;
    table[SDL_SCANCODE_LEFTBRACKET] = VK_OEM_4;
    table[SDL_SCANCODE_RIGHTBRACKET] = VK_OEM_6;
    table[SDL_SCANCODE_BACKSLASH] = VK_OEM_5;
    // The non-US hash key sits where backslash does on other layouts and shares its code.
    table[SDL_SCANCODE_NONUSHASH] = VK_OEM_5;
    table[SDL_SCANCODE_SEMICOLON] = VK_OEM_1;
    table[SDL_SCANCODE_APOSTROPHE] = VK_OEM_7;
    table[SDL_SCANCODE_GRAVE] = VK_OEM_3;
    table[SDL_SCANCODE_COMMA] = VK_OEM_COMMA;
    table[SDL_SCANCODE_PERIOD] = VK_OEM_PERIOD;
    table[SDL_SCANCODE_SLASH] = VK_OEM_2;
    table[SDL_SCANCODE_CAPSLOCK] = VK_CAPITAL;
    // F1 to F12 and F13 to F24 are two contiguous scancode runs; the second continues the codes,
    // so F13 gets VK_F1 + 12.
    for (int i = 0; i < 12; ++i) table[SDL_SCANCODE_F1 + i] = static_cast<unsigned char>(VK_F1 + i);
    for (int i = 0; i < 12; ++i) table[SDL_SCANCODE_F13 + i] = static_cast<unsigned char>(VK_F1 + 12 + i);
    table[SDL_SCANCODE_PRINTSCREEN] = VK_SNAPSHOT;
    table[SDL_SCANCODE_SCROLLLOCK] = VK_SCROLL;
    table[SDL_SCANCODE_PAUSE] = VK_PAUSE;
    table[SDL_SCANCODE_INSERT] = VK_INSERT;
    table[SDL_SCANCODE_HOME] = VK_HOME;
    table[SDL_SCANCODE_PAGEUP] = VK_PRIOR;
    table[SDL_SCANCODE_DELETE] = VK_DELETE;
    table[SDL_SCANCODE_END] = VK_END;
    table[SDL_SCANCODE_PAGEDOWN] = VK_NEXT;
    table[SDL_SCANCODE_RIGHT] = VK_RIGHT;
    table[SDL_SCANCODE_LEFT] = VK_LEFT;
    table[SDL_SCANCODE_DOWN] = VK_DOWN;
    table[SDL_SCANCODE_UP] = VK_UP;
    table[SDL_SCANCODE_NUMLOCKCLEAR] = VK_NUMLOCK;
    table[SDL_SCANCODE_KP_DIVIDE] = VK_DIVIDE;
    table[SDL_SCANCODE_KP_MULTIPLY] = VK_MULTIPLY;
    table[SDL_SCANCODE_KP_MINUS] = VK_SUBTRACT;
    table[SDL_SCANCODE_KP_PLUS] = VK_ADD;
    // Keypad Enter shares Return's code; only IsExtendedScancode tells the two apart in a message.
    table[SDL_SCANCODE_KP_ENTER] = VK_RETURN;
    // As in the digit row, keypad 1 to 9 come first in SDL and keypad 0 after them; KP_1 gets
    // VK_NUMPAD0 + 1.
    for (int i = 0; i < 9; ++i) table[SDL_SCANCODE_KP_1 + i] = static_cast<unsigned char>(VK_NUMPAD0 + 1 + i);
    table[SDL_SCANCODE_KP_0] = VK_NUMPAD0;
    table[SDL_SCANCODE_KP_PERIOD] = VK_DECIMAL;
    table[SDL_SCANCODE_KP_COMMA] = VK_SEPARATOR;
    table[SDL_SCANCODE_NONUSBACKSLASH] = VK_OEM_102;
    table[SDL_SCANCODE_APPLICATION] = VK_APPS;
    table[SDL_SCANCODE_INTERNATIONAL1] = VK_OEM_102;  // the Japanese "ro" key
    table[SDL_SCANCODE_INTERNATIONAL3] = VK_OEM_5;    // yen
    table[SDL_SCANCODE_INTERNATIONAL4] = VK_CONVERT;
    table[SDL_SCANCODE_INTERNATIONAL5] = VK_NONCONVERT;
    table[SDL_SCANCODE_LANG1] = VK_KANA;
    table[SDL_SCANCODE_LANG2] = VK_KANJI;
    // Modifiers are stored with their sided codes; MessageKeyCode folds them into the generic
    // ones.
    table[SDL_SCANCODE_LCTRL] = VK_LCONTROL;
    table[SDL_SCANCODE_LSHIFT] = VK_LSHIFT;
    table[SDL_SCANCODE_LALT] = VK_LMENU;
    table[SDL_SCANCODE_LGUI] = VK_LWIN;
    table[SDL_SCANCODE_RCTRL] = VK_RCONTROL;
    table[SDL_SCANCODE_RSHIFT] = VK_RSHIFT;
    table[SDL_SCANCODE_RALT] = VK_RMENU;
    table[SDL_SCANCODE_RGUI] = VK_RWIN;
    return table;
}

const std::array<unsigned char, SDL_NUM_SCANCODES>& Table() {
    // A function-local static is built once, on the first call, and C++ makes that first build
    // thread-safe.
    static const std::array<unsigned char, SDL_NUM_SCANCODES> table = BuildTable();
    return table;
}

}  // namespace

int ScancodeToVirtualKey(int scancode) {
    // Negative or too-large scancodes give 0 instead of reading outside the table.
    if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return 0;
    return Table()[scancode];
}

int MouseButtonToVirtualKey(int button) {
    switch (button) {
    case SDL_BUTTON_LEFT: return VK_LBUTTON;
    case SDL_BUTTON_MIDDLE: return VK_MBUTTON;
    case SDL_BUTTON_RIGHT: return VK_RBUTTON;
    case SDL_BUTTON_X1: return VK_XBUTTON1;
    case SDL_BUTTON_X2: return VK_XBUTTON2;
    // Any other button number, including ones past X2, has no virtual key.
    default: return 0;
    }
}

int MessageKeyCode(int virtualKey) {
    switch (virtualKey) {
    case VK_LSHIFT:
    case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU: return VK_MENU;
    // Every other code, 0 included, passes unchanged.
    default: return virtualKey;
    }
}

bool IsExtendedScancode(int scancode) {
    switch (scancode) {
    case SDL_SCANCODE_RCTRL:
    case SDL_SCANCODE_RALT:
    case SDL_SCANCODE_KP_ENTER:
    case SDL_SCANCODE_KP_DIVIDE:
    case SDL_SCANCODE_INSERT:
    case SDL_SCANCODE_DELETE:
    case SDL_SCANCODE_HOME:
    case SDL_SCANCODE_END:
    case SDL_SCANCODE_PAGEUP:
    case SDL_SCANCODE_PAGEDOWN:
    case SDL_SCANCODE_LEFT:
    case SDL_SCANCODE_RIGHT:
    case SDL_SCANCODE_UP:
    case SDL_SCANCODE_DOWN:
    case SDL_SCANCODE_NUMLOCKCLEAR:
    case SDL_SCANCODE_PRINTSCREEN:
    case SDL_SCANCODE_LGUI:
    case SDL_SCANCODE_RGUI:
    case SDL_SCANCODE_APPLICATION: return true;
    default: return false;
    }
}

}  // namespace quenlow::platform::sdl

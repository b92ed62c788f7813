/*
 * Turns the platform's polled keyboard, mouse and joystick states into per-frame key states on top
 * of CInputBase, and lets CQuenlowInput replace any answer for one frame. Update first takes
 * queued event states in the base, then polls every key not driven by events through the Step
 * state machine, then polls the joystick into the 64 pad states. Queries go through Query, which
 * requires window focus and, for the mouse buttons, a cursor inside the client area. RefreshCursor
 * reads the cursor from the system at most once per update.
 */
#include "shell/input.h"

#include <cmath>

#include "platform/clock.h"
#include "platform/virtual_keys.h"

namespace quenlow {

using namespace platform;

namespace {

// Floors into a range where screen arithmetic cannot overflow.
int FloorToPixel(double value) {
    // Values are clamped to plus or minus 2^24 before the cast: -3.5 floors to -4, 1e30 becomes
    // 16777216 and NaN becomes 0.
    constexpr double kLimit = 1 << 24;
    if (std::isnan(value)) return 0;
    value = std::floor(value);
    if (value > kLimit) return static_cast<int>(kLimit);
    if (value < -kLimit) return static_cast<int>(-kLimit);
    return static_cast<int>(value);
}

}  // namespace

CInput::CInput(IWindow* window) : window_(window) {
    // Without an input system, the buttons count as unswapped and no joystick is opened.
    if (IInputSystem* input = GetInputSystem()) {
        swapped_ = input->AreMouseButtonsSwapped();
        joystick_ = input->OpenFirstJoystick();
    }
    // Resets both the base key table and the pad table; in a constructor this call reaches
    // CInput::ClearKeys even while a derived object is being built.
    ClearKeys();
}

CInput::~CInput() = default;

bool CInput::IsForeground() const {
    IWindowSystem* system = GetWindowSystem();
    // A null window or window system counts as not in the foreground, so every query then answers
    // false.
    return window_ != nullptr && system != nullptr && system->GetForegroundWindow() == window_;
}

// Down on an up or released key gives KEY_PRESSED and stamps pressTime. Down again gives KEY_HELD,
// or KEY_REPEATING once TimeBefore reports pressTime plus the repeat delay before now; this is
// recomputed each frame, so a long hold stays repeating. Up gives KEY_RELEASED for one frame, then
// KEY_UP.
void CInput::Step(std::uint32_t& state, std::uint32_t& pressTime, bool down, std::uint32_t now) const {
    if (down) {
        if (IsDownState(state)) {
            state = KEY_HELD;
            if (TimeBefore(pressTime + static_cast<std::uint32_t>(repeatDelay_), now)) state = KEY_REPEATING;
        } else {
            state = KEY_PRESSED;
            pressTime = now;
        }
    } else {
        state = IsDownState(state) ? KEY_RELEASED : KEY_UP;
    }
}

bool CInput::IsPadKeyDown(const JoystickState& state, int index) {
    // Indices 0 to 31 are buttons, down when bit 0x80 is set; indices 32 to 47 are the two ends of
    // axes 0 to 7, down at or beyond -500 or +500.
    if (index < 32) return (state.buttons[index] & 0x80) != 0;
    switch (index) {
    case 32: return state.axes[0] <= -500;
    case 33: return state.axes[1] <= -500;
    case 34: return state.axes[0] >= 500;
    case 35: return state.axes[1] >= 500;
    case 36: return state.axes[2] <= -500;
    case 37: return state.axes[2] >= 500;
    case 38: return state.axes[3] <= -500;
    case 39: return state.axes[4] <= -500;
    case 40: return state.axes[3] >= 500;
    case 41: return state.axes[4] >= 500;
    case 42: return state.axes[5] <= -500;
    case 43: return state.axes[5] >= 500;
    case 44: return state.axes[6] <= -500;
    case 45: return state.axes[6] >= 500;
    case 46: return state.axes[7] <= -500;
    case 47: return state.axes[7] >= 500;
    default: break;
    }
    // Hats: four keys each, left, up, right, down.
    int hat = (index - 48) / 4;
    int direction = (index - 48) % 4;
    std::uint32_t pov = state.pov[hat];
    if ((pov & 0xFFFFu) == 0xFFFFu) return false;
    switch (direction) {
    case 0: return pov >= 22500 && pov < 31500;
    case 1: return pov >= 31500 || pov < 4500;
    case 2: return pov >= 4500 && pov < 13500;
    default: return pov >= 13500 && pov < 22500;
    }
}

void CInput::Update(std::uint32_t now) {
    CInputBase::Update(now);
    IInputSystem* input = GetInputSystem();
    if (input != nullptr) {
        for (int key = 0; key < 256; ++key) {
            // Wheel keys are set by AddWheelDelta and cleared by a query, not by polling.
            if (key == KEY_WHEEL_UP || key == KEY_WHEEL_DOWN) continue;
            // A key with an active event press or a non-empty queue is left to its queue, so a
            // touch press on VK_LBUTTON is not overwritten by the mouse's polled state.
            if (eventFlags_[key] || !queues_[key].empty()) continue;
            int asked = key;
            // With swapped buttons the two codes are read crosswise.
            if (swapped_ && key == VK_LBUTTON) asked = VK_RBUTTON;
            else if (swapped_ && key == VK_RBUTTON) asked = VK_LBUTTON;
            Step(states_[key], pressTimes_[key], input->IsKeyDown(asked), now);
        }
    }
    // Forces the next cursor query to read the system cursor again.
    cursorFresh_ = false;
    if (joystick_) {
        JoystickState state;
        // A lost joystick is reacquired and a failed poll is skipped; either way the pad states
        // keep last frame's values.
        switch (joystick_->Poll(state)) {
        case JoystickPoll::Lost: joystick_->Acquire(); return;
        case JoystickPoll::Failed: return;
        case JoystickPoll::Ok: break;
        }
        for (int index = 0; index < KEY_PAD_COUNT; ++index)
            Step(padStates_[index], padPressTimes_[index], IsPadKeyDown(state, index), now);
    }
}

bool CInput::IsSettled() const { return !joystick_ && CInputBase::IsSettled(); }

void CInput::ClearKeys() {
    CInputBase::ClearKeys();
    for (int index = 0; index < KEY_PAD_COUNT; ++index) {
        padStates_[index] = KEY_UP;
        padPressTimes_[index] = 0;
    }
}

template <class Test>
bool CInput::Query(int key, Test test) {
    if (!IsForeground()) return false;
    if ((key == VK_LBUTTON || key == VK_RBUTTON) && !IsCursorInClient()) return false;
    if (key >= 0 && key < 256) {
        bool answer = test(states_[key]);
        // A wheel notch is reported once.
        if (answer && (key == KEY_WHEEL_UP || key == KEY_WHEEL_DOWN)) states_[key] = KEY_UP;
        return answer;
    }
    // Pad keys 256 to 319 map to pad indices 0 to 63; any other code answers false.
    if (key >= KEY_PAD_FIRST && key < KEY_PAD_FIRST + KEY_PAD_COUNT) return test(padStates_[key - KEY_PAD_FIRST]);
    return false;
}

bool CInput::IsPush(int key) {
    return Query(key, [](std::uint32_t state) { return IsPushState(state); });
}
bool CInput::IsDown(int key) {
    return Query(key, [](std::uint32_t state) { return IsDownState(state); });
}
bool CInput::IsDownEdge(int key) {
    return Query(key, [](std::uint32_t state) { return state == KEY_PRESSED; });
}
bool CInput::IsUpEdge(int key) {
    return Query(key, [](std::uint32_t state) { return state == KEY_RELEASED; });
}

bool CInput::IsDecide(int key) {
    // The qualified calls bypass virtual dispatch, so CQuenlowInput's override bits for the edges
    // do not apply here; only its IsDecide bit does.
    if (key >= 0 && key < 256 && !queues_[key].empty()) return CInput::IsUpEdge(key);
    return CInput::IsDownEdge(key);
}

void CInput::RefreshCursor() {
    // Out of focus, the cursor is (-1, -1) in both forms, which IsCursorInClient rejects.
    if (cursorFresh_) return;
    IInputSystem* input = GetInputSystem();
    if (IsForeground() && input != nullptr) {
        int x, y;
        input->GetCursorPos(window_, x, y);
        cursorPixel_ = TPoint<int>(x, y);
        cursorPosition_ = ToGame(x, y);
    } else {
        cursorPixel_ = TPoint<int>(-1, -1);
        cursorPosition_ = TPoint<float>(-1.0f, -1.0f);
    }
    cursorFresh_ = true;
}

bool CInput::IsCursorInRect(const TRect<float>& rect) {
    RefreshCursor();
    return CInputBase::IsCursorInRect(rect);
}

bool CInput::IsCursorInClient() {
    RefreshCursor();
    if (window_ == nullptr) return false;
    int width, height;
    window_->GetClientSize(width, height);
    // The right and bottom edges count as inside: with a width of 800, x = 800 is accepted.
    return cursorPixel_.x >= 0 && cursorPixel_.x <= width && cursorPixel_.y >= 0 && cursorPixel_.y <= height;
}

TPoint<float> CInput::GetCursorPosition() {
    RefreshCursor();
    return cursorPosition_;
}

TPoint<int> CInput::GetCursorPixel() {
    RefreshCursor();
    return cursorPixel_;
}

void CInput::SetCursorPos(int x, int y) {
    IInputSystem* input = GetInputSystem();
    if (input == nullptr || window_ == nullptr) return;
    // No mapping yet (an empty stage): there is nowhere to go.
    if (!std::isfinite(scale_) || scale_ == 0.0f) return;
    // Inverts ToGame: with scale 0.5 and offset 10, game x 100 gives 100 / 0.5 + 10 = 210, and
    // ToGame maps 210 back to (210 - 10) * 0.5 = 100.
    int clientX = FloorToPixel(static_cast<float>(x) / scale_ + offsetX_);
    int clientY = FloorToPixel(static_cast<float>(y) / scale_ + offsetY_);
    input->SetCursorPos(window_, clientX, clientY);
}

// --- CQuenlowInput ---

CQuenlowInput::CQuenlowInput(IWindow* window) : CInput(window) {}

bool CQuenlowInput::IsSettled() const {
    for (std::uint32_t word : overrides_)
        if (word != 0) return false;
    return CInput::IsSettled();
}

void CQuenlowInput::Update(std::uint32_t now) {
    CInput::Update(now);
    // Overrides are cleared after the poll, so words set after an update answer queries until the
    // next update.
    for (std::uint32_t& word : overrides_) word = 0;
}

bool CQuenlowInput::Overridden(int key, int bit, bool& answer) const {
    // Any nonzero word counts as overridden, not only bit 0, and the asked bit is then the answer:
    // word 5 answers IsDown (bit 2) true and IsPush (bit 1) false.
    if (key < 0 || key >= OVERRIDE_COUNT || overrides_[key] == 0) return false;
    answer = ((overrides_[key] >> bit) & 1u) != 0;
    return true;
}

bool CQuenlowInput::IsPush(int key) {
    bool answer;
    return Overridden(key, 1, answer) ? answer : CInput::IsPush(key);
}
bool CQuenlowInput::IsDown(int key) {
    bool answer;
    return Overridden(key, 2, answer) ? answer : CInput::IsDown(key);
}
bool CQuenlowInput::IsDownEdge(int key) {
    bool answer;
    return Overridden(key, 3, answer) ? answer : CInput::IsDownEdge(key);
}
bool CQuenlowInput::IsUpEdge(int key) {
    bool answer;
    return Overridden(key, 4, answer) ? answer : CInput::IsUpEdge(key);
}
bool CQuenlowInput::IsDecide(int key) {
    bool answer;
    return Overridden(key, 5, answer) ? answer : CInput::IsDecide(key);
}

}  // namespace quenlow

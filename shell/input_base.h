#pragma once

#include <cstdint>
#include <deque>

#include "foundation/geometry.h"

namespace quenlow {

// Key codes beyond the keyboard's: pseudo-keys fed by the wheel, touch and
// scripts, and the first joystick's keys.
enum : int {
    KEY_WHEEL_UP = 136,
    KEY_WHEEL_DOWN = 137,
    KEY_TWO_FINGERS = 139,
    KEY_THREE_FINGERS = 140,
    KEY_LONG_PRESS = 143,
    KEY_FLICK_UP = 151,
    KEY_FLICK_RIGHT = 152,
    KEY_FLICK_DOWN = 153,
    KEY_FLICK_LEFT = 154,
    KEY_PAD_FIRST = 256,  // 256 to 319
    KEY_PAD_COUNT = 64,
};

// Key states.
enum : std::uint32_t {
    KEY_UP = 0,
    KEY_PRESSED = 1,   // went down this frame
    KEY_HELD = 2,
    KEY_REPEATING = 3, // held longer than the repeat delay
    KEY_RELEASED = 4,  // went up this frame
};

// The state table of the 256 key codes with their event queues, the cursor,
// and the mapping from client pixels to game coordinates. A key driven by
// queued events (touch, scripts) takes one queued state per frame and is not
// polled meanwhile.
class CInputBase {
public:
    CInputBase();
    virtual ~CInputBase();
    CInputBase(const CInputBase&) = delete;
    CInputBase& operator=(const CInputBase&) = delete;

    // Takes one queued state for every key with a non-empty queue.
    virtual void Update(std::uint32_t now);
    virtual void ClearKeys();
    virtual bool IsPush(int key);      // pressed this frame or repeating
    virtual bool IsDown(int key);      // held
    virtual bool IsDownEdge(int key);  // went down this frame
    virtual bool IsUpEdge(int key);    // went up this frame
    virtual bool IsDecide(int key) = 0;
    // Whether the next update would change nothing unless an input event
    // comes first: every key up (a wheel notch may wait to be asked for)
    // with nothing queued.
    virtual bool IsSettled() const;
    virtual bool IsCursorInRect(const TRect<float>& rect);
    virtual bool IsCursorInClient() { return true; }
    virtual TPoint<float> GetCursorPosition() { return cursorPosition_; }
    virtual TPoint<int> GetCursorPixel() { return cursorPixel_; }
    virtual int GetRepeatDelay() const { return repeatDelay_; }
    virtual float GetScale() const { return scale_; }
    virtual float GetOffsetX() const { return offsetX_; }
    virtual float GetOffsetY() const { return offsetY_; }
    virtual void SetRepeatDelay(int milliseconds) { repeatDelay_ = milliseconds; }
    virtual void SetScale(float scale) { scale_ = scale; }
    virtual void SetOffset(float x, float y) {
        offsetX_ = x;
        offsetY_ = y;
    }
    // Down queues the states pressed and held; up queues released and up.
    virtual void PushKeyEvent(int key, bool down);
    // Queues pressed, released and up: a click over three frames.
    virtual void PushKeyClick(int key);
    // Empties the key's queue and queues up.
    virtual void ClearKeyQueue(int key);
    // Puts the cursor at a client pixel until the next refresh.
    virtual void SetCursorPoint(const TPoint<int>& point);

    // Adds a wheel movement (multiples of 120 per notch, or parts of one from
    // touchpads and fine wheels). Every whole notch sets the wheel-up or
    // wheel-down key to pressed; what is left over waits for the next
    // movement in the same direction.
    void AddWheelDelta(int delta);

    std::uint32_t GetKeyState(int key) const { return key >= 0 && key < 256 ? states_[key] : KEY_UP; }
    void SetKeyState(int key, std::uint32_t state) {
        if (key >= 0 && key < 256) states_[key] = state;
    }

    // The first input object made in the process (null once it is gone).
    static CInputBase* GetFirstInstance();

protected:
    static bool IsPushState(std::uint32_t state) { return state == KEY_PRESSED || state == KEY_REPEATING; }
    static bool IsDownState(std::uint32_t state) {
        return state == KEY_PRESSED || state == KEY_HELD || state == KEY_REPEATING;
    }
    // Game coordinates of a client pixel.
    TPoint<float> ToGame(int x, int y) const {
        return TPoint<float>((static_cast<float>(x) - offsetX_) * scale_, (static_cast<float>(y) - offsetY_) * scale_);
    }

    int repeatDelay_ = 500;
    float scale_ = 1.0f;
    float offsetX_ = 0.0f;
    float offsetY_ = 0.0f;
    std::uint32_t states_[256] = {};
    std::uint32_t pressTimes_[256] = {};
    bool eventFlags_[256] = {};
    TPoint<float> cursorPosition_;
    TPoint<int> cursorPixel_;
    std::deque<std::uint32_t> queues_[256];
    int wheelRemainder_ = 0;
};

}  // namespace quenlow

#pragma once

#include <cstdint>
#include <deque>
#include <map>

#include "foundation/geometry.h"
#include "platform/window.h"
#include "shell/input_base.h"
#include "shell/window.h"

namespace quenlow {

// Touch points and gestures: fingers put down together (one, two, three), a
// one-finger drag, a long press and flicks in four directions, reported
// through the virtual callbacks.
class CMultiTouchBase {
public:
    // One finger with its history of earlier positions.
    struct CTouchPoint {
        TPoint<int> current;
        std::uint32_t currentTime = 0;
        TPoint<int> start;
        std::uint32_t firstStartTime = 0;
        std::uint32_t startTime = 0;
        struct CHistoryEntry {
            TPoint<int> position;
            std::uint32_t time = 0;
        };
        std::deque<CHistoryEntry> history;  // oldest first
    };
    static constexpr std::size_t HISTORY_LIMIT = 100;
    static constexpr std::uint32_t TOGETHER_MS = 500;   // fingers put down within this count as one gesture
    static constexpr std::uint32_t FLICK_MS = 500;      // a flick ends within this time of its start
    static constexpr std::int32_t LONG_PRESS_MS = 1000;
    static constexpr int LONG_PRESS_SLOP = 10;          // pixels a long press may wander

    enum Direction : int { FLICK_UP = 0, FLICK_RIGHT = 1, FLICK_DOWN = 2, FLICK_LEFT = 3 };

    CMultiTouchBase();
    virtual ~CMultiTouchBase();

    // Once per frame: reports a long press.
    virtual void Update();
    virtual TPoint<int> GetGesturePoint() const { return gesturePoint_; }
    virtual int GetTouchCount() const { return static_cast<int>(points_.size()); }
    virtual std::map<int, CTouchPoint> GetTouchPoints() const { return points_; }
    virtual void SetLongPressEnabled(bool enabled) { longPressEnabled_ = enabled; }
    // A negative number allows any number of fingers.
    virtual void SetMaxTouches(int count) { maxTouches_ = count; }
    // Pixels a flick must travel; a negative value disables flicks.
    virtual void SetFlickSensitivity(int pixels) { flickSensitivity_ = pixels; }
    virtual void TouchBegin(int id, const TPoint<int>& position, std::uint32_t time);
    virtual void TouchMove(int id, const TPoint<int>& position, std::uint32_t time);
    virtual void TouchCancelAll();
    virtual void TouchEnd(int id, const TPoint<int>& position, std::uint32_t time);

    virtual void OnTouchCount(int count) {}
    virtual void OnLongPress() {}
    virtual void OnSingleMove() {}
    virtual void OnTouchEnd(int count) {}
    virtual void OnFlick(int direction, const TPoint<int>& oldest) {}

    int GetGestureCount() const { return gestureCount_; }
    bool IsLongPressDone() const { return longPressDone_; }

protected:
    std::map<int, CTouchPoint> points_;
    TPoint<int> gesturePoint_{-1, -1};
    int gestureCount_ = 0;
    std::uint32_t lastTouchDown_ = 0;
    bool longPressDone_ = false;
    int maxTouches_ = -1;
    bool longPressEnabled_ = false;
    int flickSensitivity_ = 40;
};

// Touch from a window: the window's touch messages become touch points.
// Without a ready digitizer the object exists but never receives a touch.
class CMultiTouch : public CMultiTouchBase {
public:
    explicit CMultiTouch(CWindow& window);
    ~CMultiTouch() override;

    virtual bool IsEnabled() const { return enabled_; }
    // The hook on the window: takes WM_TOUCH, passes everything else on.
    bool OnTouch(platform::IWindow* window, std::uint32_t message, platform::WParam wParam, platform::LParam lParam,
                 platform::LResult* result);

protected:
    CWindow& window_;
    bool enabled_ = false;
};

// The engine's touch: gestures become pseudo-keys of the first input object.
// One finger is the primary mouse button and moves the cursor, two fingers
// key 139, three key 140, a long press key 143, flicks keys 151 to 154.
class CQuenlowTouch : public CMultiTouch {
public:
    explicit CQuenlowTouch(CWindow& window);

    // While set (a dialog holds the input), gestures give no keys.
    void SetDisabled(bool disabled) { disabled_ = disabled; }
    bool IsDisabled() const { return disabled_; }

    void OnTouchCount(int count) override;
    void OnLongPress() override;
    void OnSingleMove() override;
    void OnTouchEnd(int count) override;
    void OnFlick(int direction, const TPoint<int>& oldest) override;

private:
    CInputBase* input_;
    bool disabled_ = false;
};

}  // namespace quenlow

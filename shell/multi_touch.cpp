/*
 * Turns raw touches into gestures and, in CQuenlowTouch, into queued pseudo-key events on the
 * first input object. CMultiTouch hooks the window's messages and feeds WM_TOUCH points to
 * TouchBegin, TouchMove and TouchEnd. These track each touch by id and report finger counts,
 * single-finger moves, flicks and gesture ends through virtual callbacks. Update detects a long
 * press; after one, touches start no gesture until every finger is up.
 */
#include "shell/multi_touch.h"

#include <cstdlib>
#include <vector>

#include "platform/clock.h"
#include "platform/input.h"
#include "platform/virtual_keys.h"
#include "shell/fps.h"

namespace quenlow {

using namespace platform;

// --- CMultiTouchBase ---

CMultiTouchBase::CMultiTouchBase() = default;
CMultiTouchBase::~CMultiTouchBase() = default;

void CMultiTouchBase::TouchBegin(int id, const TPoint<int>& position, std::uint32_t time) {
    // A gesture already at maxTouches_ fingers refuses new touches; a negative limit means there
    // is no limit.
    if (maxTouches_ >= 0 && gestureCount_ >= maxTouches_) return;
    CTouchPoint point;
    point.current = position;
    point.currentTime = time;
    point.start = position;
    point.firstStartTime = time;
    point.startTime = time;
    points_[id] = point;
    if (longPressDone_) return;
    std::size_t count = points_.size();
    if (count == 1) {
        gestureCount_ = 1;
        gesturePoint_ = position;
        OnTouchCount(1);
    } else if (count >= 2 && time - lastTouchDown_ < TOGETHER_MS) {
        gestureCount_ = static_cast<int>(count);
        gesturePoint_ = TPoint<int>(-1, -1);
        OnTouchCount(gestureCount_);
    }
    lastTouchDown_ = time;
}

void CMultiTouchBase::TouchMove(int id, const TPoint<int>& position, std::uint32_t time) {
    auto it = points_.find(id);
    if (it == points_.end()) return;
    CTouchPoint& point = it->second;
    // Keeps the last HISTORY_LIMIT positions; the first entry is the start point until it is
    // pushed out.
    point.history.push_back(CTouchPoint::CHistoryEntry{point.current, point.currentTime});
    if (point.history.size() > HISTORY_LIMIT) point.history.pop_front();
    point.current = position;
    point.currentTime = time;
    if (!longPressDone_ && points_.size() == 1) {
        gesturePoint_ = position;
        OnSingleMove();
    }
}

void CMultiTouchBase::TouchEnd(int id, const TPoint<int>& position, std::uint32_t time) {
    auto it = points_.find(id);
    if (it == points_.end()) return;
    const CTouchPoint& point = it->second;
    bool flicked = false;
    // A flick needs a one-finger gesture ended within FLICK_MS of its start, measured from the
    // oldest recorded point to the last moved position. With a sensitivity of 50, dx 80 and dy -30
    // flick right, while dx 20 and dy -90 flick up.
    if (!longPressDone_ && flickSensitivity_ >= 0 && gestureCount_ == 1 && !point.history.empty() &&
        time - point.startTime <= FLICK_MS) {
        const TPoint<int>& oldest = point.history.front().position;
        // A negative oldest point gives no flick.
        if (oldest.x >= 0 && oldest.y >= 0) {
            int dx = point.current.x - oldest.x;
            int dy = point.current.y - oldest.y;
            if (std::abs(dx) > std::abs(dy) && std::abs(dx) > flickSensitivity_) {
                OnFlick(dx > 0 ? FLICK_RIGHT : FLICK_LEFT, oldest);
                flicked = true;
            } else if (std::abs(dy) > flickSensitivity_) {
                OnFlick(dy > 0 ? FLICK_DOWN : FLICK_UP, oldest);
                flicked = true;
            }
        }
    }
    points_.erase(id);
    if (!longPressDone_) {
        if (points_.empty()) {
            // A flick replaces the end callback, so a flick does not also report a release.
            if (!flicked) OnTouchEnd(gestureCount_);
            gestureCount_ = 0;
        }
    } else if (points_.empty()) {
        // All fingers up after a long press re-enables gestures.
        longPressDone_ = false;
    }
}

void CMultiTouchBase::TouchCancelAll() {
    std::uint32_t now = GetTime();
    // Ids are copied first because TouchEnd erases from points_ while it runs.
    std::vector<int> ids;
    for (const auto& entry : points_) ids.push_back(entry.first);
    for (int id : ids) TouchEnd(id, TPoint<int>(-1, -1), now);
}

void CMultiTouchBase::Update() {
    // The check fires once the first touch is older than LONG_PRESS_MS and no recorded position
    // strayed more than LONG_PRESS_SLOP from the start on either axis.
    if (longPressDone_ || !longPressEnabled_ || gestureCount_ != 1 || points_.empty()) return;
    const CTouchPoint& point = points_.begin()->second;
    if (Elapsed(GetTime(), point.startTime) <= LONG_PRESS_MS) return;
    for (const auto& entry : point.history) {
        if (std::abs(entry.position.x - point.start.x) > LONG_PRESS_SLOP ||
            std::abs(entry.position.y - point.start.y) > LONG_PRESS_SLOP)
            return;
    }
    OnLongPress();
    longPressDone_ = true;
    gestureCount_ = 0;
}

// --- CMultiTouch ---

CMultiTouch::CMultiTouch(CWindow& window) : window_(window) {
    IInputSystem* input = GetInputSystem();
    IWindow* handle = window.GetWindowHandle();
    if (input == nullptr || handle == nullptr || !input->IsDigitizerReady()) return;
    if (!input->RegisterTouchWindow(handle)) return;
    // The hook is keyed by this object's address, the same key the destructor removes. enabled_ is
    // set only after registration succeeds, so the destructor undoes only what was done.
    window.AddMessageHook(reinterpret_cast<std::intptr_t>(this),
                          [this](IWindow* w, std::uint32_t message, WParam wParam, LParam lParam, LResult* result) {
                              return OnTouch(w, message, wParam, lParam, result);
                          });
    enabled_ = true;
}

CMultiTouch::~CMultiTouch() {
    if (!enabled_) return;
    window_.RemoveMessageHook(reinterpret_cast<std::intptr_t>(this));
    IInputSystem* input = GetInputSystem();
    IWindow* handle = window_.GetWindowHandle();
    if (input != nullptr && handle != nullptr) input->UnregisterTouchWindow(handle);
}

bool CMultiTouch::OnTouch(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam, LResult* result) {
    // Other messages return true. WM_TOUCH returns false with a result of 0, and its handle is
    // closed even when reading the points fails.
    if (message != WM_TOUCH) return true;
    IInputSystem* input = GetInputSystem();
    if (input == nullptr) return true;
    std::vector<TouchInput> inputs;
    if (input->GetTouchInputInfo(lParam, inputs)) {
        AcquireTimerResolution();
        std::uint32_t now = GetTime();
        // At most LoWord(wParam) points are read, and never more than were returned.
        std::size_t count = std::min<std::size_t>(LoWord(wParam), inputs.size());
        for (std::size_t i = 0; i < count; ++i) {
            const TouchInput& touch = inputs[i];
            // Coordinates are divided by 100 before the screen-to-client mapping, so 51234 becomes
            // 512.
            int x = touch.x / 100;
            int y = touch.y / 100;
            if (window != nullptr) window->ScreenToClient(x, y);
            int id = static_cast<int>(touch.id);
            TPoint<int> position(x, y);
            // The flags are checked for down, then move, then up, and only the first match is
            // handled.
            if ((touch.flags & TOUCHEVENTF_DOWN) != 0)
                TouchBegin(id, position, now);
            else if ((touch.flags & TOUCHEVENTF_MOVE) != 0)
                TouchMove(id, position, now);
            else if ((touch.flags & TOUCHEVENTF_UP) != 0)
                TouchEnd(id, position, now);
        }
    }
    input->CloseTouchInputHandle(lParam);
    if (result != nullptr) *result = 0;
    return false;
}

// --- CQuenlowTouch ---

CQuenlowTouch::CQuenlowTouch(CWindow& window) : CMultiTouch(window), input_(CInputBase::GetFirstInstance()) {}

void CQuenlowTouch::OnTouchCount(int count) {
    if (disabled_ || input_ == nullptr) return;
    switch (count) {
    case 1:
        // One finger presses VK_LBUTTON and places the cursor; clearing the gesture keys turns any
        // pending press of theirs into up on the next update. Two or three fingers cancel the left
        // button the same way and move the cursor to (-1, -1).
        input_->PushKeyEvent(VK_LBUTTON, true);
        input_->ClearKeyQueue(KEY_TWO_FINGERS);
        input_->ClearKeyQueue(KEY_THREE_FINGERS);
        input_->SetCursorPoint(gesturePoint_);
        break;
    case 2:
        input_->ClearKeyQueue(VK_LBUTTON);
        input_->PushKeyEvent(KEY_TWO_FINGERS, true);
        input_->ClearKeyQueue(KEY_THREE_FINGERS);
        input_->SetCursorPoint(TPoint<int>(-1, -1));
        break;
    case 3:
        input_->ClearKeyQueue(VK_LBUTTON);
        input_->ClearKeyQueue(KEY_TWO_FINGERS);
        input_->PushKeyEvent(KEY_THREE_FINGERS, true);
        input_->SetCursorPoint(TPoint<int>(-1, -1));
        break;
    default:
        input_->ClearKeyQueue(VK_LBUTTON);
        input_->ClearKeyQueue(KEY_TWO_FINGERS);
        input_->ClearKeyQueue(KEY_THREE_FINGERS);
        input_->SetCursorPoint(TPoint<int>(-1, -1));
        break;
    }
}

void CQuenlowTouch::OnLongPress() {
    if (disabled_ || input_ == nullptr) return;
    // Clearing VK_LBUTTON turns the touch's pending press into up, so a long press is not also a
    // click.
    input_->ClearKeyQueue(VK_LBUTTON);
    input_->PushKeyClick(KEY_LONG_PRESS);
}

void CQuenlowTouch::OnSingleMove() {
    if (disabled_ || input_ == nullptr) return;
    input_->SetCursorPoint(gesturePoint_);
}

void CQuenlowTouch::OnTouchEnd(int count) {
    if (disabled_ || input_ == nullptr) return;
    switch (count) {
    // Counts above three release nothing, since they pressed nothing.
    case 1: input_->PushKeyEvent(VK_LBUTTON, false); break;
    case 2: input_->PushKeyEvent(KEY_TWO_FINGERS, false); break;
    case 3: input_->PushKeyEvent(KEY_THREE_FINGERS, false); break;
    default: break;
    }
}

void CQuenlowTouch::OnFlick(int direction, const TPoint<int>& oldest) {
    if (disabled_ || input_ == nullptr) return;
    // The direction is added to KEY_FLICK_UP, so direction 1 gives key 152. The left-button and
    // two-finger presses are cancelled because no end callback follows a flick.
    if (direction >= 0 && direction <= 3) input_->PushKeyClick(KEY_FLICK_UP + direction);
    input_->ClearKeyQueue(VK_LBUTTON);
    input_->ClearKeyQueue(KEY_TWO_FINGERS);
}

}  // namespace quenlow

/*
 * Keeps the 256 key states, their event queues, the cursor and the wheel remainder that every
 * input object shares. Events from touch and scripts are queued per key and take effect one state
 * per Update. The first instance constructed is also published, through a forwarding object, as
 * the default pointer input until it is destroyed.
 */
#include "shell/input_base.h"

#include "graphics/pointer_input.h"
#include "platform/window_defs.h"

namespace quenlow {

namespace {

// The first live instance; g_firstPointer forwards to it and is registered only while this is set,
// so its forwarders never see null.
CInputBase* g_firstInput = nullptr;

// The first input object of the process, as layers see it.
class FirstInput : public IPointerInput {
public:
    TPoint<float> GetCursorPosition() override { return g_firstInput->GetCursorPosition(); }
    TPoint<int> GetCursorPixel() override { return g_firstInput->GetCursorPixel(); }
    bool IsDecide(int key) override { return g_firstInput->IsDecide(key); }
    bool IsDown(int key) override { return g_firstInput->IsDown(key); }
    bool IsDownEdge(int key) override { return g_firstInput->IsDownEdge(key); }
};
FirstInput g_firstPointer;

}  // namespace

bool CInputBase::IsSettled() const {
    for (int key = 0; key < 256; ++key) {
        if (!queues_[key].empty()) return false;
        // A wheel notch waits for a query, not for the clock.
        if (states_[key] != KEY_UP && key != KEY_WHEEL_UP && key != KEY_WHEEL_DOWN) return false;
    }
    return true;
}

CInputBase* CInputBase::GetFirstInstance() { return g_firstInput; }

CInputBase::CInputBase() {
    if (g_firstInput == nullptr) {
        g_firstInput = this;
        SetDefaultPointerInput(&g_firstPointer);
    }
}

CInputBase::~CInputBase() {
    if (g_firstInput == this) {
        g_firstInput = nullptr;
        SetDefaultPointerInput(nullptr);
    }
}

// A down event queues pressed and held, so the key reads pressed on the next update and held on
// the one after. With the queue then empty and eventFlags_ still set, CInput's poll leaves the key
// held until the up event.
void CInputBase::Update(std::uint32_t now) {
    for (int key = 0; key < 256; ++key) {
        if (queues_[key].empty()) continue;
        states_[key] = queues_[key].front();
        queues_[key].pop_front();
    }
}

void CInputBase::ClearKeys() {
    for (int key = 0; key < 256; ++key) {
        states_[key] = KEY_UP;
        pressTimes_[key] = 0;
        eventFlags_[key] = false;
    }
}

bool CInputBase::IsPush(int key) { return key >= 0 && key < 256 && IsPushState(states_[key]); }
bool CInputBase::IsDown(int key) { return key >= 0 && key < 256 && IsDownState(states_[key]); }
bool CInputBase::IsDownEdge(int key) { return key >= 0 && key < 256 && states_[key] == KEY_PRESSED; }
bool CInputBase::IsUpEdge(int key) { return key >= 0 && key < 256 && states_[key] == KEY_RELEASED; }

bool CInputBase::IsCursorInRect(const TRect<float>& rect) {
    TPoint<float> cursor = GetCursorPosition();
    return rect.GetLeft() <= cursor.x && cursor.x <= rect.GetRight() && rect.GetTop() <= cursor.y &&
           cursor.y <= rect.GetBottom();
}

void CInputBase::PushKeyEvent(int key, bool down) {
    // Events are appended to what is already queued, so a down and an up in the same frame play
    // out over four updates.
    if (key < 0 || key > 255) return;
    if (down) {
        queues_[key].push_back(KEY_PRESSED);
        queues_[key].push_back(KEY_HELD);
        eventFlags_[key] = true;
    } else {
        queues_[key].push_back(KEY_RELEASED);
        queues_[key].push_back(KEY_UP);
        eventFlags_[key] = false;
    }
}

void CInputBase::PushKeyClick(int key) {
    if (key < 0 || key > 255) return;
    queues_[key].push_back(KEY_PRESSED);
    queues_[key].push_back(KEY_RELEASED);
    queues_[key].push_back(KEY_UP);
}

void CInputBase::ClearKeyQueue(int key) {
    if (key < 0 || key > 255) return;
    queues_[key].clear();
    // The queued up forces the key to KEY_UP on the next update instead of leaving its last queued
    // state.
    queues_[key].push_back(KEY_UP);
    eventFlags_[key] = false;
}

void CInputBase::SetCursorPoint(const TPoint<int>& point) {
    cursorPixel_ = point;
    cursorPosition_ = ToGame(point.x, point.y);
}

void CInputBase::AddWheelDelta(int delta) {
    // A change of direction drops the remainder. With 120 per notch, a remainder of 60 plus 90
    // gives one notch and keeps 30; -50 then resets it and keeps -50, since the division truncates
    // toward zero. Several notches still set only one pressed state.
    if ((delta > 0 && wheelRemainder_ < 0) || (delta < 0 && wheelRemainder_ > 0)) wheelRemainder_ = 0;
    long long total = static_cast<long long>(wheelRemainder_) + delta;
    long long notches = total / platform::WHEEL_DELTA;
    wheelRemainder_ = static_cast<int>(total - notches * platform::WHEEL_DELTA);
    if (notches > 0) states_[KEY_WHEEL_UP] = KEY_PRESSED;
    if (notches < 0) states_[KEY_WHEEL_DOWN] = KEY_PRESSED;
}

}  // namespace quenlow

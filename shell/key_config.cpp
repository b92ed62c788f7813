/*
 * Maps numbered actions to sets of key codes and to wheel-direction flags, and answers action
 * queries by asking the first input object about each bound key. CQuenlowKeyConfig fills in the
 * default bindings, vetoes Enter while Alt is held, and writes the bindings to save data and reads
 * them back. Loading filters out key codes outside 0 to 319 and replaces the wheel flags only when
 * their fields are present.
 */
#include "shell/key_config.h"

#include <initializer_list>
#include <limits>

#include "platform/virtual_keys.h"

namespace quenlow {

using namespace platform;

// input_ is null when no input object exists yet, and every query then answers false.
CKeyConfig::CKeyConfig() : input_(CInputBase::GetFirstInstance()) {}

CKeyConfig::~CKeyConfig() = default;

void CKeyConfig::Bind(int action, int key) {
    if (key == KEY_WHEEL_UP)
        wheelUp_[action] = true;
    else if (key == KEY_WHEEL_DOWN)
        wheelDown_[action] = true;
    else
        keys_[action].insert(key);
}

void CKeyConfig::ClearBindings(int action) {
    keys_[action].clear();
    wheelUp_[action] = false;
    wheelDown_[action] = false;
}

bool CKeyConfig::IsDecide(int action) {
    bool up = wheelUp_[action];
    bool down = wheelDown_[action];
    const std::set<std::int32_t>& keys = keys_[action];
    if (input_ == nullptr) return false;
    // Down is asked even when up already decided, so one call consumes both pending notches from a
    // CInput. The keys are then tried in ascending order, stopping at the first that decides.
    bool decided = up && input_->IsDecide(KEY_WHEEL_UP);
    decided = (down && input_->IsDecide(KEY_WHEEL_DOWN)) || decided;
    if (decided) return true;
    for (std::int32_t key : keys)
        if (input_->IsDecide(key)) return true;
    return false;
}

bool CKeyConfig::IsControlSkipDown() {
    const int action = CONTROL_SKIP_ACTION;
    bool up = wheelUp_[action];
    bool down = wheelDown_[action];
    const std::set<std::int32_t>& keys = keys_[action];
    if (input_ == nullptr) return false;
    // IsDown on a wheel key reports a pending notch once, the same way IsDecide does.
    bool held = up && input_->IsDown(KEY_WHEEL_UP);
    held = (down && input_->IsDown(KEY_WHEEL_DOWN)) || held;
    if (held) return true;
    for (std::int32_t key : keys)
        if (input_->IsDown(key)) return true;
    return false;
}

CQuenlowKeyConfig::CQuenlowKeyConfig() {
    auto bind = [this](int action, std::initializer_list<int> keys) {
        for (int key : keys) Bind(action, key);
    };
    // Every key that brings the hidden message window back or ends a mode.
    const std::initializer_list<int> anyKey = {VK_LBUTTON, VK_RBUTTON,  VK_RETURN,        VK_SHIFT,
                                               VK_CONTROL, VK_ESCAPE,   VK_SPACE,         VK_UP,
                                               VK_DOWN,    'A',         KEY_TWO_FINGERS,  KEY_THREE_FINGERS,
                                               KEY_LONG_PRESS, KEY_FLICK_UP, KEY_FLICK_RIGHT, KEY_FLICK_DOWN,
                                               KEY_FLICK_LEFT, KEY_WHEEL_UP, KEY_WHEEL_DOWN};
    bind(ACTION_DECIDE, {VK_LBUTTON, VK_RETURN, KEY_WHEEL_DOWN});
    bind(ACTION_RCLICK_OPEN, {VK_RBUTTON, VK_ESCAPE, KEY_TWO_FINGERS});
    bind(ACTION_RCLICK_CLOSE, {VK_RBUTTON, VK_ESCAPE, KEY_TWO_FINGERS});
    bind(ACTION_HIDE_WINDOW, {VK_SPACE, KEY_FLICK_LEFT});
    bind(ACTION_SHOW_WINDOW, anyKey);
    bind(ACTION_BACKLOG_OPEN, {VK_UP, KEY_FLICK_UP, KEY_WHEEL_UP});
    bind(ACTION_BACKLOG_CLOSE, {VK_RBUTTON, VK_ESCAPE, KEY_TWO_FINGERS});
    bind(ACTION_BACKLOG_BACK, {VK_UP, KEY_FLICK_UP, KEY_WHEEL_UP});
    bind(ACTION_BACKLOG_FORWARD, {VK_DOWN, KEY_FLICK_DOWN, KEY_WHEEL_DOWN});
    bind(ACTION_AUTO_ON, {'A', KEY_LONG_PRESS});
    bind(ACTION_AUTO_OFF_BY_CLICK, anyKey);
    // This list is anyKey without ACTION_DECIDE's keys (VK_LBUTTON, VK_RETURN and wheel down).
    // ACTION_AVOID_ON and ACTION_AVOID_OFF get no default keys.
    bind(ACTION_AUTO_OFF, {VK_RBUTTON, VK_SHIFT, VK_CONTROL, VK_ESCAPE, VK_SPACE, VK_UP, VK_DOWN, 'A',
                           KEY_TWO_FINGERS, KEY_THREE_FINGERS, KEY_LONG_PRESS, KEY_FLICK_UP, KEY_FLICK_RIGHT,
                           KEY_FLICK_DOWN, KEY_FLICK_LEFT, KEY_WHEEL_UP});
    bind(ACTION_SKIP_ON, {VK_SHIFT, KEY_FLICK_RIGHT});
    bind(ACTION_SKIP_OFF, anyKey);
    bind(ACTION_CONTROL_SKIP, {VK_CONTROL, KEY_THREE_FINGERS});
}

CQuenlowKeyConfig::~CQuenlowKeyConfig() = default;

bool CQuenlowKeyConfig::IsDecide(int action) {
    // input_ is non-null past this point, because the base answers false without one.
    if (!CKeyConfig::IsDecide(action)) return false;
    // Alt+Enter switches the full screen; it is no action of Enter.
    if (keys_[action].count(VK_RETURN) != 0 && input_->IsDown(VK_MENU) && input_->IsDecide(VK_RETURN)) return false;
    return true;
}

namespace {

std::set<std::int32_t> ActionsWith(const std::map<std::int32_t, bool>& flags) {
    std::set<std::int32_t> actions;
    for (const auto& [action, flag] : flags)
        if (flag) actions.insert(action);
    return actions;
}

// Reads a set of actions into wheel flags; data without the field leaves the
// flags as they are.
void ReadWheelFlags(CSerializer& serializer, std::map<std::int32_t, bool>& flags, std::uint32_t id) {
    // A field that is present always empties the set first, so the marker
    // survives only when the field is absent.
    const std::int32_t absent = std::numeric_limits<std::int32_t>::min();
    std::set<std::int32_t> actions = {absent};
    serializer.ReadIntSet(actions, id);
    if (actions.count(absent) != 0) return;
    // A present field first clears every known action's flag, so a default wheel binding missing
    // from the data is lost.
    for (auto& [action, flag] : flags) flag = false;
    for (std::int32_t action : actions) flags[action] = true;
}

}  // namespace

void CQuenlowKeyConfig::Serialize(CSerializer& serializer) {
    serializer.WriteKeyMap(keys_, 1);
    serializer.WriteIntSet(ActionsWith(wheelUp_), 2);
    serializer.WriteIntSet(ActionsWith(wheelDown_), 3);
}

void CQuenlowKeyConfig::Deserialize(CSerializer& serializer) {
    serializer.ReadKeyMap(keys_, 1);
    // Save data is outside input: key codes the input cannot have go.
    for (auto& [action, keys] : keys_) std::erase_if(keys, [](std::int32_t key) { return key < 0 || key > 319; });
    ReadWheelFlags(serializer, wheelUp_, 2);
    ReadWheelFlags(serializer, wheelDown_, 3);
}

}  // namespace quenlow

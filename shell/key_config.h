#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "foundation/serializer.h"
#include "shell/input_base.h"

namespace quenlow {

// Binds numbered actions to key codes and to the two wheel directions, and
// answers whether an action was decided this frame. Asking about an action
// creates its (empty) entries.
class CKeyConfig {
public:
    static constexpr int CONTROL_SKIP_ACTION = 14;

    // Binds to the first input object of the process.
    CKeyConfig();
    virtual ~CKeyConfig();

    // Key 136 binds wheel up, 137 wheel down, any other code joins the
    // action's key set.
    void Bind(int action, int key);
    // Forgets the action's keys and wheel flags.
    void ClearBindings(int action);
    // The wheel directions are asked first (a bound notch is taken by the
    // first action asked about it), then the keys in ascending order.
    virtual bool IsDecide(int action);
    // The control-skip action held down.
    bool IsControlSkipDown();

    const std::set<std::int32_t>& GetKeys(int action) { return keys_[action]; }
    bool GetWheelUp(int action) { return wheelUp_[action]; }
    bool GetWheelDown(int action) { return wheelDown_[action]; }
    CInputBase* GetInput() const { return input_; }

protected:
    CInputBase* input_;
    std::map<std::int32_t, std::set<std::int32_t>> keys_;
    std::map<std::int32_t, bool> wheelUp_;
    std::map<std::int32_t, bool> wheelDown_;
};

// The engine's key configuration: the default bindings, Alt+Enter never
// counting as an action of Enter, and its place in save data. The key sets
// are field 1; the actions bound to wheel up and wheel down are fields 2 and
// 3, so a load keeps what the keyconfig tag set (data without them keeps the
// default wheel bindings).
class CQuenlowKeyConfig : public CKeyConfig, public ISerializable {
public:
    enum Action : int {
        ACTION_DECIDE = 0,
        ACTION_RCLICK_OPEN = 1,
        ACTION_RCLICK_CLOSE = 2,
        ACTION_HIDE_WINDOW = 3,
        ACTION_SHOW_WINDOW = 4,
        ACTION_BACKLOG_OPEN = 5,
        ACTION_BACKLOG_CLOSE = 6,
        ACTION_BACKLOG_BACK = 7,
        ACTION_BACKLOG_FORWARD = 8,
        ACTION_AUTO_ON = 9,
        ACTION_AUTO_OFF_BY_CLICK = 10,
        ACTION_AUTO_OFF = 11,
        ACTION_SKIP_ON = 12,
        ACTION_SKIP_OFF = 13,
        ACTION_CONTROL_SKIP = CONTROL_SKIP_ACTION,
        ACTION_AVOID_ON = 15,
        ACTION_AVOID_OFF = 16,
    };

    CQuenlowKeyConfig();
    ~CQuenlowKeyConfig() override;

    bool IsDecide(int action) override;
    void Serialize(CSerializer& serializer) override;
    void Deserialize(CSerializer& serializer) override;
};

}  // namespace quenlow

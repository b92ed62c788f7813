#pragma once

#include <cstdint>
#include <memory>

#include "platform/input.h"
#include "platform/window.h"
#include "shell/input_base.h"

namespace quenlow {

// Input polled from the keyboard, the mouse and the first joystick once per
// frame. Queries are answered only while the game window has the focus; the
// mouse buttons only while the cursor is over the client area.
class CInput : public CInputBase {
public:
    explicit CInput(platform::IWindow* window);
    ~CInput() override;

    void Update(std::uint32_t now) override;
    void ClearKeys() override;
    bool IsPush(int key) override;
    bool IsDown(int key) override;
    bool IsDownEdge(int key) override;
    bool IsUpEdge(int key) override;
    // A key fed by events (a touch tap) decides on its release, any other
    // key on its press.
    bool IsDecide(int key) override;
    // A joystick is polled, not heard: with one open the input never settles.
    bool IsSettled() const override;
    bool IsCursorInRect(const TRect<float>& rect) override;
    bool IsCursorInClient() override;
    TPoint<float> GetCursorPosition() override;
    TPoint<int> GetCursorPixel() override;

    // Moves the system cursor to a point in game coordinates.
    void SetCursorPos(int x, int y);

    std::uint32_t GetPadState(int index) const { return index >= 0 && index < KEY_PAD_COUNT ? padStates_[index] : 0; }

protected:
    template <class Test>
    bool Query(int key, Test test);
    bool IsForeground() const;
    void RefreshCursor();
    // One step of the key state machine.
    void Step(std::uint32_t& state, std::uint32_t& pressTime, bool down, std::uint32_t now) const;
    static bool IsPadKeyDown(const platform::JoystickState& state, int index);

    platform::IWindow* window_;
    bool swapped_ = false;
    bool cursorFresh_ = false;
    std::unique_ptr<platform::IJoystick> joystick_;
    std::uint32_t padStates_[KEY_PAD_COUNT] = {};
    std::uint32_t padPressTimes_[KEY_PAD_COUNT] = {};
};

// The engine's input: every answer about a key can be overridden for one
// frame (from Lua). Bit 0 of a key's override word marks it overridden; bits
// 1 to 5 are the answers of IsPush, IsDown, IsDownEdge, IsUpEdge and
// IsDecide. The words are cleared by every update.
class CQuenlowInput : public CInput {
public:
    static constexpr int OVERRIDE_COUNT = 320;

    explicit CQuenlowInput(platform::IWindow* window);

    void Update(std::uint32_t now) override;
    bool IsPush(int key) override;
    bool IsDown(int key) override;
    bool IsDownEdge(int key) override;
    bool IsUpEdge(int key) override;
    bool IsDecide(int key) override;
    // Overrides set for this frame change the next one's answers.
    bool IsSettled() const override;

    void SetOverride(int key, std::uint32_t word) {
        if (key >= 0 && key < OVERRIDE_COUNT) overrides_[key] = word;
    }
    std::uint32_t GetOverride(int key) const { return key >= 0 && key < OVERRIDE_COUNT ? overrides_[key] : 0; }

private:
    // True when the key is overridden; answer then holds the bit.
    bool Overridden(int key, int bit, bool& answer) const;

    std::uint32_t overrides_[OVERRIDE_COUNT] = {};
};

}  // namespace quenlow

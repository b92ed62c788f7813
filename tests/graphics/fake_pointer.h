#pragma once

#include "graphics/pointer_input.h"

namespace quenlow::test {

// A pointer input that tests move and click by hand; installed for layers
// while it lives.
class FakePointer : public IPointerInput {
public:
    FakePointer() : previous_(GetPointerInput()) { SetPointerInput(this); }
    ~FakePointer() override { SetPointerInput(previous_); }
    FakePointer(const FakePointer&) = delete;
    FakePointer& operator=(const FakePointer&) = delete;

    TPoint<float> GetCursorPosition() override { return TPoint<float>(static_cast<float>(x), static_cast<float>(y)); }
    TPoint<int> GetCursorPixel() override { return TPoint<int>(x, y); }
    bool IsDecide(int key) override { return key == 1 && pressed; }
    bool IsDown(int key) override { return key == 1 && down; }
    bool IsDownEdge(int key) override { return key == 1 && pressed; }

    void MoveTo(int px, int py) { x = px, y = py; }
    // One frame's button state: pressed is the edge of this frame.
    void Press() { down = pressed = true; }
    void Hold() { down = true, pressed = false; }
    void Release() { down = pressed = false; }

    int x = -1, y = -1;
    bool down = false, pressed = false;

private:
    IPointerInput* previous_;
};

}  // namespace quenlow::test

#include "graphics/pointer_input.h"

#include "shell/input_base.h"

namespace quenlow {
namespace {

IPointerInput* g_input = nullptr;

// The engine's first input object, as layers see it.
class FirstInput : public IPointerInput {
public:
    TPoint<float> GetCursorPosition() override { return CInputBase::GetFirstInstance()->GetCursorPosition(); }
    TPoint<int> GetCursorPixel() override { return CInputBase::GetFirstInstance()->GetCursorPixel(); }
    bool IsDecide(int key) override { return CInputBase::GetFirstInstance()->IsDecide(key); }
    bool IsDown(int key) override { return CInputBase::GetFirstInstance()->IsDown(key); }
    bool IsDownEdge(int key) override { return CInputBase::GetFirstInstance()->IsDownEdge(key); }
};

}  // namespace

IPointerInput* GetPointerInput() {
    if (g_input) return g_input;
    static FirstInput first;
    return CInputBase::GetFirstInstance() ? &first : nullptr;
}

void SetPointerInput(IPointerInput* input) { g_input = input; }

}  // namespace quenlow

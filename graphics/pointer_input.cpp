#include "graphics/pointer_input.h"

namespace quenlow {
namespace {
IPointerInput* g_input = nullptr;
}  // namespace

IPointerInput* GetPointerInput() { return g_input; }
void SetPointerInput(IPointerInput* input) { g_input = input; }

}  // namespace quenlow

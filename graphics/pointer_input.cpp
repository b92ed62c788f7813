/*
 * Keeps two process-wide input pointers, one set explicitly and one default, and GetPointerInput
 * prefers the set one when non-null.
 */
#include "graphics/pointer_input.h"

namespace quenlow {
namespace {

IPointerInput* g_input = nullptr;
IPointerInput* g_default = nullptr;

}  // namespace

IPointerInput* GetPointerInput() { return g_input ? g_input : g_default; }

void SetPointerInput(IPointerInput* input) { g_input = input; }

void SetDefaultPointerInput(IPointerInput* input) { g_default = input; }

}  // namespace quenlow

#pragma once

// What many renderer and layer tests draw with: the identity transform, and a
// window handle that stands for a window (the fake presenters never look
// through it).
#include "foundation/geometry.h"
#include "platform/window_handle.h"

namespace quenlow::test {

inline const CMatrix2D kIdentity;

inline platform::WindowHandle SomeWindow() { return reinterpret_cast<platform::WindowHandle>(0x1000); }

}  // namespace quenlow::test

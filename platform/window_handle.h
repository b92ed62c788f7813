#pragma once

// The handle by which engine code names a top-level window when it hands it
// to the platform layer (the renderer draws into its client area). What it
// points to is the platform implementation's business.
namespace quenlow::platform {
struct NativeWindow;
using WindowHandle = NativeWindow*;
}  // namespace quenlow::platform

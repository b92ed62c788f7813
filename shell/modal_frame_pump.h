#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/window_defs.h"
#include "shell/fps.h"

namespace quenlow {

// What the frame pump runs while the main thread is held in a modal loop of
// the window system (the user moving or sizing the window, a menu, a caption
// button held down). It runs on the pump's thread; the main thread runs no
// frame meanwhile.
class IModalFrameTarget {
public:
    virtual ~IModalFrameTarget() = default;
    // One frame without input or script: the engine's current time becomes
    // frameTime, then the tween registry, the layer update pass, the players
    // of the music and sound-effect managers and the debug server are ticked.
    virtual void UpdateModalFrame(std::uint32_t frameTime) = 0;
    // Draws the frame; skipped when the frame is late.
    virtual void DrawModalFrame() = 0;
};

// The modal frame pump: a thread that keeps frames running while a modal
// loop lasts. It starts only when the window system reports that it runs
// modal loops, and it is always joined: by Stop, when the modal loop ends,
// before the main thread touches the engine again, and at destruction.
class CModalFramePump {
public:
    CModalFramePump(std::shared_ptr<CFps> fps, IModalFrameTarget& target);
    ~CModalFramePump();
    CModalFramePump(const CModalFramePump&) = delete;
    CModalFramePump& operator=(const CModalFramePump&) = delete;

    // Starts the pump unless it runs or the window system has no modal loops.
    void Start();
    // Clears the running flag and waits until the current frame ends.
    void Stop();
    bool IsRunning() const { return running_.load(std::memory_order_acquire); }

    // Starts on WM_ENTERSIZEMOVE, WM_ENTERMENULOOP and a press on a caption
    // button (WM_NCLBUTTONDOWN with HTMINBUTTON, HTMAXBUTTON or HTCLOSE);
    // stops on WM_EXITSIZEMOVE, WM_EXITMENULOOP and WM_CAPTURECHANGED. True
    // when the message stopped a running pump.
    bool OnMessage(std::uint32_t message, platform::WParam wParam);

private:
    void Pump();

    std::shared_ptr<CFps> fps_;
    IModalFrameTarget& target_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace quenlow

/*
 * Runs frames on a second thread while the window system holds the main thread in a modal loop.
 * OnMessage maps entry and exit messages to Start and Stop. Start launches Pump, which waits on
 * the shared CFps, updates the target and draws unless the frame is late, until Stop clears
 * running_ and joins.
 */
#include "shell/modal_frame_pump.h"

#include "platform/window.h"

namespace quenlow {

using namespace platform;

CModalFramePump::CModalFramePump(std::shared_ptr<CFps> fps, IModalFrameTarget& target)
    : fps_(std::move(fps)), target_(target) {}

CModalFramePump::~CModalFramePump() { Stop(); }

void CModalFramePump::Start() {
    if (running_.load(std::memory_order_acquire)) return;
    IWindowSystem* system = GetWindowSystem();
    if (system == nullptr || !system->HasModalLoop()) return;
    // Assigning to a joinable std::thread calls std::terminate, so any earlier thread is joined
    // first.
    if (thread_.joinable()) thread_.join();
    running_.store(true, std::memory_order_release);
    thread_ = std::thread([this] { Pump(); });
}

void CModalFramePump::Stop() {
    running_.store(false, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
}

bool CModalFramePump::OnMessage(std::uint32_t message, WParam wParam) {
    switch (message) {
    case WM_ENTERSIZEMOVE:
    case WM_ENTERMENULOOP: Start(); return false;
    case WM_NCLBUTTONDOWN:
        if (wParam == HTMINBUTTON || wParam == HTMAXBUTTON || wParam == HTCLOSE) Start();
        return false;
    case WM_EXITSIZEMOVE:
    case WM_EXITMENULOOP:
    case WM_CAPTURECHANGED: {
        bool wasRunning = IsRunning();
        Stop();
        return wasRunning;
    }
    default: return false;
    }
}

void CModalFramePump::Pump() {
    while (running_.load(std::memory_order_acquire)) {
        fps_->Wait();
        target_.UpdateModalFrame(fps_->GetFrameTime());
        if (!fps_->IsLate()) target_.DrawModalFrame();
    }
}

}  // namespace quenlow

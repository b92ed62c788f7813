/*
 * Creates and drives the edit box of the `ime` tag. The first Create makes a child container
 * window under the front window, and the container's WM_CREATE hook builds the edit line with its
 * font, subclass and callbacks. Later Create calls only move and resize the container and reopen
 * the font at the new height. EditProc catches Enter and Alt+F4 before the edit line's own
 * handling. Repaint draws the edit line into the overlay panel at the container's frame in the
 * top-level window.
 */
#include "app/text_field.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/virtual_keys.h"
#include "shell/fps.h"

namespace quenlow {

using namespace platform;

CTextField::CTextField(OverlaySink sink) : panel_(kOverlayName, std::move(sink)) {}

CTextField::~CTextField() {
    panel_.Hide();
    // The edit line goes before its container.
    edit_.reset();
    container_.reset();
}

bool CTextField::Create(int x, int y, int width, int height, const std::string& utf8Text) {
    x_ = x;
    y_ = y;
    width_ = width;
    height_ = height;
    if (!container_) {
        CWindow* front = GetFrontWindow();
        // With no front window or window handle, nothing is made and the call reports failure.
        if (front == nullptr || front->GetWindowHandle() == nullptr) return true;
        auto container = std::make_unique<CWindow>();
        AcquireTimerResolution();
        // This is the start of the kEnterDelay window that EditProc measures Enter against.
        creationTime_ = GetTime();
        // The hook is keyed by this object's address, and its lambda captures this, so it must not
        // outlive the field.
        container->AddMessageHook(reinterpret_cast<std::intptr_t>(this),
                                  [this](IWindow* window, std::uint32_t message, WParam wParam, LParam lParam,
                                         LResult* result) {
                                      return OnContainerMessage(window, message, wParam, lParam, result);
                                  });
        char className[64];
        // The address makes the class name unique to each field, for example
        // "QuenlowTextField#0x1A2B0".
        std::snprintf(className, sizeof className, "QuenlowTextField#0x%llX",
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(this)));
        // The container is stored before its Create runs, so that the WM_CREATE hook, which fires
        // during Create, can set edit_ next to it.
        container_ = std::move(container);
        // A true result from the container's Create, or no edit line after it, counts as failure.
        // Both are dropped so that a later call starts again from nothing.
        if (container_->Create(x, y, width, height, nullptr, className, "", WS_CHILD, SW_SHOW,
                               front->GetWindowHandle()) ||
            !edit_) {
            edit_.reset();
            container_.reset();
            return true;
        }
        edit_->Focus();
    } else {
        // The field already exists: its style is kept, and a new font at the new height replaces
        // the old one, because the font size follows the field's height.
        container_->Resize(x, y, width, height, container_->GetStyle());
        font_ = std::make_shared<CControlFont>();
        font_->Open(kFace, height);
        edit_->SetFont(font_);
        edit_->Move(0, 0, width, height);
    }
    // An empty text leaves the field's current text as it is.
    if (!utf8Text.empty()) edit_->SetText(utf8Text);
    Repaint();
    return false;
}

void CTextField::Create(const TRect<int>& rect, const std::string& text) {
    Create(rect.left, rect.top, rect.width, rect.height, text);
}

std::string CTextField::GetText() const { return edit_ ? edit_->GetText() : std::string(); }

bool CTextField::OnContainerMessage(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam,
                                    LResult* result) {
    // True lets a message go on to the normal handling. Only WM_CREATE is acted on here.
    if (message != WM_CREATE) return true;
    // The container's handle is not stored yet while it is being created:
    // the edit line takes the window the message came for as its parent.
    int width = 0, height = 0;
    window->GetClientSize(width, height);
    auto edit = std::make_unique<CEditLine>();
    edit->SetSubclass([this](IWindow* w, std::uint32_t m, WParam wp, LParam lp, LResult* r) {
        return EditProc(w, m, wp, lp, r);
    });
    edit->SetOnRepaint([this] { Repaint(); });
    edit->SetOnTextChanged([this] {
        if (onChange_) onChange_(GetText());
    });
    font_ = std::make_shared<CControlFont>();
    font_->Open(kFace, height);
    edit->SetFont(font_);
    // If the control cannot be made, edit_ stays empty, and Create then treats that as failure.
    if (edit->CreateControl(window, 0, 0, 0, width, height, ES_AUTOHSCROLL, "")) return true;
    edit_ = std::move(edit);
    return true;
}

bool CTextField::EditProc(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam, LResult* result) {
    switch (message) {
    case WM_CHAR:
        // Character code 13 is the carriage return that the Enter key sends.
        if ((wParam & 0xFF) == 13) {
            // The edit line never sees Enter.
            if (onChange_) onChange_(GetText());
            // Enter counts only when more than 1000 ms have passed since creation. At 400 ms, for
            // example, only the change callback runs.
            if (Elapsed(GetTime(), creationTime_) > static_cast<std::int32_t>(kEnterDelay) && onEnter_) onEnter_();
            *result = 0;
            return false;
        }
        return true;
    case WM_SYSKEYDOWN:
        // Alt+F4 asks the game window to close, as its close button does, so
        // that the script's window-button handler hears of it.
        if (wParam == static_cast<WParam>(VK_F4)) {
            if (CWindow* front = GetFrontWindow(); front != nullptr && front->GetWindowHandle() != nullptr) {
                if (IWindowSystem* system = GetWindowSystem())
                    system->PostMessage(front->GetWindowHandle(), WM_CLOSE, 0, 0);
            }
        }
        *result = 0;
        // Every WM_SYSKEYDOWN is consumed here, not only F4, so the edit line never handles Alt
        // key combinations itself.
        return false;
    default: return true;
    }
}

void CTextField::Repaint() {
    // Repaint does nothing until the container has a handle and its edit line exists.
    if (!container_ || !edit_ || container_->GetWindowHandle() == nullptr) return;
    Rect frame = FrameInTopLevel(container_->GetWindowHandle());
    // The panel is sized to the container's frame. With no surface, nothing is drawn or shown.
    ISurface* surface = panel_.Begin(frame.Width(), frame.Height(), kControlWindow);
    if (surface == nullptr) return;
    edit_->Paint(*surface, edit_->GetLeft(), edit_->GetTop());
    panel_.Show(frame.left, frame.top);
}

}  // namespace quenlow

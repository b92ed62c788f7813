/*
 * Shows a message box or a one-line input box as a child window of the owner, painting its frame,
 * caption and controls into a named overlay rather than drawing them directly. Show sizes the box
 * from the text, centres it over the owner, builds the edit line and one or two buttons, and
 * routes their key messages through OnControlMessage, while button clicks reach OnMessage as
 * WM_COMMAND. Enter, Escape, OK and Cancel all end in Answer, which passes the edit line's text to
 * the stored callback and then calls Destroy. Every handler first checks shown_, so once Destroy
 * clears it, late messages and repaints do nothing.
 */
#include "app/dialog.h"

#include <algorithm>
#include <vector>

#include "platform/clock.h"
#include "platform/input.h"
#include "platform/virtual_keys.h"
#include "platform/window_system_core.h"
#include "shell/fps.h"

namespace quenlow {

using namespace platform;

namespace {

constexpr std::uint32_t kCaptionColor = 0xFFFFFF;
constexpr std::uint32_t kFrameColor = 0x646464;
constexpr const char* kFace = "Tahoma";
constexpr int kFontHeight = 20;
constexpr int kTitleHeight = 16;

// Splits at each '\n' and keeps empty pieces. "a\nb" gives {"a","b"}, "a\n" gives {"a",""}, and an
// empty text gives {""}, so the result always holds at least one line.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

}  // namespace

CDialog::CDialog(OverlaySink sink) : panel_(kOverlayName, std::move(sink)) {}

CDialog::~CDialog() {
    callback_ = nullptr;
    Destroy();
}

bool CDialog::Show(IWindow* owner, const std::string& title, const std::string& text, bool withCancel,
                   bool inputMode, Callback callback) {
    // Every early exit returns true, and only a fully built dialog returns false. A second Show
    // while a dialog is up changes nothing.
    if (shown_) return true;
    IWindowSystem* system = GetWindowSystem();
    if (system == nullptr || owner == nullptr) return true;
    inputMode_ = inputMode;
    callback_ = std::move(callback);
    AcquireTimerResolution();
    showTime_ = GetTime();

    // The size comes from the lines of the text.
    const std::vector<std::string> lines = SplitLines(text);
    std::size_t unit = 22;
    std::string content;
    if (inputMode) {
        content = text;
    } else {
        for (const std::string& line : lines) {
            // The read-only multiline edit gets "\r\n" line ends, so its text ends with one even
            // when the message does not.
            content += line + "\r\n";
            unit = std::max(unit, line.size());
        }
    }
    // Clamping the counts to 100000 keeps the products inside int.
    int clientWidth = static_cast<int>(std::min<std::size_t>(unit, 100000)) * 10 + 20;
    int clientHeight = static_cast<int>(std::min<std::size_t>(lines.size(), 100000)) * 20 + 60;

    int ownerWidth = 0, ownerHeight = 0;
    owner->GetClientSize(ownerWidth, ownerHeight);
    // A minimised owner may report no client area, so it is restored once and asked again. If
    // there is still no area, there is nowhere to show the box.
    if ((ownerWidth <= 0 || ownerHeight <= 0) && owner->IsMinimized()) {
        owner->Show(SW_RESTORE);
        owner->GetClientSize(ownerWidth, ownerHeight);
    }
    if (ownerWidth <= 0 || ownerHeight <= 0) return true;
    std::uint32_t editStyle = inputMode ? ES_AUTOHSCROLL : ES_MULTILINE | ES_READONLY;
    // When the box is shrunk to the owner's client area, the edit line gets a scroll bar in the
    // direction that was cut.
    if (clientWidth > ownerWidth) {
        clientWidth = ownerWidth;
        editStyle |= WS_HSCROLL;
    }
    if (clientHeight > ownerHeight) {
        clientHeight = ownerHeight;
        editStyle |= WS_VSCROLL;
    }

    // Centred in the owner's client area.
    const std::uint32_t style = WS_CAPTION | WS_CHILD;
    Rect frame = system->AdjustWindowRect(Rect{0, 0, clientWidth, clientHeight}, style);
    // frame is the client rectangle grown by the caption and border. Adding its left and top
    // offsets places the window so that its client area, not its frame, is centred in the owner.
    int x = (ownerWidth - clientWidth) / 2 + frame.left;
    int y = (ownerHeight - clientHeight) / 2 + frame.top;
    title_ = title;
    // Create returns true on failure. A failed first attempt is retried once with the position and
    // size worked out below, and the dialog gives up if that attempt fails too or no client area
    // is left.
    if (CWindow::Create(x, y, clientWidth, clientHeight, nullptr, "CDialog", title, style, SW_SHOWNORMAL, owner)) {
        // Too large for the owner: the dimension that does not fit starts at
        // 0 and gives up the border's room.
        if (frame.Width() > ownerWidth) {
            x = 0;
            // clientWidth gives up the border width. With an owner 800 wide, a client clamped to
            // 800 and a frame 806 wide, the retry uses 794 at x 0.
            clientWidth -= frame.Width() - clientWidth;
        }
        if (frame.Height() > ownerHeight) {
            y = 0;
            clientHeight -= frame.Height() - clientHeight;
        }
        if (clientWidth <= 0 || clientHeight <= 0 ||
            CWindow::Create(x, y, clientWidth, clientHeight, nullptr, "CDialog", title, style, SW_SHOWNORMAL,
                            owner))
            return true;
    }

    font_ = std::make_shared<CControlFont>();
    font_->Open(kFace, kFontHeight);
    titleFont_ = std::make_shared<CControlFont>();
    titleFont_->Open(kFace, kTitleHeight);

    edit_ = std::make_unique<CEditLine>();
    ok_ = std::make_unique<CPushButton>();
    cancel_.reset();
    if (withCancel) cancel_ = std::make_unique<CPushButton>();
    IWindow* self = GetWindowHandle();
    // CreateControl returns true on failure, and the || chain makes no further controls after the
    // first one that fails. The edit line fills the client area less 10 pixels on each side and 50
    // more at the bottom, and the 100 by 30 buttons sit 10 pixels above the bottom edge.
    bool failed = edit_->CreateControl(self, kEditId, 10, 10, clientWidth - 20, clientHeight - 60, editStyle, "");
    const int buttonY = clientHeight - 40;
    if (withCancel) {
        // Each button is centred in its half of the width. At width 420, offset (210-100)/2 = 55
        // puts OK at 55 and Cancel at 265.
        const int offset = (clientWidth / 2 - 100) / 2;
        failed = failed || ok_->CreateControl(self, kOkId, offset, buttonY, 100, 30, 0, "OK");
        failed = failed || cancel_->CreateControl(self, kCancelId, clientWidth / 2 + offset, buttonY, 100, 30, 0,
                                                  "Cancel");
    } else {
        failed = failed || ok_->CreateControl(self, kOkId, (clientWidth - 100) / 2, buttonY, 100, 30, 0, "OK");
    }
    if (failed) {
        Destroy();
        return true;
    }
    if (!inputMode) edit_->SetBackground(kControlFace);
    edit_->SetText(content);
    // cancel_ is null when there is no Cancel button, and the loop skips it.
    for (CControl* control : {static_cast<CControl*>(edit_.get()), static_cast<CControl*>(ok_.get()),
                              static_cast<CControl*>(cancel_.get())}) {
        if (control == nullptr) continue;
        // The hook returns what OnControlMessage returns: false consumes the key, and true lets
        // the control handle it itself.
        control->SetSubclass([this, control](IWindow*, std::uint32_t message, WParam wParam, LParam, LResult*) {
            return OnControlMessage(*control, message, wParam);
        });
        // A control that changes asks for the whole dialog to be painted again, because all of it
        // lives in one overlay surface.
        control->SetOnRepaint([this] { Repaint(); });
        control->SetFont(font_);
    }
    shown_ = true;
    // Text to type and no keyboard to type it on: the system's on-screen
    // keyboard, where it has one. The edit line itself turns the system's
    // text input on while it has the focus.
    if (inputMode) {
        IInputSystem* input = GetInputSystem();
        if (input && input->HasScreenKeyboardSupport() && !input->HasHardwareKeyboard()) {
            input->ShowScreenKeyboard(owner);
            // Remembered so that Destroy hides the keyboard for the same window it was shown for.
            screenKeyboard_ = owner;
        }
    }
    if (inputMode)
        edit_->Focus();
    else
        ok_->Focus();
    // Nothing appears until this first paint puts the surface into the overlay.
    Repaint();
    return false;
}

void CDialog::Destroy() {
    // shown_ goes false before anything is torn down, so Answer, OnControlMessage and Repaint
    // return at once if they are reached during teardown.
    const bool wasShown = shown_;
    shown_ = false;
    // The controls' windows go; the objects stay until the next Show, since
    // the answer may come from inside one of them.
    if (cancel_) cancel_->Destroy();
    if (ok_) ok_->Destroy();
    if (edit_) edit_->Destroy();
    CWindow::Destroy();
    panel_.Hide();
    if (screenKeyboard_) {
        if (IInputSystem* input = GetInputSystem()) input->HideScreenKeyboard(screenKeyboard_);
        screenKeyboard_ = nullptr;
    }
    // font_ is dropped only when a dialog was up; titleFont_ stays.
    if (wasShown) font_.reset();
}

bool CDialog::OnControlMessage(CControl& control, std::uint32_t message, WParam wParam) {
    if (message != WM_KEYDOWN || !shown_) return true;
    switch (wParam) {
    case static_cast<WParam>(VK_TAB): {
        // Edit line, OK, Cancel, and round again.
        CControl* next = edit_.get();
        if (&control == edit_.get())
            next = ok_.get();
        else if (&control == ok_.get() && cancel_)
            next = cancel_.get();
        // From Cancel, or from OK when there is no Cancel button, the focus wraps to the edit
        // line, so next is never null.
        next->Focus();
        return false;
    }
    // Enter and Escape answer even from inside the edit line. Answer itself drops them within
    // kAnswerDelay of showing.
    case static_cast<WParam>(VK_RETURN): Answer(true); return false;
    case static_cast<WParam>(VK_ESCAPE): Answer(false); return false;
    default: return true;
    }
}

bool CDialog::OnMessage(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam, LResult* result) {
    switch (message) {
    case WM_COMMAND:
        // The low word of wParam carries the id the button was created with.
        if (LoWord(wParam) == kOkId) {
            Answer(true);
            return false;
        }
        if (LoWord(wParam) == kCancelId) {
            Answer(false);
            return false;
        }
        return true;
    // A close request is consumed with result 0, so the box goes away only through Answer.
    case WM_CLOSE: *result = 0; return false;
    default: return true;
    }
}

void CDialog::Answer(bool accepted) {
    if (!shown_) return;
    // A key still held from the game does not answer.
    if (Elapsed(GetTime(), showTime_) < static_cast<std::int32_t>(kAnswerDelay)) return;
    const std::string text = edit_ ? edit_->GetText() : std::string();
    // The copy keeps the function object alive while it runs, even if callback_ is replaced from
    // inside it. Destroy runs only after the callback returns.
    Callback callback = callback_;
    if (callback) callback(accepted, text);
    Destroy();
}

void CDialog::Repaint() {
    if (!shown_ || !window_ || !edit_) return;
    Rect frame = FrameInTopLevel(window_.get());
    ISurface* surface = panel_.Begin(frame.Width(), frame.Height(), kControlFace);
    if (surface == nullptr) return;
    // The frame, the caption with the title, then the controls.
    const Rect client = WindowSystemCore::AdjustChildWindowRect(Rect{0, 0, 0, 0}, style_);
    const int insetLeft = -client.left, insetTop = -client.top;
    FrameSurfaceRect(*surface, 0, 0, frame.Width(), frame.Height(), kFrameColor);
    FillSurfaceRect(*surface, 1, 1, frame.Width() - 1, insetTop, kCaptionColor);
    // The title is centred in the caption band below the 1-pixel frame. A band 22 high with a
    // 16-pixel font gives y = 1 + (22-1-16)/2 = 3.
    if (titleFont_)
        titleFont_->DrawText(*surface, 8, 1 + (insetTop - 1 - titleFont_->GetHeight()) / 2, title_, kControlText, 1,
                             1, frame.Width() - 1, insetTop);
    for (CControl* control : {static_cast<CControl*>(edit_.get()), static_cast<CControl*>(ok_.get()),
                              static_cast<CControl*>(cancel_.get())}) {
        // Controls whose windows are already gone are skipped. Each remaining control is drawn at
        // its client position shifted by the insets.
        if (control != nullptr && control->GetWindowHandle() != nullptr)
            control->Paint(*surface, insetLeft + control->GetLeft(), insetTop + control->GetTop());
    }
    // frame is in top-level coordinates, so the overlay lands over the dialog's window.
    panel_.Show(frame.left, frame.top);
}

}  // namespace quenlow

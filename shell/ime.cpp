/*
 * Collects typed text for the ime tag through a hook on the front window. Begin installs the hook,
 * keyed by this object's address, and starts the system's text input. OnMessage updates text_,
 * composition_ and candidates_ from character and input-method messages, and Redraw repaints the
 * target from them. Once Enter sets entered_, OnMessage passes everything on and Redraw does
 * nothing until the next Begin.
 */
#include "shell/ime.h"

#include "platform/input.h"
#include "shell/window.h"

namespace quenlow {

using namespace platform;

CIme::CIme() = default;

CIme::~CIme() { End(); }

bool CIme::Begin(std::shared_ptr<IImeTextTarget> target, const std::string& utf8Text) {
    // Ending first drops any earlier target, hook and text, so Begin can safely be called again.
    End();
    CWindow* front = GetFrontWindow();
    if (front != nullptr)
        front->AddMessageHook(reinterpret_cast<std::intptr_t>(this),
                              [this](IWindow* window, std::uint32_t message, WParam wParam, LParam lParam,
                                     LResult* result) { return OnMessage(window, message, wParam, lParam, result); });
    target_ = std::move(target);
    text_ = utf8Text;
    active_ = true;
    // Typing goes to the input method from now on; its window sits at the
    // end of the text when the layer can tell where that is.
    if (IInputSystem* input = GetInputSystem()) {
        input->StartTextInput();
        int x, y, width, height;
        if (target_ && front != nullptr && target_->GetCaretRect(x, y, width, height))
            input->SetTextInputRect(front->GetWindowHandle(), x, y, width, height);
    }
    Redraw();
    // False means success for IImeInput::Begin.
    return false;
}

void CIme::End() {
    entered_ = false;
    imeOpen_ = false;
    text_.clear();
    composition_.clear();
    candidates_.clear();
    if (!active_) return;
    active_ = false;
    if (IInputSystem* input = GetInputSystem()) input->StopTextInput();
    if (CWindow* front = GetFrontWindow()) front->RemoveMessageHook(reinterpret_cast<std::intptr_t>(this));
}

bool CIme::OnMessage(IWindow* window, std::uint32_t message, WParam wParam, LParam lParam, LResult* result) {
    // With no target, or once Enter has been taken, the message passes on untouched.
    if (!target_ || entered_) return true;
    IInputSystem* input = GetInputSystem();
    switch (message) {
    case WM_CHAR: {
        const auto code = static_cast<unsigned>(wParam & 0xFF);
        // Control codes 1 to 29 are consumed; only backspace (8) and Enter (13) do anything.
        if (code >= 1 && code <= 29) {
            if (code == 8) {
                // The last character goes: a lead byte with n leading one
                // bits starts a character of n bytes.
                std::size_t i = 0, last = 0;
                // Example: for "a" followed by the bytes 0xC3 0xA9, the character starts found are
                // 0 and 1. The lead byte 0xC3 has two leading one bits, so erasing from 1 leaves
                // "a". Bytes below 0xC0 count as one byte, and empty text erases nothing.
                while (i < text_.size()) {
                    last = i;
                    const auto lead = static_cast<unsigned char>(text_[i]);
                    std::size_t length = 1;
                    if (lead >= 0xC0) {
                        length = 0;
                        for (unsigned bit = 0x80; (lead & bit) != 0 && bit != 0; bit >>= 1) ++length;
                    }
                    i += length;
                }
                text_.erase(std::min(last, text_.size()));
                Redraw();
            } else if (code == 13) {
                // The whole text goes to onChange_ before onEnter_ runs; entered_ then stops
                // further edits and redraws.
                if (onChange_) onChange_(text_);
                if (onEnter_) onEnter_();
                entered_ = true;
            }
            return false;
        }
        // While the input method is open it takes the bytes itself.
        if (imeOpen_) return true;
        text_ += static_cast<char>(code);
        Redraw();
        return false;
    }
    case WM_IME_STARTCOMPOSITION:
        composition_.clear();
        candidates_.clear();
        return false;
    case WM_IME_ENDCOMPOSITION:
        composition_.clear();
        candidates_.clear();
        Redraw();
        return false;
    case WM_IME_COMPOSITION:
        // A result string is added to the text before a new composition string in the same message
        // is read.
        if (input != nullptr && (lParam & GCS_RESULTSTR) != 0) {
            text_ += input->GetCompositionString(window, GCS_RESULTSTR);
            composition_.clear();
            candidates_.clear();
            Redraw();
        }
        if (input != nullptr && (lParam & GCS_COMPSTR) != 0) {
            composition_ = input->GetCompositionString(window, GCS_COMPSTR);
            Redraw();
        }
        return false;
    case WM_IME_SETCONTEXT:
        // The system draws no composition or candidate window of its own.
        *result = 0;
        return false;
    case WM_IME_NOTIFY:
        if (wParam == IMN_CHANGECANDIDATE || wParam == IMN_OPENCANDIDATE) {
            std::vector<std::string> list;
            int selected = 0;
            if (input != nullptr && input->GetCandidateList(window, list, selected) && !list.empty()) {
                candidates_ = list;
                // The selected candidate becomes the composition shown, which Redraw puts in
                // brackets in the list.
                if (selected >= 0 && static_cast<std::size_t>(selected) < list.size()) composition_ = list[selected];
                Redraw();
            }
        } else if (wParam == IMN_CLOSECANDIDATE) {
            candidates_.clear();
        } else if (wParam == IMN_SETOPENSTATUS) {
            // The flag is toggled on each notification rather than read from the input method.
            imeOpen_ = !imeOpen_;
        }
        return false;
    default: return true;
    }
}

void CIme::Redraw() {
    if (!target_ || entered_) return;
    // onChange_ receives the whole text on every redraw.
    if (onChange_) onChange_(text_);
    target_->ClearNow();
    target_->AddTextAll(text_);
    const std::uint32_t word = target_->GetStyleWord();
    // Only the composition is underlined: the style bit is set for it alone, then the old style
    // word is restored.
    target_->SetStyleWord(word | IImeTextTarget::STYLE_UNDERLINE);
    target_->AddTextAll(composition_);
    target_->SetStyleWord(word);
    // Without candidates, an underscore marks the end of the text. With candidates, a new line
    // lists every one, and any equal to the composition appears in brackets.
    if (candidates_.empty()) {
        target_->AddTextAll("_");
    } else {
        target_->NewLine();
        for (const std::string& candidate : candidates_)
            target_->AddTextAll(candidate == composition_ ? "[" + candidate + "] " : candidate + " ");
    }
}

}  // namespace quenlow

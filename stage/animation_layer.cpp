#include "stage/animation_layer.h"

#include "foundation/frame_wake.h"
#include "platform/clock.h"

namespace quenlow {

std::shared_ptr<IDisplayObject> CAnimationLayer::Clone(bool copy) {
    auto layer = std::make_shared<CAnimationLayer>();
    if (copy) {
        layer->CopyFrom(*this);
        layer->frames_ = frames_;
        layer->startTime_ = startTime_;
        layer->currentKey_ = currentKey_;
        layer->loopCount_ = loopCount_;
    }
    return layer;
}

float CAnimationLayer::GetWidth() const {
    auto it = frames_.find(0);
    return it != frames_.end() && it->second ? it->second->GetWidth() : 0.0f;
}

float CAnimationLayer::GetHeight() const {
    auto it = frames_.find(0);
    return it != frames_.end() && it->second ? it->second->GetHeight() : 0.0f;
}

float CAnimationLayer::GetRight() const {
    auto it = frames_.find(0);
    return it != frames_.end() && it->second ? it->second->GetRight() : GetLeft();
}

float CAnimationLayer::GetBottom() const {
    auto it = frames_.find(0);
    return it != frames_.end() && it->second ? it->second->GetBottom() : GetTop();
}

std::uint32_t CAnimationLayer::GetDirtyFlags() const {
    // Asking advances the animation: the time, not the caller, changes it.
    if (!(dirty_ & DIRTY_APPEARANCE)) const_cast<CAnimationLayer*>(this)->AdvanceFrames();
    return dirty_;
}

void CAnimationLayer::OnDraw(CMatrix2D& world, float alpha, std::uint32_t) {
    AdvanceFrames();
    // The main loop must not sleep past the next change of frame.
    auto next = frames_.find(currentKey_);
    if (next != frames_.end() && ++next != frames_.end() && (next->second || loopCount_ != 0))
        WakeFrameAt(startTime_ + next->first);
    auto it = frames_.find(currentKey_);
    if (it == frames_.end() || !it->second) return;
    std::shared_ptr<IDisplayObject> frame = it->second;
    frame->Draw(world, alpha);
}

void CAnimationLayer::SetFrames(std::shared_ptr<IDisplayObject> first) {
    frames_.clear();
    frames_[0] = std::move(first);
    startTime_ = platform::GetTime();
    dirty_ |= DIRTY_APPEARANCE;
    currentKey_ = 0;
    loopCount_ = -1;
}

void CAnimationLayer::SetFrame(std::shared_ptr<IDisplayObject> frame, std::uint32_t key) {
    if (key == 0) return;
    frames_[key] = std::move(frame);
}

void CAnimationLayer::AdvanceFrames() {
    for (;;) {
        auto it = frames_.find(currentKey_);
        if (it == frames_.end()) return;
        // The wrap-safe difference: a clock behind the start (a start set in
        // the future, or the clock replaced) advances nothing.
        const std::int32_t since = platform::Elapsed(platform::GetTime(), startTime_);
        if (since < 0) return;
        const auto elapsed = static_cast<std::uint32_t>(since);
        bool again = false;
        for (++it; it != frames_.end(); ++it) {
            if (it->first > elapsed) return;
            if (it->second) {
                currentKey_ = it->first;
                dirty_ |= DIRTY_APPEARANCE;
                continue;
            }
            // An end marker: the last frame stays when no loop is left.
            if (loopCount_ == 0) return;
            // Every pass that ended meanwhile is skipped at once, each
            // starting exactly where the one before ended, so that a long
            // pause costs no time and leaves no drift.
            const std::uint32_t length = it->first;
            std::uint32_t passes = elapsed / length;
            if (loopCount_ > 0 && passes > static_cast<std::uint32_t>(loopCount_))
                passes = static_cast<std::uint32_t>(loopCount_);
            if (loopCount_ > 0) loopCount_ -= static_cast<int>(passes);
            startTime_ += passes * length;
            currentKey_ = 0;
            dirty_ |= DIRTY_APPEARANCE;
            again = true;
            break;
        }
        if (!again) return;
    }
}

}  // namespace quenlow

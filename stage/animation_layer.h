#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "graphics/display_object.h"
#include "graphics/layer.h"

namespace quenlow {

// A frame animation: shows one of several frames at a time, chosen by the time
// since the animation started. Each frame is shown from its key (ms from the
// start) on; an entry without a frame is an end marker, where the animation
// starts again (while loops remain) or stops on the frame before it. Frames
// get no update pass and no mouse events; their own position, alpha and
// effects apply inside the animation's transform. Time is read from the
// engine clock whenever the animation is drawn or asked whether it changed.
// It is a layer so that an engine layer can hold it one per page as it holds
// an image layer; it has no image, mask or mouse events of its own, and those
// operations change nothing.
class CAnimationLayer : public ILayer, public CDisplayObject {
public:
    using FrameMap = std::map<std::uint32_t, std::shared_ptr<IDisplayObject>>;

    CAnimationLayer() = default;
    ~CAnimationLayer() override = default;

    // ILayer: nothing of its own.
    std::shared_ptr<ISurface> GetSurface() override { return nullptr; }
    std::shared_ptr<ISurface> GetMask() override { return nullptr; }
    std::uint32_t GetColorKey() override { return 0; }
    void GetMaskTransition(int&, int&) override {}
    int GetClickableThreshold() override { return 0; }
    bool GetDraggable() override { return false; }
    TRect<float> GetDragArea() override { return TRect<float>(); }
    Handler GetHandler(EVENT_TYPE) override { return Handler(); }
    bool IsHandlerEnabled(EVENT_TYPE) override { return false; }
    void SetSurface(std::shared_ptr<ISurface>) override {}
    void SetMask(std::shared_ptr<ISurface>) override {}
    void SetColorKey(std::uint32_t) override {}
    void SetMaskTransition(int, int) override {}
    void SetClickableThreshold(int) override {}
    void SetDraggable(bool) override {}
    void SetDragArea(const TRect<float>&) override {}
    void SetHandler(EVENT_TYPE, Handler) override {}
    void SetHandlerEnabled(EVENT_TYPE, bool) override {}
    void BeginDrag() override {}

    // A new animation; with copy also the properties, the frames (the frame
    // objects shared), the start time, the current key and the loop count.
    std::shared_ptr<IDisplayObject> Clone(bool copy) override;
    // The size of the frame at key 0 (0 without one).
    float GetWidth() const override;
    float GetHeight() const override;
    // The frame at key 0's, or the animation's own left and top without one.
    float GetRight() const override;
    float GetBottom() const override;
    // Advances the animation first when no change is pending, so a parent
    // asking whether anything changed learns whether the frame did.
    std::uint32_t GetDirtyFlags() const override;
    void OnDraw(CMatrix2D& world, float alpha, std::uint32_t flags) override;

    // Replaces every frame by this one at key 0 and starts the animation now,
    // looping without end.
    virtual void SetFrames(std::shared_ptr<IDisplayObject> first);
    // Sets the frame (none: an end marker) at a key other than 0; key 0 is
    // only set by SetFrames.
    virtual void SetFrame(std::shared_ptr<IDisplayObject> frame, std::uint32_t key);
    // Loops still to run: negative without end, 0 stop at the end marker.
    virtual void SetLoopCount(int count) { loopCount_ = count; }
    virtual const FrameMap& GetFrames() const { return frames_; }
    // Moves to the frame that is due now.
    virtual void AdvanceFrames();

    std::uint32_t GetCurrentKey() const { return currentKey_; }
    std::uint32_t GetStartTime() const { return startTime_; }
    int GetLoopCount() const { return loopCount_; }

private:
    FrameMap frames_;
    std::uint32_t startTime_ = 0;
    std::uint32_t currentKey_ = 0;
    int loopCount_ = -1;
};

}  // namespace quenlow

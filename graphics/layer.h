#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/geometry.h"
#include "graphics/display_object.h"
#include "graphics/surface.h"

namespace quenlow {

// An image layer: a display object that shows one surface, optionally cut by
// an 8-bit mask, revealed by a mask transition, keyed by a colour, and that
// reacts to the mouse. Layer sets implement it too, by forwarding.
class ILayer : public virtual IDisplayObject {
public:
    enum EVENT_TYPE : int {
        EVENT_CLICK = 0,
        EVENT_ROLLOVER = 1,
        EVENT_ROLLOUT = 2,
        EVENT_DRAGIN = 3,
        EVENT_DRAG = 4,
        EVENT_DRAGOUT = 5,
    };
    static constexpr int kEventTypes = 6;
    using Handler = std::function<void()>;

    virtual std::shared_ptr<ISurface> GetSurface() = 0;
    virtual std::shared_ptr<ISurface> GetMask() = 0;
    virtual std::uint32_t GetColorKey() = 0;
    // The mask transition (vague below 0: none); outputs are left alone by
    // objects that have none.
    virtual void GetMaskTransition(int& vague, int& step) = 0;
    virtual int GetClickableThreshold() = 0;
    virtual bool GetDraggable() = 0;
    virtual TRect<float> GetDragArea() = 0;
    // A copy of the handler; empty for a type outside 0..5.
    virtual Handler GetHandler(EVENT_TYPE type) = 0;
    virtual bool IsHandlerEnabled(EVENT_TYPE type) = 0;
    virtual void SetSurface(std::shared_ptr<ISurface> surface) = 0;
    virtual void SetMask(std::shared_ptr<ISurface> mask) = 0;
    virtual void SetColorKey(std::uint32_t key) = 0;
    virtual void SetMaskTransition(int vague, int step) = 0;
    virtual void SetClickableThreshold(int threshold) = 0;
    virtual void SetDraggable(bool draggable) = 0;
    virtual void SetDragArea(const TRect<float>& area) = 0;
    virtual void SetHandler(EVENT_TYPE type, Handler handler) = 0;
    virtual void SetHandlerEnabled(EVENT_TYPE type, bool enabled) = 0;
    virtual void BeginDrag() = 0;
};

}  // namespace quenlow

/*
 * Turns a parameter map into a slider: a track image with a controller image drawn over it.
 * SetParameters loads both images, sets travel to the track length minus the controller length,
 * and places the controller at the starting value through Place. Each frame OnUpdate maps the
 * cursor into the slider's space through the inverse world matrix. A drag starts only on a press
 * inside the track; it then moves the controller and passes the new value to the onslide handler.
 * OnDraw draws the track, then the controller.
 */
#include "stage/ui_slider.h"

#include <cmath>

#include "graphics/pointer_input.h"

namespace quenlow {

namespace {

// Accepts a float or an int32 and widens the int32. An absent key or any other type returns false
// and leaves out untouched.
bool GetNumber(const SliderParameters& parameters, const char* key, float& out) {
    auto it = parameters.find(key);
    if (it == parameters.end()) return false;
    if (const float* f = std::get_if<float>(&it->second)) {
        out = *f;
        return true;
    }
    if (const std::int32_t* i = std::get_if<std::int32_t>(&it->second)) {
        out = static_cast<float>(*i);
        return true;
    }
    return false;
}

// A float counts only when it lies strictly inside the int32 range, and NaN fails both
// comparisons. It is truncated toward zero, so 3.9 gives 3 and -3.9 gives -3.
bool GetInteger(const SliderParameters& parameters, const char* key, std::int32_t& out) {
    auto it = parameters.find(key);
    if (it == parameters.end()) return false;
    if (const std::int32_t* i = std::get_if<std::int32_t>(&it->second)) {
        out = *i;
        return true;
    }
    if (const float* f = std::get_if<float>(&it->second)) {
        if (!(*f > -2147483648.0f && *f < 2147483648.0f)) return false;
        out = static_cast<std::int32_t>(*f);
        return true;
    }
    return false;
}

// Exact-type read with no conversion, used for the two paths and the handler.
template <class T>
bool GetValue(const SliderParameters& parameters, const char* key, T& out) {
    auto it = parameters.find(key);
    if (it == parameters.end()) return false;
    const T* value = std::get_if<T>(&it->second);
    if (!value) return false;
    out = *value;
    return true;
}

// Saturating truncation: NaN gives 0, values below the range give INT32_MIN, and values at or
// above 2^31 give INT32_MAX.
int TruncateToInt(float v) {
    if (!(v > -2147483648.0f)) return v != v ? 0 : INT32_MIN;
    if (!(v < 2147483648.0f)) return INT32_MAX;
    return static_cast<int>(v);
}

}  // namespace

// With no renderer both layers stay null, so SetParameters and OnUpdate return early.
CUISlider::CUISlider(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<CImageLoaders> loaders)
    : renderer_(std::move(renderer)), loaders_(std::move(loaders)) {
    if (renderer_) {
        background_ = renderer_->CreateLayer();
        controller_ = renderer_->CreateLayer();
    }
}

// Without copy, the result is a fresh, unconfigured slider with its own layers. With copy, those
// layers are replaced by this slider's layers, so both sliders move the same controller.
std::shared_ptr<IDisplayObject> CUISlider::Clone(bool copy) {
    auto slider = std::make_shared<CUISlider>(renderer_, loaders_);
    if (copy) {
        slider->CopyFrom(*this);
        slider->orientation_ = orientation_;
        slider->background_ = background_;
        slider->controller_ = controller_;
        slider->travel_ = travel_;
        slider->minimum_ = minimum_;
        slider->range_ = range_;
        slider->onSlide_ = onSlide_;
        slider->backgroundPath_ = backgroundPath_;
        slider->controllerPath_ = controllerPath_;
        slider->value_ = value_;
        slider->dragging_ = dragging_;
        slider->lastPosition_ = lastPosition_;
    }
    return slider;
}

// Example: travel 200, range 100, relative 25 gives start + 50.
float CUISlider::Place(float start, std::int64_t relative) const {
    // A controller as long as the track, or a range of one value, has nowhere
    // to go: it stays at the start.
    if (travel_ == 0 || range_ == 0) return start;
    return start + static_cast<float>(relative) * travel_ / static_cast<float>(range_);
}

// Returns false only after both images load and the controller is placed; every early exit returns
// true. A "width" key picks horizontal even when "height" is also present.
bool CUISlider::SetParameters(const SliderParameters& parameters) {
    if (parameters.count("width"))
        orientation_ = 0;
    else if (parameters.count("height"))
        orientation_ = 1;
    else
        return true;
    float x = 0, y = 0;
    std::string backgroundPath, controllerPath;
    std::int32_t low = 0, high = 0, now = 0;
    std::function<void(int)> onSlide;
    if (!GetNumber(parameters, "x", x) || !GetNumber(parameters, "y", y) ||
        !GetValue(parameters, "background_path", backgroundPath) ||
        !GetValue(parameters, "controller_path", controllerPath) || !GetInteger(parameters, "var_min", low) ||
        !GetInteger(parameters, "var_max", high) || !GetInteger(parameters, "var_now", now) ||
        !GetValue(parameters, "onslide", onSlide))
        return true;
    minimum_ = low;
    // The difference is taken in 64 bits: var_min -2^31 and var_max 2^31-1 give 2^32-1, which is
    // clamped to INT32_MAX. A var_max below var_min leaves a negative range.
    const std::int64_t range = static_cast<std::int64_t>(high) - low;
    range_ = range > INT32_MAX ? INT32_MAX : (range < INT32_MIN ? INT32_MIN : static_cast<int>(range));
    onSlide_ = std::move(onSlide);
    backgroundPath_ = backgroundPath;
    controllerPath_ = controllerPath;
    value_ = now;
    // Minimum, range, handler, paths and value are already stored here, so a failed load keeps
    // them but leaves travel_ at its old value.
    if (!renderer_ || !loaders_ || !background_ || !controller_) return true;

    auto backgroundSurface = renderer_->CreateSurface();
    // LoadFile returning true counts as failure. The track is positioned only after its image
    // loads.
    if (!backgroundSurface || loaders_->LoadFile(backgroundSurface, backgroundPath)) return true;
    background_->SetLeft(x);
    background_->SetTop(y);
    background_->SetSurface(backgroundSurface);
    auto controllerSurface = renderer_->CreateSurface();
    if (!controllerSurface || loaders_->LoadFile(controllerSurface, controllerPath)) return true;
    controller_->SetSurface(controllerSurface);

    const std::int64_t relative = static_cast<std::int64_t>(now) - minimum_;
    if (orientation_ == 0) {
        travel_ = background_->GetWidth() - controller_->GetWidth();
        controller_->SetLeft(Place(x, relative));
        controller_->SetTop(y);
    } else {
        travel_ = background_->GetHeight() - controller_->GetHeight();
        controller_->SetLeft(x);
        controller_->SetTop(Place(y, relative));
    }
    return false;
}

// Releasing the button clears dragging, so each drag needs a new press edge.
void CUISlider::OnUpdate(CMatrix2D& world, float, std::uint32_t) {
    IPointerInput* input = GetPointerInput();
    if (!input || !input->IsDown(1)) {
        dragging_ = false;
        return;
    }
    if (!background_ || !controller_) return;
    bool invertible = false;
    // A singular world matrix skips the frame. The pixel centre (+0.5) is mapped back into slider
    // coordinates.
    const CMatrix2D inverse = CMatrix2D::InverseOf(world, &invertible);
    if (!invertible) return;
    const TPoint<int> pixel = input->GetCursorPixel();
    const TPoint<float> local =
        inverse.Apply(static_cast<float>(pixel.x) + 0.5f, static_cast<float>(pixel.y) + 0.5f);
    const bool horizontal = orientation_ == 0;
    // The controller's centre follows the cursor.
    const float px = horizontal ? local.x - controller_->GetWidth() * 0.5f : local.x;
    const float py = horizontal ? local.y : local.y - controller_->GetHeight() * 0.5f;
    // The drag begins only on the press edge, with the centred point inside the track's bounds.
    // The controller does not move on that frame.
    if (!dragging_) {
        if (input->IsDownEdge(1) && px >= background_->GetLeft() && px <= background_->GetRight() &&
            py >= background_->GetTop() && py <= background_->GetBottom())
            dragging_ = true;
        return;
    }
    const float c = horizontal ? px : py;
    // If the position has not changed, there is no move and no callback.
    if (c == lastPosition_) return;
    lastPosition_ = c;
    const float start = horizontal ? background_->GetLeft() : background_->GetTop();
    const bool stuck = travel_ == 0 || range_ == 0;
    float position;
    // Clamps to the track. Example: start 10, travel 200: c 5 gives 10, c 100 gives 100, and c 250
    // gives the right edge minus the controller width plus 1.
    if (stuck || c < start)
        position = start;
    else if (c < start + travel_)
        position = c;
    else
        position = horizontal ? background_->GetRight() - controller_->GetWidth() + 1
                              : background_->GetBottom() - controller_->GetHeight() + 1;
    if (horizontal)
        controller_->SetLeft(position);
    else
        controller_->SetTop(position);
    // Example: range 100, travel 200, position - start 50 gives 25. The handler gets this offset,
    // while value_ holds minimum + offset, clamped.
    const int value =
        stuck ? 0 : TruncateToInt((position - start) * static_cast<float>(range_) / travel_);
    const std::int64_t sum = static_cast<std::int64_t>(minimum_) + value;
    value_ = static_cast<std::int32_t>(sum > INT32_MAX ? INT32_MAX : (sum < INT32_MIN ? INT32_MIN : sum));
    // Calling a copy keeps the callable alive even if the handler reassigns onSlide_.
    std::function<void(int)> handler = onSlide_;
    if (handler) handler(value);
}

// The controller is drawn after the track so it sits on top.
void CUISlider::OnDraw(CMatrix2D& world, float alpha, std::uint32_t) {
    if (background_) background_->Draw(world, alpha);
    if (controller_) controller_->Draw(world, alpha);
}

}  // namespace quenlow

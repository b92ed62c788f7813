#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "graphics/display_object.h"
#include "graphics/image_loaders.h"
#include "graphics/layer.h"
#include "graphics/renderer.h"

namespace quenlow {

// One value of a slider's parameter map: a number, a text or the handler
// that receives the position.
using SliderValue = std::variant<float, std::int32_t, std::string, std::function<void(int)>>;
using SliderParameters = std::map<std::string, SliderValue>;

// A track (the background image) with a controller image that the user drags
// with the left mouse button; while dragged the controller's position is
// reported to a handler as a value from 0 to the range. Both images are
// placed in the slider's own coordinates; the slider itself has no size.
class CUISlider : public CDisplayObject {
public:
    CUISlider(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<CImageLoaders> loaders);
    ~CUISlider() override = default;

    // With copy, the properties and every member (the two layers shared).
    std::shared_ptr<IDisplayObject> Clone(bool copy) override;
    void OnUpdate(CMatrix2D& world, float alpha, std::uint32_t flags) override;
    void OnDraw(CMatrix2D& world, float alpha, std::uint32_t flags) override;

    // "width" (horizontal) or "height" (vertical) present; "x", "y",
    // "background_path", "controller_path", "var_min", "var_max", "var_now"
    // and "onslide" required. Places the track at (x, y) and the controller
    // for var_now. True on failure (a missing key or image).
    virtual bool SetParameters(const SliderParameters& parameters);

    int GetOrientation() const { return orientation_; }
    float GetTravel() const { return travel_; }
    int GetMinimum() const { return minimum_; }
    int GetRange() const { return range_; }
    bool IsDragging() const { return dragging_; }
    std::shared_ptr<ILayer> GetBackgroundLayer() const { return background_; }
    std::shared_ptr<ILayer> GetControllerLayer() const { return controller_; }
    // The pictures' files as the parameters named them.
    const std::string& GetBackgroundPath() const { return backgroundPath_; }
    const std::string& GetControllerPath() const { return controllerPath_; }
    // The value the controller stands for: var_now, then the minimum plus
    // the position last reported while dragging.
    std::int32_t GetShownValue() const { return value_; }

private:
    // The controller's place along the axis for a value relative to the
    // minimum; the track's start when travel or range is 0.
    float Place(float start, std::int64_t relative) const;

    std::shared_ptr<IGraphicsRenderer> renderer_;
    std::shared_ptr<CImageLoaders> loaders_;
    int orientation_ = 0;
    std::shared_ptr<ILayer> background_;
    std::shared_ptr<ILayer> controller_;
    float travel_ = 0;
    int minimum_ = 0;
    int range_ = 0;
    std::function<void(int)> onSlide_;
    std::string backgroundPath_;
    std::string controllerPath_;
    std::int32_t value_ = 0;
    bool dragging_ = false;
    float lastPosition_ = 0;
};

}  // namespace quenlow

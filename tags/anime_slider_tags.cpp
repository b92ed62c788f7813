// The animation tag (anime) and the slider tag.
#include <cstdint>
#include <cstdlib>

#include "stage/animation_layer.h"
#include "stage/ui_slider.h"
#include "tags/layer_tag_support.h"

namespace quenlow {

using namespace layer_tags;

namespace {

// One frame of an animation, made as lyc makes a layer, with the block's
// properties; the image uses it took are in uses (handed to the layer that
// keeps the frame, or back to the cache).
std::shared_ptr<ILayer> MakeFrame(CQuenlow& engine, CStage& stage, const CScriptBlock& block,
                                  std::vector<std::shared_ptr<ISurface>>& uses) {
    // Each successful cache Get counts as one use of that image, so every image this function
    // takes must end up either in uses or released back to the cache.
    const std::shared_ptr<CSurfaceManager>& cache = stage.GetSurfaceCache();
    std::shared_ptr<ISurface> image = cache->Get(block.GetParam("file"));
    if (!image) {
        engine.LogAt(1, block, "%s", kImageNotFound);
        return nullptr;
    }
    std::shared_ptr<ISurface> mask;
    if (block.HasParam("mask")) {
        mask = cache->Get(block.GetParam("mask"));
        if (!mask) {
            // The image was already taken when the mask fails, and it is not in uses yet, so it
            // goes back to the cache here or nothing would ever release it.
            cache->Release(image.get());
            engine.LogAt(1, block, "%s", kImageNotFound);
            return nullptr;
        }
    }
    // Only the exact value "1" economizes; "true" or "2" leave both images as they are.
    if (block.HasParam("economize") && block.GetParam("economize") == "1") {
        image->Economize();
        if (mask) mask->Economize();
    }
    std::shared_ptr<ILayer> frame = stage.GetRenderer()->CreateLayer();
    frame->SetSurface(image);
    if (mask) frame->SetMask(mask);
    // The anchor is put at the image's centre before the block's properties are applied, e.g. a
    // 200x100 image gets anchor (100, 50).
    frame->SetAnchorX(static_cast<float>(image->GetWidth()) / 2.0f);
    frame->SetAnchorY(static_cast<float>(image->GetHeight()) / 2.0f);
    SetLayerProperties(*frame, block.params);
    // Uses are filled only on success, so on a null return the caller has nothing to hand on or
    // release.
    uses.push_back(image);
    if (mask) uses.push_back(mask);
    return frame;
}

}  // namespace

void CQuenlow::TagAnime(CScriptBlock& block, bool replay) {
    CStage* real = StageOf(*this);
    if (!real) return;
    const std::string id = block.GetParam("id");
    const std::string mode = block.GetParam("mode");
    const bool init = mode == "init";
    if (!init && mode != "add" && mode != "end") {
        LogAt(1, block, "modeパラメータが不正です。");
        return;
    }
    // While debug skipping, no image is loaded: init still replaces the id with an empty layer so
    // later tags find one, add and end change nothing, and all three are still recorded below.
    if (DebugSkipping(*this)) {
        if (init) {
            DeleteLayer(*this, block, replay);
            real->GetRoot()->AddChild(id, std::make_shared<CQuenlowLayer>(real->GetRenderer(), real->GetSurfaceCache(),
                                                                          real->GetRenderer()->CreateLayer()));
        }
    } else {
        std::vector<std::shared_ptr<ISurface>> uses;
        std::shared_ptr<ILayer> frame;
        // Mode "end" builds no frame, so a null frame goes to SetFrame; a missing image stops the
        // tag before any layer is deleted or any record is written.
        if (mode != "end") {
            frame = MakeFrame(*this, *real, block, uses);
            if (!frame) return;
        }
        if (init) {
            auto animation = std::make_shared<CAnimationLayer>();
            animation->SetFrames(frame);
            // Loop is read with atoi: "3" gives 3, and a non-numeric value gives 0.
            if (block.HasParam("loop")) animation->SetLoopCount(std::atoi(block.GetParam("loop").c_str()));
            // The old layer is deleted only after the first frame was built, so a failed image
            // leaves it in place.
            DeleteLayer(*this, block, replay);
            auto layer = std::make_shared<CQuenlowLayer>(real->GetRenderer(), real->GetSurfaceCache(),
                                                         std::shared_ptr<ILayer>(animation));
            // The wrapping layer adopts the frame's image uses, so they live as long as the layer
            // that shows the frame.
            for (auto& use : uses) layer->AdoptImageUse(use);
            real->GetRoot()->AddChild(id, layer);
        } else {
            std::shared_ptr<CQuenlowLayer> layer = FindLayer(*real, id);
            // The animation is the layer's back page; a layer of that id that is not an animation
            // counts as not found.
            std::shared_ptr<CAnimationLayer> animation =
                layer ? std::dynamic_pointer_cast<CAnimationLayer>(layer->GetBackPage()) : nullptr;
            if (!animation) {
                // No layer keeps the new frame, so its images go back to the cache.
                for (auto& use : uses) real->GetSurfaceCache()->Release(use.get());
                LogAt(1, block, "指定されたアニメーションが見つかりません。");
                return;
            }
            for (auto& use : uses) layer->AdoptImageUse(use);
            const auto time = static_cast<std::uint32_t>(std::atoi(block.GetParam("time").c_str()));
            animation->SetFrame(frame, time);
        }
    }
    if (replay) return;
    const std::string recordId = StoredName(*real, id);
    // Init replaces the id's records so a load rebuilds from this init; add and end are appended
    // so a replay repeats them after it in order.
    if (init)
        ReplaceRecords(*this, recordId, block);
    else
        AppendRecord(*this, recordId, block);
}

void CQuenlow::TagSlider(CScriptBlock& block, bool) {
    CStage* real = StageOf(*this);
    if (!real) return;
    auto slider = std::make_shared<CUISlider>(real->GetRenderer(), real->GetImageLoaders());
    SliderParameters parameters;
    parameters["x"] = static_cast<float>(std::atof(block.GetParam("x").c_str()));
    parameters["y"] = static_cast<float>(std::atof(block.GetParam("y").c_str()));
    // Width and height are set only when present, since the one that is present chooses the
    // slider's orientation.
    if (block.HasParam("width")) parameters["width"] = static_cast<std::int32_t>(std::atoi(block.GetParam("width").c_str()));
    if (block.HasParam("height"))
        parameters["height"] = static_cast<std::int32_t>(std::atoi(block.GetParam("height").c_str()));
    parameters["background_path"] = block.GetParam("background_path");
    parameters["controller_path"] = block.GetParam("controller_path");
    const std::int32_t minimum = std::atoi(block.GetParam("var_min").c_str());
    parameters["var_min"] = minimum;
    parameters["var_max"] = static_cast<std::int32_t>(std::atoi(block.GetParam("var_max").c_str()));
    const std::string name = block.GetParam("var_name");
    // The slider starts at the current number in var_name.
    parameters["var_now"] = variables->GetNumber(name);
    // The slider reports the position from 0; the variable gets the value
    // from the minimum on.
    parameters["onslide"] = std::function<void(int)>([this, name, minimum](int position) {
        // The sum is taken in 64 bits and clamped: minimum 10 and position 5 give 15, while
        // minimum INT32_MAX and position 1 stay INT32_MAX.
        const std::int64_t sum = static_cast<std::int64_t>(minimum) + position;
        const auto value = static_cast<std::int32_t>(sum > INT32_MAX ? INT32_MAX : (sum < INT32_MIN ? INT32_MIN : sum));
        // The variable is left alone when it exists and already holds the value, so repeated
        // reports of one position do not rewrite it.
        if (variables->Find(name) && variables->GetNumber(name) == value) return;
        variables->SetNumber(name, value);
    });
    // SetParameters returns true on failure; the slider is then dropped and never registered.
    if (slider->SetParameters(parameters)) {
        LogAt(1, block, "パラメータが不足しているか、間違っています。");
        return;
    }
    // The slider is stored under id, replacing any UI layer of that id.
    real->GetUiLayers()[block.GetParam("id")] = slider;
}

}  // namespace quenlow

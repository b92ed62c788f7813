// The tween tags: lytween, lytweendel, tweenset and /tweenset.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "graphics/tween.h"
#include "graphics/tween_registry.h"
#include "tags/layer_tag_support.h"

namespace quenlow {

using namespace layer_tags;

namespace {

using FloatSetter = void (IDisplayObject::*)(float);

// scale divides script values into setter units.
struct Property {
    const char* name;
    FloatSetter setter;
    double scale;
};

// Example: alpha 255 becomes 1.0, and xscale 50 becomes 0.5. Left, top and rotate pass through
// unchanged.
const Property kProperties[] = {
    {"left", &IDisplayObject::SetLeft, 1.0},     {"top", &IDisplayObject::SetTop, 1.0},
    {"alpha", &IDisplayObject::SetAlpha, 255.0}, {"xscale", &IDisplayObject::SetScaleX, 100.0},
    {"yscale", &IDisplayObject::SetScaleY, 100.0}, {"rotate", &IDisplayObject::SetRotate, 1.0},
};

// Linear search by exact name. An unknown param gives null, and TagLyTween then returns without
// logging.
const Property* FindProperty(const std::string& name) {
    for (const Property& property : kProperties)
        if (name == property.name) return &property;
    return nullptr;
}

}  // namespace

void CQuenlow::TagLyTween(CScriptBlock& block, bool replay) {
    CStage* real = StageOf(*this);
    if (!real) return;
    const std::string id = block.GetParam("id");
    std::shared_ptr<CQuenlowLayer> layer = FindLayerOrRoot(*real, id);
    std::shared_ptr<IDisplayObject> target = layer;
    // An id that matches no layer or root is tried as a message layer object.
    if (!target) target = FindMessageObject(*real, id);
    if (!target) {
        LogAt(1, block, "指定されたレイヤーが見つかりません。");
        return;
    }
    const Property* property = FindProperty(block.GetParam("param"));
    if (!property) return;
    const std::int32_t easing = EasingNumber(block.GetParam("ease"));
    const auto from = static_cast<float>(std::atof(block.GetParam("from").c_str()) / property->scale);
    const auto to = static_cast<float>(std::atof(block.GetParam("to").c_str()) / property->scale);
    const std::int32_t delay = std::atoi(block.GetParam("delay").c_str());
    const std::int32_t duration =
        std::atoi(block.GetParam(block.HasParam("time") ? "time" : "msec").c_str());

    // The tween does not keep its target alive: a layer that has gone takes
    // no more values.
    std::weak_ptr<IDisplayObject> weakTarget = target;
    const FloatSetter setter = property->setter;
    auto tween = std::make_unique<TTween<float>>(
        [weakTarget, setter](float value) {
            if (auto object = weakTarget.lock()) (object.get()->*setter)(value);
        },
        from, to, duration, delay);
    tween->SetEasing(easing);
    // Outside a tweenset the target jumps to the start value now. Inside one, it is left untouched
    // here.
    if (!tweenSet) (target.get()->*setter)(from);

    // Only the first of loop, repeat and yoyo that is present counts. yoyos is set only when both
    // loop and repeat are absent.
    std::int32_t loops = 0, yoyos = 0;
    if (block.HasParam("loop"))
        loops = std::atoi(block.GetParam("loop").c_str());
    else if (block.HasParam("repeat"))
        loops = std::atoi(block.GetParam("repeat").c_str());
    else if (block.HasParam("yoyo"))
        yoyos = std::atoi(block.GetParam("yoyo").c_str());
    tween->SetRepeats(loops);
    tween->SetReversals(yoyos);
    tween->SetPassInterval(std::atoi(block.GetParam("loopdelay").c_str()));
    // Endless means negative loops, or no loops with negative yoyos.
    const bool endless = loops < 0 || (loops == 0 && yoyos < 0);

    const bool sync = block.IsParamSet("sync");
    // sync takes priority, so delete is ignored when sync is set.
    const bool deletes = !sync && block.IsParamSet("delete");
    if (sync) {
        tween->SetOnComplete([this] {
            // Resumes only if the script is still waiting, so a later status is not overwritten.
            if (caret.status == STATUS_WAITING) caret.SetStatus(STATUS_RUNNING);
        });
    } else if (deletes) {
        std::weak_ptr<CQuenlowLayer> weakLayer = layer;
        tween->SetOnComplete([this, weakLayer, block, replay] {
            // Only the layer the tween ran on: one made since under the same
            // id stays.
            CStage* now = StageOf(*this);
            auto original = weakLayer.lock();
            if (!now || !original || FindLayer(*now, block.GetParam("id")) != original) return;
            DeleteLayer(*this, block, replay);
        });
    } else if (block.HasParam("file") || block.HasParam("label") || block.HasParam("handler")) {
        tween->SetOnComplete([this, block] { PostHandler(EVENT_CLICK, true, block); });
    }

    if (tweenSet) {
        tweenSet->Add(std::move(tween));
        // The id is kept so that /tweenset can attach the whole queue to this layer.
        tweenSetLayers.insert(id);
    } else {
        const std::int32_t tweenId = RegisterTween(std::move(tween));
        if (layer) {
            // Endless tweens are tied to the layer with AddTween, and finite ones go through
            // AddTweenOutlivingLayer. For message objects, ids are kept under the id with its
            // first character removed.
            if (endless)
                layer->AddTween(tweenId);
            else
                layer->AddTweenOutlivingLayer(tweenId);
        } else {
            real->GetMessageLayerTweens()[id.substr(1)].insert(tweenId);
        }
    }
    if (sync) SetScriptStatus(STATUS_WAITING);

    if (replay) return;
    const std::string recordId = StoredName(*real, id);
    // A finite tween without delete is recorded as an lyprop of its end value, merged into the
    // layer's record. Example: yoyo 1 with no loops is odd, so the value ends back at from.
    if (!endless && !block.IsParamSet("delete")) {
        CScriptBlock end("lyprop");
        end.file = block.file;
        end.line = block.line;
        const bool backAtStart = loops == 0 && yoyos % 2 != 0;
        end.params[block.GetParam("param")] = block.GetParam(backAtStart ? "from" : "to");
        MergeRecord(*this, recordId, end);
    } else {
        // Endless or deleting tweens keep the whole block in the record.
        AppendRecord(*this, recordId, block);
    }
}

void CQuenlow::TagLyTweenDel(CScriptBlock& block, bool replay) {
    CStage* real = StageOf(*this);
    if (!real) return;
    const std::string id = block.GetParam("id");
    if (std::shared_ptr<CQuenlowLayer> layer = FindLayerOrRoot(*real, id)) {
        layer->FinishTweens();
    } else if (!id.empty() && id[0] == '~') {
        auto& sets = real->GetMessageLayerTweens();
        auto it = sets.find(id.substr(1));
        if (it != sets.end()) {
            // The set is moved out and erased before any tween finishes. Ids that are no longer
            // registered are skipped.
            const std::set<std::int32_t> ids = std::move(it->second);
            sets.erase(it);
            for (std::int32_t tweenId : ids)
                if (FindTween(tweenId)) FinishTween(tweenId);
        }
    }
    // Outside replay, the layer's recorded lytween blocks are dropped.
    if (!replay) saveData->ForgetTag(StoredName(*real, id), "lytween");
}

void CQuenlow::TagTweenSet(CScriptBlock&, bool) {
    // A second tweenset while one is open keeps the existing queue.
    if (!tweenSet) tweenSet = std::make_unique<CTweenQueue>();
}

void CQuenlow::TagTweenSetEnd(CScriptBlock&, bool) {
    if (!tweenSet) return;
    // The whole queue is registered as one tween id, and that id is attached to every collected
    // layer. Ids that now match nothing are skipped.
    const std::int32_t queueId = RegisterTween(std::move(tweenSet));
    tweenSet.reset();
    const std::set<std::string> ids = std::move(tweenSetLayers);
    tweenSetLayers.clear();
    CStage* real = StageOf(*this);
    if (!real) return;
    for (const std::string& id : ids) {
        if (std::shared_ptr<CQuenlowLayer> layer = FindLayerOrRoot(*real, id))
            layer->AddTweenOutlivingLayer(queueId);
        else if (FindMessageObject(*real, id))
            real->GetMessageLayerTweens()[id.substr(1)].insert(queueId);
    }
}

}  // namespace quenlow

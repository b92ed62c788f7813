/*
 * Switches the player modes (automatic advance, command skip, control skip and the avoid screen)
 * and fades stage layers in and out. Each setter returns early when the mode is already as asked,
 * so its status variable and its in/out handler change only on a real switch. Turning a mode on
 * can be refused by its allow flag unless the caller forces it. A fade looks the layer up by name
 * under the stage root, finishes the tweens the layer already runs, and registers a one-second
 * alpha tween in the global tween registry.
 */
#include <memory>

#include "engine/quenlow.h"
#include "graphics/layer_set.h"
#include "graphics/tween.h"
#include "graphics/tween_registry.h"
#include "stage/quenlow_layer.h"

namespace quenlow {

namespace {

// One second: the length of every fade StartAlphaFade registers.
constexpr std::int32_t kFadeMs = 1000;

// An empty name gives null without a search, and so does a stage without a root layer.
std::shared_ptr<CLayerSet> FindStageLayer(IStage& stage, const std::string& name) {
    std::shared_ptr<CLayerSet> root = stage.GetRootLayer();
    return root && !name.empty() ? root->FindChild(name) : nullptr;
}

void SetLayerVisible(IStage& stage, const std::string& name, bool visible) {
    if (std::shared_ptr<CLayerSet> layer = FindStageLayer(stage, name)) layer->SetVisible(visible);
}

// A linear fade of the layer's alpha over a second, in the global registry;
// the layer holds its id so that finishing or stopping its tweens reaches
// it. The tween holds the layer weakly.
void StartAlphaFade(const std::shared_ptr<CLayerSet>& layer, float from, float to) {
    // The tween does not keep the layer alive; once the layer is gone, the remaining steps of the
    // fade do nothing.
    std::weak_ptr<CLayerSet> weak = layer;
    const std::int32_t id = RegisterTween(std::make_unique<TTween<float>>(
        [weak](float alpha) {
            if (auto target = weak.lock()) target->SetAlpha(alpha);
        },
        from, to, kFadeMs, 0));
    // Only engine layers record the id; a layer of another type still fades, but FinishLayerTweens
    // cannot reach its tween.
    if (auto* engineLayer = dynamic_cast<CQuenlowLayer*>(layer.get())) engineLayer->AddTween(id);
}

void FinishLayerTweens(CLayerSet& layer) {
    if (auto* engineLayer = dynamic_cast<CQuenlowLayer*>(&layer)) engineLayer->FinishTweens();
}

}  // namespace

// The check comes first, so a call with the current value sets no variable and runs no handler.
void CQuenlow::SetAutoMode(bool on, bool force) {
    if (on == static_cast<bool>(autoMode)) return;
    // force turns auto mode on even when autoModeAllowed is off; turning it off is never refused.
    if (on && !force && !autoModeAllowed) return;
    autoMode = on;
    // The icon record is keyed by the current message layer. Turning on shows the icon only when
    // its record is on; turning off hides it whatever the record says.
    auto icon = iconRecords.find(messageLayer);
    if (on) {
        if (icon != iconRecords.end() && icon->second.on && !icon->second.layer.empty())
            SetLayerVisible(*stage, icon->second.layer, true);
        variables->SetNumber("s.status.automode", 1);
        RunHandler(handlerBlocks[HANDLER_AUTOMODE_IN]);
    } else {
        if (icon != iconRecords.end() && !icon->second.layer.empty())
            SetLayerVisible(*stage, icon->second.layer, false);
        variables->SetNumber("s.status.automode", 0);
        // Only a click wait's pending advance is dropped: a timed pause
        // (exec's one frame among them) keeps its deadline.
        if (caret.status == STATUS_CLICK_WAIT && !caret.HasWaitFlags()) caret.waitDeadline = 0;
        RunHandler(handlerBlocks[HANDLER_AUTOMODE_OUT]);
    }
}

// Disallowing stops each running skip at once, each with its own out handler; allowing only sets
// the flag and starts nothing.
void CQuenlow::SetSkipAllowed(bool allowed) {
    if (!allowed) {
        if (commandSkip) {
            commandSkip = 0;
            variables->SetNumber("s.status.commandskip", 0);
            RunHandler(handlerBlocks[HANDLER_COMMANDSKIP_OUT]);
        }
        if (controlSkip) {
            controlSkip = 0;
            variables->SetNumber("s.status.controlskip", 0);
            RunHandler(handlerBlocks[HANDLER_CONTROLSKIP_OUT]);
        }
    }
    skipAllowed = allowed;
}

void CQuenlow::SetCommandSkip(bool on, bool force) {
    if (on == static_cast<bool>(commandSkip)) return;
    if (on && !force && !skipAllowed) return;
    commandSkip = on;
    variables->SetNumber("s.status.commandskip", on ? 1 : 0);
    RunHandler(handlerBlocks[on ? HANDLER_COMMANDSKIP_IN : HANDLER_COMMANDSKIP_OUT]);
}

// There is no force here: Update turns this on and off from the held key.
void CQuenlow::SetControlSkip(bool on) {
    if (on == static_cast<bool>(controlSkip)) return;
    if (on && !skipAllowed) return;
    controlSkip = on;
    variables->SetNumber("s.status.controlskip", on ? 1 : 0);
    RunHandler(handlerBlocks[on ? HANDLER_CONTROLSKIP_IN : HANDLER_CONTROLSKIP_OUT]);
}

// No allow flag is checked here. Turning off passes an empty string, which clears the avoid image.
void CQuenlow::SetAvoid(bool on) {
    if (on == static_cast<bool>(avoid)) return;
    avoid = on;
    stage->SetAvoidImage(on ? avoidImage : std::string());
    stage->SetDragSuspended(on);
    music->SetMuted(on);
    soundEffects->SetMuted(on);
    variables->SetNumber("s.status.avoid", on ? 1 : 0);
}

void CQuenlow::FadeOutLayer(const std::string& name) {
    std::shared_ptr<CLayerSet> layer = FindStageLayer(*stage, name);
    if (!layer) return;
    // Finishing first settles any earlier fade, so that fade writes no more alpha once this one
    // has started.
    FinishLayerTweens(*layer);
    StartAlphaFade(layer, layer->GetAlpha(), 0.0f);
}

void CQuenlow::FadeInLayer(const std::string& name) {
    std::shared_ptr<CLayerSet> layer = FindStageLayer(*stage, name);
    if (!layer) return;
    FinishLayerTweens(*layer);
    // Back to the opacity the scripts last gave it.
    const auto* engineLayer = dynamic_cast<const CQuenlowLayer*>(layer.get());
    // A layer that is not an engine layer fades in to full opacity.
    const float shown = engineLayer ? engineLayer->GetShownAlpha() : 1.0f;
    // Alpha goes to 0 before the layer is made visible, so the layer does not show at its old
    // alpha before the tween starts.
    layer->SetAlpha(0.0f);
    layer->SetVisible(true);
    StartAlphaFade(layer, 0.0f, shown);
}

}  // namespace quenlow

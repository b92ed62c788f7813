// The screen tags: flip, trans (crossfade and rule wipe), takess, savess.
#include <cstdlib>
#include <memory>

#include "graphics/gdi/pixel_ops.h"
#include "graphics/tween.h"
#include "graphics/tween_registry.h"
#include "tags/layer_tag_support.h"

namespace quenlow {

using namespace layer_tags;

namespace {

// Limits each side of the transition mask made from the stage size.
constexpr int kMaxSurfaceSide = 16384;

}  // namespace

// This uses stage directly instead of StageOf, so it flips any kind of stage.
void CQuenlow::TagFlip(CScriptBlock&, bool) {
    if (DebugSkipping(*this)) return;
    stage->Flip();
}

// Type "0" flips at once and waits one frame, "1" cross-fades and "2" wipes with a rule image. Any
// other type does nothing.
void CQuenlow::TagTrans(CScriptBlock& block, bool) {
    CStage* real = StageOf(*this);
    if (!real || DebugSkipping(*this)) return;
    const std::string type = block.GetParam("type");
    if (type == "0") {
        real->Flip();
        // During a load the caret status is left unchanged.
        if (caret.status != STATUS_LOADING) {
            caret.SetStatus(STATUS_WAITING);
            caret.waitTime = true;
            caret.waitDeadline = MakeDeadline(0);
            touch->SetLongPressEnabled(false);
        }
        return;
    }
    if (type != "1" && type != "2") return;
    // A transition still running ends first.
    if (transitionTween != 0) FinishTween(transitionTween);
    const std::int32_t time = std::atoi(block.GetParam("time").c_str());
    const bool setsState = caret.status != STATUS_LOADING;
    // The completion ends this transition once, whether the tween ends by
    // itself, is finished by a click or by the engine.
    auto id = std::make_shared<std::int32_t>(0);
    auto end = [this, id, setsState] {
        if (transitionTween != *id) return;
        transitionTween = 0;
        stage->Flip();
        // setsState is captured when the tag runs. The script status is restored only if the
        // transition started outside a load and the caret is still transitioning or waiting.
        if (setsState && (caret.status == STATUS_TRANSITION || caret.status == STATUS_WAITING)) RestoreScriptStatus();
    };
    std::unique_ptr<ITween> tween;
    if (type == "1") {
        std::weak_ptr<ILayer> layer = real->GetTransitionLayer();
        auto fade = std::make_unique<TTween<float>>(
            [layer](float alpha) {
                if (auto l = layer.lock()) l->SetAlpha(alpha);
            },
            0.0f, 1.0f, time, 0);
        fade->SetOnComplete(end);
        real->SetTransitionMode(CStage::TRANSITION_CROSSFADE);
        // The layer starts fully transparent so the fade runs from 0 to 1.
        if (real->GetTransitionLayer()) real->GetTransitionLayer()->SetAlpha(0.0f);
        tween = std::move(fade);
    } else {
        auto rule = real->GetRenderer()->CreateSurface();
        // A nonzero LoadFile result means the rule image could not be read.
        if (!rule || real->GetImageLoaders()->LoadFile(rule, block.GetParam("rule"))) {
            LogAt(1, block, "エクスターナルトランジション用のルール画像が読み込めません。");
            return;
        }
        if (rule->GetPixelBits() != ISurface::PIXEL_BITS_8) {
            LogAt(1, block, "エクスターナルトランジション用のルール画像のフォーマットがグレースケールではありません。");
            return;
        }
        // The mask is made stage-size and 8-bit before the rule is tiled in
        // (a stage-size rule is copied as it is).
        const std::shared_ptr<ISurface>& mask = real->GetTransitionMask();
        if (!mask) return;
        // The mask is rebuilt only when its size or pixel format differs from the stage.
        if (mask->GetWidth() != real->GetWidth() || mask->GetHeight() != real->GetHeight() ||
            mask->GetPixelBits() != ISurface::PIXEL_BITS_8) {
            if (real->GetWidth() < 1 || real->GetHeight() < 1 || real->GetWidth() > kMaxSurfaceSide ||
                real->GetHeight() > kMaxSurfaceSide ||
                mask->Create(real->GetWidth(), real->GetHeight(), ISurface::PIXEL_BITS_8, 0)) {
                LogAt(1, block, "エクスターナルトランジション用のルール画像が読み込めません。");
                return;
            }
        }
        mask->Lock();
        rule->Lock();
        // TileBlit repeats the rule across the whole mask. The rule stays locked only for the
        // copy.
        TileBlit(*mask, *rule);
        rule->Unlock();
        mask->Commit();
        mask->Unlock();
        if (real->GetTransitionLayer()) real->GetTransitionLayer()->SetMask(nullptr);
        const int vague = std::atoi(block.GetParam("vague").c_str());
        real->SetTransitionMode(CStage::TRANSITION_RULE);
        real->SetTransitionVague(vague);
        // The step starts vague below 0 and ends vague above 255: with vague 32 it runs from -32
        // to 287.
        real->SetTransitionStep(-vague);
        std::weak_ptr<IStage> weakStage = stage;
        auto wipe = std::make_unique<TTween<int>>(
            [weakStage](int step) {
                if (auto s = weakStage.lock())
                    if (auto* st = dynamic_cast<CStage*>(s.get())) st->SetTransitionStep(step);
            },
            -vague, 255 + vague, time, 0);
        wipe->SetOnComplete(end);
        tween = std::move(wipe);
    }
    *id = RegisterTween(std::move(tween));
    transitionTween = *id;
    // A transition started during a load registers its tween but leaves the caret status alone.
    if (!setsState) return;
    const std::string input = block.GetParam("input");
    // An input of "0" waits, and "2" waits unless skipping. Any other value, absent included, uses
    // the transition status.
    const bool waiting = input == "0" || (input == "2" && !IsSkipping());
    caret.SetStatus(waiting ? STATUS_WAITING : STATUS_TRANSITION);
    touch->SetLongPressEnabled(false);
}

void CQuenlow::TagTakeSs(CScriptBlock&, bool) {
    if (CStage* real = StageOf(*this)) real->TakeSnapshot();
}

void CQuenlow::TagSaveSs(CScriptBlock& block, bool) {
    CStage* real = StageOf(*this);
    if (!real) return;
    // An absent width or height falls back to the stage size.
    const int width = block.HasParam("width") ? std::atoi(block.GetParam("width").c_str()) : real->GetWidth();
    const int height = block.HasParam("height") ? std::atoi(block.GetParam("height").c_str()) : real->GetHeight();
    if (width <= 0 || height <= 0 || width > kMaxSurfaceSide || height > kMaxSurfaceSide) {
        LogAt(1, block, "不正なパラメータです。");
        return;
    }
    // The result is null when no snapshot was taken, which the logged message refers to.
    std::shared_ptr<CSurface> thumbnail = real->SaveSnapshot(width, height);
    if (!thumbnail) {
        LogAt(1, block, "takessタグを実行せずにsavessタグが実行されました。");
        return;
    }
    WritePngToSaveFolder(*this, block, block.GetParam("file"), thumbnail);
}

}  // namespace quenlow

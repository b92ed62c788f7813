// The image layer tags: lyc, lydel (and animedel), lyprop, lyedit, lysave,
// and the replay of the layer records when a save is loaded.
#include <cstdlib>

#include "foundation/strings.h"
#include "foundation/text_mode.h"
#include "tags/layer_tag_support.h"

namespace quenlow {

using namespace layer_tags;

namespace {

// Limits each side of a surface made from width and height.
constexpr int kMaxSurfaceSide = 16384;

// Any text other than exactly "0" is true, the empty text included.
bool Flag(const std::string& text) { return text != "0"; }

// Four comma-separated numbers, or false.
bool FourNumbers(const std::string& text, float out[4]) {
    std::vector<std::string> parts;
    // Exactly four parts are required. atof turns a non-number into 0, so "1,x,3,4" gives 1, 0, 3,
    // 4.
    SplitString(text, parts, ",", GetTextEncodingMode());
    if (parts.size() != 4) return false;
    for (int i = 0; i < 4; ++i) out[i] = static_cast<float>(std::atof(parts[i].c_str()));
    return true;
}

}  // namespace

// Creates or replaces layer id on the root. The image comes from the surface cache by file, or
// else from a solid surface built from width, height and color. An optional mask must be 8-bit.
// The old layer is deleted only after every part is ready, and the id's records become this block
// alone.
void CQuenlow::TagLyc(CScriptBlock& block, bool replay) {
    CStage* stage = StageOf(*this);
    if (!stage) return;
    const std::string id = block.GetParam("id");
    std::shared_ptr<CQuenlowLayer> layer;
    // Under a debug skip no file is read. An empty layer still replaces the old one, so later tags
    // and the records still find the id.
    if (DebugSkipping(*this)) {
        DeleteLayer(*this, block, replay);
        layer = std::make_shared<CQuenlowLayer>(stage->GetRenderer(), stage->GetSurfaceCache(),
                                                stage->GetRenderer()->CreateLayer());
    } else {
        const std::shared_ptr<CSurfaceManager>& cache = stage->GetSurfaceCache();
        std::shared_ptr<ISurface> image = cache->Get(block.GetParam("file"));
        // Only an image handed out by the cache needs Release or AdoptImageUse. A surface filled
        // here never came from the cache.
        const bool cached = image != nullptr;
        if (!image) {
            // The fallback surface needs all three of width, height and color.
            if (!block.HasParam("width") || !block.HasParam("height") || !block.HasParam("color")) {
                LogAt(1, block, "%s", kImageNotFound);
                return;
            }
            const int width = std::atoi(block.GetParam("width").c_str());
            const int height = std::atoi(block.GetParam("height").c_str());
            bool opaque = false;
            const std::uint32_t color = ParseColorText(block.GetParam("color"), &opaque);
            image = stage->GetRenderer()->CreateSurface();
            // A nonzero Create is failure. An opaque colour picks RGB pixels: "ff0000" gives
            // 0xFFFF0000 on an RGB surface.
            if (width < 1 || height < 1 || width > kMaxSurfaceSide || height > kMaxSurfaceSide || !image ||
                image->Create(width, height, opaque ? ISurface::PIXEL_BITS_RGB : ISurface::PIXEL_BITS_ARGB, 0)) {
                LogAt(1, block, "%s", kImageNotFound);
                return;
            }
            image->Lock();
            image->Fill(color);
            image->Commit();
            image->Unlock();
        }
        std::shared_ptr<ISurface> mask;
        if (block.HasParam("mask")) {
            mask = cache->Get(block.GetParam("mask"));
            if (!mask || mask->GetPixelBits() != ISurface::PIXEL_BITS_8) {
                // The cache uses taken so far are released, since no layer adopts them on this
                // failing path.
                if (mask) cache->Release(mask.get());
                if (cached) cache->Release(image.get());
                LogAt(1, block, "%s", kImageNotFound);
                return;
            }
        }
        if (block.HasParam("economize") && block.GetParam("economize") == "1") {
            image->Economize();
            if (mask) mask->Economize();
        }
        std::shared_ptr<ILayer> renderLayer = stage->GetRenderer()->CreateLayer();
        renderLayer->SetSurface(image);
        if (mask) renderLayer->SetMask(mask);
        // The anchor sits at the image centre: an 800x600 image gets 400, 300.
        renderLayer->SetAnchorX(static_cast<float>(image->GetWidth()) / 2.0f);
        renderLayer->SetAnchorY(static_cast<float>(image->GetHeight()) / 2.0f);
        // The delete comes after every failure return, so a failed lyc leaves the previous layer
        // and its records in place.
        DeleteLayer(*this, block, replay);
        layer = std::make_shared<CQuenlowLayer>(stage->GetRenderer(), cache, renderLayer);
        // Only images and masks that came from the cache are passed to the layer as uses to adopt.
        if (cached) layer->AdoptImageUse(image);
        if (mask) layer->AdoptImageUse(mask);
    }
    stage->GetRoot()->AddChild(id, layer);
    // StoredName runs after AddChild, so the new layer's key is found. Replacing the records drops
    // the earlier lyprop and lyedit records of the old layer.
    if (!replay) ReplaceRecords(*this, StoredName(*stage, id), block);
}

// DeleteLayers reports each removed entry, and the records of each reported key are erased, not
// only those of id. A replay deletes but leaves the records alone.
void CQuenlow::TagLyDel(CScriptBlock& block, bool replay) {
    CStage* stage = StageOf(*this);
    if (!stage) return;
    const std::string& id = block.GetParam("id");
    CStage::DeletedLayers deleted;
    stage->DeleteLayers(id, &deleted);
    if (replay) return;
    for (const auto& entry : deleted) EraseRecords(*this, entry.first);
}

void CQuenlow::TagLyProp(CScriptBlock& block, bool replay) {
    CStage* stage = StageOf(*this);
    if (!stage) return;
    const std::string id = block.GetParam("id");
    // The id "!" reaches the root through FindLayerOrRoot, and its records are merged under the
    // name StoredName gives it.
    if (std::shared_ptr<CQuenlowLayer> layer = FindLayerOrRoot(*stage, id)) {
        const LayerParameters& params = block.params;
        layer->SetProperties(params);
        if (block.HasParam("clickablethreshold"))
            layer->SetClickableThreshold(std::atoi(block.GetParam("clickablethreshold").c_str()));
        if (block.HasParam("draggable")) layer->SetDraggable(Flag(block.GetParam("draggable")));
        float corners[4];
        if (block.HasParam("dragarea") && FourNumbers(block.GetParam("dragarea"), corners)) {
            TRect<float> area;
            area.left = corners[0];
            area.top = corners[1];
            area.right = corners[2];
            area.bottom = corners[3];
            // The corners are inclusive: "0,0,99,49" gives an area of 100 by 50.
            area.width = corners[2] - corners[0] + 1;
            area.height = corners[3] - corners[1] + 1;
            layer->SetDragArea(area);
        }
        if (block.HasParam("intermediate_render")) layer->SetIntermediateRender(Flag(block.GetParam("intermediate_render")));
        if (block.HasParam("intermediate_render_mask")) {
            std::shared_ptr<ISurface> mask = layer->LoadImage(block.GetParam("intermediate_render_mask"));
            layer->SetMask(mask);
        }
        if (block.HasParam("alpha"))
            layer->SetShownAlpha(static_cast<float>(std::atof(block.GetParam("alpha").c_str()) / 255.0));
        // Merging folds repeated lyprop tags into one record instead of letting them pile up.
        if (!replay) MergeRecord(*this, StoredName(*stage, id), block);
        return;
    }
    // A message layer's record is kept under the id as written, "~" included.
    if (std::shared_ptr<IDisplayObject> message = FindMessageObject(*stage, id)) {
        SetLayerProperties(*message, block.params);
        if (!replay) MergeRecord(*this, id, block);
        return;
    }
    LogAt(1, block, "指定されたレイヤーが見つかりません。");
}

void CQuenlow::TagLyEdit(CScriptBlock& block, bool replay) {
    CStage* stage = StageOf(*this);
    if (!stage) return;
    const std::string id = block.GetParam("id");
    std::shared_ptr<CQuenlowLayer> layer = FindLayer(*stage, id);
    if (!layer) {
        LogAt(1, block, "指定されたレイヤーが見つかりません。");
        return;
    }
    // Edit returns the empty text on success and an error message otherwise.
    const std::string error = layer->Edit(block.params);
    if (!error.empty()) LogAt(1, block, "%s", error.c_str());
    // Under a debug skip, an edit that reports an error is still recorded, so the records keep the
    // tag for a later load.
    if (!replay && (error.empty() || DebugSkipping(*this))) AppendRecord(*this, StoredName(*stage, id), block);
}

// The replay flag is ignored because lysave changes neither the screen nor the records.
void CQuenlow::TagLySave(CScriptBlock& block, bool) {
    CStage* stage = StageOf(*this);
    if (!stage) return;
    std::shared_ptr<CQuenlowLayer> layer = FindLayer(*stage, block.GetParam("id"));
    if (!layer) {
        LogAt(1, block, "指定されたレイヤーが見つかりません。");
        return;
    }
    std::shared_ptr<ISurface> surface = layer->GetSurface();
    if (!surface) {
        LogAt(1, block, "%s", kLayerNoSurface);
        return;
    }
    // The result is not needed here, since WritePngToSaveFolder logs its own failures.
    WritePngToSaveFolder(*this, block, block.GetParam("file"), surface);
}

}  // namespace quenlow

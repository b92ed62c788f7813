#include <cstdlib>

#include "engine/quenlow.h"
#include "foundation/pack_file.h"
#include "media/mja.h"
#include "media/theora.h"
#include "stage/stage_interface.h"
#include "tags/layer_tag_support.h"

namespace quenlow {

using namespace layer_tags;

namespace {

// The layer form: a movie decoded into the surface of an image layer of
// that id. The script goes on at once; wait's video parameter waits for it.
void PlayVideoInLayer(CQuenlow& engine, CScriptBlock& block, bool replay) {
    CStage* stage = StageOf(engine);
    if (!stage) return;
    const std::string id = block.GetParam("id");
    const std::string name = block.GetParam("file");

    // The name as given, else with ".mja", else with ".ogv".
    std::shared_ptr<CFile> file = stage->GetFileFactory()->Create();
    if (!file || (file->Open(name.c_str()) && file->Open((name + ".mja").c_str()) &&
                  file->Open((name + ".ogv").c_str()))) {
        engine.LogAt(1, block, "指定されたファイルは見つかりません。");
        return;
    }

    const std::shared_ptr<IGraphicsRenderer>& renderer = stage->GetRenderer();
    std::shared_ptr<ISurface> surface = renderer->CreateSurface();
    const bool loop = block.HasParam("loop") && block.GetParam("loop") != "0";

    // The decoder is chosen by the content, not by the extension.
    std::shared_ptr<IVideoLayer> video;
    if (surface) {
        auto mja = std::make_shared<CMja>();
        if (!mja->Open(surface, file, loop)) {
            video = std::move(mja);
        } else {
            auto theora = std::make_shared<CTheora>();
            if (!theora->Open(surface, file, loop)) video = std::move(theora);
        }
    }
    if (!video) {
        engine.LogAt(1, block, "指定されたファイルは非対応形式です。");
        return;
    }
    if (block.HasParam("delaymargin")) video->SetDelayMargin(std::atoi(block.GetParam("delaymargin").c_str()));

    std::shared_ptr<ILayer> renderLayer = renderer->CreateLayer();
    renderLayer->SetSurface(surface);
    renderLayer->SetAnchorX(static_cast<float>(surface->GetWidth()) / 2.0f);
    renderLayer->SetAnchorY(static_cast<float>(surface->GetHeight()) / 2.0f);

    // The older layer of the id (and its movie) goes only now, so a movie
    // that cannot be played leaves it alone.
    DeleteLayer(engine, block, replay);
    auto layer = std::make_shared<CQuenlowLayer>(renderer, stage->GetSurfaceCache(), renderLayer, video);
    stage->GetRoot()->AddChild(id, layer);
    // A load plays the movie again from its start.
    if (!replay) ReplaceRecords(engine, StoredName(*stage, id), block);
}

}  // namespace

// video: without an id a movie over the whole window, with the script held
// in the movie state until it ends or is skipped (the frame's state-7 step);
// with an id a movie playing in an image layer of that id.
void CQuenlow::TagVideo(CScriptBlock& block, bool replay) {
    if (block.HasParam("id")) {
        PlayVideoInLayer(*this, block, replay);
        return;
    }
    if (fastForwardTarget != 0) return;
    stage->PlayVideo(block.GetParam("file"), variables->GetNumber("s.videovol"));
    videoSkipMode = block.HasParam("skip") ? std::atoi(block.GetParam("skip").c_str()) : 1;
    if (caret.status != STATUS_LOADING) {
        caret.SetStatus(STATUS_MOVIE);
        touch->SetLongPressEnabled(false);
    }
}

}  // namespace quenlow

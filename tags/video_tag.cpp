#include <cstdlib>

#include "engine/quenlow.h"
#include "engine/stage_interface.h"

namespace quenlow {

// video: without an id a movie over the whole window, with the script held
// in the movie state until it ends or is skipped (the frame's state-7 step);
// the layer form plays into a layer of that id.
void CQuenlow::TagVideo(CScriptBlock& block, bool replay) {
    if (block.HasParam("id")) {
        // The layer form needs the layer tags' deletion and records.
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

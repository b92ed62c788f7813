// The backlog tags: `writebacklog` switches page recording; `backloglayer`
// names the backlog layer, sets the recording flags, puts the backlog into
// the layer tree as a scrolling layer or takes it out, empties it, sets its
// margins and answers queries into variables.
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/quenlow.h"
#include "graphics/layer_set.h"
#include "stage/quenlow_layer.h"
#include "tags/layer_tag_support.h"
#include "text/backlog.h"

namespace quenlow {

namespace {

const std::string* Present(const CScriptBlock& block, const char* name) {
    auto it = block.params.find(name);
    return it == block.params.end() ? nullptr : &it->second;
}

// Not empty and not exactly "0".
bool On(const std::string& value) { return !value.empty() && value != "0"; }

}  // namespace

void CQuenlow::TagWriteBacklog(CScriptBlock& block, bool) {
    const std::string* mode = Present(block, "mode");
    writeBacklog = mode && *mode != "0";
}

void CQuenlow::TagBacklogLayer(CScriptBlock& block, bool) {
    std::shared_ptr<CBackLog> log = std::dynamic_pointer_cast<CBackLog>(backlog);
    if (const std::string* id = Present(block, "id")) backlogMessageLayer = *id;
    if (const std::string* write = Present(block, "write")) writeBacklog = On(*write);
    if (const std::string* include = Present(block, "includefont")) backlogIncludesStyle = On(*include);
    // Margins set in the same tag apply to the layout of this binding: the
    // layout happens at the next update.
    if (const std::string* bind = Present(block, "bind")) {
        std::shared_ptr<CLayerSet> root = stage->GetRootLayer();
        if (On(*bind)) {
            if (log && root && !log->ResetView())
                root->AddChild(backlogMessageLayer,
                               std::make_shared<CQuenlowLayer>(true, stage->GraphicsRenderer(), stage->SurfaceCache(),
                                                               std::static_pointer_cast<IDisplayObject>(log)));
        } else {
            if (root) root->AddChild(backlogMessageLayer, nullptr);
            // The layer is gone: a load must not replay what was done to it.
            layer_tags::EraseRecords(*this, backlogMessageLayer);
            backlog->ClosePageView();
        }
    }
    if (Present(block, "clear")) {
        if (log)
            log->ClearIfIdle();
        else
            backlog->Clear();
    }
    auto answer = [&](const char* name, std::int32_t value) {
        if (const std::string* variable = Present(block, name)) variables->SetNumber(*variable, value);
    };
    answer("get_page_size", static_cast<std::int32_t>(backlog->GetPageCount()));
    answer("get_displayed_page_min", log ? log->firstShown : -1);
    answer("get_displayed_page_max", log ? log->lastShown : -1);
    answer("get_scroll_max", log ? CBackLog::SaturatingInt(log->scrollLimit) : 0);
    if (const std::string* page = Present(block, "page"); page && log) {
        const int n = std::atoi(page->c_str());
        if (n >= 0 && static_cast<std::size_t>(n) < log->pages.size()) {
            const CBackLog::CPage& p = log->pages[static_cast<std::size_t>(n)];
            if (const std::string* variable = Present(block, "get_page_annotation"))
                variables->SetString(*variable, p.annotation);
            answer("get_page_offset", CBackLog::SaturatingInt(p.offset));
        }
    }
    if (log) {
        if (const std::string* v = Present(block, "set_margin_top")) log->marginTop = static_cast<float>(std::atof(v->c_str()));
        if (const std::string* v = Present(block, "set_margin_middle"))
            log->marginMiddle = static_cast<float>(std::atof(v->c_str()));
        if (const std::string* v = Present(block, "set_margin_bottom"))
            log->marginBottom = static_cast<float>(std::atof(v->c_str()));
    }
}

}  // namespace quenlow

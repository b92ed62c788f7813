/*
 * Provides what the layer and screen tag handlers share. It finds the engine's stage and looks up
 * layers by id on its root, or message layers by a "~" id. It maps an id to the name the back page
 * stored the layer under, and edits the save data's per-id layer records with a copy of the block
 * whose id is that name. It also parses colour text and writes PNG files into the save folder. The
 * tag handlers call StoredName first and pass its result to the record functions, so every record
 * of one layer sits under one key.
 */
#include "tags/layer_tag_support.h"

#include <cstdio>
#include <cstdlib>

#include "foundation/dynamic_variables.h"
#include "foundation/file.h"
#include "foundation/strings.h"
#include "foundation/text_mode.h"
#include "graphics/png.h"
#include "platform/replace_file.h"

namespace quenlow::layer_tags {

// The dynamic_cast gives null when the engine holds another kind of stage, and every caller
// returns early on null.
CStage* StageOf(CQuenlow& engine) { return dynamic_cast<CStage*>(engine.stage.get()); }

std::shared_ptr<CQuenlowLayer> FindLayer(CStage& stage, const std::string& id) {
    // The result is null both when no child has the id and when the child found is not a
    // CQuenlowLayer.
    return std::dynamic_pointer_cast<CQuenlowLayer>(stage.GetRoot()->FindChild(id));
}

std::shared_ptr<CQuenlowLayer> FindLayerOrRoot(CStage& stage, const std::string& id) {
    if (auto layer = FindLayer(stage, id)) return layer;
    // The child lookup runs first, so a real child named "!" is returned instead of the root.
    if (id == "!") return stage.GetRoot();
    return nullptr;
}

std::shared_ptr<IDisplayObject> FindMessageObject(CStage& stage, const std::string& id) {
    // Only ids that start with '~' name message layers, and the text after it is the map key:
    // "~msg" looks up "msg".
    if (id.empty() || id[0] != '~') return nullptr;
    auto& layers = stage.GetMessageLayers();
    auto it = layers.find(id.substr(1));
    return it == layers.end() ? nullptr : it->second.layer;
}

std::string StoredName(CStage& stage, const std::string& id) {
    std::vector<std::string> segments;
    // Each segment is looked up among the back children of the set reached so far. The map's own
    // key (it->first) is appended, not the segment text, so the result is spelled the way the
    // layer was inserted.
    SplitString(id, segments, ".", GetTextEncodingMode());
    std::string stored;
    std::shared_ptr<CLayerSet> set = stage.GetRoot();
    for (const std::string& segment : segments) {
        // A missing segment, or a segment reached after a child that gave a null set, returns the
        // whole id unchanged rather than a partly stored name.
        if (!set) return id;
        CLayerSet::ChildMap& children = set->GetBackChildren();
        auto it = children.find(segment);
        if (it == children.end()) return id;
        if (!stored.empty()) stored += '.';
        stored += it->first;
        set = it->second;
    }
    return stored;
}

CScriptBlock WithId(const CScriptBlock& block, const std::string& id) {
    CScriptBlock copy(block);
    // Any id already in the block is overwritten in the copy, and the caller's block stays
    // unchanged.
    copy.params["id"] = id;
    return copy;
}

void ReplaceRecords(CQuenlow& engine, const std::string& id, const CScriptBlock& block) {
    engine.saveData->SetLayerRecord(id, WithId(block, id));
}

void AppendRecord(CQuenlow& engine, const std::string& id, const CScriptBlock& block) {
    engine.saveData->AppendLayerRecord(id, WithId(block, id));
}

void MergeRecord(CQuenlow& engine, const std::string& id, const CScriptBlock& block,
                 const std::vector<std::string>& keys) {
    engine.saveData->RecordTagParams(WithId(block, id), true, keys);
}

void EraseRecords(CQuenlow& engine, const std::string& id) { engine.saveData->DropLayerRecords(id); }

std::uint32_t ParseColorText(const std::string& text, bool* opaque) {
    const bool prefixed = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const bool rgb = text.size() == 6 || (prefixed && text.size() == 8);
    // strtoull accepts an optional 0x prefix in base 16 and stops at the first non-hex character,
    // so bad text gives 0. Example: "ff0000" has six characters and parses to 0x00FF0000, then
    // becomes 0xFFFF0000 and opaque. "80ff0000" has eight characters without a prefix, so it stays
    // 0x80FF0000 and is not opaque.
    auto value = static_cast<std::uint32_t>(std::strtoull(text.c_str(), nullptr, 16));
    if (rgb) value |= 0xFF000000u;
    if (opaque) *opaque = rgb;
    return value;
}

namespace {

// A name that would leave the save folder: absolute (a leading separator or
// a drive letter) or with a ".." component.
bool LeavesFolder(const std::string& name) {
    // An empty name is refused as well.
    if (name.empty()) return true;
    if (name[0] == '/' || name[0] == '\\') return true;
    // A second character ':' marks a drive letter, so "C:x" is refused.
    if (name.size() >= 2 && name[1] == ':') return true;
    std::size_t start = 0;
    // The loop runs while start <= size, so the segment after the last separator is checked too.
    // "a/.." yields the segments "a" and "..", which returns true. A segment matches only when it
    // is exactly "..", so "..." passes.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

// Only a dot after the last separator counts. "dir.v/name" has none and gets ".png", while
// "name.jpg" keeps its own extension.
bool HasExtension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::size_t separator = name.find_last_of("/\\");
    return separator == std::string::npos || dot > separator;
}

}  // namespace

bool WritePngToSaveFolder(CQuenlow& engine, const CScriptBlock& block, const std::string& file,
                          std::shared_ptr<ISurface> surface) {
    // The name is checked before any encoding, so a refused name costs no PNG work. Failures
    // return true.
    if (LeavesFolder(file)) {
        engine.LogAt(1, block, "保存先のファイル名が不正です。");
        return true;
    }
    CPng png;
    CPng::CBuffer buffer(64 * 1024);
    // A nonzero result from Save means the encode failed, and nothing is written.
    if (png.Save(std::move(surface), buffer, 6)) {
        engine.LogAt(1, block, "画像を保存できません。");
        return true;
    }
    // Written below the save folder as a whole (a temporary file renamed
    // over the old one); no link there leads the write out of the folder.
    const int mode = GetTextEncodingMode();
    // Both the folder and the file name are converted from the current text encoding to UTF-8
    // before they reach ReplaceFile.
    const std::string folder = FileNameToUtf8(CDynamicVariables::GetInstance()->GetString("SaveDataPath"), mode);
    const std::string name = FileNameToUtf8(HasExtension(file) ? file : file + ".png", mode);
    std::string error;
    if (!platform::ReplaceFile(folder, name, buffer.data.get(), buffer.size, &error)) {
        engine.LogAt(1, block, "ファイルに書き込めません。");
        return true;
    }
    return false;
}

void DeleteLayer(CQuenlow& engine, const CScriptBlock& block, bool replay) {
    // TagLyDel takes a non-const block, so a copy is made to leave the caller's const block
    // untouched.
    CScriptBlock copy(block);
    engine.TagLyDel(copy, replay);
}

}  // namespace quenlow::layer_tags

#pragma once

// What the layer, tween, event, animation and screen tags share: the stage
// they work on, layer lookup by id, the layer records kept for save data and
// the writing of image files into the save folder.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/quenlow.h"
#include "stage/quenlow_layer.h"
#include "stage/stage.h"

namespace quenlow {

class IDisplayObject;

namespace layer_tags {

// The engine's stage when it is the real one, else null (the tags then do
// nothing).
CStage* StageOf(CQuenlow& engine);
// A debug skip runs (Lua's debugSkip): no file is read, nothing is shown.
inline bool DebugSkipping(const CQuenlow& engine) { return engine.fastForwardTarget != 0; }

// The child of the root called id (dotted paths allowed), as an engine layer.
std::shared_ptr<CQuenlowLayer> FindLayer(CStage& stage, const std::string& id);
// The child called id, else the root for "!".
std::shared_ptr<CQuenlowLayer> FindLayerOrRoot(CStage& stage, const std::string& id);
// The display object of the message layer named by an id "~name", or null.
std::shared_ptr<IDisplayObject> FindMessageObject(CStage& stage, const std::string& id);

// The name under which the back page stores the layer of that id: "01" and
// "1" name one layer, and its records live under the name it was made with.
// Each segment of a dotted id is looked up; an unknown id stays as it is.
std::string StoredName(CStage& stage, const std::string& id);

// The block with its id parameter set to the stored name.
CScriptBlock WithId(const CScriptBlock& block, const std::string& id);
// The records of id become this block alone.
void ReplaceRecords(CQuenlow& engine, const std::string& id, const CScriptBlock& block);
void AppendRecord(CQuenlow& engine, const std::string& id, const CScriptBlock& block);
// Merges into the last block of the same name (and the same values of the
// keys), else appends.
void MergeRecord(CQuenlow& engine, const std::string& id, const CScriptBlock& block,
                 const std::vector<std::string>& keys = {});
void EraseRecords(CQuenlow& engine, const std::string& id);

// A colour text: hexadecimal, with 0x allowed; six digits, or 0x and six,
// are opaque RGB (alpha FF added, *opaque set), anything else AARRGGBB.
std::uint32_t ParseColorText(const std::string& text, bool* opaque);

// Writes a PNG of the surface to the file under the save folder ("SaveDataPath"):
// ".png" added when the name has no extension, missing folders made, written
// to a temporary file and renamed. Absolute names and ".." are refused.
// Every failure is logged at level 1 at the block. True on failure.
bool WritePngToSaveFolder(CQuenlow& engine, const CScriptBlock& block, const std::string& file,
                          std::shared_ptr<ISurface> surface);

// Runs the lydel handler for an id (the layer and its records go).
void DeleteLayer(CQuenlow& engine, const CScriptBlock& block, bool replay);

}  // namespace layer_tags
}  // namespace quenlow

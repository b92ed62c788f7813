#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "script/script_block.h"
#include "text/font_property.h"

namespace quenlow {

class CSerializer;

// Save data as the engine core and the tags call it: the save files, the
// engine state written into an archive and restored from one, and the replay
// records that tags keep. Implemented by `CSaveData` (engine); tests use a
// recording fake that keeps the records in memory.
class ISaveData {
public:
    virtual ~ISaveData() = default;

    // A non-empty slotFile first runs the onSave hook and writes that slot
    // (with the backlog when withBacklog); then "saveg.dat" and "system.dat"
    // are written when force is set or a "g." variable changed. False when
    // a file could not be written (logged; the previous file stays).
    virtual bool Save(bool withBacklog, bool force, const std::string& slotFile) = 0;
    // Reads a save file and applies it; true on failure. saveGlobalsFirst
    // writes the global files (forced, no slot) before reading.
    virtual bool Load(bool saveGlobalsFirst, const std::string& slotFile) = 0;
    // The engine's state into an archive (for a fast-forward's rebuild).
    virtual void WriteState(CSerializer& serializer, bool withBacklog) = 0;
    // Boots, restores the state from the archive and replays the records.
    virtual void Restore(CSerializer& serializer) = 0;
    // Empties every replay record (music flag and block included).
    virtual void ClearReplayRecords() = 0;
    // Why the bytes of a file are no save file that a load reads through to
    // its end (its archive read apart from the engine, which stays as it
    // is); "" when they are one.
    virtual std::string CheckFileBytes(const std::uint8_t* data, std::size_t size) = 0;

    // Replay records of tags (under the block's "id" parameter).
    // The last block of the same name whose parameters named in keys match
    // takes over the new block's parameters; else the block is appended
    // when append is set.
    virtual void RecordTagParams(const CScriptBlock& block, bool append, const std::vector<std::string>& keys) = 0;
    void RecordTag(const CScriptBlock& block) { RecordTagParams(block, true, {}); }
    // Removes every block of that name under id whose parameters have all
    // the given values.
    virtual void ForgetTagParams(const std::string& id, const std::string& name,
                                 const std::map<std::string, std::string>& values) = 0;
    void ForgetTag(const std::string& id, const std::string& name) { ForgetTagParams(id, name, {}); }

    // Sound records: the music block, which a load replays while its flag is
    // set, and the sound-effect blocks by the script's id, replayed in id
    // order (an empty block replays nothing).
    virtual CScriptBlock& MusicRecord() = 0;
    virtual bool& MusicRecordFlag() = 0;
    virtual std::map<std::string, CScriptBlock>& SoundEffectRecords() = 0;
    // The blocks of the text on a message layer's current page, which the
    // backlog receives at the page's end (voices append theirs).
    virtual std::vector<CScriptBlock>& PageRecord(const std::string& layer) = 0;
    // Each message layer's text-style stack as it stood when its current
    // page began; a load restores the stacks from it, then replays the page.
    virtual std::map<std::string, std::deque<CFontProperty>>& FontStackRecords() = 0;

    // --- Layer records: the blocks that made and changed each layer, by
    // layer id, oldest first. A load replays the creating blocks ("lyc",
    // "anime", "video") of every id first, then all the others.
    virtual std::map<std::string, std::vector<CScriptBlock>>& LayerRecords() = 0;
    // The id's list holds only this block (`lyc`, `video`, `anime` "init").
    void SetLayerRecord(const std::string& id, const CScriptBlock& block) {
        auto& list = LayerRecords()[id];
        list.clear();
        list.push_back(block);
    }
    // The block goes after the id's other records (`anime` of other modes).
    void AppendLayerRecord(const std::string& id, const CScriptBlock& block) { LayerRecords()[id].push_back(block); }
    // The layer was deleted: its records go.
    void DropLayerRecords(const std::string& id) { LayerRecords().erase(id); }
    // Removes only the newest block of that name under id whose parameters
    // have all the given values (ForgetTagParams removes every such block).
    virtual void ForgetNewestTagParams(const std::string& id, const std::string& name,
                                       const std::map<std::string, std::string>& values) {
        auto found = LayerRecords().find(id);
        if (found == LayerRecords().end()) return;
        auto& list = found->second;
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            if (it->name != name) continue;
            bool all = true;
            for (const auto& [key, value] : values) all = all && it->GetParam(key) == value;
            if (!all) continue;
            list.erase(std::next(it).base());
            return;
        }
    }

    // --- Text records of the message layers, by layer name: the line-break
    // rule (`prohibit`) and the indent (`indent`, `wordparts`) in force since
    // the current page began, and the last ones run during the page (which
    // take over at the next page).
    virtual std::map<std::string, CScriptBlock>& KinsokuRecords() = 0;
    virtual std::map<std::string, CScriptBlock>& PendingKinsokuRecords() = 0;
    virtual std::map<std::string, CScriptBlock>& IndentRecords() = 0;
    virtual std::map<std::string, CScriptBlock>& PendingIndentRecords() = 0;
    // A new page on a message layer (`rp`, after the page's blocks went to
    // the backlog): the page's blocks are emptied and the pending line-break
    // and indent records take over. The caller sets the layer's entry of
    // FontStackRecords to the style stack the new page starts with.
    void TurnPageRecords(const std::string& layer) {
        PageRecord(layer).clear();
        for (auto* pair : {&PendingKinsokuRecords(), &PendingIndentRecords()}) {
            auto pending = pair->find(layer);
            if (pending == pair->end()) continue;
            auto& target = pair == &PendingKinsokuRecords() ? KinsokuRecords() : IndentRecords();
            target[layer] = pending->second;
            pair->erase(pending);
        }
    }
    // Every message layer's blocks of its current page.
    virtual std::map<std::string, std::vector<CScriptBlock>>& PageRecords() = 0;
};

}  // namespace quenlow

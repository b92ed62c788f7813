#pragma once

#include <any>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/save_data_interface.h"
#include "foundation/memory.h"
#include "foundation/serializer.h"
#include "script/script_block.h"
#include "text/text_tween_info.h"

namespace quenlow {

class CQuenlow;

// Rebuilds the screen from the save data's layer records (ISaveData::LayerRecords)
// after a load has reset the stage: every id's creating blocks (lyc, anime,
// video) run first, then every other block, each list in its order, all with
// the replay flag, so nothing is recorded again.
void ReplayLayerRecords(CQuenlow& engine);

// The engine's save data: the replay records that tags keep (the text of
// every message layer's page, its text style and line-breaking settings, the
// blocks that built each layer, the looping sound effects and the music) and
// the save files.
//
// A save file is "BOW", its kind ('S' a slot, 'G' "saveg.dat", 'X'
// "system.dat"), the int32 version 1002, the uint32 size of the archive and
// the archive deflated as one zlib stream. Files are written through an
// atomic replace, so a crash or a full disk leaves the previous file whole.
// Files are read as untrusted input: a damaged one is refused with a logged
// error before anything of the engine changes.
class CSaveData : public ISaveData {
public:
    // Writes and reads the text-effect records (CTextTweenInfo held in a
    // std::any) of slot files.
    class CTweenInfoSerializer : public ISerializerExtension {
    public:
        bool Write(CSerializer& serializer, const std::any& holder) override;
        bool Read(CSerializer& serializer, std::any& holder) override;
    };

    static constexpr std::int32_t kVersion = 1002;
    // The largest archive a file may state; a larger one is refused unread.
    static constexpr std::uint32_t kMaxPayload = 256u << 20;
    // The largest file the reader reads: the header and that archive.
    static constexpr std::uint64_t kMaxFileBytes = kMaxPayload + 12ull;
    // Deflate cannot shrink data more than this, so a stated size beyond it
    // times the compressed bytes is a lie.
    static constexpr std::uint64_t kMaxDeflateRatio = 1032;

    explicit CSaveData(CQuenlow& engine);
    ~CSaveData() override;
    CSaveData(const CSaveData&) = delete;
    CSaveData& operator=(const CSaveData&) = delete;

    // ISaveData
    bool Save(bool withBacklog, bool force, const std::string& slotFile) override;
    bool Load(bool saveGlobalsFirst, const std::string& slotFile) override;
    void WriteState(CSerializer& serializer, bool withBacklog) override;
    void Restore(CSerializer& serializer) override;
    void ClearReplayRecords() override;
    std::string CheckFileBytes(const std::uint8_t* data, std::size_t size) override;
    void RecordTagParams(const CScriptBlock& block, bool append, const std::vector<std::string>& keys) override;
    void ForgetTagParams(const std::string& id, const std::string& name,
                         const std::map<std::string, std::string>& values) override;
    CScriptBlock& MusicRecord() override { return musicRecord; }
    bool& MusicRecordFlag() override { return musicPlaying; }
    std::map<std::string, CScriptBlock>& SoundEffectRecords() override { return soundEffectRecords; }
    std::vector<CScriptBlock>& PageRecord(const std::string& layer) override { return textRecords[layer]; }
    std::map<std::string, std::vector<CScriptBlock>>& PageRecords() override { return textRecords; }
    std::map<std::string, std::deque<CFontProperty>>& FontStackRecords() override { return fontStackRecords; }
    std::map<std::string, std::vector<CScriptBlock>>& LayerRecords() override { return layerRecords; }
    std::map<std::string, CScriptBlock>& KinsokuRecords() override { return kinsokuRecords; }
    std::map<std::string, CScriptBlock>& PendingKinsokuRecords() override { return pendingKinsokuRecords; }
    std::map<std::string, CScriptBlock>& IndentRecords() override { return indentRecords; }
    std::map<std::string, CScriptBlock>& PendingIndentRecords() override { return pendingIndentRecords; }

    // Finishes the archive, compresses it and replaces the file (a name in
    // the save folder); bufferSize grows to hold the archive. False, logged,
    // when the file could not be written (the old one stays).
    bool WriteFile(CSerializer& serializer, char kind, std::uint32_t& bufferSize, const std::string& name);

    // What Load does once the file's bytes are read: decodes them and reads
    // them into the engine by their kind (a slot is restored), then calls
    // the onLoad hook. True, logged, when they are no save file this engine
    // reads (the engine is untouched); slotFile names them in the log.
    bool LoadBytes(const std::uint8_t* data, std::size_t size, const std::string& slotFile);

    // The save folder ("SaveDataPath") and a save-folder name in UTF-8 below
    // it; false, logged, for an absolute name or one with a ".." component.
    bool SaveName(const std::string& name, std::string& folder, std::string& file);

    // A name that stays inside the folder it is given for: relative (no
    // leading separator, no drive letter) and without a ".." component;
    // both separators count. The empty name counts as contained.
    static bool IsContainedName(const std::string& utf8);

    // One save file taken apart: its kind, version and archive (inflated),
    // and the serializer mode to read the archive in.
    struct Decoded {
        char kind = 0;
        std::int32_t version = 0;
        std::int32_t mode = 0;
        std::shared_ptr<CMemory> payload;
    };
    // Checks and unpacks the bytes of a save file; false with the reason in
    // error when they are no save file this engine reads.
    static bool Decode(const std::uint8_t* data, std::size_t size, Decoded& out, std::string& error);
    // The bytes of a save file of that kind for an archive; empty when the
    // compression failed (nothing is then written).
    static std::vector<std::uint8_t> Encode(char kind, const std::uint8_t* payload, std::uint32_t size);
    // For tests: asked before each allocation of the compressor; true makes
    // that allocation fail, as when memory runs out. Null: none fails.
    using CompressionFaultHook = bool (*)();
    static void SetCompressionFaultHook(CompressionFaultHook hook);

    // A page's or a layer's records, by its name.
    using BlockListMap = std::map<std::string, std::vector<CScriptBlock>>;

    // The replay records.
    std::map<std::string, std::vector<CScriptBlock>> textRecords;
    std::map<std::string, std::deque<CFontProperty>> fontStackRecords;
    std::map<std::string, CScriptBlock> kinsokuRecords;
    std::map<std::string, CScriptBlock> pendingKinsokuRecords;
    std::map<std::string, CScriptBlock> indentRecords;
    std::map<std::string, CScriptBlock> pendingIndentRecords;
    std::map<std::string, std::vector<CScriptBlock>> layerRecords;
    std::map<std::string, CScriptBlock> soundEffectRecords;
    bool musicPlaying = false;
    CScriptBlock musicRecord;

    CQuenlow& engine;
    std::int32_t loadedVersion = 0;
    std::uint32_t slotBufferSize = 20480;
    std::uint32_t globalBufferSize = 2048;
    std::uint32_t systemBufferSize = 10240;

private:
    // Calls the onSave or onLoad hook with {file = name}.
    void CallFileHook(int hook, const char* what, const std::string& file);
    // Reads the state of a slot archive into the engine (the restore's step 2).
    // Block lists read may reuse the nodes in spare.
    void ReadState(CSerializer& serializer, std::vector<BlockListMap::node_type>* spare = nullptr);
    // Reads the state of a slot archive apart from the engine, which stays
    // as it is; why the archive is damaged, or "" when it is whole.
    std::string CheckState(CSerializer& serializer);
    // Reads a whole file's archive by its kind apart from the engine; why it
    // is damaged, or "" when it is whole.
    std::string CheckArchive(const Decoded& decoded);
    // Makes the save data of a slot trustworthy before it is used.
    void SanitizeState();
    void Replay(CScriptBlock block);

    std::shared_ptr<CTweenInfoSerializer> tweenSerializer_;
    // The message layers that stood in the layer tree, between reading a
    // slot and putting them back.
    std::vector<std::string> inTree_;
    // A restore from a file (not from the engine's own snapshot).
    bool fromFile_ = false;
};

}  // namespace quenlow

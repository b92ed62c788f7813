// The save data: replay records, and the save files with their format.
// WriteState and Restore (the engine state in a slot) are in
// save_data_state.cpp.
#include "engine/save_data.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/quenlow.h"
#include "foundation/dynamic_variables.h"
#include "foundation/file.h"
#include "platform/filesystem.h"
#include "platform/replace_file.h"

namespace quenlow {

namespace {

// The first three bytes of every save file; Decode refuses any file that does not start with them.
constexpr char kMagic[3] = {'B', 'O', 'W'};
// Layout: three magic bytes, one kind byte, a little-endian version at offset 4 and the
// uncompressed size at offset 8. Files below version 1002 have no size field and their payload
// starts at offset 8.
constexpr std::size_t kHeaderSize = 12;

// Shared by every CSaveData and set through SetCompressionFaultHook. Only the compressor's
// allocator consults it, so decoding is never affected.
CSaveData::CompressionFaultHook g_compressionFault = nullptr;

// zlib's allocations for the compressor; a test's fault hook can make one fail.
voidpf CompressorAlloc(voidpf, uInt items, uInt size) {
    // Returning Z_NULL makes deflateInit2 or deflate fail, and Encode then returns an empty
    // vector.
    if (g_compressionFault && g_compressionFault()) return Z_NULL;
    return std::calloc(items, size);
}
void CompressorFree(voidpf, voidpf address) { std::free(address); }

// Writes v little-endian into four bytes that already exist at out[at], so the vector must already
// be sized past at + 3.
void PutU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Reads four bytes as a little-endian value, the inverse of PutU32. For example, bytes 0xEA 0x03
// 0x00 0x00 give 1002.
std::uint32_t GetU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Compares only the first two characters, which is the length of the "g." and "s." prefixes passed
// in this file.
bool HasPrefix(const std::string& name, const char* prefix) { return name.compare(0, 2, prefix) == 0; }

// Every variable whose name has the prefix, as a text map under the field.
void WriteWithPrefix(CQuenlowVariables& variables, CSerializer& serializer, std::uint32_t id, const char* prefix) {
    // Values are stored as their string form, so reading them back goes through SetString.
    std::unordered_map<std::string, std::string> values;
    for (const auto& [name, value] : variables.GetTable())
        if (HasPrefix(name, prefix)) values.emplace(name, value.AsString());
    serializer.WriteStringHashMap(values, id);
}

// Sets each variable of the map to its text; others keep their values.
void ReadSavedValues(CQuenlowVariables& variables, CSerializer& serializer, std::uint32_t id) {
    std::unordered_map<std::string, std::string> values;
    // A sequential serializer is read in place; otherwise a true result from SeekField means the
    // field was not found, and nothing is changed.
    if (!serializer.IsSequential() && serializer.SeekField(id, false)) return;
    // The flag is saved first because SetString below can mark globals as changed.
    const bool changed = variables.IsGlobalChanged();
    serializer.ReadStringHashMap(values, 0);
    for (const auto& [name, text] : values) variables.SetString(name, text);
    // Values that came from the file are what the file holds already.
    variables.SetGlobalChanged(changed);
}

// Field 1 holds a count, then each file name followed by its set of indexes, in the map's sorted
// order.
void WriteReadMarks(const std::map<std::string, std::set<std::int32_t>>& marks, CSerializer& serializer) {
    serializer.MarkField(1, false);
    serializer.WriteCount(static_cast<std::uint32_t>(marks.size()));
    for (const auto& [file, indexes] : marks) {
        serializer.WriteString(file, 0);
        serializer.WriteIntSet(indexes, 0);
    }
}

void ReadReadMarks(std::map<std::string, std::set<std::int32_t>>& marks, CSerializer& serializer) {
    // If the field is missing, the existing marks are left untouched; the map is cleared only once
    // the field is found.
    if (serializer.SeekField(1, false)) return;
    marks.clear();
    const std::uint32_t count = serializer.ReadCount(8);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string file;
        std::set<std::int32_t> indexes;
        serializer.ReadString(file, 0);
        serializer.ReadIntSet(indexes, 0);
        marks.emplace(std::move(file), std::move(indexes));
    }
}

// A save file's path as messages show it: UTF-8 with '/'.
std::string ShownPath(const std::string& folder, const std::string& file) {
    // Trailing separators are stripped before joining so the result never has a doubled slash. For
    // example, folder "C:\save\" with "a.dat" becomes "C:/save/a.dat", and an empty folder gives
    // just the file name.
    std::string shown = folder;
    while (!shown.empty() && (shown.back() == '/' || shown.back() == '\\')) shown.pop_back();
    shown = (shown.empty() ? std::string() : shown + "/") + file;
    std::replace(shown.begin(), shown.end(), '\\', '/');
    return shown;
}

}  // namespace

// The tween extension is registered with CSerializer for as long as this object lives, so every
// serializer made meanwhile can handle tween info.
CSaveData::CSaveData(CQuenlow& owner) : engine(owner), tweenSerializer_(std::make_shared<CTweenInfoSerializer>()) {
    CSerializer::AddExtension(tweenSerializer_);
}

// Unregisters the same shared pointer that the constructor added.
CSaveData::~CSaveData() { CSerializer::RemoveExtension(tweenSerializer_); }

// ---- records ---------------------------------------------------------------------------------

void CSaveData::ClearReplayRecords() {
    // Clears every replay record so that a later save or restore starts from none.
    textRecords.clear();
    fontStackRecords.clear();
    kinsokuRecords.clear();
    pendingKinsokuRecords.clear();
    indentRecords.clear();
    pendingIndentRecords.clear();
    layerRecords.clear();
    soundEffectRecords.clear();
    musicPlaying = false;
    // An empty block stands for "no music" together with musicPlaying being false.
    musicRecord = CScriptBlock();
}

// Blocks without an "id" param are never recorded.
void CSaveData::RecordTagParams(const CScriptBlock& block, bool append, const std::vector<std::string>& keys) {
    auto id = block.params.find("id");
    if (id == block.params.end()) return;
    // operator[] creates an empty list for a new id even when nothing ends up appended.
    auto& list = layerRecords[id->second];
    // Searches from the newest record backwards, so the latest matching record is the one updated.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (it->name != block.name) continue;
        bool same = true;
        for (const std::string& key : keys) {
            auto mine = it->params.find(key);
            auto theirs = block.params.find(key);
            // A record matches only if both blocks have every key and the values are equal. With
            // an empty key list, the newest record of the same name matches.
            same = same && mine != it->params.end() && theirs != block.params.end() && mine->second == theirs->second;
        }
        if (!same) continue;
        // Merges the new params into the old record: new keys are added and existing ones
        // overwritten, while keys only the record has are kept.
        for (const auto& [key, value] : block.params) it->params[key] = value;
        return;
    }
    // With append false, a block that matches no earlier record is dropped.
    if (append) list.push_back(block);
}

void CSaveData::ForgetTagParams(const std::string& id, const std::string& name,
                                const std::map<std::string, std::string>& values) {
    auto it = layerRecords.find(id);
    if (it == layerRecords.end()) return;
    // Removes every block of that name whose params contain all the given pairs. An empty map
    // removes all blocks of the name.
    std::erase_if(it->second, [&](const CScriptBlock& block) {
        if (block.name != name) return false;
        for (const auto& [key, value] : values) {
            auto found = block.params.find(key);
            if (found == block.params.end() || found->second != value) return false;
        }
        return true;
    });
}

// ---- files -----------------------------------------------------------------------------------

bool CSaveData::IsContainedName(const std::string& utf8) {
    // An empty name passes here; SaveName refuses it on its own.
    if (utf8.empty()) return true;
    // Rejects absolute paths and drive-letter forms such as "C:x".
    if (utf8[0] == '/' || utf8[0] == '\\' || (utf8.size() >= 2 && utf8[1] == ':')) return false;
    std::size_t start = 0;
    // Walks each component between '/' or '\'. The <= bound also visits the empty component after
    // a trailing separator, so "a/" ends cleanly.
    while (start <= utf8.size()) {
        std::size_t end = utf8.find_first_of("/\\", start);
        if (end == std::string::npos) end = utf8.size();
        // Only a component that is exactly ".." is refused: "a/../b" fails while "a..b" passes.
        if (utf8.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

bool CSaveData::SaveName(const std::string& name, std::string& folder, std::string& file) {
    // The check runs on the UTF-8 form, which is the same string that becomes the file name.
    const std::string utf8 = engine.ToUtf8(name);
    if (utf8.empty() || !IsContainedName(utf8)) {
        engine.Log(1, "%s: セーブファイル名はセーブフォルダの中の相対名でなければなりません。", name.c_str());
        return false;
    }
    // The setting holds the folder in the text-encoding mode.
    folder = FileNameToUtf8(CDynamicVariables::GetInstance()->GetString("SaveDataPath"), engine.encoding);
    // The file stays relative; every later open, existence check or replace combines it with the
    // folder through the platform calls.
    file = utf8;
    return true;
}

std::vector<std::uint8_t> CSaveData::Encode(char kind, const std::uint8_t* payload, std::uint32_t size) {
    // The bound is computed for the given size, so the output buffer is allocated before any
    // compression work starts.
    const uLong bound = compressBound(size);
    // One deflate call takes the whole output buffer: it must fit its counter.
    if (bound > std::numeric_limits<uInt>::max() - kHeaderSize) return {};
    std::vector<std::uint8_t> out(kHeaderSize + bound);
    std::memcpy(out.data(), kMagic, 3);
    out[3] = static_cast<std::uint8_t>(kind);
    PutU32(out, 4, static_cast<std::uint32_t>(kVersion));
    PutU32(out, 8, size);
    z_stream z{};
    z.zalloc = CompressorAlloc;
    z.zfree = CompressorFree;
    // Level 9 with window bits 15 produces a zlib-wrapped stream, which matches the
    // inflateInit2(…, 15) used in Decode.
    if (deflateInit2(&z, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    // deflate needs a valid input pointer even when there is nothing to compress, so a null
    // payload is pointed at this byte with zero bytes available.
    static const std::uint8_t kNothing = 0;
    z.next_in = const_cast<Bytef*>(payload ? payload : &kNothing);
    z.avail_in = payload ? size : 0;
    z.next_out = out.data() + kHeaderSize;
    z.avail_out = static_cast<uInt>(bound);
    // With the whole bound as room one call finishes the stream; anything
    // else is a failure, never a shorter file.
    const int result = deflate(&z, Z_FINISH);
    // total_out is read before deflateEnd releases the stream.
    const uLong written = z.total_out;
    const bool ended = deflateEnd(&z) == Z_OK && result == Z_STREAM_END;
    if (!ended) return {};
    // Trims the buffer from the bound down to the header plus the bytes actually produced.
    out.resize(kHeaderSize + written);
    return out;
}

void CSaveData::SetCompressionFaultHook(CompressionFaultHook hook) { g_compressionFault = hook; }

bool CSaveData::Decode(const std::uint8_t* data, std::size_t size, Decoded& out, std::string& error) {
    // Eight bytes cover magic, kind and version, which is all that a pre-1002 file needs in its
    // header.
    if (size < 8) {
        error = "ファイルが短すぎます";
        return false;
    }
    if (std::memcmp(data, kMagic, 3) != 0) {
        error = "セーブファイルではありません";
        return false;
    }
    out.kind = static_cast<char>(data[3]);
    out.version = static_cast<std::int32_t>(GetU32(data + 4));
    // Accepts only versions 1000 through 1099.
    if (out.version / 100 != 10 || out.version < 1000) {
        error = "対応していない版です (" + std::to_string(out.version) + ")";
        return false;
    }
    // Versions 1000 and 1001 store the payload uncompressed right after offset 8. Version 1000
    // reads with serializer mode 1, and 1001 reads with mode 0.
    if (out.version < 1002) {
        const std::size_t n = size - 8;
        if (n > kMaxPayload) {
            error = "大きすぎます";
            return false;
        }
        out.mode = out.version == 1000 ? 1 : 0;
        out.payload = std::make_shared<CMemory>(static_cast<std::uint32_t>(n));
        if (n) std::memcpy(out.payload->GetData(), data + 8, n);
        return true;
    }
    if (size < kHeaderSize) {
        error = "ファイルが短すぎます";
        return false;
    }
    const std::uint32_t stated = GetU32(data + 8);
    const std::uint64_t compressed = size - kHeaderSize;
    // Rejects a stated size that is over the cap, or larger than the compressed bytes could expand
    // to at the allowed ratio. This prevents a tiny file from forcing a huge allocation.
    if (stated > kMaxPayload || stated > compressed * kMaxDeflateRatio) {
        error = "記録された大きさ (" + std::to_string(stated) + ") が圧縮データと合いません";
        return false;
    }
    out.mode = 0;
    // The output buffer is sized exactly to the stated size, so inflate can never write past it.
    out.payload = std::make_shared<CMemory>(stated);
    z_stream z{};
    // The zero-initialised stream leaves zalloc unset, so zlib's default allocator is used here
    // and the fault hook is not.
    if (inflateInit2(&z, 15) != Z_OK) {
        error = "展開を始められません";
        return false;
    }
    z.next_in = const_cast<Bytef*>(data + kHeaderSize);
    std::uint64_t inLeft = compressed;
    z.next_out = out.payload->GetData();
    z.avail_out = stated;
    int result = Z_OK;
    // The input may pass uInt's range in theory; feed it in pieces.
    while (result == Z_OK) {
        if (z.avail_in == 0) {
            // Feeds at most 2^30 bytes at a time. A piece of zero means the input is exhausted
            // without the stream ending.
            const uInt piece = static_cast<uInt>(std::min<std::uint64_t>(inLeft, 1u << 30));
            if (piece == 0) break;
            z.avail_in = piece;
            inLeft -= piece;
        }
        result = inflate(&z, Z_FINISH);
        // A buffer error with output room left and more input waiting only means this piece ran
        // dry, so the loop keeps going.
        if (result == Z_BUF_ERROR && z.avail_out != 0 && z.avail_in == 0 && inLeft != 0) result = Z_OK;
    }
    const bool ended = result == Z_STREAM_END;
    const std::uint64_t produced = z.total_out;
    inflateEnd(&z);
    if (!ended) {
        // A stream that goes on past the stated size is no stream of that size either.
        error = produced >= stated && stated != 0 ? "展開すると記録された大きさを超えます" : "圧縮データが壊れています";
        out.payload.reset();
        return false;
    }
    if (produced != stated) {
        error = "展開した大きさ (" + std::to_string(produced) + ") が記録された大きさ (" + std::to_string(stated) +
                ") と違います";
        out.payload.reset();
        return false;
    }
    return true;
}

bool CSaveData::WriteFile(CSerializer& serializer, char kind, std::uint32_t& bufferSize, const std::string& name) {
    // Finish is called before the name check, so the serializer is consumed even when the name is
    // refused.
    std::shared_ptr<CMemory> payload = serializer.Finish();
    const std::uint32_t n = payload ? payload->GetSize() : 0;
    std::string folder, file;
    if (!SaveName(name, folder, file)) return false;
    const std::vector<std::uint8_t> bytes = Encode(kind, payload ? payload->GetData() : nullptr, n);
    // An empty vector from Encode is its only failure signal, because a successful result always
    // holds at least the header.
    std::string error = bytes.empty() ? "compression failed" : std::string();
    // The same path in both messages.
    const std::string shown = ShownPath(folder, file);
    // Whether a file of this name is there to be kept should the write fail.
    const bool previous = platform::FileExistsBeneath(folder, file);
    // The file, its folders and its temporary file stay below the save
    // folder; no link there leads the write out of it.
    if (error.empty() && !platform::ReplaceFile(folder, file, bytes.data(), bytes.size(), &error) && error.empty())
        error = "not written";
    // The failure is reported twice: in the engine log and on stderr.
    if (!error.empty()) {
        engine.Log(1, "%s: セーブファイルを書き込めませんでした (%s)%s", shown.c_str(), error.c_str(),
                   previous ? "。前のファイルは残っています" : "");
        std::fprintf(stderr, "quenlow: the save file %s was not written (%s)%s\n", shown.c_str(), error.c_str(),
                     previous ? "; the previous one is kept" : "");
        return false;
    }
    while (bufferSize < n && bufferSize < (1u << 31)) bufferSize = bufferSize ? bufferSize * 2 : 1024;
    return true;
}

void CSaveData::CallFileHook(int hook, const char* what, const std::string& file) {
    // An empty name means no Lua function is set for this hook.
    std::string& name = engine.hookNames[hook];
    if (name.empty()) return;
    // A true result is treated as a Lua error: it is logged, and the hook name is cleared so the
    // failing function is not called again.
    if (engine.lua->CallFunction(name, {{"file", file}})) {
        engine.Log(1, "[Lua] %s %s: %s", what, name.c_str(), engine.lua->GetErrorText().c_str());
        engine.hookNames[hook].clear();
    }
}

bool CSaveData::Save(bool withBacklog, bool force, const std::string& slotFile) {
    bool ok = true;
    if (!slotFile.empty()) {
        // The save hook runs before the state is serialized, so its effects are included in the
        // slot.
        CallFileHook(CQuenlow::HOOK_SAVE, "onSave", slotFile);
        CSerializer serializer;
        serializer.GetStream().Reserve(slotBufferSize);
        WriteState(serializer, withBacklog);
        ok = WriteFile(serializer, 'S', slotBufferSize, slotFile) && ok;
    }
    // The global and system files are written only when forced or when global variables changed
    // since the last successful global write.
    if (!force && !engine.variables->IsGlobalChanged()) return ok;

    CSerializer global;
    global.GetStream().Reserve(globalBufferSize);
    WriteReadMarks(engine.readMarks, global);
    WriteWithPrefix(*engine.variables, global, 2, "g.");
    // Global file: read marks in field 1 and "g." variables in field 2.
    const bool globalOk = WriteFile(global, 'G', globalBufferSize, "saveg.dat");
    // A global file that did not reach the disk is written again next time.
    if (globalOk) engine.variables->SetGlobalChanged(false);

    CSerializer system;
    system.GetStream().Reserve(systemBufferSize);
    WriteWithPrefix(*engine.variables, system, 1, "s.");
    // The system file is written whenever the global one is, whatever the outcome of the global
    // write.
    const bool systemOk = WriteFile(system, 'X', systemBufferSize, "system.dat");
    return ok && globalOk && systemOk;
}

bool CSaveData::Load(bool saveGlobalsFirst, const std::string& slotFile) {
    // Forces the global and system files out before anything is read.
    if (saveGlobalsFirst) Save(false, true, "");
    std::string folder, name;
    // Returns true when nothing was loaded. Only LoadBytes returns false, and only after it has
    // applied a file.
    if (slotFile.empty() || !SaveName(slotFile, folder, name)) return true;
    // Read from below the save folder: no link there leads the read out.
    std::FILE* file = platform::OpenFileBeneath(folder, name, "rb", false);
    if (!file) {
        const int code = errno;
        // EXDEV and ELOOP are reported as a file that points outside the save folder.
        if (code == EXDEV || code == ELOOP) {
            engine.Log(1, "%s: セーブフォルダの外を指すファイルは読みません。", slotFile.c_str());
        } else if (code != ENOENT) {
            // Only a missing file is no save yet: one that is there and
            // cannot be opened is never passed over in silence.
            engine.Log(1, "%s: セーブファイルを読み込めません (%s)", ShownPath(folder, name).c_str(),
                       std::strerror(code));
        }
        return true;
    }
    std::vector<std::uint8_t> bytes;
    bool readable = std::fseek(file, 0, SEEK_END) == 0;
    const long size = readable ? std::ftell(file) : -1;
    // The size is capped before allocating. A negative ftell, an oversized file or a failed rewind
    // all count as unreadable.
    readable = readable && size >= 0 && static_cast<std::uint64_t>(size) <= kMaxFileBytes &&
               std::fseek(file, 0, SEEK_SET) == 0;
    if (readable) {
        bytes.resize(static_cast<std::size_t>(size));
        readable = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    }
    // The file is closed on every path once the bytes are read or refused.
    std::fclose(file);
    if (!readable) {
        engine.Log(1, "%s: セーブファイルを読み込めません (%s)", slotFile.c_str(), "読み込めません");
        return true;
    }
    return LoadBytes(bytes.data(), bytes.size(), slotFile);
}

bool CSaveData::LoadBytes(const std::uint8_t* data, std::size_t size, const std::string& slotFile) {
    Decoded decoded;
    std::string error;
    // Like Load, this returns true when nothing was applied, so the caller can tell a refused file
    // from a loaded one.
    if (!Decode(data, size, decoded, error)) {
        engine.Log(1, "%s: セーブファイルを読み込めません (%s)", slotFile.c_str(), error.c_str());
        return true;
    }
    // The whole archive is read apart from the engine first: a damaged one
    // is refused, and the game goes on where it was.
    const std::string damage = CheckArchive(decoded);
    if (!damage.empty()) {
        engine.Log(1, "%s: セーブファイルが壊れているので読み込みません (%s)", slotFile.c_str(), damage.c_str());
        return true;
    }
    // Set only after the archive has passed its check, so a refused file leaves the previous value
    // in place.
    loadedVersion = decoded.version;
    CSerializer serializer;
    // The payload is read with the mode that Decode chose from the version.
    serializer.Begin(decoded.mode, decoded.payload);
    switch (decoded.kind) {
    case 'G':
        ReadReadMarks(engine.readMarks, serializer);
        ReadSavedValues(*engine.variables, serializer, 2);
        break;
    case 'S':
        // fromFile_ is true only for the duration of Restore.
        fromFile_ = true;
        Restore(serializer);
        fromFile_ = false;
        break;
    case 'X':
        ReadSavedValues(*engine.variables, serializer, 1);
        break;
    default:
        break;
    }
    // The load hook runs after the data has been applied.
    CallFileHook(CQuenlow::HOOK_LOAD, "onLoad", slotFile);
    return false;
}

// Validates raw bytes without touching the engine, returning an empty string when they would load.
std::string CSaveData::CheckFileBytes(const std::uint8_t* data, std::size_t size) {
    Decoded decoded;
    std::string error;
    if (!Decode(data, size, decoded, error)) return error;
    return CheckArchive(decoded);
}

std::string CSaveData::CheckArchive(const Decoded& decoded) {
    CSerializer check;
    // Reads through a separate serializer into temporary containers, so the engine's marks and
    // variables are never touched.
    check.Begin(decoded.mode, decoded.payload);
    if (!check.GetDamage().empty()) return check.GetDamage();
    switch (decoded.kind) {
    case 'G': {
        std::map<std::string, std::set<std::int32_t>> marks;
        CQuenlowVariables values;
        ReadReadMarks(marks, check);
        ReadSavedValues(values, check, 2);
        break;
    }
    case 'S':
        // Slot state is checked by CheckState; its result is returned as it is.
        return CheckState(check);
    case 'X': {
        CQuenlowVariables values;
        ReadSavedValues(values, check, 1);
        break;
    }
    default:
        break;
    }
    // Any damage the serializer met while reading is returned; an empty string means the archive
    // is fit to load.
    return check.GetDamage();
}

}  // namespace quenlow

#pragma once

#include <any>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/memory.h"
#include "foundation/param_map.h"

namespace quenlow {

class CSerializer;

class ISerializable {
public:
    virtual ~ISerializable() = default;
    virtual void Serialize(CSerializer& serializer) = 0;
    virtual void Deserialize(CSerializer& serializer) = 0;
};

// Writes and reads values held in a type-erased holder.
class ISerializerExtension {
public:
    virtual ~ISerializerExtension() = default;
    // True when the extension recognised the held type and wrote the value.
    virtual bool Write(CSerializer& serializer, const std::any& holder) = 0;
    // True when the extension recognised the held type and filled it.
    virtual bool Read(CSerializer& serializer, std::any& holder) = 0;
};

// The binary archive of save data, the backlog, the font cache and pack
// indexes. Every field is written under a small field id; each object keeps a
// table from id to position, so readers skip what they do not know and keep
// their defaults for what the data lacks. Id 0 records nothing: such values
// are read in sequence.
class CSerializer {
public:
    CSerializer();

    void Reset();
    int GetMode() const { return mode_; }
    bool IsSequential() const { return sequential_; }
    void SetSequential(bool sequential) { sequential_ = sequential; }
    CBinaryStream& GetStream() { return *stream_; }

    // Writing.
    void MarkField(std::uint32_t id, bool isObject);
    template <class T>
    void WriteValue(const T& value, std::uint32_t id) {
        static_assert(std::is_trivially_copyable_v<T> && (sizeof(T) == 4 || sizeof(T) == 1),
                      "values are 4 or 1 bytes");
        // (Id 0 marks nothing.)
        if (!sequential_ && id != 0) MarkField(id, false);
        stream_->Write(&value, sizeof(T));
    }
    void WriteInt(std::int32_t value, std::uint32_t id) { WriteValue(value, id); }
    void WriteUInt(std::uint32_t value, std::uint32_t id) { WriteValue(value, id); }
    void WriteFloat(float value, std::uint32_t id) { WriteValue(value, id); }
    void WriteBool(bool value, std::uint32_t id) { WriteValue(static_cast<std::uint8_t>(value ? 1 : 0), id); }
    void WriteByte(std::uint8_t value, std::uint32_t id) { WriteValue(value, id); }
    void WriteString(const std::string& value, std::uint32_t id);
    void WriteObject(ISerializable& object, std::uint32_t id);
    // The finished archive; null when nothing was written at all.
    std::shared_ptr<CMemory> Finish();

    // Reading.
    void Begin(std::int32_t mode, std::shared_ptr<CMemory> blob);
    void Load(std::shared_ptr<CMemory> blob) { Begin(0, std::move(blob)); }
    // True when the field is absent; otherwise positions on it (and enters it
    // when it is an object).
    bool SeekField(std::uint32_t id, bool isObject);
    template <class T>
    void ReadValue(T& target, std::uint32_t id) {
        static_assert(std::is_trivially_copyable_v<T> && (sizeof(T) == 4 || sizeof(T) == 1),
                      "values are 4 or 1 bytes");
        // Id 0 records nothing: the value is the next one in sequence.
        if (!sequential_ && id != 0 && SeekField(id, false)) return;
        T value;
        if (!stream_->Read(&value, sizeof(T))) {
            NoteDamage("a value runs past the end of the data");
            return;
        }
        target = value;
        if (stream_->GetPosition() > dataEnd_) NoteDamage("a value runs past the end of the data");
    }
    void ReadInt(std::int32_t& target, std::uint32_t id) { ReadValue(target, id); }
    void ReadUInt(std::uint32_t& target, std::uint32_t id) { ReadValue(target, id); }
    void ReadFloat(float& target, std::uint32_t id) { ReadValue(target, id); }
    void ReadBool(bool& target, std::uint32_t id);
    void ReadByte(std::uint8_t& target, std::uint32_t id) { ReadValue(target, id); }
    void ReadString(std::string& target, std::uint32_t id);
    void ReadObject(ISerializable& object, std::uint32_t id);

    // A container's element count, bounded by the bytes that remain: a count
    // of elements that cannot all be there is taken as 0 (corrupt data never
    // makes the reader allocate without bound).
    std::uint32_t ReadCount(std::uint32_t minElementBytes);

    // Reading untrusted data: objects nest at most kMaxReadDepth deep, and
    // one archive yields at most one object per 8 bytes of its size (every
    // object written to a file has a field table of at least 8 bytes), so
    // nesting cannot exhaust the stack and empty objects cannot make a small
    // archive cost much memory. Past either bound objects are not read and
    // the archive counts as damaged.
    static constexpr int kMaxReadDepth = 64;
    // True while another object may be read (false once the archive was
    // found damaged).
    bool CanReadObject() const { return readError_.empty(); }
    // Why the archive counts as damaged; empty when it does not.
    const std::string& GetReadError() const { return readError_; }
    // Why a careful reader takes the archive for damaged: the read error, or
    // else the first thing the lenient reading passed over: a directory that
    // is missing, out of range or cut short, a field or object table that
    // points outside the data, an object without its table, a value, string
    // or count that runs past the end. Empty when nothing of it was met.
    const std::string& GetDamage() const { return readError_.empty() ? damage_ : readError_; }
    std::uint32_t Remaining() const { return stream_->Remaining(); }

    // Containers. Reading an absent field keeps the container; otherwise it
    // is emptied and refilled, and of two elements with one key the first
    // read stays.
    void WriteStringMap(const std::map<std::string, std::string>& map, std::uint32_t id);
    void ReadStringMap(std::map<std::string, std::string>& map, std::uint32_t id);
    // The same bytes as an ordered map of the same pairs.
    void WriteParamMap(const CParamMap& map, std::uint32_t id);
    void ReadParamMap(CParamMap& map, std::uint32_t id);
    void WriteStringHashMap(const std::unordered_map<std::string, std::string>& map, std::uint32_t id);
    void ReadStringHashMap(std::unordered_map<std::string, std::string>& map, std::uint32_t id);
    // A string map's pairs as they lie in the archive, in the order written
    // (repeated keys included), viewing the archive's bytes: for a reader
    // that fills its own container. False when the field is absent.
    using StringViewPairs = std::vector<std::pair<std::string_view, std::string_view>>;
    bool ReadStringPairViews(StringViewPairs& pairs, std::uint32_t id);
    void WriteByteSet(const std::set<std::uint8_t>& set, std::uint32_t id);
    void ReadByteSet(std::set<std::uint8_t>& set, std::uint32_t id);
    void WriteIntSet(const std::set<std::int32_t>& set, std::uint32_t id);
    void ReadIntSet(std::set<std::int32_t>& set, std::uint32_t id);
    void WriteKeyMap(const std::map<std::int32_t, std::set<std::int32_t>>& map, std::uint32_t id);
    void ReadKeyMap(std::map<std::int32_t, std::set<std::int32_t>>& map, std::uint32_t id);

    // A deque of shared scopes (objects written in sequence); reading creates
    // each scope new.
    template <class Scope>
    void WriteScopeDeque(const std::deque<std::shared_ptr<Scope>>& scopes, std::uint32_t id) {
        if (!sequential_) MarkField(id, false);
        WriteCount(static_cast<std::uint32_t>(scopes.size()));
        for (const auto& scope : scopes) WriteObject(*scope, 0);
    }
    template <class Scope>
    void ReadScopeDeque(std::deque<std::shared_ptr<Scope>>& scopes, std::uint32_t id) {
        if (!sequential_ && SeekField(id, false)) return;
        scopes.clear();
        std::uint32_t count = ReadCount(1);
        for (std::uint32_t i = 0; i < count && CanReadObject(); ++i) {
            auto scope = ReadScope<Scope>();
            scopes.push_back(std::move(scope));
        }
    }
    template <class Scope>
    std::shared_ptr<Scope> ReadScope() {
        auto scope = std::make_shared<Scope>();
        ReadObject(*scope, 0);
        return scope;
    }
    // A deque of objects held by value (script blocks), written in sequence.
    template <class Block>
    void WriteBlockDeque(std::deque<Block>& blocks, std::uint32_t id) {
        if (!sequential_) MarkField(id, false);
        WriteCount(static_cast<std::uint32_t>(blocks.size()));
        for (auto& block : blocks) WriteObject(block, 0);
    }
    template <class Block>
    void ReadBlockDeque(std::deque<Block>& blocks, std::uint32_t id) {
        if (!sequential_ && SeekField(id, false)) return;
        blocks.clear();
        std::uint32_t count = ReadCount(1);
        for (std::uint32_t i = 0; i < count && CanReadObject(); ++i) {
            blocks.emplace_back();
            ReadObject(blocks.back(), 0);
        }
    }

    // Values in a type-erased holder go to the registered extensions, in
    // registration order; false when none of them took the value.
    bool WriteAny(const std::any& holder);
    bool ReadAny(std::any& holder);
    static void AddExtension(std::shared_ptr<ISerializerExtension> extension);
    static void RemoveExtension(const std::shared_ptr<ISerializerExtension>& extension);

    // The count of a container that follows (no field mark).
    void WriteCount(std::uint32_t count) { stream_->Write(&count, 4); }

    // The order in which a hash map of the standard library, filled with n
    // distinct keys in this order, lists them, from the keys' hash values
    // (an integer key is its own hash): order gets the indexes. It is the
    // order in which the directory has always listed an object's fields
    // (a map from field id to position) and in which hash-map containers
    // are written, kept so that archives are written byte for byte as before.
    // With reserved, the map was given room for the n keys before the first
    // (as a hash map read from an archive is).
    static void HashMapOrder(const std::size_t* hashes, std::uint32_t n, std::vector<std::uint32_t>& order,
                             bool reserved = false);

private:
    // One field of an object's table: its id and the position of its value.
    struct FieldPair {
        std::uint32_t id;
        std::uint32_t position;
    };
    // Writing: an object whose table is still open; its pairs are the open
    // pairs from first on (up to the next open object's first).
    struct OpenTable {
        std::uint32_t start;
        std::uint32_t first;
        // The ids below 64 that the object has written.
        std::uint64_t small = 0;
    };
    // The directory order of an object's ids as last worked out: objects of
    // one class mostly write the same ids in the same order.
    struct CachedOrder {
        std::vector<std::size_t> ids;
        std::vector<std::uint32_t> order;
    };
    static constexpr std::size_t kCachedOrders = 8;
    static constexpr std::uint32_t kCachedOrderFields = 64;
    // Reading: a table of the archive, its pairs in readPairs_ from first
    // on. start is the object's first byte (mode 1: its end).
    struct ReadTable {
        std::uint32_t start;
        std::uint32_t first;
        std::uint32_t count;
        bool used;
    };
    static constexpr std::uint32_t kNoTable = 0xFFFFFFFFu;
    // Tables of up to this many pairs are searched from the front.
    static constexpr std::uint32_t kLinearSearch = 24;

    void EnterObject();
    // Empties the tables of writing and reading alike.
    void ClearTables();
    void NoteDamage(const char* what) {
        if (damage_.empty()) damage_ = what;
    }
    // The finished table on top of the open ones goes to the directory.
    void CloseTable();
    const std::vector<std::uint32_t>& OrderOf(const std::vector<std::size_t>& ids);
    // Reading: the position of field id in the table on top; false when absent.
    bool FindField(std::uint32_t id, std::uint32_t& position) const;
    void SortLargeTable(std::uint32_t table);
    std::uint32_t AddReadTable(std::uint32_t start);
    // The bytes of the string at the read position, read as ReadString reads
    // them (an absent or cut-off string is empty).
    std::string_view ReadStringBytes();
    template <class Map>
    void ReadStringPairs(Map& map);

    std::int32_t mode_ = 0;
    std::shared_ptr<CBinaryStream> stream_;
    bool sequential_ = false;
    // Writing: the open objects (the root at the bottom), their pairs in the
    // order first written, and the directory entries of the objects finished
    // so far, each start, count and pairs in the directory's order.
    std::vector<OpenTable> openTables_;
    std::vector<FieldPair> openPairs_;
    std::vector<std::uint32_t> directory_;
    std::uint32_t finishedTables_ = 0;
    std::vector<std::uint32_t> orderScratch_;
    std::vector<std::size_t> idScratch_;
    CachedOrder cachedOrders_[kCachedOrders];
    std::size_t nextCachedOrder_ = 0;
    // Reading: every table read, the entered ones on a stack (kNoTable: an
    // object without a table). Mode 0: the tables other than the root sorted
    // by start (directory order among equal starts), from pendingFirst_ on;
    // an entered table is marked used. Objects are mostly entered in
    // ascending order, so the search starts at a hint.
    std::vector<ReadTable> readTables_;
    std::vector<FieldPair> readPairs_;
    std::vector<std::uint32_t> readStack_;
    std::size_t pendingFirst_ = 0;
    std::size_t pendingHint_ = 0;
    int readDepth_ = 0;
    std::uint64_t objectBudget_ = 0;
    std::string readError_;
    std::string damage_;
    // Where the data ends: the directory (mode 0), else the archive's end.
    std::uint32_t dataEnd_ = 0;
};

}  // namespace quenlow

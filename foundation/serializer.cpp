#include "foundation/serializer.h"

#include <algorithm>
#include <limits>

namespace quenlow {

namespace {
std::vector<std::shared_ptr<ISerializerExtension>>& Extensions() {
    static std::vector<std::shared_ptr<ISerializerExtension>> extensions;
    return extensions;
}
}  // namespace

CSerializer::CSerializer() : stream_(std::make_shared<CBinaryStream>()) { tableStack_.emplace_back(); }

void CSerializer::Reset() {
    stream_ = std::make_shared<CBinaryStream>();
    tableStack_.clear();
    tableQueue_.clear();
    pending_.clear();
    tableStack_.emplace_back();
}

void CSerializer::MarkField(std::uint32_t id, bool isObject) {
    std::uint32_t position = stream_->GetPosition();
    if (id != 0 && !tableStack_.empty()) tableStack_.back().fields[id] = position;
    if (isObject) {
        FieldTable table;
        table.start = position;
        tableStack_.push_back(std::move(table));
    }
}

void CSerializer::WriteString(const std::string& value, std::uint32_t id) {
    if (!sequential_) MarkField(id, false);
    std::uint32_t length = static_cast<std::uint32_t>(value.size());
    stream_->Write(&length, 4);
    stream_->Write(value.data(), length);
}

void CSerializer::WriteObject(ISerializable& object, std::uint32_t id) {
    if (!sequential_) MarkField(id, true);
    object.Serialize(*this);
    if (!sequential_ && tableStack_.size() > 1) {
        tableQueue_.push_back(std::move(tableStack_.back()));
        tableStack_.pop_back();
    }
}

std::shared_ptr<CMemory> CSerializer::Finish() {
    if (!tableStack_.empty()) {
        std::uint32_t directory = stream_->GetPosition();
        // Objects left open by an unbalanced writer are closed first.
        while (!tableStack_.empty()) {
            tableQueue_.push_back(std::move(tableStack_.back()));
            tableStack_.pop_back();
        }
        std::uint32_t count = static_cast<std::uint32_t>(tableQueue_.size());
        stream_->Write(&count, 4);
        for (const FieldTable& table : tableQueue_) {
            std::uint32_t n = static_cast<std::uint32_t>(table.fields.size());
            stream_->Write(&table.start, 4);
            stream_->Write(&n, 4);
            for (const auto& [fieldId, position] : table.fields) {
                stream_->Write(&fieldId, 4);
                stream_->Write(&position, 4);
            }
        }
        tableQueue_.clear();
        stream_->Write(&directory, 4);
    }
    return stream_->GetMemory();
}

void CSerializer::Begin(std::int32_t mode, std::shared_ptr<CMemory> blob) {
    mode_ = mode;
    tableStack_.clear();
    tableQueue_.clear();
    pending_.clear();
    stream_->SetSource(std::move(blob));
    const std::uint32_t size = stream_->GetSourceSize();
    readDepth_ = 0;
    readError_.clear();
    damage_.clear();
    dataEnd_ = size;
    // Sequential archives are the engine's own snapshots (no tables).
    objectBudget_ = sequential_ ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(size) / 8 + 16;

    if (mode == 1) {
        FieldTable root;
        std::uint32_t n = 0;
        if (stream_->Read(&n, 4) && n <= stream_->Remaining() / 8) {
            for (std::uint32_t i = 0; i < n; ++i) {
                std::uint32_t pair[2];
                stream_->Read(pair, 8);
                if (pair[1] > size) NoteDamage("a field lies outside the archive");
                root.fields.emplace(pair[0], pair[1]);
            }
        } else if (!sequential_) {
            NoteDamage("the root field table is cut short");
        }
        tableStack_.push_back(std::move(root));
        return;
    }

    // Mode 0: the directory offset is in the last 4 bytes.
    std::vector<FieldTable> tables;
    std::uint32_t directory = 0;
    if (sequential_) {
        // The engine's own snapshots have no directory.
    } else if (size < 4) {
        NoteDamage("the archive has no directory");
    } else {
        stream_->SetPosition(size - 4);
        stream_->Read(&directory, 4);
        const std::uint32_t end = size - 4;
        if (directory > end) {
            NoteDamage("the directory lies outside the archive");
        } else {
            dataEnd_ = directory;
            stream_->SetPosition(directory);
            std::uint32_t count = 0;
            if (stream_->Read(&count, 4) && count <= (end - stream_->GetPosition()) / 8) {
                for (std::uint32_t t = 0; t < count; ++t) {
                    std::uint32_t header[2];
                    if (!stream_->Read(header, 8)) break;
                    std::uint32_t left = end > stream_->GetPosition() ? end - stream_->GetPosition() : 0;
                    if (header[1] > left / 8) break;
                    FieldTable table;
                    table.start = header[0];
                    if (table.start > directory) NoteDamage("an object table lies outside the data");
                    for (std::uint32_t i = 0; i < header[1]; ++i) {
                        std::uint32_t pair[2];
                        stream_->Read(pair, 8);
                        if (pair[1] > directory) NoteDamage("a field lies outside the data");
                        table.fields.emplace(pair[0], pair[1]);
                    }
                    tables.push_back(std::move(table));
                }
            }
            // A whole directory ends where the archive does.
            if (tables.size() != count || stream_->GetPosition() != end) NoteDamage("the directory is cut short");
        }
    }
    // The root object is the last table that starts at 0 (it is finished
    // last); every other table waits for the object that starts where it does.
    std::size_t root = tables.size();
    for (std::size_t i = tables.size(); i-- > 0;) {
        if (tables[i].start == 0) {
            root = i;
            break;
        }
    }
    if (root == tables.size() && !sequential_ && size >= 4) NoteDamage("the archive has no root object");
    pending_.reserve(tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (i == root) continue;
        pending_.push_back(PendingTable{std::move(tables[i]), false});
    }
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const PendingTable& a, const PendingTable& b) { return a.table.start < b.table.start; });
    pendingHint_ = 0;
    tableStack_.push_back(root < tables.size() ? std::move(tables[root]) : FieldTable{});
    stream_->SetPosition(0);
}

bool CSerializer::SeekField(std::uint32_t id, bool isObject) {
    if (id != 0) {
        if (tableStack_.empty()) return true;
        const auto& fields = tableStack_.back().fields;
        auto it = fields.find(id);
        if (it == fields.end()) return true;
        stream_->SetPosition(it->second);
    }
    if (isObject) EnterObject();
    return false;
}

void CSerializer::EnterObject() {
    const std::uint32_t position = stream_->GetPosition();
    if (mode_ == 1) {
        FieldTable table;
        std::uint32_t length = 0, n = 0;
        table.start = position;
        if (stream_->Read(&length, 4)) {
            if (static_cast<std::uint64_t>(position) + 4 + length > stream_->GetSourceSize())
                NoteDamage("an object runs past the end of the archive");
            table.start = static_cast<std::uint32_t>(std::min<std::uint64_t>(
                static_cast<std::uint64_t>(position) + 4 + length, stream_->GetSourceSize()));
            if (stream_->Read(&n, 4) && n <= stream_->Remaining() / 8) {
                for (std::uint32_t i = 0; i < n; ++i) {
                    std::uint32_t pair[2];
                    stream_->Read(pair, 8);
                    std::uint64_t at = static_cast<std::uint64_t>(pair[1]) + position + 4;
                    if (at <= 0xFFFFFFFFu) table.fields.emplace(pair[0], static_cast<std::uint32_t>(at));
                    if (at > stream_->GetSourceSize()) NoteDamage("a field lies outside the archive");
                }
            } else {
                NoteDamage("an object's field table is cut short");
            }
        } else {
            NoteDamage("an object's field table is cut short");
        }
        tableStack_.push_back(std::move(table));
        return;
    }
    // Mode 0: the object takes the table that starts at its own position, so
    // an object that a reader skipped does not hand its table on.
    std::size_t i = pendingHint_;
    if (i >= pending_.size() || pending_[i].table.start != position ||
        (i > 0 && pending_[i - 1].table.start == position && !pending_[i - 1].used)) {
        auto it = std::lower_bound(pending_.begin(), pending_.end(), position,
                                   [](const PendingTable& t, std::uint32_t p) { return t.table.start < p; });
        i = static_cast<std::size_t>(it - pending_.begin());
    }
    for (; i < pending_.size() && pending_[i].table.start == position; ++i) {
        if (!pending_[i].used) {
            pending_[i].used = true;
            pendingHint_ = i + 1;
            tableStack_.push_back(std::move(pending_[i].table));
            return;
        }
    }
    // Every object written has its table: one without is not what was
    // written there.
    NoteDamage("an object has no field table");
    FieldTable empty;
    empty.start = position;
    tableStack_.push_back(std::move(empty));
}

void CSerializer::ReadBool(bool& target, std::uint32_t id) {
    std::uint8_t value = target ? 1 : 0;
    ReadValue(value, id);
    target = value != 0;
}

std::string_view CSerializer::ReadStringBytes() {
    std::uint32_t length = 0;
    // A length whose bytes are not there gives an empty string; the position
    // stays after the length.
    if (!stream_->Read(&length, 4)) {
        NoteDamage("a string runs past the end of the data");
        return std::string_view();
    }
    if (length == 0) return std::string_view();
    if (length > stream_->Remaining() || stream_->GetPosition() + static_cast<std::uint64_t>(length) > dataEnd_)
        NoteDamage("a string runs past the end of the data");
    if (length > stream_->Remaining()) return std::string_view();
    const std::uint32_t at = stream_->GetPosition();
    stream_->SetPosition(at + length);
    return std::string_view(reinterpret_cast<const char*>(stream_->GetSourceData() + at), length);
}

void CSerializer::ReadString(std::string& target, std::uint32_t id) {
    if (!sequential_ && SeekField(id, false)) return;
    const std::string_view bytes = ReadStringBytes();
    target.assign(bytes.data(), bytes.size());
}

void CSerializer::ReadObject(ISerializable& object, std::uint32_t id) {
    if (!readError_.empty()) return;
    if (readDepth_ >= kMaxReadDepth) {
        readError_ = "objects nested more than " + std::to_string(kMaxReadDepth) + " deep";
        return;
    }
    if (objectBudget_ == 0) {
        readError_ = "more objects than the archive's size allows";
        return;
    }
    if (!sequential_ && SeekField(id, true)) return;
    --objectBudget_;
    ++readDepth_;
    object.Deserialize(*this);
    --readDepth_;
    if (!sequential_ && !tableStack_.empty()) {
        if (mode_ == 1) stream_->SetPosition(tableStack_.back().start);
        if (tableStack_.size() > 1) tableStack_.pop_back();
    }
}

std::uint32_t CSerializer::ReadCount(std::uint32_t minElementBytes) {
    std::uint32_t count = 0;
    if (!stream_->Read(&count, 4)) {
        NoteDamage("a count runs past the end of the data");
        return 0;
    }
    if (minElementBytes == 0) minElementBytes = 1;
    if (count > stream_->Remaining() / minElementBytes) {
        NoteDamage("a count is larger than the data that follows");
        return 0;
    }
    return count;
}

namespace {

template <class Map>
void WriteStringPairs(CSerializer& s, const Map& map) {
    s.WriteCount(static_cast<std::uint32_t>(map.size()));
    for (const auto& [key, value] : map) {
        s.WriteString(key, 0);
        s.WriteString(value, 0);
    }
}

}  // namespace

void CSerializer::WriteStringMap(const std::map<std::string, std::string>& map, std::uint32_t id) {
    if (!sequential_) MarkField(id, false);
    WriteStringPairs(*this, map);
}

// Pairs are read straight into the map's nodes, the strings as views of the
// archive (each read as ReadStringBytes reads it). A map written from an
// ordered map comes in key order, so the end is the hint (a key that does not
// belong there is placed by a search); a
// hash map gets its buckets for the whole count at once; a flat map gets the
// pairs in one array.
template <class Map>
void CSerializer::ReadStringPairs(Map& map) {
    map.clear();
    const std::uint32_t count = ReadCount(8);
    if constexpr (std::is_same_v<Map, std::unordered_map<std::string, std::string>>) map.reserve(count);
    // A flat map takes the pairs as read and orders them at the end (pairs
    // out of order cost no shifting); repeated keys keep the first.
    std::vector<CParamMap::value_type> pairs;
    if constexpr (std::is_same_v<Map, CParamMap>) pairs.reserve(std::min<std::uint32_t>(count, 64));
    const char* const data = reinterpret_cast<const char*>(stream_->GetSourceData());
    const std::uint32_t size = stream_->GetSourceSize();
    std::uint32_t position = stream_->GetPosition();
    // An absent or cut-off length leaves the position; a length whose bytes
    // are not there gives an empty string after it.
    const auto next = [this, data, size, &position]() -> std::string_view {
        if (position > size || size - position < 4) {
            NoteDamage("a string runs past the end of the data");
            return std::string_view();
        }
        std::uint32_t length;
        std::memcpy(&length, data + position, 4);
        position += 4;
        if (length == 0) return std::string_view();
        if (length > size - position || position + static_cast<std::uint64_t>(length) > dataEnd_)
            NoteDamage("a string runs past the end of the data");
        if (length > size - position) return std::string_view();
        const std::string_view bytes(data + position, length);
        position += length;
        return bytes;
    };
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string_view key = next();
        const std::string_view value = next();
        if constexpr (std::is_same_v<Map, std::map<std::string, std::string>>)
            map.emplace_hint(map.end(), std::piecewise_construct, std::forward_as_tuple(key),
                             std::forward_as_tuple(value));
        else if constexpr (std::is_same_v<Map, CParamMap>)
            pairs.emplace_back(key, value);
        else
            map.emplace(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(value));
    }
    if constexpr (std::is_same_v<Map, CParamMap>) map.AssignUnordered(std::move(pairs), true);
    stream_->SetPosition(position);
}

void CSerializer::ReadStringMap(std::map<std::string, std::string>& map, std::uint32_t id) {
    if (!sequential_ && SeekField(id, false)) return;
    ReadStringPairs(map);
}

void CSerializer::WriteParamMap(const CParamMap& map, std::uint32_t id) {
    if (!sequential_) MarkField(id, false);
    WriteStringPairs(*this, map);
}

void CSerializer::ReadParamMap(CParamMap& map, std::uint32_t id) {
    if (!sequential_ && SeekField(id, false)) return;
    ReadStringPairs(map);
}

void CSerializer::WriteStringHashMap(const std::unordered_map<std::string, std::string>& map, std::uint32_t id) {
    if (!sequential_) MarkField(id, false);
    WriteStringPairs(*this, map);
}

void CSerializer::ReadStringHashMap(std::unordered_map<std::string, std::string>& map, std::uint32_t id) {
    if (!sequential_ && SeekField(id, false)) return;
    ReadStringPairs(map);
}

void CSerializer::WriteByteSet(const std::set<std::uint8_t>& set, std::uint32_t id) {
    if (!sequential_) MarkField(id, false);
    WriteCount(static_cast<std::uint32_t>(set.size()));
    for (std::uint8_t b : set) stream_->Write(&b, 1);
}

void CSerializer::ReadByteSet(std::set<std::uint8_t>& set, std::uint32_t id) {
    if (!sequential_ && SeekField(id, false)) return;
    set.clear();
    std::uint32_t count = ReadCount(1);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t b = 0;
        if (stream_->Read(&b, 1)) set.insert(b);
    }
}

void CSerializer::WriteIntSet(const std::set<std::int32_t>& set, std::uint32_t id) {
    if (!sequential_) MarkField(id, false);
    WriteCount(static_cast<std::uint32_t>(set.size()));
    for (std::int32_t v : set) stream_->Write(&v, 4);
}

void CSerializer::ReadIntSet(std::set<std::int32_t>& set, std::uint32_t id) {
    if (!sequential_ && SeekField(id, false)) return;
    set.clear();
    std::uint32_t count = ReadCount(4);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::int32_t v = 0;
        if (stream_->Read(&v, 4)) set.insert(v);
    }
}

void CSerializer::WriteKeyMap(const std::map<std::int32_t, std::set<std::int32_t>>& map, std::uint32_t id) {
    if (!sequential_) MarkField(id, false);
    WriteCount(static_cast<std::uint32_t>(map.size()));
    for (const auto& [key, set] : map) {
        stream_->Write(&key, 4);
        WriteIntSet(set, 0);
    }
}

void CSerializer::ReadKeyMap(std::map<std::int32_t, std::set<std::int32_t>>& map, std::uint32_t id) {
    if (!sequential_ && SeekField(id, false)) return;
    map.clear();
    std::uint32_t count = ReadCount(8);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::int32_t key = 0;
        stream_->Read(&key, 4);
        std::set<std::int32_t> set;
        ReadIntSet(set, 0);
        map.emplace(key, std::move(set));
    }
}

bool CSerializer::WriteAny(const std::any& holder) {
    for (const auto& extension : Extensions())
        if (extension->Write(*this, holder)) return true;
    return false;
}

bool CSerializer::ReadAny(std::any& holder) {
    for (const auto& extension : Extensions())
        if (extension->Read(*this, holder)) return true;
    return false;
}

void CSerializer::AddExtension(std::shared_ptr<ISerializerExtension> extension) {
    Extensions().push_back(std::move(extension));
}

void CSerializer::RemoveExtension(const std::shared_ptr<ISerializerExtension>& extension) {
    auto& list = Extensions();
    list.erase(std::remove(list.begin(), list.end(), extension), list.end());
}

}  // namespace quenlow

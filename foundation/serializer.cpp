#include "foundation/serializer.h"

#include <algorithm>
#include <limits>
#include <mutex>

namespace quenlow {

namespace {
std::vector<std::shared_ptr<ISerializerExtension>>& Extensions() {
    static std::vector<std::shared_ptr<ISerializerExtension>> extensions;
    return extensions;
}
}  // namespace

CSerializer::CSerializer() : stream_(std::make_shared<CBinaryStream>()) { openTables_.push_back(OpenTable{0, 0}); }

void CSerializer::ClearTables() {
    openTables_.clear();
    openPairs_.clear();
    directory_.clear();
    finishedTables_ = 0;
    readTables_.clear();
    readPairs_.clear();
    readStack_.clear();
}

void CSerializer::Reset() {
    stream_ = std::make_shared<CBinaryStream>();
    ClearTables();
    openTables_.push_back(OpenTable{0, 0});
}

// ---- the directory's order ---------------------------------------------------------------------

namespace {

// How a hash map grows: after `elements` insertions it has `buckets`
// buckets, until the next step. Its growth depends on the count alone; the
// steps are taken from a map of the library itself, as far as needed.
struct GrowthStep {
    std::uint32_t elements;
    std::uint32_t buckets;
};

class HashMapGrowth {
public:
    // The steps up to n elements (and maybe beyond), in order; the first is
    // the first insertion's.
    std::vector<GrowthStep> StepsUpTo(std::uint32_t n) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (n > known_) {
            known_ = std::max<std::uint32_t>(n, known_ * 2);
            std::unordered_map<std::uint32_t, char> map;
            steps_.clear();
            std::size_t buckets = map.bucket_count();
            for (std::uint32_t i = 0; i < known_; ++i) {
                map.emplace(i, 0);
                if (map.bucket_count() != buckets) {
                    buckets = map.bucket_count();
                    steps_.push_back(GrowthStep{i + 1, static_cast<std::uint32_t>(buckets)});
                }
            }
        }
        return steps_;
    }

private:
    std::mutex mutex_;
    std::uint32_t known_ = 0;
    std::vector<GrowthStep> steps_;
};

HashMapGrowth& Growth() {
    static HashMapGrowth growth;
    return growth;
}

// The bucket count after the first insertion, and how many elements stay in it.
struct FirstSize {
    std::uint32_t buckets;
    std::uint32_t until;
};
const FirstSize& First() {
    static const FirstSize first = [] {
        const std::vector<GrowthStep> steps = Growth().StepsUpTo(64);
        return FirstSize{steps.front().buckets, steps.size() > 1 ? steps[1].elements - 1 : 64};
    }();
    return first;
}

// The map's nodes form one list; each bucket points at the node before its
// first one (kFront: the list's head). A node goes in front of its bucket's
// nodes, or, in an empty bucket, in front of the whole list; a rehash walks
// the list and puts each node in its new bucket the same way. The list's
// order is the map's order. next has room for n nodes, buckets for the
// largest bucket count reached.
void SimulateHashMap(const std::size_t* hashes, std::uint32_t n, const GrowthStep* steps, std::size_t stepCount,
                     std::uint32_t* next, std::uint32_t* buckets, std::vector<std::uint32_t>& order) {
    constexpr std::uint32_t kNone = 0xFFFFFFFFu, kFront = 0xFFFFFFFEu;
    std::uint32_t head = kNone;
    std::uint32_t bucketCount = 0;
    std::size_t step = 0;
    auto after = [&](std::uint32_t before) -> std::uint32_t& { return before == kFront ? head : next[before]; };
    for (std::uint32_t k = 0; k < n; ++k) {
        if (step < stepCount && steps[step].elements == k + 1) {
            bucketCount = steps[step++].buckets;
            std::fill(buckets, buckets + bucketCount, kNone);
            std::uint32_t p = head;
            head = kNone;
            std::uint32_t frontBucket = 0;
            while (p != kNone) {
                const std::uint32_t following = next[p];
                const auto b = static_cast<std::uint32_t>(hashes[p] % bucketCount);
                if (buckets[b] == kNone) {
                    next[p] = head;
                    head = p;
                    buckets[b] = kFront;
                    if (next[p] != kNone) buckets[frontBucket] = p;
                    frontBucket = b;
                } else {
                    std::uint32_t& link = after(buckets[b]);
                    next[p] = link;
                    link = p;
                }
                p = following;
            }
        }
        const auto b = static_cast<std::uint32_t>(hashes[k] % bucketCount);
        if (buckets[b] != kNone) {
            std::uint32_t& link = after(buckets[b]);
            next[k] = link;
            link = k;
        } else {
            next[k] = head;
            head = k;
            if (next[k] != kNone) buckets[hashes[next[k]] % bucketCount] = k;
            buckets[b] = kFront;
        }
    }
    for (std::uint32_t p = head; p != kNone; p = next[p]) order.push_back(p);
}

}  // namespace

void CSerializer::HashMapOrder(const std::size_t* hashes, std::uint32_t n, std::vector<std::uint32_t>& order,
                               bool reserved) {
    order.clear();
    if (n == 0) return;
    order.reserve(n);
    if (reserved) {
        // Buckets for all n from the start: no growth while they go in.
        std::unordered_map<std::uint32_t, char> map;
        map.reserve(n);
        const GrowthStep step{1, static_cast<std::uint32_t>(map.bucket_count())};
        std::vector<std::uint32_t> next(n), buckets(step.buckets);
        SimulateHashMap(hashes, n, &step, 1, next.data(), buckets.data(), order);
        return;
    }
    // Tables of a few fields never leave the map's first bucket count: their
    // lists are made on the stack.
    constexpr std::uint32_t kSmall = 16;
    const FirstSize& first = First();
    if (n <= first.until && first.buckets <= kSmall && n <= kSmall) {
        std::uint32_t next[kSmall], buckets[kSmall];
        const GrowthStep step{1, first.buckets};
        SimulateHashMap(hashes, n, &step, 1, next, buckets, order);
        return;
    }
    const std::vector<GrowthStep> steps = Growth().StepsUpTo(n);
    std::uint32_t largest = 1;
    for (const GrowthStep& step : steps)
        if (step.elements <= n) largest = step.buckets;
    std::vector<std::uint32_t> next(n), buckets(largest);
    SimulateHashMap(hashes, n, steps.data(), steps.size(), next.data(), buckets.data(), order);
}

// ---- writing -----------------------------------------------------------------------------------

void CSerializer::MarkField(std::uint32_t id, bool isObject) {
    const std::uint32_t position = stream_->GetPosition();
    if (id != 0 && !openTables_.empty()) {
        // A second write of one id in one object replaces its position.
        OpenTable& table = openTables_.back();
        bool seen = true;
        if (id < 64) {
            const std::uint64_t bit = std::uint64_t{1} << id;
            seen = (table.small & bit) != 0;
            table.small |= bit;
        }
        bool found = false;
        if (seen) {
            for (std::size_t i = table.first; i < openPairs_.size(); ++i) {
                if (openPairs_[i].id == id) {
                    openPairs_[i].position = position;
                    found = true;
                    break;
                }
            }
        }
        if (!found) openPairs_.push_back(FieldPair{id, position});
    }
    if (isObject) openTables_.push_back(OpenTable{position, static_cast<std::uint32_t>(openPairs_.size())});
}

const std::vector<std::uint32_t>& CSerializer::OrderOf(const std::vector<std::size_t>& ids) {
    if (ids.size() > kCachedOrderFields) {
        HashMapOrder(ids.data(), static_cast<std::uint32_t>(ids.size()), orderScratch_);
        return orderScratch_;
    }
    for (const CachedOrder& cached : cachedOrders_)
        if (cached.ids == ids) return cached.order;
    CachedOrder& slot = cachedOrders_[nextCachedOrder_];
    nextCachedOrder_ = (nextCachedOrder_ + 1) % kCachedOrders;
    slot.ids = ids;
    HashMapOrder(ids.data(), static_cast<std::uint32_t>(ids.size()), slot.order);
    return slot.order;
}

void CSerializer::CloseTable() {
    const OpenTable table = openTables_.back();
    const std::uint32_t n = static_cast<std::uint32_t>(openPairs_.size() - table.first);
    const FieldPair* pairs = openPairs_.data() + table.first;
    idScratch_.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) idScratch_[i] = pairs[i].id;
    const std::vector<std::uint32_t>& order = OrderOf(idScratch_);
    const std::size_t at = directory_.size();
    directory_.resize(at + 2 + 2 * static_cast<std::size_t>(n));
    std::uint32_t* out = directory_.data() + at;
    *out++ = table.start;
    *out++ = n;
    for (std::uint32_t k : order) {
        *out++ = pairs[k].id;
        *out++ = pairs[k].position;
    }
    ++finishedTables_;
    openPairs_.resize(table.first);
    openTables_.pop_back();
}

void CSerializer::WriteString(const std::string& value, std::uint32_t id) {
    // (Id 0 marks nothing.)
    if (!sequential_ && id != 0) MarkField(id, false);
    std::uint32_t length = static_cast<std::uint32_t>(value.size());
    stream_->Write(&length, 4);
    stream_->Write(value.data(), length);
}

void CSerializer::WriteObject(ISerializable& object, std::uint32_t id) {
    if (!sequential_) MarkField(id, true);
    object.Serialize(*this);
    if (!sequential_ && openTables_.size() > 1) CloseTable();
}

std::shared_ptr<CMemory> CSerializer::Finish() {
    if (!openTables_.empty()) {
        const std::uint32_t directory = stream_->GetPosition();
        // Objects left open by an unbalanced writer are closed first.
        while (!openTables_.empty()) CloseTable();
        stream_->Write(&finishedTables_, 4);
        stream_->Write(directory_.data(), static_cast<std::uint32_t>(directory_.size() * 4));
        directory_.clear();
        finishedTables_ = 0;
        stream_->Write(&directory, 4);
    }
    return stream_->GetMemory();
}

// ---- reading -----------------------------------------------------------------------------------

std::uint32_t CSerializer::AddReadTable(std::uint32_t start) {
    readTables_.push_back(ReadTable{start, static_cast<std::uint32_t>(readPairs_.size()), 0, false});
    return static_cast<std::uint32_t>(readTables_.size() - 1);
}

void CSerializer::Begin(std::int32_t mode, std::shared_ptr<CMemory> blob) {
    mode_ = mode;
    ClearTables();
    stream_->SetSource(std::move(blob));
    const std::uint32_t size = stream_->GetSourceSize();
    readDepth_ = 0;
    readError_.clear();
    damage_.clear();
    dataEnd_ = size;
    // Sequential archives are the engine's own snapshots (no tables).
    objectBudget_ = sequential_ ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(size) / 8 + 16;

    if (mode == 1) {
        const std::uint32_t root = AddReadTable(0);
        std::uint32_t n = 0;
        if (stream_->Read(&n, 4) && n <= stream_->Remaining() / 8) {
            readPairs_.reserve(n);
            for (std::uint32_t i = 0; i < n; ++i) {
                std::uint32_t pair[2];
                stream_->Read(pair, 8);
                if (pair[1] > size) NoteDamage("a field lies outside the archive");
                readPairs_.push_back(FieldPair{pair[0], pair[1]});
            }
            readTables_[root].count = n;
            SortLargeTable(root);
        } else if (!sequential_) {
            NoteDamage("the root field table is cut short");
        }
        readStack_.push_back(root);
        return;
    }

    // Mode 0: the directory offset is in the last 4 bytes. The pairs are
    // kept as listed: a lookup takes the first of an id, so of two pairs
    // with one id in a table the first counts.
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
            // A directory that starts at its own offset leaves no room: the
            // count read runs past `end`.
            const bool counted = stream_->Read(&count, 4);
            const std::uint32_t room = end > stream_->GetPosition() ? end - stream_->GetPosition() : 0;
            if (counted && count <= room / 8) {
                readTables_.reserve(count);
                // Every pair lies inside the directory: its size bounds them.
                readPairs_.reserve(room / 8);
                for (std::uint32_t t = 0; t < count; ++t) {
                    std::uint32_t header[2];
                    if (!stream_->Read(header, 8)) break;
                    std::uint32_t left = end > stream_->GetPosition() ? end - stream_->GetPosition() : 0;
                    if (header[1] > left / 8) break;
                    const std::uint32_t table = AddReadTable(header[0]);
                    if (header[0] > directory) NoteDamage("an object table lies outside the data");
                    const std::size_t at = readPairs_.size();
                    readPairs_.resize(at + header[1]);
                    stream_->Read(readPairs_.data() + at, header[1] * 8);
                    readTables_[table].count = header[1];
                    SortLargeTable(table);
                    for (std::size_t i = at; i < readPairs_.size(); ++i)
                        if (readPairs_[i].position > directory) NoteDamage("a field lies outside the data");
                }
            }
            // A whole directory ends where the archive does.
            if (readTables_.size() != count || stream_->GetPosition() != end) NoteDamage("the directory is cut short");
        }
    }
    // The root object is the last table that starts at 0 (it is finished
    // last); every other table waits for the object that starts where it does.
    std::size_t root = readTables_.size();
    for (std::size_t i = readTables_.size(); i-- > 0;) {
        if (readTables_[i].start == 0) {
            root = i;
            break;
        }
    }
    if (root == readTables_.size() && !sequential_ && size >= 4) NoteDamage("the archive has no root object");
    if (root < readTables_.size()) {
        // The root goes first, out of the search; the others by start.
        std::rotate(readTables_.begin(), readTables_.begin() + static_cast<std::ptrdiff_t>(root),
                    readTables_.begin() + static_cast<std::ptrdiff_t>(root) + 1);
        pendingFirst_ = 1;
        readStack_.push_back(0);
    } else {
        pendingFirst_ = 0;
        readStack_.push_back(kNoTable);
    }
    std::stable_sort(readTables_.begin() + static_cast<std::ptrdiff_t>(pendingFirst_), readTables_.end(),
                     [](const ReadTable& a, const ReadTable& b) { return a.start < b.start; });
    pendingHint_ = pendingFirst_;
    stream_->SetPosition(0);
}

void CSerializer::SortLargeTable(std::uint32_t table) {
    // A table of many pairs is searched by halves: its pairs by id, the
    // first of an id first.
    const ReadTable& t = readTables_[table];
    if (t.count <= kLinearSearch) return;
    std::stable_sort(readPairs_.begin() + t.first, readPairs_.begin() + t.first + t.count,
                     [](const FieldPair& a, const FieldPair& b) { return a.id < b.id; });
}

bool CSerializer::FindField(std::uint32_t id, std::uint32_t& position) const {
    if (readStack_.empty() || readStack_.back() == kNoTable) return false;
    const ReadTable& table = readTables_[readStack_.back()];
    const FieldPair* pairs = readPairs_.data() + table.first;
    if (table.count > kLinearSearch) {
        const FieldPair* end = pairs + table.count;
        const FieldPair* found =
            std::lower_bound(pairs, end, id, [](const FieldPair& pair, std::uint32_t key) { return pair.id < key; });
        if (found == end || found->id != id) return false;
        position = found->position;
        return true;
    }
    for (std::uint32_t i = 0; i < table.count; ++i) {
        if (pairs[i].id == id) {
            position = pairs[i].position;
            return true;
        }
    }
    return false;
}

bool CSerializer::SeekField(std::uint32_t id, bool isObject) {
    if (id != 0) {
        std::uint32_t position;
        if (!FindField(id, position)) return true;
        stream_->SetPosition(position);
    }
    if (isObject) EnterObject();
    return false;
}

void CSerializer::EnterObject() {
    const std::uint32_t position = stream_->GetPosition();
    if (mode_ == 1) {
        const std::uint32_t table = AddReadTable(position);
        std::uint32_t length = 0, n = 0;
        if (stream_->Read(&length, 4)) {
            if (static_cast<std::uint64_t>(position) + 4 + length > stream_->GetSourceSize())
                NoteDamage("an object runs past the end of the archive");
            readTables_[table].start = static_cast<std::uint32_t>(std::min<std::uint64_t>(
                static_cast<std::uint64_t>(position) + 4 + length, stream_->GetSourceSize()));
            if (stream_->Read(&n, 4) && n <= stream_->Remaining() / 8) {
                for (std::uint32_t i = 0; i < n; ++i) {
                    std::uint32_t pair[2] = {0, 0};
                    stream_->Read(pair, 8);
                    std::uint64_t at = static_cast<std::uint64_t>(pair[1]) + position + 4;
                    if (at <= 0xFFFFFFFFu) readPairs_.push_back(FieldPair{pair[0], static_cast<std::uint32_t>(at)});
                    if (at > stream_->GetSourceSize()) NoteDamage("a field lies outside the archive");
                }
                readTables_[table].count = static_cast<std::uint32_t>(readPairs_.size() - readTables_[table].first);
                SortLargeTable(table);
            } else {
                NoteDamage("an object's field table is cut short");
            }
        } else {
            NoteDamage("an object's field table is cut short");
        }
        readStack_.push_back(table);
        return;
    }
    // Mode 0: the object takes the table that starts at its own position, so
    // an object that a reader skipped does not hand its table on.
    const std::size_t end = readTables_.size();
    std::size_t i = pendingHint_;
    if (i >= end || readTables_[i].start != position ||
        (i > pendingFirst_ && readTables_[i - 1].start == position && !readTables_[i - 1].used)) {
        auto it = std::lower_bound(readTables_.begin() + static_cast<std::ptrdiff_t>(pendingFirst_), readTables_.end(),
                                   position, [](const ReadTable& t, std::uint32_t p) { return t.start < p; });
        i = static_cast<std::size_t>(it - readTables_.begin());
    }
    for (; i < end && readTables_[i].start == position; ++i) {
        if (!readTables_[i].used) {
            readTables_[i].used = true;
            pendingHint_ = i + 1;
            readStack_.push_back(static_cast<std::uint32_t>(i));
            return;
        }
    }
    // Every object written has its table: one without is not what was
    // written there.
    NoteDamage("an object has no field table");
    readStack_.push_back(kNoTable);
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
    if (!sequential_ && !readStack_.empty()) {
        const std::uint32_t top = readStack_.back();
        if (mode_ == 1 && top != kNoTable) stream_->SetPosition(readTables_[top].start);
        if (readStack_.size() > 1) {
            readStack_.pop_back();
            // Mode 1 reads each object's table as the object is entered: it
            // goes again when the object is left.
            if (mode_ == 1 && top != kNoTable && top + 1 == readTables_.size()) {
                readPairs_.resize(readTables_[top].first);
                readTables_.pop_back();
            }
        }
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
    if constexpr (std::is_same_v<Map, StringViewPairs>) map.reserve(count);
    // A flat map takes the pairs as read and orders them at the end (pairs
    // out of order cost no shifting); repeated keys keep the first.
    // (It takes the map's own array, emptied: the room stays.)
    std::vector<CParamMap::value_type> pairs;
    if constexpr (std::is_same_v<Map, CParamMap>) {
        map.SwapUnordered(pairs, true);
        if (pairs.capacity() < count) pairs.reserve(std::min<std::uint32_t>(count, 64));
    }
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
        else if constexpr (std::is_same_v<Map, StringViewPairs>)
            map.emplace_back(key, value);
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

bool CSerializer::ReadStringPairViews(StringViewPairs& pairs, std::uint32_t id) {
    if (!sequential_ && SeekField(id, false)) return false;
    ReadStringPairs(pairs);
    return true;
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

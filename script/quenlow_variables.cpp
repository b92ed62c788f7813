#include "script/quenlow_variables.h"

#include <unordered_map>
#include <vector>

namespace quenlow {

namespace {

enum : std::uint32_t { kFieldQuotes = 1, kFieldSlotVariables = 2, kFieldScopes = 3 };

inline bool HasPrefix(std::string_view name, const char* prefix) {
    return name.size() >= 2 && name[0] == prefix[0] && name[1] == prefix[1];
}

}  // namespace

CVariant* CQuenlowVariables::Find(std::string_view name) {
    if (!scopes_.empty()) {
        if (CVariant* local = scopes_.back()->CVariables::Find(name)) return local;
    }
    return CVariables::Find(name);
}

std::int32_t CQuenlowVariables::GetNumber(std::string_view name) {
    CVariant* v = Find(name);
    return v ? v->AsNumber() : 0;
}

std::string CQuenlowVariables::GetString(std::string_view name) {
    CVariant* v = Find(name);
    return v ? v->AsString() : std::string();
}

void CQuenlowVariables::SetNumber(std::string_view name, std::int32_t number) {
    CVariant* v = CVariables::Find(name);
    if (v && v->EqualsNumber(number)) return;
    if (HasPrefix(name, "g.")) globalChanged_ = true;
    if (v)
        v->SetNumber(number);
    else
        CVariables::SetNumber(name, number);
}

void CQuenlowVariables::SetString(std::string_view name, const std::string& text) {
    CVariant* v = CVariables::Find(name);
    if (v && v->AsString() == text) return;
    if (HasPrefix(name, "g.")) globalChanged_ = true;
    if (v)
        v->SetString(text);
    else
        CVariables::SetString(name, text);
}

void CQuenlowVariables::Erase(std::string_view name) {
    if (!name.empty()) {
        CVariables::Erase(name);
        return;
    }
    for (auto it = table_.begin(); it != table_.end();) {
        if (HasPrefix(it->first, "s."))
            ++it;
        else
            it = table_.erase(it);
    }
}

void CQuenlowVariables::ClearLocal() {
    for (auto it = table_.begin(); it != table_.end();) {
        if (HasPrefix(it->first, "g.") || HasPrefix(it->first, "s."))
            ++it;
        else
            it = table_.erase(it);
    }
}

void CQuenlowVariables::PushScope() {
    const std::uint64_t below = scopes_.empty() ? 0 : bytesBelow_.back() + scopes_.back()->HeldBytes();
    scopes_.push_back(std::make_shared<CQuenlowVariables>());
    bytesBelow_.push_back(below);
}

void CQuenlowVariables::PopScope() {
    if (scopes_.empty()) return;
    scopes_.pop_back();
    bytesBelow_.pop_back();
}

std::uint64_t CQuenlowVariables::ScopeBytes() const {
    return scopes_.empty() ? 0 : bytesBelow_.back() + scopes_.back()->HeldBytes();
}

void CQuenlowVariables::Serialize(CSerializer& serializer) {
    serializer.WriteByteSet(GetQuoteCharacters(), kFieldQuotes);
    // The slot's variables, name and text, as a hash map of them filled in
    // the table's order lists them (the bytes earlier versions wrote), without
    // making the map.
    std::vector<const Table::value_type*> slot;
    std::vector<std::size_t> hashes;
    slot.reserve(table_.size());
    hashes.reserve(table_.size());
    for (const auto& entry : table_) {
        const std::string& name = entry.first;
        if (HasPrefix(name, "g.") || HasPrefix(name, "s.") || HasPrefix(name, "t.")) continue;
        slot.push_back(&entry);
        hashes.push_back(std::hash<std::string>{}(name));
    }
    std::vector<std::uint32_t> order;
    CSerializer::HashMapOrder(hashes.data(), static_cast<std::uint32_t>(slot.size()), order);
    if (!serializer.IsSequential()) serializer.MarkField(kFieldSlotVariables, false);
    serializer.WriteCount(static_cast<std::uint32_t>(slot.size()));
    for (std::uint32_t k : order) {
        serializer.WriteString(slot[k]->first, 0);
        serializer.WriteString(slot[k]->second.AsString(), 0);
    }
    serializer.WriteScopeDeque(scopes_, kFieldScopes);
}

void CQuenlowVariables::ReadSlotVariables(CSerializer& serializer) {
    // The slot's variables replace the local ones; of a name written twice
    // the first counts. They go into the table in the order a hash map of
    // them lists them (as earlier versions set them), so that the table's
    // own order, and with it the next save's bytes, stay as they were.
    CSerializer::StringViewPairs pairs;
    const bool present = serializer.ReadStringPairViews(pairs, kFieldSlotVariables);
    // The local entries, kept to take the slot's variables.
    std::vector<Table::node_type> spare;
    spare.reserve(table_.size());
    for (auto it = table_.begin(); it != table_.end();) {
        if (HasPrefix(it->first, "g.") || HasPrefix(it->first, "s.")) {
            ++it;
        } else {
            auto next = std::next(it);
            spare.push_back(table_.extract(it));
            it = next;
        }
    }
    if (!present || pairs.empty()) return;
    std::vector<std::size_t> hashes(pairs.size());
    bool plain = true;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        hashes[i] = std::hash<std::string_view>{}(pairs[i].first);
        if (HasPrefix(pairs[i].first, "g.") || HasPrefix(pairs[i].first, "s.")) plain = false;
    }
    std::vector<std::uint32_t> order;
    CSerializer::HashMapOrder(hashes.data(), static_cast<std::uint32_t>(pairs.size()), order, true);
    if (plain) {
        for (std::uint32_t k : order) {
            const auto& [name, text] = pairs[k];
            if (spare.empty()) {
                if (!table_.emplace(std::string(name), CVariant(std::string(text))).second) {
                    plain = false;
                    break;
                }
                continue;
            }
            Table::node_type node = std::move(spare.back());
            spare.pop_back();
            node.key().assign(name);
            node.mapped().AssignText(text);
            // A name written twice.
            if (!table_.insert(std::move(node)).inserted) {
                plain = false;
                break;
            }
        }
        if (plain) return;
    }
    // A slot that names a global or system variable, or one name twice:
    // a hash map of the first of each name, set one by one.
    ClearLocal();
    std::unordered_map<std::string_view, std::string_view> slot;
    slot.reserve(pairs.size());
    for (const auto& [name, text] : pairs) slot.emplace(name, text);
    for (const auto& [name, text] : slot) Slot(name).AssignText(text);
}

void CQuenlowVariables::Deserialize(CSerializer& serializer) {
    std::set<std::uint8_t> quotes = GetQuoteCharacters();
    serializer.ReadByteSet(quotes, kFieldQuotes);
    SetQuoteCharacters(quotes);
    ReadSlotVariables(serializer);
    scopes_.clear();
    serializer.ReadScopeDeque(scopes_, kFieldScopes);
    bytesBelow_.clear();
    std::uint64_t below = 0;
    for (const auto& scope : scopes_) {
        bytesBelow_.push_back(below);
        below += scope->HeldBytes();
    }
}

}  // namespace quenlow

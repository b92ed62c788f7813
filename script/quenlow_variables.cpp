#include "script/quenlow_variables.h"

#include <unordered_map>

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
    std::unordered_map<std::string, std::string> slot;
    for (const auto& [name, value] : table_) {
        if (HasPrefix(name, "g.") || HasPrefix(name, "s.") || HasPrefix(name, "t.")) continue;
        slot.emplace(name, value.AsString());
    }
    serializer.WriteStringHashMap(slot, kFieldSlotVariables);
    serializer.WriteScopeDeque(scopes_, kFieldScopes);
}

void CQuenlowVariables::Deserialize(CSerializer& serializer) {
    std::set<std::uint8_t> quotes = GetQuoteCharacters();
    serializer.ReadByteSet(quotes, kFieldQuotes);
    SetQuoteCharacters(quotes);
    ClearLocal();
    std::unordered_map<std::string, std::string> slot;
    serializer.ReadStringHashMap(slot, kFieldSlotVariables);
    for (auto& [name, text] : slot) CVariables::SetString(name, text);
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

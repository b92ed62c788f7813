/*
 * Converts text to 32-bit integers in the manner of strtol and strtoul, saturating instead of
 * reporting overflow, and keeps script variables as values that hold text or a number. CVariant
 * converts lazily between the two forms and caches the result until the next Set call. CVariables
 * maps names to such values in a hash table and can erase a name together with every dotted name
 * below it.
 */
#include "script/variables.h"

#include <vector>

#include "foundation/strings.h"

namespace quenlow {

namespace {

inline bool IsCBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A character that is not a digit or letter gives 99, above any base up to 36, so the digit loop
// stops on it.
inline int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// The common part of strtol and strtoul: sign, magnitude (saturated to 64
// bits well above every 32-bit limit) and whether any digit was read.
struct Scanned {
    bool negative = false;
    std::uint64_t magnitude = 0;
};

Scanned Scan(const char* p, const char* end, int base) {
    Scanned s;
    while (p < end && IsCBlank(*p)) ++p;
    if (p < end && (*p == '+' || *p == '-')) {
        s.negative = *p == '-';
        ++p;
    }
    // The 0x prefix is skipped only when a hex digit follows, so "0x" alone reads as 0, stopping
    // at the x.
    if (base == 16 && end - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) p += 2;
    for (; p < end; ++p) {
        const int d = DigitValue(*p);
        if (d >= base) break;
        s.magnitude = s.magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        // Saturating at 0x1FFFFFFFF keeps the value above both 32-bit limits while the next
        // multiply by at most 36 still fits in 64 bits.
        if (s.magnitude > 0x1FFFFFFFFull) s.magnitude = 0x1FFFFFFFFull;
    }
    return s;
}

}  // namespace

std::int32_t ParseLong32(const char* begin, const char* end, int base) {
    const Scanned s = Scan(begin, end, base);
    // Magnitudes past 2^31 clamp to INT32_MIN; exactly 0x80000000 also gives INT32_MIN through the
    // 64-bit negation.
    if (s.negative) return s.magnitude > 0x80000000ull ? INT32_MIN : static_cast<std::int32_t>(-static_cast<std::int64_t>(s.magnitude));
    return s.magnitude > 0x7FFFFFFFull ? INT32_MAX : static_cast<std::int32_t>(s.magnitude);
}

std::uint32_t ParseULong32(const char* begin, const char* end, int base) {
    const Scanned s = Scan(begin, end, base);
    if (s.magnitude > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    const std::uint32_t value = static_cast<std::uint32_t>(s.magnitude);
    // Clamps before the sign is applied, then wraps a negative value as strtoul does: "-1" gives
    // 0xFFFFFFFF.
    return s.negative ? 0u - value : value;
}

const std::string& CVariant::AsString() const {
    if (!isText_ && !converted_) {
        text_ = IntToString(number_);
        converted_ = true;
    }
    return text_;
}

std::int32_t CVariant::AsNumber() const {
    if (isText_ && !converted_) {
        const char* p = text_.data();
        const int base = text_.size() >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') ? 16 : 10;
        // Parses as unsigned and reinterprets the bits, so "4294967295" and "-1" both give -1;
        // text with no leading digits gives 0.
        number_ = static_cast<std::int32_t>(ParseULong32(p, p + text_.size(), base));
        converted_ = true;
    }
    return number_;
}

void CVariant::SetString(std::string text) {
    text_ = std::move(text);
    isText_ = true;
    // Clearing converted_ drops the cached other form, which AsNumber or AsString recompute on
    // demand.
    converted_ = false;
}

void CVariant::AssignText(std::string_view text) {
    text_.assign(text);
    isText_ = true;
    converted_ = false;
}

void CVariant::SetNumber(std::int32_t number) {
    number_ = number;
    isText_ = false;
    converted_ = false;
}

// A number counts as numeric; text must be 0x followed by hex digits, or an optional minus then
// decimal digits, with no blanks or plus.
bool CVariant::IsNumericText() const {
    if (!isText_) return true;
    const std::string& t = text_;
    if (t.empty()) return false;
    std::size_t i = 0;
    if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        for (i = 2; i < t.size(); ++i)
            if (DigitValue(t[i]) >= 16) return false;
        return true;
    }
    if (t[0] == '-') i = 1;
    for (; i < t.size(); ++i)
        if (t[i] < '0' || t[i] > '9') return false;
    return true;
}

CVariables::CVariables() : table_(11) { table_.max_load_factor(1.0f); }

CVariant* CVariables::Find(std::string_view name) {
    auto it = table_.find(name);
    return it == table_.end() ? nullptr : &it->second;
}

std::int32_t CVariables::GetNumber(std::string_view name) {
    CVariant* v = Find(name);
    return v ? v->AsNumber() : 0;
}

std::string CVariables::GetString(std::string_view name) {
    CVariant* v = Find(name);
    return v ? v->AsString() : std::string();
}

CVariant& CVariables::Slot(std::string_view name) {
    auto it = table_.find(name);
    if (it == table_.end()) it = table_.emplace(std::string(name), CVariant()).first;
    return it->second;
}

void CVariables::SetNumber(std::string_view name, std::int32_t number) { Slot(name).SetNumber(number); }

void CVariables::SetString(std::string_view name, const std::string& text) { Slot(name).SetString(text); }

// An empty name clears all variables, and an existing exact name is erased alone. Otherwise every
// name that starts with name and a dot is erased, so "a" removes "a.b" and "a.c.d" but not "ab".
void CVariables::Erase(std::string_view name) {
    if (name.empty()) {
        table_.clear();
        return;
    }
    auto it = table_.find(name);
    if (it != table_.end()) {
        table_.erase(it);
        return;
    }
    for (auto i = table_.begin(); i != table_.end();) {
        const std::string& key = i->first;
        if (key.size() > name.size() && key.compare(0, name.size(), name) == 0 && key[name.size()] == '.')
            i = table_.erase(i);
        else
            ++i;
    }
}

void CVariables::ToMap(std::map<std::string, std::string>& out) const {
    for (const auto& [name, value] : table_) out[name] = value.AsString();
}

std::uint64_t CVariables::HeldBytes() const {
    std::uint64_t bytes = 0;
    // An estimate: a fixed kEntryBytes per entry plus the name and text lengths; numbers are
    // measured by their decimal text, which AsString caches.
    for (const auto& [name, value] : table_) bytes += kEntryBytes + name.size() + value.AsString().size();
    return bytes;
}

}  // namespace quenlow

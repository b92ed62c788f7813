#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quenlow {

// Numbers read from text as Windows' 32-bit long does, in the C locale:
// leading blanks, an optional sign, "0x"/"0X" in base 16, digits up to the
// first other byte (0 when none).
// ParseLong32 saturates at the 32-bit limits (strtol).
std::int32_t ParseLong32(const char* begin, const char* end, int base);
inline std::int32_t ParseLong32(const char* text, int base) {
    const char* end = text;
    while (*end) ++end;
    return ParseLong32(text, end, base);
}
// ParseULong32 gives 0xFFFFFFFF on overflow and negates a value with a
// leading '-' in 32 bits (strtoul).
std::uint32_t ParseULong32(const char* begin, const char* end, int base);

// One script value: text or a 32-bit number, converted on demand and cached.
class CVariant {
public:
    CVariant() = default;
    explicit CVariant(std::int32_t number) : number_(number) {}
    explicit CVariant(std::string text) : isText_(true), text_(std::move(text)) {}

    // The text; a number becomes its signed decimal text.
    const std::string& AsString() const;
    // The number; a text is read like strtoul (base 16 after a leading
    // "0x"/"0X", else 10) and its 32 bits taken as signed.
    std::int32_t AsNumber() const;
    void SetString(std::string text);
    // The same, keeping the text's storage where it is large enough.
    void AssignText(std::string_view text);
    void SetNumber(std::int32_t number);
    bool IsString() const { return isText_; }
    // A number, or a text of decimal digits after at most one '-' (also "-"),
    // or "0x"/"0X" followed only by hexadecimal digits.
    bool IsNumericText() const;
    bool EqualsNumber(std::int32_t number) const { return IsNumericText() && AsNumber() == number; }

private:
    bool isText_ = false;
    mutable bool converted_ = false;
    mutable std::string text_;
    mutable std::int32_t number_ = 0;
};

struct VariableNameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

// Named values (case-sensitive names).
class CVariables {
public:
    using Table = std::unordered_map<std::string, CVariant, VariableNameHash, std::equal_to<>>;

    CVariables();
    virtual ~CVariables() = default;

    // The stored value, or null.
    virtual CVariant* Find(std::string_view name);
    virtual std::int32_t GetNumber(std::string_view name);
    virtual std::string GetString(std::string_view name);
    virtual void SetNumber(std::string_view name, std::int32_t number);
    virtual void SetString(std::string_view name, const std::string& text);
    // "" removes every variable; otherwise the variable of that name, or when
    // there is none, every variable whose name begins with name + ".".
    virtual void Erase(std::string_view name);

    // Every variable as name -> text, in name order.
    void ToMap(std::map<std::string, std::string>& out) const;
    // The bytes the variables hold, each counted as kEntryBytes plus its
    // name and its text.
    std::uint64_t HeldBytes() const;
    static constexpr std::uint64_t kEntryBytes = 64;
    const Table& GetTable() const { return table_; }

protected:
    CVariant& Slot(std::string_view name);
    Table table_;
};

}  // namespace quenlow

#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>

#include "script/variables.h"

namespace quenlow {

// The expression evaluator over a variable store.
//
// Values are texts or 32-bit numbers. Operators by precedence, each level
// left-associative: * / %; + -; < > <= >=; == !=; &&; ||. '+' adds when both
// sides are numeric texts and joins texts otherwise; '==' and '!=' compare
// texts when either side is a text. Arithmetic wraps in 32 bits (also
// INT_MIN / -1 and INT_MIN % -1); a division by zero is an error. Names that
// do not exist are created as the number 0; "name(expr)" appends the value of
// expr to the name. Every error makes the whole expression "".
class CCompute : public CVariables {
public:
    // Parentheses nested deeper than this make the expression an error.
    static constexpr int kMaxDepth = 64;

    CCompute();

    void AddQuoteCharacter(unsigned char c);
    const std::set<std::uint8_t>& GetQuoteCharacters() const { return quotes_; }
    void SetQuoteCharacters(const std::set<std::uint8_t>& quotes);
    int GetEncoding() const { return mode_; }

    // The value of the expression as text; "" when it is empty or in error.
    std::string Evaluate(const std::string& text);

private:
    friend class CEvaluator;
    std::set<std::uint8_t> quotes_;
    std::array<bool, 256> isQuote_{};
    int mode_;
};

}  // namespace quenlow

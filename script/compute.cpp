/*
 * Evaluates CCompute expressions by scanning the text once into a flat list of value and operator
 * tokens, then folding that list in up to six precedence passes. CEvaluator keeps one cursor p_
 * over [begin_, end_) that every reader advances. ParseExpression drives the scan and recurses for
 * each '(' (in grouping and inside names), counting depth. PushValue keeps values from following
 * one another and turns a sign into part of a number literal, and Reduce folds each pass left to
 * right through Apply. A failure anywhere returns false up the chain, and Evaluate turns it into
 * an empty string.
 */
#include "script/compute.h"

#include <array>
#include <cstring>
#include <string_view>

#include <boost/container/small_vector.hpp>

#include "foundation/strings.h"
#include "foundation/text_mode.h"
#include "script/script_log.h"

namespace quenlow {

namespace {

// PassOf compares against the last enumerator of each pass, so the order is load-bearing: a new
// operator must sit inside its pass's range.
enum Op : std::uint8_t {
    kValue = 0,
    kMul, kDiv, kMod,  // pass 1
    kAdd, kSub,        // pass 2
    kLt, kGt, kLe, kGe,  // pass 3
    kEq, kNe,          // pass 4
    kAnd,              // pass 5
    kOr,               // pass 6
};

// Pass 1 binds tightest; for example kLe lies past kSub but not past kGe, so it gets 3. Only
// operator tokens are ever classified.
constexpr int PassOf(std::uint8_t op) {
    return op <= kMod ? 1 : op <= kSub ? 2 : op <= kGe ? 3 : op <= kNe ? 4 : op == kAnd ? 5 : 6;
}

// One element of the list an expression turns into: an operator, or a value
// that is a variable itself (ref) or a temporary of its own.
struct Token {
    std::uint8_t op = kValue;
    // When set, the token aliases a variable in the store; Apply clears it once it writes a result
    // into own, so a variable itself is never changed.
    CVariant* ref = nullptr;
    CVariant own;
    const CVariant& Value() const { return ref ? *ref : own; }
    bool IsValue() const { return op == kValue; }
};

using TokenList = boost::container::small_vector<Token, 8>;

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsHexDigit(char c) { return IsDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// The bytes that can begin an operator.
constexpr auto kOperatorStart = [] {
    // Built at compile time so MatchOperator rejects most bytes with one index; '!', '=', '&' and
    // '|' begin only two-byte operators.
    std::array<bool, 256> table{};
    for (unsigned char c : std::string_view("%*+-/<>!=&|")) table[c] = true;
    return table;
}();

// Keeps the low 32 bits of a 64-bit result, giving two's-complement wraparound without signed
// overflow; for example 2147483647 + 1 becomes -2147483648.
inline std::int32_t Wrap(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

}  // namespace

class CEvaluator {
public:
    // begin_ serves only the nesting-depth log message; p_ is the cursor that all readers share.
    CEvaluator(CCompute& vars, const char* begin, const char* end) : vars_(vars), p_(begin), end_(end), begin_(begin) {}

    // Reads up to the matching ')' (consumed) or the end; false on error.
    bool ParseExpression(Token& result, int depth);

private:
    // The operator at p and its length (0 when none).
    int MatchOperator(const char* p, std::uint8_t& op) const;
    std::size_t CharLength(const char* p) const;
    bool PushValue(TokenList& list, Token&& token, bool numberLiteral);
    bool ReadNumber(Token& token);
    bool ReadText(Token& token);  // false when the text is not closed
    bool ReadName(Token& token, int depth);
    bool Reduce(TokenList& list, unsigned passes, Token& result);
    static bool Apply(std::uint8_t op, Token& left, const Token& right);

    CCompute& vars_;
    const char* p_;
    const char* end_;
    const char* begin_;
};

// Lengths follow the store's text encoding, so a trailing byte that looks like a quote, backslash
// or operator is never split off its character. The length is clamped to the bytes left, so a lead
// byte at the very end counts only what remains.
std::size_t CEvaluator::CharLength(const char* p) const {
    if (static_cast<unsigned char>(*p) < 0x80) return 1;  // never a lead byte
    int following = 0;
    if (!IsLeadByte(static_cast<unsigned char>(*p), &following, vars_.mode_)) return 1;
    const std::size_t left = static_cast<std::size_t>(end_ - p);
    return std::min<std::size_t>(1 + static_cast<std::size_t>(following), left);
}

// Pairs are decided by the second byte first. A second byte of '&', '=' or '|' that forms no valid
// pair means no operator at all, and so do a lone '&', '|', '=' or '!'. For example "+=" gives 0,
// so such bytes can become part of a name.
int CEvaluator::MatchOperator(const char* p, std::uint8_t& op) const {
    const char b1 = *p;
    if (!kOperatorStart[static_cast<unsigned char>(b1)]) return 0;
    const char b2 = p + 1 < end_ ? p[1] : '\0';
    if (b2 == '&') {
        if (b1 != '&') return 0;
        op = kAnd;
        return 2;
    }
    if (b2 == '=') {
        switch (b1) {
        case '!': op = kNe; return 2;
        case '<': op = kLe; return 2;
        case '=': op = kEq; return 2;
        case '>': op = kGe; return 2;
        default: return 0;
        }
    }
    if (b2 == '|') {
        if (b1 != '|') return 0;
        op = kOr;
        return 2;
    }
    switch (b1) {
    case '%': op = kMod; return 1;
    case '*': op = kMul; return 1;
    case '+': op = kAdd; return 1;
    case '-': op = kSub; return 1;
    case '/': op = kDiv; return 1;
    case '<': op = kLt; return 1;
    case '>': op = kGt; return 1;
    default: return 0;
    }
}

// Only number literals take a sign: a '+' or '-' that opens the list or follows another operator
// is removed and applied, so "3*-4" becomes 3, *, -4; any other operator in that place, as in
// "*5", fails. Negation wraps, so -(-2147483648) stays -2147483648.
bool CEvaluator::PushValue(TokenList& list, Token&& token, bool numberLiteral) {
    if (!list.empty()) {
        if (list.back().IsValue()) return false;  // two values in a row
        // A number right after a leading operator, or after an operator that
        // follows another, takes that operator as its sign.
        if (numberLiteral && (list.size() == 1 || !list[list.size() - 2].IsValue())) {
            const std::uint8_t sign = list.back().op;
            if (sign == kSub)
                token.own.SetNumber(Wrap(-static_cast<std::int64_t>(token.own.AsNumber())));
            else if (sign != kAdd)
                return false;
            list.pop_back();
        }
    }
    list.push_back(std::move(token));
    return true;
}

// The span handed to ParseLong32 includes any 0x prefix. Scanning stops at the first non-digit, so
// in "12abc" the name "abc" is read next and PushValue rejects it as a second value.
bool CEvaluator::ReadNumber(Token& token) {
    const char* start = p_;
    if (*p_ == '0' && p_ + 1 < end_ && (p_[1] == 'x' || p_[1] == 'X')) {
        p_ += 2;
        while (p_ < end_ && IsHexDigit(*p_)) ++p_;
        token.own.SetNumber(ParseLong32(start, p_, 16));
    } else {
        while (p_ < end_ && IsDigit(*p_)) ++p_;
        token.own.SetNumber(ParseLong32(start, p_, 10));
    }
    return true;
}

// Any registered quote byte closes the text, not only the one that opened it. A backslash is
// dropped and the character after it is kept literally; there are no other escapes. Reaching end_
// first, even just after a backslash, returns false.
bool CEvaluator::ReadText(Token& token) {
    ++p_;  // the opening quote
    std::string text;
    while (p_ < end_) {
        const unsigned char c = static_cast<unsigned char>(*p_);
        if (vars_.isQuote_[c]) {
            ++p_;
            token.own.SetString(std::move(text));
            return true;
        }
        if (c == '\\') {
            ++p_;
            if (p_ >= end_) break;
        }
        const std::size_t len = CharLength(p_);
        text.append(p_, len);
        p_ += len;
    }
    return false;
}

// A name runs to a blank, ')', an operator or the end, and a quote inside it is an error. Each '('
// evaluates a subexpression (which consumes its ')') and splices its text into the name; for
// example, with i equal to 2, "a(i)b" looks up "a2b".
bool CEvaluator::ReadName(Token& token, int depth) {
    std::string built;
    bool usingBuilt = false;
    const char* start = p_;
    while (p_ < end_) {
        const unsigned char c = static_cast<unsigned char>(*p_);
        std::uint8_t op;
        if (IsBlank(static_cast<char>(c)) || c == ')' || MatchOperator(p_, op) != 0) break;
        if (vars_.isQuote_[c]) return false;
        if (c == '(') {
            built.append(start, p_);
            usingBuilt = true;
            ++p_;
            Token inner;
            if (!ParseExpression(inner, depth + 1)) return false;
            built += inner.Value().AsString();
            start = p_;
            continue;
        }
        p_ += CharLength(p_);
    }
    std::string_view name;
    if (usingBuilt) {
        built.append(start, p_);
        name = built;
    } else {
        name = std::string_view(start, static_cast<std::size_t>(p_ - start));
    }
    CVariant* v = vars_.Find(name);
    // A missing name is created as 0 and then looked up again so that token.ref points into the
    // store; if it still cannot be found the expression fails.
    if (!v) {
        vars_.SetNumber(name, 0);
        v = vars_.Find(name);
        if (!v) return false;
    }
    token.ref = v;
    return true;
}

// The result always goes into left and detaches it from any variable. Everything other than
// joining or text comparison is computed in 64 bits from the 32-bit values and then wrapped, so
// 65536 * 65536 gives 0, and comparisons give 1 or 0. Division and remainder truncate toward zero,
// as in C++: 7 / -2 is -3.
bool CEvaluator::Apply(std::uint8_t op, Token& left, const Token& right) {
    const CVariant& a = left.Value();
    const CVariant& b = right.Value();
    switch (op) {
    case kAdd:
        if (!a.IsNumericText() || !b.IsNumericText()) {
            std::string joined;
            joined.reserve(a.AsString().size() + b.AsString().size());
            joined += a.AsString();
            joined += b.AsString();
            left.own.SetString(std::move(joined));
            left.ref = nullptr;
            return true;
        }
        break;
    case kEq:
    case kNe:
        if (a.IsString() || b.IsString()) {
            const bool equal = a.AsString() == b.AsString();
            left.own.SetNumber((op == kEq) == equal ? 1 : 0);
            left.ref = nullptr;
            return true;
        }
        break;
    default:
        break;
    }
    const std::int64_t x = a.AsNumber();
    const std::int64_t y = b.AsNumber();
    std::int32_t r = 0;
    switch (op) {
    case kMul: r = Wrap(x * y); break;
    case kDiv:
        if (y == 0) return false;
        r = Wrap(x / y);  // INT_MIN / -1 wraps to INT_MIN
        break;
    case kMod:
        if (y == 0) return false;
        r = Wrap(x % y);
        break;
    case kAdd: r = Wrap(x + y); break;
    case kSub: r = Wrap(x - y); break;
    case kLt: r = x < y; break;
    case kGt: r = x > y; break;
    case kLe: r = x <= y; break;
    case kGe: r = x >= y; break;
    case kEq: r = x == y; break;
    case kNe: r = x != y; break;
    case kAnd: r = x != 0 && y != 0; break;
    case kOr: r = x != 0 || y != 0; break;
    default: return false;
    }
    left.own.SetNumber(r);
    left.ref = nullptr;
    return true;
}

// Bit n of passes is set when an operator of pass n was read, so the other passes are skipped.
// Each pass compacts the list in place: w is the write index, tokens of other passes move down,
// and an operator folds the value after it into the value just written before it, which makes
// chains left-associative: 8 - 3 - 2 becomes 5 - 2, then 3.
bool CEvaluator::Reduce(TokenList& list, unsigned passes, Token& result) {
    for (int pass = 1; pass <= 6; ++pass) {
        if (!(passes & (1u << pass))) continue;  // no operator of this pass
        std::size_t w = 0;
        const std::size_t n = list.size();
        for (std::size_t i = 0; i < n;) {
            Token& t = list[i];
            if (!t.IsValue() && PassOf(t.op) == pass) {
                // A '+' or '-' at index 0 is one that PushValue did not take as a sign, because
                // what follows is not a number literal; it is kept rather than applied.
                if (pass == 2 && i == 0) {  // a leading sign stays
                    ++w;
                    ++i;
                    continue;
                }
                if (w == 0 || !list[w - 1].IsValue() || i + 1 >= n || !list[i + 1].IsValue()) return false;
                if (!Apply(t.op, list[w - 1], list[i + 1])) return false;
                i += 2;
                continue;
            }
            if (w != i) list[w] = std::move(list[i]);
            ++w;
            ++i;
        }
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(w), list.end());
    }
    // An empty list, as from "()" or blanks only, fails, and so does an operator left at the
    // front.
    if (list.empty() || !list.front().IsValue()) return false;
    result = std::move(list.front());
    return true;
}

// Stops at a ')' on its own level or at end_, so the top-level call also ends at a stray ')' and
// ignores the rest; a missing ')' is accepted at the end.
bool CEvaluator::ParseExpression(Token& result, int depth) {
    if (depth > CCompute::kMaxDepth) {
        ScriptLog(1, "式の括弧の入れ子が深すぎます (上限 %d): %s", CCompute::kMaxDepth,
                  AdvanceChars(std::string(begin_, end_).c_str(), 40, vars_.mode_).c_str());
        return false;
    }
    TokenList list;
    unsigned passes = 0;
    while (p_ < end_) {
        const char c = *p_;
        if (IsBlank(c)) {
            ++p_;
            continue;
        }
        if (c == ')') {
            ++p_;
            break;
        }
        Token token;
        if (c == '(') {
            ++p_;
            if (!ParseExpression(token, depth + 1)) return false;
            if (!PushValue(list, std::move(token), false)) return false;
            continue;
        }
        if (IsDigit(c)) {
            ReadNumber(token);
            if (!PushValue(list, std::move(token), true)) return false;
            continue;
        }
        if (vars_.isQuote_[static_cast<unsigned char>(c)]) {
            // With the text unclosed, the tokens read so far are still reduced: with ' as a quote,
            // "1 'abc" gives 1, while "1+'abc" fails on the dangling '+'.
            if (!ReadText(token)) break;  // an unclosed text makes no token
            if (!PushValue(list, std::move(token), false)) return false;
            continue;
        }
        std::uint8_t op;
        if (const int len = MatchOperator(p_, op)) {
            p_ += len;
            token.op = op;
            // Operators are pushed without checks; misplaced ones are caught by PushValue or
            // Reduce.
            passes |= 1u << PassOf(op);
            list.push_back(std::move(token));
            continue;
        }
        if (!ReadName(token, depth)) return false;
        if (!PushValue(list, std::move(token), false)) return false;
    }
    return Reduce(list, passes, result);
}

// The encoding mode is read once here; CharLength and the depth log use it.
CCompute::CCompute() : mode_(GetTextEncodingMode()) {}

// quotes_ is the set handed back to callers and isQuote_ the byte table the evaluator reads; both
// change together.
void CCompute::AddQuoteCharacter(unsigned char c) {
    quotes_.insert(c);
    isQuote_[c] = true;
}

// Replaces rather than adds: the table is cleared first, so quotes that were dropped stop
// counting.
void CCompute::SetQuoteCharacters(const std::set<std::uint8_t>& quotes) {
    quotes_ = quotes;
    isQuote_.fill(false);
    for (std::uint8_t c : quotes_) isQuote_[c] = true;
}

std::string CCompute::Evaluate(const std::string& text) {
    if (text.empty()) return std::string();
    // The expression ends at its first NUL byte, as a C string would.
    const char* begin = text.c_str();
    const char* end = begin + std::strlen(begin);
    CEvaluator evaluator(*this, begin, end);
    Token result;
    if (!evaluator.ParseExpression(result, 0)) return std::string();
    // A result that aliases a variable is read here, while the store still holds it; numbers are
    // returned in their text form.
    return result.Value().AsString();
}

}  // namespace quenlow

/*
 * ASCII-only text helpers for parsing HTTP: case folding that leaves other bytes as they are,
 * trimming of spaces and tabs, token search in a comma-separated list, and a strict decimal
 * parser.
 */
#include "net/http_text.h"

namespace quenlow::http {

std::string LowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string UpperAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

std::string TrimBlanks(const std::string& text) {
    std::size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    return text.substr(b, e - b);
}

bool HasToken(const std::string& value, const char* token) {
    // Only the value is lowered, so a token matches only when the caller writes it in lower case.
    const std::string lower = LowerAscii(value);
    std::size_t start = 0;
    // Going on while start equals the size also tests the empty element after a trailing comma, so
    // "gzip," is read as "gzip" and "".
    while (start <= lower.size()) {
        std::size_t comma = lower.find(',', start);
        if (comma == std::string::npos) comma = lower.size();
        if (TrimBlanks(lower.substr(start, comma - start)) == token) return true;
        start = comma + 1;
    }
    return false;
}

bool ParseDecimal(const std::string& text, std::uint64_t* out) {
    // Nineteen nines (9999999999999999999) are below 2^64 (18446744073709551615), so n cannot
    // overflow; on failure *out is left unchanged.
    if (text.empty() || text.size() > 19) return false;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    *out = n;
    return true;
}

}  // namespace quenlow::http

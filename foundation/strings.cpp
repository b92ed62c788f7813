/*
 * Cuts NUL-terminated byte strings into characters by a mode number (the TextEncodingMode values).
 * IsLeadByte classifies one byte, and CharLength turns that into a character's byte count, clipped
 * at the NUL. The position lookup, prefix, scan, case change, replace and split functions all rely
 * on CharLength, so a byte inside a multibyte character is never taken as a character of its own.
 * The rest are standalone conversions: number formatting, URL percent-encoding, Base64, a Base64
 * HMAC-SHA1 built on sha1.h, and UTF-8 to SJIS through babel.
 */
#include "foundation/strings.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "foundation/babel.h"
#include "foundation/sha1.h"

namespace quenlow {

// Modes 0 and 1 give one following byte for their lead ranges. Mode 2 counts leading one bits:
// 0xE3 has three and gives 2 following, and a byte from 0x80 to 0xBF has one and counts as a lead
// with 0 following. Any other mode has no leads.
bool IsLeadByte(unsigned char c, int* following, int mode) {
    int n = -1;
    switch (mode) {
    case 0:
        if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) n = 1;
        break;
    case 1:
        if ((c >= 0xA1 && c <= 0xF4) || c == 0x8E) n = 1;
        break;
    case 2:
        if (c >= 0x80) {
            int ones = 0;
            for (unsigned char bit = 0x80; bit != 0 && (c & bit); bit >>= 1) ++ones;
            n = ones - 1;
        }
        break;
    default:
        break;
    }
    if (n < 0) return false;
    if (following) *following = n;
    return true;
}

namespace {

// Length in bytes of the character at p, never past the terminating NUL.
inline std::size_t CharLength(const char* p, int mode) {
    int following = 0;
    if (!IsLeadByte(static_cast<unsigned char>(*p), &following, mode)) return 1;
    // When the NUL arrives before all the following bytes, the length is shortened, so callers
    // never step past the terminator.
    std::size_t len = 1;
    while (following-- > 0 && p[len] != '\0') ++len;
    return len;
}

}  // namespace

std::int32_t CharBytePosition(const char* text, std::int32_t n, int mode) {
    if (n < 0) return -1;
    const char* p = text;
    while (*p) {
        std::size_t len = CharLength(p, mode);
        std::int32_t offset = static_cast<std::int32_t>(p - text);
        // Example in mode 0 with the text "\x82\xA0a": n=1 falls in the two-byte character at
        // offset 0 and gives 2, n=2 is the lone 'a' and gives 0, and n=3 is the NUL and gives -1.
        if (n < offset + static_cast<std::int32_t>(len)) {
            // A lead byte cut to length 1 by the NUL still reports 1, as the first byte of a
            // multibyte character.
            if (len == 1 && !IsLeadByte(static_cast<unsigned char>(*p), nullptr, mode)) return 0;
            return n - offset + 1;
        }
        p += len;
    }
    return -1;
}

std::string AdvanceChars(const char* text, std::int32_t n, int mode) {
    const char* p = text;
    // n counts characters, not bytes. An n of 0 or less gives an empty string, and a larger n
    // stops at the NUL.
    for (std::int32_t i = 0; i < n && *p; ++i) p += CharLength(p, mode);
    return std::string(text, p);
}

const char* ScanToChar(const char* text, char ch, std::string* before, int mode) {
    const char* p = text;
    while (*p) {
        std::size_t len = CharLength(p, mode);
        // Following bytes are stepped over inside len. The lead test also rejects a lead byte that
        // the NUL cut to length 1.
        if (len == 1 && *p == ch && !IsLeadByte(static_cast<unsigned char>(*p), nullptr, mode)) break;
        p += len;
    }
    // When ch is absent, p ends on the NUL and before receives the whole text.
    if (before) before->assign(text, p);
    return p;
}

namespace {

std::string ChangeCase(const char* text, int mode, int (*change)(int)) {
    std::string out;
    const char* p = text;
    while (*p) {
        std::size_t len = CharLength(p, mode);
        // Multibyte characters are copied unchanged. Single bytes of 0x80 and above, such as
        // 0xA0–0xDF in mode 0, also pass through.
        if (len == 1 && !IsLeadByte(static_cast<unsigned char>(*p), nullptr, mode)) {
            unsigned char c = static_cast<unsigned char>(*p);
            // The C locale's rule: only the ASCII letters change.
            if (c < 0x80) c = static_cast<unsigned char>(change(c));
            out.push_back(static_cast<char>(c));
        } else {
            out.append(p, len);
        }
        p += len;
    }
    return out;
}

// Fixed ASCII mappings, independent of the current C locale.
int AsciiUpper(int c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }
int AsciiLower(int c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

}  // namespace

std::string ToUpperMultiByte(const char* text, int mode) { return ChangeCase(text, mode, AsciiUpper); }
std::string ToLowerMultiByte(const char* text, int mode) { return ChangeCase(text, mode, AsciiLower); }

std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to, int mode) {
    // An empty pattern would match at every position, so the text is returned unchanged.
    if (from.empty()) return text;
    std::string out;
    out.reserve(text.size());
    const char* base = text.c_str();
    const std::size_t walked = std::strlen(base);  // character walking stops at the first NUL
    // The character that holds the last hit, found by walking on from the previous one.
    std::size_t charStart = 0, charLen = walked ? CharLength(base, mode) : 0;
    auto insideCharacter = [&](std::size_t at) {
        // Hits after an embedded NUL lie outside the walked part and are always replaced.
        if (at >= walked) return false;
        // Hits only move forward, so the character cursor only advances, and all the calls
        // together walk the text once.
        while (charStart + charLen <= at) {
            charStart += charLen;
            charLen = CharLength(base + charStart, mode);
        }
        return at > charStart;
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t hit = text.find(from, pos);
        if (hit == std::string::npos) break;
        // Example in mode 0: the text "\x81A" with from "A" hits at 1, inside the two-byte
        // character at 0. Bytes 0–1 are copied and the search resumes at 2, so the text comes back
        // unchanged.
        if (insideCharacter(hit)) {
            // Copying only through hit+1 lets a match that starts at the next byte still be found.
            out.append(text, pos, hit + 1 - pos);
            pos = hit + 1;
            continue;
        }
        out.append(text, pos, hit - pos);
        out.append(to);
        pos = hit + from.size();
    }
    if (pos < text.size()) out.append(text, pos, std::string::npos);
    return out;
}

void SplitTokens(const char* text, std::vector<std::string>& out, const char* delimiter,
                 const char* escapes, int mode) {
    // An empty piece is always added first, even for null or empty text, and each delimiter adds
    // another. So k delimiters append k+1 pieces after whatever out already held.
    out.emplace_back();
    if (!text || !*text) return;
    const std::size_t delimLen = delimiter ? std::strlen(delimiter) : 0;
    const char* p = text;
    const char* run = nullptr;  // start of the open run, or null
    while (*p) {
        unsigned char c = static_cast<unsigned char>(*p);
        // The escape byte itself is dropped. An escape followed by a newline drops both, and an
        // escape at the end of the text is dropped alone.
        if (escapes && c != 0 && std::strchr(escapes, c)) {
            if (run) out.back().append(run, p);
            run = nullptr;
            ++p;
            if (*p == '\0') break;
            if (*p == '\n') continue;
            // The escaped character is taken whole, a multibyte one included.
            run = p;
            p += CharLength(p, mode);
            continue;
        }
        if (delimLen > 0) {
            std::size_t i = 0;
            while (i < delimLen && p[i] != '\0' && p[i] == delimiter[i]) ++i;
            // A delimiter cut short by the end of the text also splits: with the delimiter ", "
            // the text "a," gives the pieces "a" and "".
            if (i == delimLen || (p[i] == '\0' && i > 0)) {
                if (run) out.back().append(run, p);
                run = nullptr;
                out.emplace_back();
                p += i;
                continue;
            }
        }
        // Consecutive ordinary characters extend one run, which is copied in a single append when
        // a delimiter, escape or the end closes it.
        if (!run) run = p;
        p += CharLength(p, mode);
    }
    if (run) out.back().append(run, p);
}

void SplitString(const char* text, std::vector<std::string>& out, const char* delimiter, int mode) {
    SplitTokens(text, out, delimiter, nullptr, mode);
}

std::string IntToString(std::int32_t value) { return std::to_string(value); }
std::string UInt16ToString(std::uint16_t value) { return std::to_string(value); }

std::string IntToHexString(std::int32_t value, bool prefix, bool upper) {
    char buf[16];
    const char* format = prefix ? (upper ? "0x%X" : "0x%x") : (upper ? "%X" : "%x");
    // The cast to unsigned prints negatives in two's complement, so -1 gives "ffffffff". The
    // widest result, "0xFFFFFFFF", fits the 16-byte buffer.
    std::snprintf(buf, sizeof buf, format, static_cast<unsigned>(value));
    return buf;
}

std::string UrlEncode(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        // Encoding stops at the first NUL byte held in the string.
        if (c == 0) break;
        // Only these bytes are kept. Any other, a multibyte byte included, becomes % and two
        // upper-case hex digits, so a space becomes "%20".
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

namespace {
int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string UrlDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // strlen stops decoding at the first NUL held in the string.
    std::size_t n = std::strlen(text.c_str());
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < n && HexValue(static_cast<unsigned char>(text[i + 1])) >= 0 &&
                   HexValue(static_cast<unsigned char>(text[i + 2])) >= 0) {
            out.push_back(static_cast<char>(HexValue(static_cast<unsigned char>(text[i + 1])) * 16 +
                                            HexValue(static_cast<unsigned char>(text[i + 2]))));
            i += 2;
        } else {
            // A '%' not followed by two hexadecimal digits is kept as it is.
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string Base64Encode(const void* bytes, std::size_t length) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    std::string out;
    // Four characters for each started group of three bytes: a length of 5 reserves (5+2)/3*4 = 8.
    out.reserve((length + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back(alphabet[v & 63]);
    }
    // One leftover byte gives two characters and "==", and two give three characters and "=". So 5
    // bytes encode as 4 + 4 = 8 characters.
    if (length - i == 1) {
        std::uint32_t v = p[i] << 16;
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.append("==");
    } else if (length - i == 2) {
        std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::string HmacSha1Base64(const std::string& key, const std::string& message) {
    // Keys shorter than 20 bytes give an empty string. Otherwise the 20-byte digest encodes to 28
    // characters.
    if (key.size() < 20) return std::string();
    Sha1Digest digest = HmacSha1(key.data(), key.size(), message.data(), message.size());
    return Base64Encode(digest.data(), digest.size());
}

// The UTF-8 text is decoded to wide characters first, then encoded by babel's wide-to-SJIS
// conversion.
std::string Utf8ToSjis(const std::string& text) { return babel::WideToSjis(babel::Utf8ToWide(text)); }

}  // namespace quenlow

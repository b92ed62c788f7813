/*
 * Splits URL text into scheme, user information, host, port, path, query and fragment, and builds
 * request targets, Host headers and resolved references from those parts. The constructor reads
 * left to right: the scheme up to "://", the authority up to the first '/', '?' or '#', then the
 * fragment is cut off before the query, so a '?' after '#' stays in the fragment, and the
 * remainder is normalized as the path. Nothing sets valid_ back to true once a check has cleared
 * it.
 */
#include "net/url.h"

#include <vector>

#include "foundation/strings.h"
#include "foundation/text_mode.h"

namespace quenlow {

namespace {

// A letter, then letters, digits, '+', '-' or '.'; so in "a/b?x=://" the "://" is not taken as a
// scheme mark, because its prefix holds '/'.
bool IsSchemeName(const std::string& text) {
    if (text.empty()) return false;
    const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(text[0])) return false;
    for (char c : text) {
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// At most five digits keeps the value far below the uint32 limit; "0" and "65536" fail, while
// "08080" passes as 8080.
bool ValidPort(const std::string& port) {
    if (port.empty() || port.size() > 5) return false;
    std::uint32_t value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

}  // namespace

CUrl::CUrl(const std::string& text) : CFileName(std::string(), '/') {
    // The explicit length 3 is needed because the literal would otherwise end at its NUL; parsing
    // goes on, so the parts stay readable.
    if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) valid_ = false;

    // Scheme: a scheme name followed by "://".
    std::size_t at = 0;
    const std::size_t mark = text.find("://");
    if (mark != std::string::npos && IsSchemeName(text.substr(0, mark))) {
        scheme_ = text.substr(0, mark + 3);
        at = mark + 3;
    } else if (text.compare(0, 2, "//") == 0) {
        at = 2;  // a scheme-relative reference: the authority follows
    }

    // Authority, up to '/', '?' or '#'.
    const std::size_t authorityEnd = text.find_first_of("/?#", at);
    std::string authority = text.substr(at, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - at);
    // The last '@' ends the user information: "a@b@host" gives user info "a@b" and host "host".
    const std::size_t atSign = authority.rfind('@');
    if (atSign != std::string::npos) {
        userInfo_ = authority.substr(0, atSign);
        authority.erase(0, atSign + 1);
    }
    // "[::1]:8080" gives host "::1" and port "8080"; "[::1]x" is invalid, and an unclosed '['
    // keeps the whole authority as the host.
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) {
            host_ = authority;
            valid_ = false;
        } else {
            host_ = authority.substr(1, close - 1);
            const std::string rest = authority.substr(close + 1);
            if (!rest.empty()) {
                if (rest[0] == ':') {
                    port_ = rest.substr(1);
                } else {
                    valid_ = false;
                }
            }
        }
    } else {
        // The first colon splits host from port, so "h:80:90" gets port "80:90", which ValidPort
        // rejects.
        const std::size_t colon = authority.find(':');
        if (colon == std::string::npos) {
            host_ = authority;
        } else {
            host_ = authority.substr(0, colon);
            port_ = authority.substr(colon + 1);
        }
    }
    // "host:" names no port.
    if (!port_.empty() && !ValidPort(port_)) valid_ = false;

    if (authorityEnd == std::string::npos) return;
    std::string rest = text.substr(authorityEnd);
    const std::size_t hash = rest.find('#');
    if (hash != std::string::npos) {
        fragment_ = rest.substr(hash);
        rest.erase(hash);
    }
    const std::size_t question = rest.find('?');
    if (question != std::string::npos) {
        query_ = rest.substr(question);
        rest.erase(question);
    }
    if (!rest.empty()) path_ = NormalizePath(rest, mode_);
}

bool CUrl::IsHttp() const {
    if (scheme_.empty()) return true;
    return ToLowerMultiByte(scheme_, TEXT_MODE_UTF8) == "http://";
}

int CUrl::GetPort() const { return port_.empty() ? 0 : std::atoi(port_.c_str()); }

std::string CUrl::GetRequestTarget() const { return path_ + query_; }

std::string CUrl::GetHostHeader() const {
    // A ':' in the host can only come from a bracketed IPv6 address, whose brackets were stripped,
    // so they are put back.
    std::string out = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
    const int port = GetPort();
    if (port != 0 && port != 80) out += ":" + std::to_string(port);
    return out;
}

std::string CUrl::NormalizePath(const std::string& path, int mode) {
    std::vector<std::string> segments;
    std::string current;
    for (std::size_t i = 0; i < path.size();) {
        int following = 0;
        // A lead byte and its trail bytes are copied together, so a trail byte equal to '/' never
        // splits a segment; n is clipped for a character cut off at the end.
        if (IsLeadByte(static_cast<unsigned char>(path[i]), &following, mode)) {
            const std::size_t n = std::min(path.size() - i, static_cast<std::size_t>(1 + following));
            current.append(path, i, n);
            i += n;
            continue;
        }
        if (path[i] == '/') {
            segments.push_back(current);
            current.clear();
        } else {
            current += path[i];
        }
        ++i;
    }
    segments.push_back(current);
    // "/a/./b/../c/" splits into "", "a", ".", "b", "..", "c", "" and keeps "", "a", "c", "",
    // joining to "/a/c/".
    const bool trailing = segments.back().empty();
    std::vector<std::string> kept;
    for (const std::string& s : segments) {
        if (s == ".") continue;
        if (s == "..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(s);
    }
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) out += '/';
        out += kept[i];
    }
    // A path like "./" that drops every segment but ended in '/' becomes "/".
    if (trailing && (out.empty() || out.back() != '/')) out += '/';
    return out;
}

std::string CUrl::Resolve(const CUrl& base, const std::string& reference) {
    const std::string scheme = base.scheme_.empty() ? std::string("http://") : base.scheme_;
    const std::size_t mark = reference.find("://");
    if (mark != std::string::npos && IsSchemeName(reference.substr(0, mark))) return reference;
    if (reference.compare(0, 2, "//") == 0) return scheme.substr(0, scheme.size() - 2) + reference;
    std::string authority = base.host_.find(':') != std::string::npos ? "[" + base.host_ + "]" : base.host_;
    if (!base.port_.empty()) authority += ":" + base.port_;
    const std::string origin = scheme + authority;
    if (!reference.empty() && reference[0] == '/') return origin + reference;
    const std::string basePath = base.path_.empty() ? std::string("/") : base.path_;
    if (reference.empty()) return origin + basePath + base.query_;
    if (reference[0] == '#') return origin + basePath + base.query_ + reference;
    if (reference[0] == '?') return origin + basePath + reference;
    // Everything after the base path's last '/' is replaced: "/a/b" with "c" gives "/a/c".
    const std::size_t slash = basePath.rfind('/');
    return origin + basePath.substr(0, slash + 1) + reference;
}

}  // namespace quenlow

#pragma once

#include <cstdint>
#include <string>

#include "foundation/file.h"

namespace quenlow {

// A URL taken apart: scheme (with its "://"), user information, host
// (without the brackets of an IPv6 address), port, path (the CFileName part,
// '/' between segments, dot segments resolved), query (from '?') and
// fragment (from '#'). The authority ends at the first '/', '?' or '#'.
class CUrl : public CFileName {
public:
    explicit CUrl(const std::string& text);
    ~CUrl() override = default;

    // False for a URL that cannot be requested: a port that is not 1 to
    // 65535 in digits, an unclosed '[' or text after ']' other than a port,
    // or CR, LF or NUL anywhere.
    bool IsValid() const { return valid_; }
    // True for "http://" in any letter case, and for a URL without a scheme.
    bool IsHttp() const;

    const std::string& GetScheme() const { return scheme_; }
    const std::string& GetUserInfo() const { return userInfo_; }
    const std::string& GetHost() const { return host_; }
    const std::string& GetPortText() const { return port_; }
    // The port as a number, 0 when none is given.
    int GetPort() const;
    const std::string& GetPath() const { return path_; }
    const std::string& GetQuery() const { return query_; }
    const std::string& GetFragment() const { return fragment_; }
    // What goes into the request line: path and query. The fragment stays
    // with the client.
    std::string GetRequestTarget() const;
    // The host as the Host header names it: IPv6 in brackets, ":port" unless
    // the port is 80 or none.
    std::string GetHostHeader() const;

    // Removes "." segments and lets ".." remove the segment before it; a
    // trailing '/' stays.
    static std::string NormalizePath(const std::string& path, int mode);
    // A reference (for example a redirect's Location) resolved against a
    // base URL: absolute, scheme-relative ("//host/x"), absolute-path,
    // query-only and relative-path references.
    static std::string Resolve(const CUrl& base, const std::string& reference);

private:
    std::string scheme_;
    std::string userInfo_;
    std::string host_;
    std::string port_;
    std::string query_;
    std::string fragment_;
    bool valid_ = true;
};

}  // namespace quenlow

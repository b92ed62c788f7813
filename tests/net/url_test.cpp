/*
 * Tests CUrl splitting against Python's urllib.parse.urlsplit, along with its request target, Host
 * header, path normalization and reference resolution. It also covers the client-socket helpers
 * for IPv4 literals and NAT64 addresses, and the multipart body writer, which Python's email
 * parser reads back. The Python-backed tests feed input to a script through test::RunPython and
 * compare its printed lines with the C++ results.
 */
#include "net/url.h"

#include <gtest/gtest.h>

#include <sstream>

#include "foundation/memory.h"
#include "net/client_socket.h"
#include "net/mime_multipart.h"
#include "net_test_support.h"

namespace quenlow {
namespace {

// URLs split by Python's urllib.parse.urlsplit and by CUrl. Python's port
// check fails for "8o" and 65536; port 0, which Python reads as 0, is refused
// here (a request cannot go to port 0).
const char* const kUrls[] = {
    "http://example.com/a/b?x=1#frag",
    "http://user:pw@example.com:8080/p",
    "http://user@example.com/",
    "http://[::1]:8080/x",
    "http://[2001:db8::1]/y?q",
    "http://h:65535/",
    "http://h:65536/",
    "http://h:8o/",
    "http://h:0/",
    "http://h:81",
    "http://h?q=1",
    "http://h#only-fragment",
    "http://h/p?a=1#f",
    "http://h/p#f?notquery",
    "http://h/?",
    "http://a@b@c/x",
    "http://h:/x",
};

TEST(CUrl, SplitsUrlsAsPythonDoes) {
    // The script prints hostname, port, path, query, fragment and user info for each line, joined
    // by '|', with "ERR" where Python's port check raises.
    std::string script =
        "import sys, urllib.parse\n"
        "for line in sys.stdin.read().splitlines():\n"
        "    u = urllib.parse.urlsplit(line)\n"
        "    try:\n"
        "        port = str(u.port) if u.port is not None else ''\n"
        "    except ValueError:\n"
        "        port = 'ERR'\n"
        "    print('|'.join([u.hostname or '', port, u.path, u.query, u.fragment,\n"
        "                    (u.username or '') + (':' + u.password if u.password is not None else '')]))\n";
    std::string input;
    // One URL per line, read back in the order of kUrls.
    for (const char* url : kUrls) input += std::string(url) + "\n";
    std::istringstream python(test::RunPython(script, input));
    for (const char* url : kUrls) {
        SCOPED_TRACE(url);
        std::string line;
        ASSERT_TRUE(std::getline(python, line));
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string part; std::getline(fields, part, '|');) f.push_back(part);
        // getline yields no field after a trailing '|', so a line ending in empty fields comes out
        // short; resize pads the missing ones as empty strings.
        f.resize(6);
        const CUrl u(url);
        EXPECT_EQ(u.GetHost(), f[0]);
        // Python rejects "8o" and 65536 and accepts 0, but CUrl must refuse all three.
        if (f[1] == "ERR" || f[1] == "0") {
            EXPECT_FALSE(u.IsValid());
        } else {
            EXPECT_TRUE(u.IsValid());
            // A URL without a port reads as port 0.
            EXPECT_EQ(u.GetPort(), f[1].empty() ? 0 : std::stoi(f[1]));
        }
        EXPECT_EQ(u.GetPath(), f[2]);
        // GetQuery and GetFragment keep their leading '?' and '#', which Python leaves out.
        EXPECT_EQ(u.GetQuery().empty() ? "" : u.GetQuery().substr(1), f[3]);
        EXPECT_EQ(u.GetFragment().empty() ? "" : u.GetFragment().substr(1), f[4]);
        EXPECT_EQ(u.GetUserInfo(), f[5]);
    }
}

TEST(CUrl, TheRequestTargetLeavesTheFragmentOut) {
    struct Case {
        const char* url;
        const char* target;
        const char* host;
    } cases[] = {
        {"http://h/p?a=1#f", "/p?a=1", "h"},
        {"http://h:80/", "/", "h"},
        {"http://h:8080", "", "h:8080"},
        {"http://[::1]:81/x/./y/../z", "/x/z", "[::1]:81"},
        {"h/x", "/x", "h"},
        {"/x", "/x", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const CUrl u(c.url);
        EXPECT_EQ(u.GetRequestTarget(), c.target);
        EXPECT_EQ(u.GetHostHeader(), c.host);
    }
}

TEST(CUrl, OnlyHttpIsHttp) {
    EXPECT_TRUE(CUrl("http://h/").IsHttp());
    // The scheme is matched regardless of case, and a URL without one counts as http.
    EXPECT_TRUE(CUrl("HTTP://h/").IsHttp());
    EXPECT_TRUE(CUrl("h/").IsHttp());
    EXPECT_FALSE(CUrl("https://h/").IsHttp());
    EXPECT_FALSE(CUrl("file:///etc/passwd").IsHttp());
    // A newline, or with the length 12 a NUL, inside the URL makes it invalid.
    EXPECT_FALSE(CUrl(std::string("http://h/a\nb")).IsValid());
    EXPECT_FALSE(CUrl(std::string("http://h/a\0b", 12)).IsValid());
    // "://" inside the query is no scheme.
    const CUrl inQuery("/go?to=http://x/");
    EXPECT_EQ(inQuery.GetScheme(), "");
    EXPECT_EQ(inQuery.GetQuery(), "?to=http://x/");
}

TEST(CUrl, NormalizePathResolvesDotSegments) {
    EXPECT_EQ(CUrl::NormalizePath("/a/./b/../c", 2), "/a/c");
    EXPECT_EQ(CUrl::NormalizePath("/a/b/", 2), "/a/b/");
    EXPECT_EQ(CUrl::NormalizePath("/a/.", 2), "/a");
    // "/a/.." leaves an empty path, while an empty input becomes "/".
    EXPECT_EQ(CUrl::NormalizePath("/a/..", 2), "");
    EXPECT_EQ(CUrl::NormalizePath("", 2), "/");
    // A Shift_JIS character whose second byte is '\' or a letter stays whole.
    EXPECT_EQ(CUrl::NormalizePath("/\x95\x5c/x/../y", 0), "/\x95\x5c/y");
}

TEST(CUrl, ReferencesResolveAgainstTheRequestUrl) {
    const CUrl base("http://h:81/dir/page?q=1");
    // An absolute URL stands as it is, and "//" takes only the scheme from the base. A leading '/'
    // keeps scheme, host and port, a relative path replaces the last segment, and "?z" replaces
    // only the query.
    EXPECT_EQ(CUrl::Resolve(base, "http://other/x"), "http://other/x");
    EXPECT_EQ(CUrl::Resolve(base, "//other:82/x"), "http://other:82/x");
    EXPECT_EQ(CUrl::Resolve(base, "/abs"), "http://h:81/abs");
    EXPECT_EQ(CUrl::Resolve(base, "rel?a"), "http://h:81/dir/rel?a");
    EXPECT_EQ(CUrl::Resolve(base, "?z"), "http://h:81/dir/page?z");
    // Resolve keeps ".." in the string; it is removed when the request target is built.
    EXPECT_EQ(CUrl::Resolve(base, "../up"), "http://h:81/dir/../up");
    EXPECT_EQ(CUrl(CUrl::Resolve(base, "../up")).GetRequestTarget(), "/up");
    // An IPv6 host keeps its brackets.
    EXPECT_EQ(CUrl::Resolve(CUrl("http://[::1]:8/a"), "b"), "http://[::1]:8/b");
}

// ---------------------------------------------------------------------------
// IPv4 literals and NAT64

TEST(ClientSocketHelpers, IPv4LiteralsAreReadAsInetAddrReadsThem) {
    struct Case {
        const char* text;
        bool literal;
        const char* nat64;
    } cases[] = {
        {"192.0.2.33", true, "64:ff9b::c000:0221"},
        {"255.255.255.255", true, "64:ff9b::ffff:ffff"},
        {"8.8.8.8", true, "64:ff9b::0808:0808"},
        {"0x08.0x08.0x08.0x08", true, "64:ff9b::0808:0808"},
        {"8.526344", true, "64:ff9b::0808:0808"},
        {"256.1.1.1", false, ""},
        {"1.2.3.4 junk", false, ""},
        {"example.com", false, ""},
        {"", false, ""},
        {"127.0.0.1", true, ""},
        {"10.1.2.3", true, ""},
        {"172.16.0.1", true, ""},
        {"172.31.255.255", true, ""},
        {"172.32.0.1", true, "64:ff9b::ac20:0001"},
        {"192.168.1.1", true, ""},
        {"169.254.3.4", true, ""},
    };
    // Literals take inet_addr's forms: parts may be hex, and "8.526344" has two parts whose last
    // fills 24 bits, 526344 = 0x080808, so it is 8.8.8.8.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsIPv4Literal(c.text), c.literal);
        EXPECT_EQ(SynthesizeNat64Address(c.text), c.nat64);
    }
    std::uint32_t address = 0;
    // The address comes back in network byte order: its first byte is 1, its last 4.
    ASSERT_TRUE(IsIPv4Literal("1.2.3.4", &address));
    const auto* b = reinterpret_cast<const unsigned char*>(&address);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[3], 4);
}

TEST(ClientSocketHelpers, TheLocalAddressIsDottedOrEmpty) {
    // The helper may find no address, so only a non-empty result is checked.
    const std::string local = GetLocalIPv4Address();
    if (!local.empty()) {
        EXPECT_TRUE(IsIPv4Literal(local)) << local;
    }
}

// ---------------------------------------------------------------------------
// Multipart bodies

TEST(MimeMultiPart, PythonsEmailParserReadsTheFieldsBack) {
    std::list<std::shared_ptr<CMimeMultiPart>> parts;
    parts.push_back(std::make_shared<CMimeMultiPart>("Content-Disposition: form-data; name=" + QuoteFormDataName("a"),
                                                     "first value"));
    auto block = std::make_shared<CMemory>(300);
    // Through the uint8 cast the 300 bytes count 0 to 255 and then 0 to 43, so every byte value
    // appears.
    for (std::uint32_t i = 0; i < 300; ++i) block->GetData()[i] = static_cast<std::uint8_t>(i);
    parts.push_back(std::make_shared<CMimeMultiPart>("Content-Disposition: form-data; name=" +
                                                         QuoteFormDataName("file") +
                                                         "; filename=" + QuoteFormDataName("pic.png"),
                                                     block));
    // A name holding a quote, CR and LF, which Python reads back percent-encoded as b%22c%0D%0Ad.
    parts.push_back(std::make_shared<CMimeMultiPart>(
        "Content-Disposition: form-data; name=" + QuoteFormDataName("b\"c\r\nd"), "x"));
    auto stream = std::make_shared<CBinaryStream>();
    const std::string boundary = WriteMultipartBody(stream, parts);
    // The boundary is 32 lowercase hex digits.
    EXPECT_EQ(boundary.size(), 32u);
    EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos);
    auto memory = stream->GetMemory();
    const std::string body(reinterpret_cast<const char*>(memory->GetData()), memory->GetSize());

    // Puts a Content-Type header naming the boundary in front of the body, then prints each part's
    // name, filename and decoded payload in hex.
    const std::string script =
        "import sys, email.parser, email.policy\n"
        "data = sys.stdin.buffer.read()\n"
        "msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(\n"
        "    b'Content-Type: multipart/form-data; boundary=" + boundary + "\\r\\n\\r\\n' + data)\n"
        "for part in msg.iter_parts():\n"
        "    print(part.get_param('name', header='content-disposition'),\n"
        "          part.get_filename(), part.get_payload(decode=True).hex())\n";
    const std::string out = test::RunPython(script, body);
    const std::string hex = test::HexOf(block->GetData(), 300);
    EXPECT_EQ(out, "a None " + test::HexOf("first value", 11) + "\nfile pic.png " + hex + "\nb%22c%0D%0Ad None 78\n");

    // Two bodies never share a boundary.
    auto other = std::make_shared<CBinaryStream>();
    EXPECT_NE(WriteMultipartBody(other, parts), boundary);
    // No parts: the closing line alone.
    auto empty = std::make_shared<CBinaryStream>();
    // With no parts the body is only the closing delimiter line.
    const std::string b = WriteMultipartBody(empty, {});
    auto m = empty->GetMemory();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m->GetData()), m->GetSize()), "--" + b + "--\r\n");
}

}  // namespace
}  // namespace quenlow

/*
 * Gathers real Japanese text for tests. It finds the gzip manual pages under /usr/share/man/ja,
 * decompresses them with zlib and strips roff markup down to running text. JapaneseText joins
 * whole pages in sorted order up to a byte count, and Iconv converts between encodings with
 * glibc's iconv.
 */
#include "support/japanese_text.h"

#include <iconv.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace quenlow::test {

std::vector<std::string> JapaneseManualPages() {
    std::vector<std::string> pages;
    std::error_code ec;
    const std::filesystem::path root("/usr/share/man/ja");
    if (!std::filesystem::is_directory(root, ec)) return pages;
    // The error_code overloads do not throw. A failed step ends the walk and keeps the pages found
    // so far, which are still sorted.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) && it->path().extension() == ".gz") pages.push_back(it->path().string());
    }
    std::sort(pages.begin(), pages.end());
    return pages;
}

std::string ReadManualPage(const std::string& path) {
    std::string text;
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return text;
    char buf[1 << 15];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    gzclose(f);
    return text;
}

std::string RunningText(const std::string& roff) {
    std::string out;
    std::size_t pos = 0;
    bool started = false;
    while (pos < roff.size()) {
        std::size_t end = roff.find('\n', pos);
        if (end == std::string::npos) end = roff.size();
        const std::string line = roff.substr(pos, end - pos);
        pos = end + 1;
        // Empty lines and lines starting with '.', '\'' or '\\' are roff requests or comments.
        // They are dropped everywhere in the page.
        if (line.empty() || line[0] == '.' || line[0] == '\'' || line[0] == '\\') continue;
        // Lines that start with ASCII are skipped only until the first line that starts outside
        // ASCII; after that they are kept.
        if (!started && static_cast<unsigned char>(line[0]) < 0x80) continue;
        started = true;
        out += line;
        out += '\n';
    }
    return out;
}

std::string JapaneseText(std::size_t bytes) {
    const std::vector<std::string> pages = JapaneseManualPages();
    std::string text;
    if (pages.empty()) return text;
    // The pages are cycled until the total is large enough. With pages of 300 and 500 bytes and
    // bytes = 1000, the text is 300 + 500 + 300 = 1100 bytes.
    while (text.size() < bytes) {
        for (const std::string& page : pages) {
            text += ReadManualPage(page);
            if (text.size() >= bytes) break;
        }
    }
    return text;
}

std::string Iconv(const std::string& text, const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
    std::string out;
    char buf[1 << 14];
    char* in = const_cast<char*>(text.data());
    std::size_t left = text.size();
    while (left > 0) {
        char* op = buf;
        std::size_t room = sizeof buf;
        std::size_t r = iconv(cd, &in, &left, &op, &room);
        out.append(buf, op);
        // E2BIG only means the buffer filled up, and it has already been appended, so the loop
        // goes on with the remaining input.
        if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        // Any other error, such as EINVAL for an incomplete sequence at the end, stops the
        // conversion with what was converted so far.
        if (errno != EILSEQ) break;
        // Leave out the character the target lacks (one UTF-8 sequence).
        std::size_t skip = 1;
        while (skip < left && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80) ++skip;
        in += skip;
        left -= skip;
    }
    char* op = buf;
    std::size_t room = sizeof buf;
    iconv(cd, nullptr, nullptr, &op, &room);  // back to the initial shift state
    out.append(buf, op);
    iconv_close(cd);
    return out;
}

}  // namespace quenlow::test

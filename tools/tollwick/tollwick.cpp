// tollwick: writes every entry of one pack archive below the current directory.
#include "tools/tollwick/tollwick.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/file.h"
#include "foundation/pack_file.h"
#include "foundation/strings.h"
#include "foundation/text_mode.h"

namespace quenlow {

namespace {

// An entry name that would write outside the current directory.
bool IsUnsafeName(const std::string& name, int mode) {
    if (name.empty() || name[0] == '\\' || name[0] == '/') return true;
    if (name.size() >= 2 && name[1] == ':') return true;  // drive letter
    std::string copy = name;
    for (char& c : copy)
        if (c == '/') c = '\\';
    std::vector<std::string> parts;
    SplitString(copy.c_str(), parts, "\\", mode);
    for (const std::string& part : parts)
        if (part == "..") return true;
    return false;
}

}  // namespace

int ExtractPack(const char* archive) {
    // The archive is named on a Linux command line (UTF-8); the entry names
    // inside it are Shift_JIS.
    const int mode = TEXT_MODE_SJIS;
    SetTextEncodingMode(mode);

    CPackFile pack;
    pack.SetEncoding(TEXT_MODE_UTF8);
    std::vector<std::string> names;
    if (pack.ListFiles(archive, names)) {
        std::fprintf(stderr, "tollwick: %s is not a pack archive that can be read\n", archive);
        return 1;
    }
    int status = 0;
    for (const std::string& name : names) {
        std::printf("%s ... ", name.c_str());
        std::fflush(stdout);
        if (IsUnsafeName(name, mode)) {
            std::printf("Failed.\n");
            std::fprintf(stderr, "tollwick: refusing the entry name %s, which leaves the current directory\n",
                         name.c_str());
            status = 1;
            continue;
        }
        if (pack.OpenPackEntry(archive, name)) {
            std::printf("Failed.\n");
            status = 1;
            continue;
        }
        const std::size_t dot = name.rfind('.');
        pack.SetRaw(dot != std::string::npos && name.compare(dot + 1, std::string::npos, "mp4") == 0);
        const std::int64_t size = pack.GetSize();
        std::vector<char> bytes(static_cast<std::size_t>(size > 0 ? size : 0));
        std::int64_t got = 0;
        while (got < size) {
            std::int32_t n = pack.Read(bytes.data() + got, static_cast<std::uint32_t>(std::min<std::int64_t>(size - got, 1 << 30)));
            if (n <= 0) break;
            got += n;
        }
        if (got != size) {
            std::printf("Failed.\n");
            std::fprintf(stderr, "tollwick: %s: read %lld of %lld bytes\n", name.c_str(),
                         static_cast<long long>(got), static_cast<long long>(size));
            status = 1;
            continue;
        }
        std::FILE* out = nullptr;
        if (CreatePathAndOpen(name, &out, mode)) {
            std::printf("Failed.\n");
            return 1;
        }
        bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        ok = std::fclose(out) == 0 && ok;
        if (!ok) {
            std::printf("Failed.\n");
            return 1;
        }
        std::printf("OK\n");
    }
    return status;
}

}  // namespace quenlow

// tollwick: writes every entry of one pack archive below the current directory.
#include "tools/tollwick/tollwick.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/file.h"
#include "foundation/pack_file.h"
#include "foundation/strings.h"
#include "foundation/text_mode.h"
#include "platform/log.h"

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

// An entry name as the tool prints it: the UTF-8 name of the file it
// writes, with '/' between folders.
std::string ShownName(const std::string& name, int mode) {
    std::string utf8 = FileNameToUtf8(name, mode);
    for (char& c : utf8)
        if (c == '\\') c = '/';
    return utf8;
}

const char kUsage[] = "usage: tollwick ARCHIVE\n";

}  // namespace

int RunTollwick(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    if (argc < 2) {
        std::fputs(kUsage, err);
        return 2;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(kUsage, out);
        std::fputs("Writes every entry of the pack archive ARCHIVE, with its patch volumes\n"
                   "(ARCHIVE.000 to ARCHIVE.999), below the current directory.\n"
                   "Exits 0 when every entry was written, 1 otherwise.\n",
                   out);
        return 0;
    }
    // The tool says in its own lines what the pack reader finds wrong with a
    // pack; the reader's log lines would say it twice.
    SetFoundationLogSink([](int, const std::string&) {});
    const int status = ExtractPack(argv[1], out, err);
    SetFoundationLogSink(nullptr);
    return status;
}

int ExtractPack(const char* archive, std::FILE* out, std::FILE* err) {
    // The archive is named on a Linux command line (UTF-8); the entry names
    // inside it are Shift_JIS.
    const int mode = TEXT_MODE_SJIS;
    SetTextEncodingMode(mode);

    struct stat info {};
    if (::stat(archive, &info) != 0) {
        std::fprintf(err, "tollwick: %s: %s\n", archive, std::strerror(errno));
        return 1;
    }
    CPackFile pack;
    pack.SetEncoding(TEXT_MODE_UTF8);
    std::vector<std::string> listed;
    if (pack.ListFiles(archive, listed)) {
        if (!pack.GetIndexDamage().empty())
            std::fprintf(err, "tollwick: %s is damaged: %s\n", archive, pack.GetIndexDamage().c_str());
        else
            std::fprintf(err, "tollwick: %s is not a pack archive that can be read\n", archive);
        return 1;
    }
    // What is wrong with the pack files (the archive and its patch volumes),
    // one line each, the archive before its volumes (NAME.000, ...). Nothing
    // is written from a damaged index; of a file cut short, the entries whose
    // data lie past its end are not in the list.
    std::map<std::string, std::string> problems;
    std::set<std::string> damaged;
    const auto index = pack.GetRootIndex(archive);
    if (index) {
        auto look = [&](const CPackFile::CPackFileInfo& file) {
            if (!file.damage.empty()) {
                problems[file.packPath] = "is damaged: " + file.damage;
                damaged.insert(file.packPath);
            } else if (file.entriesOutside != 0) {
                const std::size_t n = file.entriesOutside;
                problems[file.packPath] =
                    "is cut short; " + std::to_string(n) + (n == 1 ? " entry is left out" : " entries are left out");
            }
        };
        look(*index);
        for (const auto& [path, volume] : index->volumes)
            if (volume) look(*volume);
        for (const auto& [path, why] : index->unreadVolumes)
            problems[path] = why.empty() ? "is not a pack archive that can be read" : "is damaged: " + why;
    }
    std::vector<std::string> names;
    for (const std::string& name : listed) {
        if (index) {
            const auto entry = index->entries.find(name);
            if (entry != index->entries.end() && damaged.count(entry->second.packPath)) continue;
        }
        names.push_back(name);
    }
    // Entries that fail are reported and counted; the others are written.
    std::size_t failed = 0;
    for (const std::string& name : names) {
        const std::string shown = ShownName(name, mode);
        std::fprintf(out, "%s ... ", shown.c_str());
        std::fflush(out);
        auto fail = [&](const std::string& why) {
            std::fprintf(out, "Failed.\n");
            std::fflush(out);
            std::fprintf(err, "tollwick: %s: %s\n", shown.c_str(), why.c_str());
            ++failed;
        };
        if (IsUnsafeName(name, mode)) {
            fail("refusing an entry name that leaves the current directory");
            continue;
        }
        if (pack.OpenPackEntry(archive, name)) {
            fail("the entry cannot be opened in the archive");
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
            fail("read " + std::to_string(got) + " of " + std::to_string(size) + " bytes");
            continue;
        }
        std::FILE* written = nullptr;
        errno = 0;
        if (CreatePathAndOpen(name, &written, mode)) {
            fail(std::string("cannot be created: ") + std::strerror(errno != 0 ? errno : EIO));
            continue;
        }
        bool ok = std::fwrite(bytes.data(), 1, bytes.size(), written) == bytes.size();
        const int writeError = errno;
        ok = std::fclose(written) == 0 && ok;
        if (!ok) {
            fail(std::string("cannot be written: ") + std::strerror(writeError != 0 ? writeError : errno));
            continue;
        }
        std::fprintf(out, "OK\n");
    }
    std::fflush(out);
    if (failed != 0)
        std::fprintf(err, "tollwick: %zu of %zu entries could not be written\n", failed, names.size());
    for (const auto& [path, what] : problems) std::fprintf(err, "tollwick: %s %s\n", path.c_str(), what.c_str());
    return failed != 0 || !problems.empty() ? 1 : 0;
}

}  // namespace quenlow

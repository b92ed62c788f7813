// tollwick: writes every entry of one pack archive below the current directory.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/log.h"
#include "tools/tollwick/tollwick.h"

namespace {

const char kUsage[] = "usage: tollwick ARCHIVE\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(kUsage, stdout);
        std::fputs("Writes every entry of the pack archive ARCHIVE, with its patch volumes\n"
                   "(ARCHIVE.000 to ARCHIVE.999), below the current directory.\n"
                   "Exits 0 when every entry was written, 1 otherwise.\n",
                   stdout);
        return 0;
    }
    // The tool says in its own lines what the pack reader finds wrong with a
    // pack; the reader's log lines would say it twice.
    quenlow::SetFoundationLogSink([](int, const std::string&) {});
    return quenlow::ExtractPack(argv[1]);
}

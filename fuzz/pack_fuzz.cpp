// Pack archives: the index (with or without an executable before it, with
// patch volumes) and every entry's bytes, read in pieces and after seeks.
#include "foundation/text_mode.h"
#include "fuzz/pack_fuzz_common.h"

using namespace quenlow;

namespace {
// The scratch folder is made once in LLVMFuzzerInitialize and holds the pack and volumes that
// WritePack writes for each input.
fuzz::CScratchDir* g_dir = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogs();
    SetTextEncodingMode(TEXT_MODE_SJIS);
    static fuzz::CScratchDir scratch;
    g_dir = &scratch;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string path = fuzz::WritePack(*g_dir, data, size);
    CPackFile pack;
    pack.SetEncoding(TEXT_MODE_UTF8);
    std::vector<std::string> names;
    // A nonzero result from ListFiles ends the run; a pack that lists no names just skips the
    // loop.
    if (pack.ListFiles(path.c_str(), names)) return 0;
    std::vector<char> buffer(65536);
    int opened = 0;
    for (const std::string& name : names) {
        // At most 64 entries are tried. The counter rises before OpenPackEntry, so failed opens
        // count too, and every third counted entry is read raw.
        if (++opened > 64) break;
        if (pack.OpenPackEntry(path, name)) continue;
        pack.SetRaw(opened % 3 == 0);
        const std::int64_t entrySize = pack.GetSize();
        std::int64_t total = 0;
        // The steps run 7, 22, 67, 202, 607, … and stay within 1 to 65536 because of the modulus
        // and the +1, so no read asks for more than the buffer holds. Reading stops at the entry's
        // size or at 4 MiB.
        for (std::uint32_t step = 7; total < entrySize && total < (4 << 20); step = step * 3 % 65536 + 1) {
            const std::int32_t got = pack.Read(buffer.data(), step);
            if (got <= 0) break;
            // A read that returns more bytes than were asked for traps.
            if (static_cast<std::uint32_t>(got) > step) __builtin_trap();
            total += got;
        }
        pack.Seek(entrySize / 2, 0);
        pack.Read(buffer.data(), 100);
        pack.Seek(-3, 2);
        pack.Read(buffer.data(), 100);
        // The offset's magnitude is larger than the entry's size, with origin value 1 after
        // origins 0 and 2 above.
        pack.Seek(-entrySize - 5, 1);
        pack.Tell();
        // The clone is read before the original is closed.
        auto copy = pack.Clone(true);
        copy->Read(buffer.data(), 16);
        pack.Close();
    }
    return 0;
}

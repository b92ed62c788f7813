// The scenario builder in each text-encoding mode, with a line-tag table.
#include <string_view>

#include "foundation/ini.h"
#include "foundation/text_mode.h"
#include "fuzz/support/quiet_start.h"
#include "script/quenlow_parser.h"

using namespace quenlow;

// The first byte chooses the mode (0 Shift_JIS, 1 EUC-JP, 2 UTF-8); the rest
// is the script, then after a NUL byte the text of a line-tag table.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1u << 18)) return 0;
    const int mode = data[0] % 3;
    SetTextEncodingMode(mode);
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1), script, table;
    fuzz::SplitAt(rest, std::string_view("\0", 1), script, table);
    std::shared_ptr<const CIni> lineTags;
    if (!table.empty()) lineTags = CQuenlowParser::MakeLineTagTable(std::string(table), mode);
    const std::string text(script);
    CQuenlowParser parser(lineTags);
    parser.SetSource(text.c_str());
    parser.Parse();
    const auto blocks = parser.TakeBlocks();
    for (const auto& [name, index] : parser.GetLabels())
        if (index < 0 || index > static_cast<std::int32_t>(blocks.size())) __builtin_trap();
    return 0;
}

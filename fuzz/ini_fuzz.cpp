// INI text in each text-encoding mode, the getters on what it gave, and the
// line-tag table made from it.
#include "foundation/ini.h"
#include "fuzz/support/quiet_start.h"
#include "script/quenlow_parser.h"

using namespace quenlow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 65536) return 0;
    const int mode = data[0] % 3;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    CIni ini;
    ini.SetEncoding(mode);
    ini.Parse(text);
    for (const auto& [section, keys] : ini.GetSections()) {
        for (const auto& entry : keys) {
            ini.GetIntOr(section, entry.first, 7);
            ini.GetBoolOr(section, entry.first, true);
            ini.GetString(section, entry.first);
        }
    }
    ini.GetFontInt("size");
    ini.GetFontInt("height");
    ini.GetFontColor32();
    CIni::Trim(text, mode);
    CQuenlowParser::MakeLineTagTable(text, mode);
    return 0;
}

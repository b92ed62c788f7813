// The engine built-ins of the `var` tag: encodings, the clock, the files of
// the game and save folders, and what the engine shows and plays.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <vector>

#include <zlib.h>

#include "engine/quenlow.h"
#include "engine/save_data.h"
#include "foundation/babel.h"
#include "foundation/dynamic_variables.h"
#include "foundation/os_helpers.h"
#include "foundation/pack_file.h"
#include "foundation/strings.h"
#include "platform/filesystem.h"
#include "platform/window.h"
#include "shell/game_window.h"
#include "stage/quenlow_layer.h"
#include "tags/var_builtins.h"

namespace quenlow::var_builtins {

namespace {

// Every numeric result goes through here and is narrowed to the 32 bits SetNumber takes, so
// callers may compute in 64 bits and cast in one place.
void SetNumber(CQuenlow& engine, const std::string& name, std::int64_t value) {
    engine.variables->SetNumber(name, static_cast<std::int32_t>(value));
}

// A file name a script may read: relative, without "..".
bool IsContained(const std::string& utf8) { return !utf8.empty() && CSaveData::IsContainedName(utf8); }

// The path of a script's file name in the game folder (the current
// directory) or the save folder; false, logged, for a name outside them.
bool ScriptPath(CQuenlow& engine, const CScriptBlock& block, bool saveFolder, std::string& path) {
    // The raw parameter, still in the script's encoding; FileExists later hands this same
    // unconverted text to the pack lookup.
    const std::string& name = block.GetParam("file");
    // Converted to UTF-8 before the containment check, so the check and the file system see the
    // same characters.
    const std::string utf8 = engine.ToUtf8(name);
    if (!IsContained(utf8)) {
        // An empty name fails silently; only a non-empty name outside the folders is logged.
        if (!utf8.empty())
            engine.LogAt(1, block, "%s: ゲームフォルダとセーブフォルダの外のファイルは読めません。", name.c_str());
        return false;
    }
    // Game-folder names stay relative and resolve against the current directory.
    if (!saveFolder) {
        path = utf8;
        return true;
    }
    std::string folder = CDynamicVariables::GetInstance()->GetString("SaveDataPath");
    // A separator is added only when missing, so "save" with "a.dat" and "save/" with "a.dat" both
    // give "save/a.dat"; an empty folder leaves the name relative.
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
    path = folder + utf8;
    return true;
}

// The layer's values as numbers under prefix.
void StoreLayer(CQuenlow& engine, const std::string& prefix, CLayerSet& layer) {
    // Values come from the back page; a layer set with no back page writes nothing under prefix.
    std::shared_ptr<IDisplayObject> page = layer.GetBackPage();
    if (!page) return;
    SetNumber(engine, prefix + ".left", static_cast<std::int64_t>(page->GetLeft()));
    SetNumber(engine, prefix + ".top", static_cast<std::int64_t>(page->GetTop()));
    SetNumber(engine, prefix + ".width", static_cast<std::int64_t>(page->GetWidth()));
    SetNumber(engine, prefix + ".height", static_cast<std::int64_t>(page->GetHeight()));
    // Alpha from 0 to 1 becomes 0 to 255 by truncation, so 0.5 stores 127.
    SetNumber(engine, prefix + ".alpha", static_cast<std::int64_t>(page->GetAlpha() * 255.0f));
    // Scales are stored as percentages: 1.0 becomes 100 and 0.75 becomes 75.
    SetNumber(engine, prefix + ".xscale", static_cast<std::int64_t>(page->GetScaleX() * 100.0f));
    SetNumber(engine, prefix + ".yscale", static_cast<std::int64_t>(page->GetScaleY() * 100.0f));
    SetNumber(engine, prefix + ".rotate", static_cast<std::int64_t>(page->GetRotate()));
    SetNumber(engine, prefix + ".layermode", page->GetBlendMode());
    SetNumber(engine, prefix + ".negative", page->GetNegative() ? 1 : 0);
    SetNumber(engine, prefix + ".grayscale", page->GetGrayscale() ? 1 : 0);
    SetNumber(engine, prefix + ".colormultiply", static_cast<std::int32_t>(page->GetColorMultiply()));
    SetNumber(engine, prefix + ".visible", page->GetVisible() ? 1 : 0);
}

// The style records, then the text blocks, as an array.
void StoreTags(CQuenlow& engine, const std::string& name, bool allFont, const std::deque<CFontProperty>* styles,
               const std::vector<CFontProperty>* styleList, const std::vector<CScriptBlock>& blocks) {
    // One counter runs through styles and blocks. For example, 2 styles and 3 blocks give elements
    // 0–1 as style text, 2–4 as parameter CSV, and size 5.
    int i = 0;
    // Without allfont only the blocks are listed, starting at index 0.
    if (allFont) {
        if (styles)
            for (const CFontProperty& style : *styles) engine.variables->SetString(name + "." + std::to_string(i++), style.ToText());
        if (styleList)
            for (const CFontProperty& style : *styleList)
                engine.variables->SetString(name + "." + std::to_string(i++), style.ToText());
    }
    for (const CScriptBlock& block : blocks) engine.variables->SetString(name + "." + std::to_string(i++), block.ParamsToCsv());
    SetNumber(engine, name + ".size", i);
}

// Writes a channel's play state, volume factor and pan as numbers under prefix.
void StoreChannel(CQuenlow& engine, ISoundManager& manager, int channel, const std::string& prefix) {
    SetNumber(engine, prefix + ".playing", manager.GetPlayState(channel));
    SetNumber(engine, prefix + ".gain", manager.GetVolumeFactor(channel, 0));
    SetNumber(engine, prefix + ".pan", manager.GetPan(channel));
}

// Maps an encoding name to babel's numeric code, or returns -1 for any other name, including an
// empty one.
int EncodingCode(const std::string& name) {
    if (name == "sjis") return 3;
    if (name == "euc") return 5;
    if (name == "jis") return 4;
    if (name == "utf8") return 7;
    return -1;
}

}  // namespace

void ConvertEncoding(CQuenlow& engine, CScriptBlock& block, const std::string& name) {
    if (!block.HasParam("to")) {
        engine.LogAt(1, block, "変換先文字コード(to)の指定がありません。");
        return;
    }
    if (!block.HasParam("source")) {
        engine.LogAt(1, block, "変換元(source)の指定がありません。");
        return;
    }
    const std::string& source = block.GetParam("source");
    // An absent from and an unknown from both give -1, and both fall through to detection.
    int from = block.HasParam("from") ? EncodingCode(block.GetParam("from")) : -1;
    if (from < 0) from = babel::DetectEncoding(source, 8192);
    // The target is checked after detection; an unknown to logs and leaves name unwritten.
    const int to = EncodingCode(block.GetParam("to"));
    if (to < 0) {
        engine.LogAt(1, block, "変換先文字コード(to)の指定が不正です。");
        return;
    }
    engine.variables->SetString(name, babel::ConvertEncoding(source, from, to));
}

void ToUtf8(CQuenlow& engine, CScriptBlock& block, const std::string& name) {
    engine.variables->SetString(name, babel::SjisToUtf8(block.GetParam("source")));
}

void ToSjis(CQuenlow& engine, CScriptBlock& block, const std::string& name) {
    engine.variables->SetString(name, babel::Utf8ToSjis(block.GetParam("source")));
}

// Turns numeric character references such as &#65; or &#x41; into UTF-8 text and copies every
// other byte unchanged.
void CharacterReferenceToUtf8(CQuenlow& engine, CScriptBlock& block, const std::string& name) {
    const std::string& source = block.GetParam("source");
    std::string out;
    out.reserve(source.size());
    std::size_t i = 0;
    while (i < source.size()) {
        // Only "&#" starts a reference; a lone '&' or an '&' at the very end is copied.
        if (source[i] != '&' || i + 1 >= source.size() || source[i + 1] != '#') {
            out += source[i++];
            continue;
        }
        std::size_t at = i + 2;
        int base = 10;
        // An x or X right after "&#" switches the digits to hexadecimal.
        if (at < source.size() && (source[at] == 'x' || source[at] == 'X')) {
            base = 16;
            ++at;
        }
        const char* begin = source.c_str() + at;
        char* end = nullptr;
        const unsigned long value = std::strtoul(begin, &end, base);
        // strtoul leaves end at begin when no digit follows, as in "&#;" or "&#xZ".
        if (end == begin) {
            // No digits: the text stays as it is.
            out += source[i++];
            continue;
        }
        // Only one UTF-16 unit is made, from the value modulo 65536. So &#65; gives 'A', and
        // larger values keep only their low 16 bits.
        const babel::bbl_wstring unit(1, static_cast<char16_t>(value % 65536));
        // The reference is then skipped up to one byte past its digits, capped at the text's
        // length, so a reference at the very end stops the loop.
        out += babel::WideToUtf8(unit);
        // The character after the digits (the semicolon) goes too, when there is one.
        i = std::min(source.size(), static_cast<std::size_t>(end - source.c_str()) + 1);
    }
    engine.variables->SetString(name, out);
}

void UrlEncode(CQuenlow& engine, CScriptBlock& block, const std::string& name) {
    engine.variables->SetString(name, quenlow::UrlEncode(block.GetParam("source")));
}

void UrlDecode(CQuenlow& engine, CScriptBlock& block, const std::string& name) {
    engine.variables->SetString(name, quenlow::UrlDecode(block.GetParam("source")));
}

void Base64Encode(CQuenlow& engine, CScriptBlock& block, const std::string& name) {
    const std::string& source = block.GetParam("source");
    engine.variables->SetString(name, quenlow::Base64Encode(source.data(), source.size()));
}

void HmacSha1Base64(CQuenlow& engine, CScriptBlock& block, const std::string& name) {
    engine.variables->SetString(name, quenlow::HmacSha1Base64(block.GetParam("key"), block.GetParam("message")));
}

void Date(CQuenlow& engine, CScriptBlock&, const std::string& name) {
    // Read once so all six fields describe the same instant.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm counts years from 1900 and months from 0, hence the offsets.
    SetNumber(engine, name + ".year", local.tm_year + 1900);
    SetNumber(engine, name + ".month", local.tm_mon + 1);
    SetNumber(engine, name + ".day", local.tm_mday);
    SetNumber(engine, name + ".hour", local.tm_hour);
    SetNumber(engine, name + ".minute", local.tm_min);
    SetNumber(engine, name + ".second", local.tm_sec);
}

void UnixTime(CQuenlow& engine, CScriptBlock&, const std::string& name) {
    // Seconds since the epoch, narrowed to 32 bits by SetNumber.
    SetNumber(engine, name, static_cast<std::int64_t>(std::time(nullptr)));
}

// Always writes the same text, whatever the host.
void Os(CQuenlow& engine, CScriptBlock&, const std::string& name) { engine.variables->SetString(name, "windows"); }

void ScreenWidth(CQuenlow& engine, CScriptBlock&, const std::string& name) {
    // Taken from the configured ini value, not from the live window size.
    SetNumber(engine, name, CDynamicVariables::GetInstance()->GetInt("ini.Width"));
}

void ScreenHeight(CQuenlow& engine, CScriptBlock&, const std::string& name) {
    SetNumber(engine, name, CDynamicVariables::GetInstance()->GetInt("ini.Height"));
}

void FullScreen(CQuenlow& engine, CScriptBlock&, const std::string& name) {
    SetNumber(engine, name, engine.window.IsFullScreen() ? 1 : 0);
}

void Minimize(CQuenlow& engine, CScriptBlock&, const std::string& name) {
    platform::IWindow* window = engine.window.GetWindowHandle();
    // No window handle counts as not minimized.
    SetNumber(engine, name, window && window->IsMinimized() ? 1 : 0);
}

void MessageLayerWidth(CQuenlow& engine, CScriptBlock&, const std::string& name) {
    // The message text's current extent, truncated to an integer.
    SetNumber(engine, name, static_cast<std::int64_t>(engine.MessageText().GetTextWidth()));
}

void MessageLayerHeight(CQuenlow& engine, CScriptBlock&, const std::string& name) {
    SetNumber(engine, name, static_cast<std::int64_t>(engine.MessageText().GetTextHeight()));
}

void MessageTags(CQuenlow& engine, CScriptBlock& block, const std::string& name) {
    const std::string& id = block.GetParam("id");
    // Page records and font stacks share the same id. An unknown page id writes nothing, so any
    // earlier array under name stays as it was.
    auto& pages = engine.saveData->PageRecords();
    auto page = pages.find(id);
    if (page == pages.end()) return;
    auto& stacks = engine.saveData->FontStackRecords();
    auto stack = stacks.find(id);
    // A page without a font stack passes null, so only its blocks are listed.
    StoreTags(engine, name, block.IsParamSet("allfont"), stack == stacks.end() ? nullptr : &stack->second, nullptr,
              page->second);
}

void BacklogSize(CQuenlow& engine, CScriptBlock&, const std::string& name) {
    SetNumber(engine, name, static_cast<std::int64_t>(engine.backlog->GetPageCount()));
}

void BacklogTags(CQuenlow& engine, CScriptBlock& block, const std::string& name) {
    // atoi turns an absent or non-numeric page into 0, the first page.
    const int page = std::atoi(block.GetParam("page").c_str());
    // An out-of-range page, or any page when the backlog is empty, writes nothing.
    if (page < 0 || static_cast<std::size_t>(page) >= engine.backlog->GetPageCount()) return;
    std::vector<CFontProperty> styles;
    std::vector<CScriptBlock> blocks;
    if (!engine.backlog->GetPageRecords(static_cast<std::size_t>(page), styles, blocks)) return;
    StoreTags(engine, name, block.IsParamSet("allfont"), nullptr, &styles, blocks);
}

// With id, that one layer's values go directly under name; without it, every layer is listed as an
// array.
void LayerInfo(CQuenlow& engine, CScriptBlock& block, const std::string& name) {
    std::shared_ptr<CLayerSet> root = engine.stage->GetRootLayer();
    if (!root) return;
    if (block.HasParam("id")) {
        // An id that matches no child writes nothing.
        if (std::shared_ptr<CLayerSet> layer = root->FindChild(block.GetParam("id"))) StoreLayer(engine, name, *layer);
        return;
    }
    LayerPropertyMap layers;
    // Only a root that is a CQuenlowLayer can be enumerated; any other root gives size 0.
    if (auto top = std::dynamic_pointer_cast<CQuenlowLayer>(root)) top->EnumerateAllProperties("", layers);
    // style=map keys the elements by layer path, as name.<path>.left, instead of by index, as
    // name.0.left.
    const bool byPath = block.HasParam("style") && block.GetParam("style") == "map";
    SetNumber(engine, name + ".size", static_cast<std::int64_t>(layers.size()));
    int k = 0;
    for (const auto& [path, layer] : layers) {
        const std::string key = name + "." + (byPath ? path : std::to_string(k++));
        engine.variables->SetString(key + ".id", path);
        // A null layer still gets its id entry but no values.
        if (layer) StoreLayer(engine, key, *layer);
    }
}

void SoundInfo(CQuenlow& engine, CScriptBlock& block, const std::string& name) {
    // With id, one effect channel is reported under name; an unknown id sets only name.playing, to
    // 0.
    if (block.HasParam("id")) {
        auto it = engine.soundEffectChannels.find(block.GetParam("id"));
        if (it == engine.soundEffectChannels.end()) {
            SetNumber(engine, name + ".playing", 0);
            return;
        }
        StoreChannel(engine, *engine.soundEffects, it->second, name);
        return;
    }
    // Without id, music channel 0 goes under name itself and each effect channel under name.0,
    // name.1 and so on, in the map's iteration order.
    StoreChannel(engine, *engine.music, engine.musicChannels[0], name);
    SetNumber(engine, name + ".size", static_cast<std::int64_t>(engine.soundEffectChannels.size()));
    int k = 0;
    for (const auto& [id, channel] : engine.soundEffectChannels) {
        const std::string prefix = name + "." + std::to_string(k++);
        engine.variables->SetString(prefix + ".id", id);
        StoreChannel(engine, *engine.soundEffects, channel, prefix);
    }
}

void FileExists(CQuenlow& engine, CScriptBlock& block, const std::string& name) {
    // save adds a check for a loose non-directory file in the save folder before the pack lookup;
    // either way ScriptPath must accept the name first.
    const bool save = block.IsParamSet("save");
    std::string path;
    bool found = false;
    if (ScriptPath(engine, block, save, path)) {
        // Open signals success by returning false, hence the negation; it is given the raw
        // parameter, not the resolved path.
        CQuenlowPackFile file;
        // Loose files of the folder, then the pack archive's entries.
        found = (save && platform::FileExists(path) && !platform::IsDirectory(path)) ||
                !file.Open(block.GetParam("file").c_str());
    }
    SetNumber(engine, name, found ? 1 : 0);
}

void FileUpdateTime(CQuenlow& engine, CScriptBlock& block, const std::string& name) {
    std::string path;
    std::time_t stamp = 0;
    std::tm t{};
    // The stamp always comes from the save folder. A bad name, a missing file or a failed time
    // conversion writes the noexist text instead.
    if (!ScriptPath(engine, block, true, path) || !platform::GetModifiedTime(path, &stamp) ||
        !localtime_r(&stamp, &t)) {
        engine.variables->SetString(name, block.GetParam("noexist"));
        return;
    }
    std::string format = block.GetParam("format");
    // An empty or absent format uses this default.
    if (format.empty()) format = "yyyy/MM/dd hh:mm:ss";
    const int mode = engine.encoding;
    // A doubled token is replaced zero-padded. Only when it is absent is the single letter
    // replaced, unpadded, so month 3 gives "03" for MM and "3" for M.
    auto replace = [&](const char* two, const char* one, int value, bool twoDigits) {
        char text[16];
        if (format.find(two) != std::string::npos) {
            std::snprintf(text, sizeof text, twoDigits ? "%02d" : "%d", value);
            format = ReplaceAll(format, two, text, mode);
        } else {
            std::snprintf(text, sizeof text, "%d", value);
            format = ReplaceAll(format, one, text, mode);
        }
    };
    const int year = t.tm_year + 1900;
    // yyyy gives the full year; otherwise yy gives its last two digits, padded, so 2005 gives
    // "05".
    if (format.find("yyyy") != std::string::npos) {
        format = ReplaceAll(format, "yyyy", std::to_string(year), mode);
    } else {
        char text[16];
        std::snprintf(text, sizeof text, "%02d", year % 100);
        format = ReplaceAll(format, "yy", text, mode);
    }
    // Tokens are case-sensitive, so MM is the month and mm the minute. The digits written contain
    // no letters, so later replacements cannot touch earlier ones.
    replace("MM", "M", t.tm_mon + 1, true);
    replace("dd", "d", t.tm_mday, true);
    replace("hh", "h", t.tm_hour, true);
    replace("mm", "m", t.tm_min, true);
    replace("ss", "s", t.tm_sec, true);
    engine.variables->CVariables::SetString(name, format);
}

void FileCrc(CQuenlow& engine, CScriptBlock& block, const std::string& name) {
    std::string path;
    // Always opened as a plain file in the game folder; a bad name or a failed open writes an
    // empty string.
    std::FILE* file = ScriptPath(engine, block, false, path) ? platform::OpenFile(path, "rb") : nullptr;
    if (!file) {
        engine.variables->SetString(name, "");
        return;
    }
    // zlib's initial CRC value, then the file is read in 1 MiB chunks until fread returns 0.
    uLong crc = crc32(0L, Z_NULL, 0);
    std::vector<unsigned char> buffer(1 << 20);
    for (;;) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
        if (n == 0) break;
        crc = crc32(crc, buffer.data(), static_cast<uInt>(n));
    }
    std::fclose(file);
    // The 32-bit CRC is passed as a signed int for hex formatting; zerox and caps choose the
    // prefix and the letter case.
    engine.variables->SetString(
        name, IntToHexString(static_cast<std::int32_t>(static_cast<std::uint32_t>(crc)), block.IsParamSet("zerox"),
                             block.IsParamSet("caps")));
}

void Font(CQuenlow& engine, CScriptBlock& block, const std::string& name) {
    std::set<std::string> families;
    // Only the monospace flag comes from the tag; the other two arguments are fixed.
    GetInstalledFontFamilies(families, true, block.IsParamSet("monospace"), true);
    const bool vertical = block.IsParamSet("vertical");
    int i = 0;
    for (const std::string& family : families) {
        // A leading '@' marks a vertical family. Only families whose kind matches the vertical
        // flag are listed, and the indexes stay contiguous.
        const bool isVertical = !family.empty() && family[0] == '@';
        if (isVertical != vertical) continue;
        // Names come back in UTF-8 and are stored in the script's encoding.
        engine.variables->SetString(name + "." + std::to_string(i++), engine.FromUtf8(family));
    }
    // size counts only the families kept after filtering.
    SetNumber(engine, name + ".size", i);
}

}  // namespace quenlow::var_builtins

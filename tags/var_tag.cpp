// The `var` tag: assignment, and the built-ins named by `system` that work on
// variables, texts, arrays and random numbers. Every write goes to the global
// table (a local variable of the same name keeps hiding it inside a call).
// Texts are byte strings in the script's encoding; lengths and offsets count
// bytes.
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/quenlow.h"
#include "foundation/numbers.h"
#include "foundation/strings.h"
#include "tags/var_builtins.h"

namespace quenlow {

namespace {

using var_builtins::Builtin;

// Saturates rather than wraps, so a length of 3,000,000,000 stores 2,147,483,647.
std::int32_t ClampToInt32(std::size_t value) {
    return value > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : static_cast<std::int32_t>(value);
}

// A parameter tested for presence with a default for an absent one.
const std::string& ParamOr(const CScriptBlock& block, const std::string& key, const std::string& fallback) {
    // Unlike a plain default, a present but empty value is returned as is, so delimiter="" stays
    // empty. The fallback is returned by reference and must outlive its use, as the static strings
    // below do.
    auto it = block.params.find(key);
    return it == block.params.end() ? fallback : it->second;
}

void VarExist(CQuenlow& engine, CScriptBlock& block, const std::string& name) {
    // target names the variable looked up; name only receives 1 or 0.
    const std::string& target = block.GetParam("target");
    bool found;
    if (block.IsParamSet("local")) {
        // local searches only the innermost scope; with no scope open the result is 0.
        CQuenlowVariables* scope = engine.variables->TopScope();
        found = scope && scope->Find(target);
    } else {
        found = engine.variables->Find(target) != nullptr;
    }
    engine.variables->SetNumber(name, found ? 1 : 0);
}

// Removes the variable called name itself.
void Delete(CQuenlow& engine, CScriptBlock&, const std::string& name) { engine.variables->Erase(name); }

// Only sets size to 0; elements written earlier keep their values but fall outside the array's
// size.
void Array(CQuenlow& engine, CScriptBlock&, const std::string& name) { engine.variables->SetNumber(name + ".size", 0); }

// A draw is 16 bits; a range of more than 65,536 values takes two (32 bits).
// Bounds and sums are 64-bit, and bounds given the wrong way round are
// swapped, so every range reaches its top and none divides by zero.
void Random(CQuenlow& engine, CScriptBlock& block, const std::string& name) {
    // With neither bound given, the raw draw is stored.
    if (!block.HasParam("min") && !block.HasParam("max")) {
        engine.variables->SetNumber(name, engine.NextRandom());
        return;
    }
    // Both bounds fit 32 bits, so their 64-bit difference cannot overflow.
    std::int64_t low = Atoi32(block.GetParam("min"));
    std::int64_t high = Atoi32(block.GetParam("max"));
    if (high < low) std::swap(low, high);
    // min 1 and max 6 give range 6 and a result of 1 + draw % 6; min 5 and max 5 give range 1 and
    // always 5.
    const std::uint64_t range = static_cast<std::uint64_t>(high - low) + 1;  // 1 .. 2^32
    std::uint64_t draw = static_cast<std::uint32_t>(engine.NextRandom());
    // The first draw becomes the high 16 bits and the second the low 16.
    if (range > 65536) draw = (draw << 16) | static_cast<std::uint32_t>(engine.NextRandom());
    // low plus a remainder below range stays within low..high, so the narrowing keeps the value.
    engine.variables->SetNumber(name, static_cast<std::int32_t>(low + static_cast<std::int64_t>(draw % range)));
}

void Length(CQuenlow& engine, CScriptBlock& block, const std::string& name) {
    // Counts bytes, so a two-byte character counts as 2.
    engine.variables->SetNumber(name, ClampToInt32(block.GetParam("source").size()));
}

void Find(CQuenlow& engine, CScriptBlock& block, const std::string& name) {
    // Byte offset of the first match; an empty string matches at 0, and no match gives -1.
    const std::size_t at = block.GetParam("source").find(block.GetParam("string"));
    engine.variables->SetNumber(name, at == std::string::npos ? -1 : ClampToInt32(at));
}

void Substr(CQuenlow& engine, CScriptBlock& block, const std::string& name) {
    const std::string& source = block.GetParam("source");
    const std::int64_t position = Atoi32(block.GetParam("position"));
    const std::int64_t length = Atoi32(block.GetParam("length"));
    // Either error logs and leaves name unwritten. A valid slice such as position 2 and length 3
    // on a 5-byte source takes bytes 2 to 4.
    if (position < 0 || length < 0) {
        engine.LogAt(1, block, "positionパラメータまたはlengthパラメータに負の値が設定されています。");
        return;
    }
    if (position + length > static_cast<std::int64_t>(source.size())) {
        engine.LogAt(1, block, "positionパラメータとlengthパラメータの合計が、sourceパラメータの長さを超えています。");
        return;
    }
    engine.variables->SetString(name, source.substr(static_cast<std::size_t>(position), static_cast<std::size_t>(length)));
}

// Joins the elements 0 to size-1 of the array named by source into one text under name.
void Implode(CQuenlow& engine, CScriptBlock& block, const std::string& name) {
    auto source = block.params.find("source");
    // Without source nothing is written; a size of 0 gives an empty text.
    if (source == block.params.end()) return;
    static const std::string kComma(",");
    const std::string& delimiter = ParamOr(block, "delimiter", kComma);
    CQuenlowVariables& variables = *engine.variables;
    const std::string prefix = source->second + ".";
    const std::int32_t count = variables.GetNumber(prefix + "size");
    std::string text;
    for (std::int32_t i = 0; i < count; ++i) {
        // The delimiter goes only between elements, so a, b and c with "," give "a,b,c".
        if (i != 0) text += delimiter;
        text += variables.GetString(prefix + IntToString(i));
    }
    variables.SetString(name, text);
}

void Explode(CQuenlow& engine, CScriptBlock& block, const std::string& name) {
    auto source = block.params.find("source");
    if (source == block.params.end()) return;
    // escape defaults to a backslash; an explicit empty escape passes null and turns escaping off.
    static const std::string kComma(","), kBackslash("\\");
    const std::string& delimiter = ParamOr(block, "delimiter", kComma);
    const std::string& escape = ParamOr(block, "escape", kBackslash);
    std::vector<std::string> pieces;
    SplitTokens(source->second.c_str(), pieces, delimiter.c_str(), escape.empty() ? nullptr : escape.c_str(),
                engine.encoding);
    CQuenlowVariables& variables = *engine.variables;
    const std::string prefix = name + ".";
    // Only size and the new elements are written; elements of an earlier, longer array past the
    // new size stay.
    variables.SetNumber(prefix + "size", ClampToInt32(pieces.size()));
    for (std::size_t i = 0; i < pieces.size(); ++i)
        variables.SetString(prefix + IntToString(static_cast<std::int32_t>(i)), pieces[i]);
}

// Every built-in by its `system` name. The names are distinct, so finding
// one equals comparing them in their listed order.
const std::unordered_map<std::string_view, Builtin>& Builtins() {
    namespace b = var_builtins;
    // Built once, on the first call. The keys view string literals that live for the whole
    // program, and file_exist and file_exists both reach FileExists.
    static const std::unordered_map<std::string_view, Builtin> table = {
        {"var_exist", VarExist},
        {"delete", Delete},
        {"array", Array},
        {"random", Random},
        {"length", Length},
        {"find", Find},
        {"substr", Substr},
        {"implode", Implode},
        {"explode", Explode},
        {"convert_encoding", b::ConvertEncoding},
        {"to_utf8", b::ToUtf8},
        {"to_sjis", b::ToSjis},
        {"character_reference_to_utf8", b::CharacterReferenceToUtf8},
        {"url_encode", b::UrlEncode},
        {"url_decode", b::UrlDecode},
        {"base64_encode", b::Base64Encode},
        {"hmac_sha1_base64", b::HmacSha1Base64},
        {"date", b::Date},
        {"unixtime", b::UnixTime},
        {"os", b::Os},
        {"screen_width", b::ScreenWidth},
        {"screen_height", b::ScreenHeight},
        {"fullscreen", b::FullScreen},
        {"minimize", b::Minimize},
        {"get_message_layer_width", b::MessageLayerWidth},
        {"get_message_layer_height", b::MessageLayerHeight},
        {"get_message_tags", b::MessageTags},
        {"get_backlog_size", b::BacklogSize},
        {"get_backlog_tags", b::BacklogTags},
        {"get_layer_info", b::LayerInfo},
        {"get_sound_info", b::SoundInfo},
        {"file_exists", b::FileExists},
        {"file_exist", b::FileExists},
        {"file_update_time", b::FileUpdateTime},
        {"file_crc", b::FileCrc},
        {"get_font", b::Font},
    };
    return table;
}

}  // namespace

// data takes precedence over system. With neither, or with an unknown system name, nothing happens
// and nothing is logged.
void CQuenlow::TagVar(CScriptBlock& block, bool) {
    // name is passed on to the built-in as GetParam returns it, even when the tag gives none.
    const std::string& name = block.GetParam("name");
    auto data = block.params.find("data");
    if (data != block.params.end()) {
        variables->SetString(name, data->second);
        return;
    }
    auto system = block.params.find("system");
    if (system == block.params.end()) return;
    const auto& builtins = Builtins();
    auto builtin = builtins.find(system->second);
    if (builtin != builtins.end()) builtin->second(*this, block, name);
}

}  // namespace quenlow

// The engine built-ins of the `var` tag, not built yet: each does nothing
// until save data and its records are in place, which they report on.
#include "tags/var_builtins.h"

#include "engine/quenlow.h"

namespace quenlow::var_builtins {

// clang-format off
void ConvertEncoding(CQuenlow&, CScriptBlock&, const std::string&) {}
void ToUtf8(CQuenlow&, CScriptBlock&, const std::string&) {}
void ToSjis(CQuenlow&, CScriptBlock&, const std::string&) {}
void CharacterReferenceToUtf8(CQuenlow&, CScriptBlock&, const std::string&) {}
void UrlEncode(CQuenlow&, CScriptBlock&, const std::string&) {}
void UrlDecode(CQuenlow&, CScriptBlock&, const std::string&) {}
void Base64Encode(CQuenlow&, CScriptBlock&, const std::string&) {}
void HmacSha1Base64(CQuenlow&, CScriptBlock&, const std::string&) {}
void Date(CQuenlow&, CScriptBlock&, const std::string&) {}
void UnixTime(CQuenlow&, CScriptBlock&, const std::string&) {}
void Os(CQuenlow&, CScriptBlock&, const std::string&) {}
void ScreenWidth(CQuenlow&, CScriptBlock&, const std::string&) {}
void ScreenHeight(CQuenlow&, CScriptBlock&, const std::string&) {}
void FullScreen(CQuenlow&, CScriptBlock&, const std::string&) {}
void Minimize(CQuenlow&, CScriptBlock&, const std::string&) {}
void MessageLayerWidth(CQuenlow&, CScriptBlock&, const std::string&) {}
void MessageLayerHeight(CQuenlow&, CScriptBlock&, const std::string&) {}
void MessageTags(CQuenlow&, CScriptBlock&, const std::string&) {}
void BacklogSize(CQuenlow&, CScriptBlock&, const std::string&) {}
void BacklogTags(CQuenlow&, CScriptBlock&, const std::string&) {}
void LayerInfo(CQuenlow&, CScriptBlock&, const std::string&) {}
void SoundInfo(CQuenlow&, CScriptBlock&, const std::string&) {}
void FileExists(CQuenlow&, CScriptBlock&, const std::string&) {}
void FileUpdateTime(CQuenlow&, CScriptBlock&, const std::string&) {}
void FileCrc(CQuenlow&, CScriptBlock&, const std::string&) {}
void Font(CQuenlow&, CScriptBlock&, const std::string&) {}
// clang-format on

}  // namespace quenlow::var_builtins

/*
 * Declares the built-ins that the var tag dispatches to by its system name. They all share the
 * Builtin signature, so one table of plain function pointers can hold them. The dispatcher passes
 * the engine, the tag's block and the tag's name parameter. Each function reads its own parameters
 * from the block and writes its result through the engine's variables. The two engine types are
 * only forward-declared because every function takes them by reference.
 */
#pragma once

#include <string>

namespace quenlow {

class CQuenlow;
class CScriptBlock;

// The built-ins of the `var` tag that convert encodings, read the clock and
// the file system and report the engine's state. Each writes into the
// variable `name` (or the array of that name).
namespace var_builtins {

using Builtin = void (*)(CQuenlow& engine, CScriptBlock& block, const std::string& name);

// Requires to and source; a missing or unrecognized from falls back to detecting the source's
// encoding.
void ConvertEncoding(CQuenlow& engine, CScriptBlock& block, const std::string& name);
void ToUtf8(CQuenlow& engine, CScriptBlock& block, const std::string& name);
void ToSjis(CQuenlow& engine, CScriptBlock& block, const std::string& name);
void CharacterReferenceToUtf8(CQuenlow& engine, CScriptBlock& block, const std::string& name);
void UrlEncode(CQuenlow& engine, CScriptBlock& block, const std::string& name);
void UrlDecode(CQuenlow& engine, CScriptBlock& block, const std::string& name);
void Base64Encode(CQuenlow& engine, CScriptBlock& block, const std::string& name);
void HmacSha1Base64(CQuenlow& engine, CScriptBlock& block, const std::string& name);
// Writes six fields under name, such as name.year, rather than the variable itself.
void Date(CQuenlow& engine, CScriptBlock& block, const std::string& name);
void UnixTime(CQuenlow& engine, CScriptBlock& block, const std::string& name);
void Os(CQuenlow& engine, CScriptBlock& block, const std::string& name);
void ScreenWidth(CQuenlow& engine, CScriptBlock& block, const std::string& name);
void ScreenHeight(CQuenlow& engine, CScriptBlock& block, const std::string& name);
void FullScreen(CQuenlow& engine, CScriptBlock& block, const std::string& name);
void Minimize(CQuenlow& engine, CScriptBlock& block, const std::string& name);
void MessageLayerWidth(CQuenlow& engine, CScriptBlock& block, const std::string& name);
void MessageLayerHeight(CQuenlow& engine, CScriptBlock& block, const std::string& name);
void MessageTags(CQuenlow& engine, CScriptBlock& block, const std::string& name);
void BacklogSize(CQuenlow& engine, CScriptBlock& block, const std::string& name);
void BacklogTags(CQuenlow& engine, CScriptBlock& block, const std::string& name);
void LayerInfo(CQuenlow& engine, CScriptBlock& block, const std::string& name);
void SoundInfo(CQuenlow& engine, CScriptBlock& block, const std::string& name);
// Reachable under both file_exists and file_exist; the save flag also looks for a loose file in
// the save folder.
void FileExists(CQuenlow& engine, CScriptBlock& block, const std::string& name);
void FileUpdateTime(CQuenlow& engine, CScriptBlock& block, const std::string& name);
void FileCrc(CQuenlow& engine, CScriptBlock& block, const std::string& name);
void Font(CQuenlow& engine, CScriptBlock& block, const std::string& name);

}  // namespace var_builtins
}  // namespace quenlow

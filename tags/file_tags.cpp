// File copies out of the game data, deletions, the pack layer's lookup
// caches, the script HTTP requests and the save-server transfer.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/quenlow.h"
#include "engine/save_data.h"
#include "foundation/dynamic_variables.h"
#include "foundation/file.h"
#include "foundation/pack_file.h"
#include "platform/filesystem.h"
#include "platform/replace_file.h"

namespace quenlow {

namespace {

constexpr std::uint32_t kCopyBlock = 1048576;

}  // namespace

void CQuenlow::TagFile(CScriptBlock& block, bool) {
    const std::string& command = block.GetParam("command");
    if (command == "copy") {
        const std::string& source = block.GetParam("src");
        const std::string& target = block.GetParam("dst");
        // The source is read from the game folder (or a pack, or an alias of
        // the game's own): not by an absolute name or "..", nor through a
        // link that leads out of the folder.
        const std::string sourceUtf8 = FileNameToUtf8(source, encoding);
        const auto opensBeneath = [&] {
            std::FILE* f = platform::OpenFileBeneath("", sourceUtf8, "rb", false);
            const bool opens = f != nullptr;
            if (opens) std::fclose(f);
            return opens;
        };
        if (!source.empty() &&
            (!CSaveData::IsContainedName(sourceUtf8) || (platform::FileExists(sourceUtf8) && !opensBeneath()))) {
            LogAt(1, block, "%s: ゲームフォルダとセーブフォルダの外のファイルは読めません。", source.c_str());
            return;
        }
        CQuenlowPackFile in;
        in.SetEncoding(encoding);
        if (in.Open(source.c_str())) {
            LogAt(1, block, "ファイルが見つかりません。");
            return;
        }
        if (!IsContainedFileName(target, encoding)) {
            LogAt(1, block, "書き込み先にはゲームフォルダの中の相対パスを指定してください: %s", target.c_str());
            return;
        }
        // Written to a temporary file of its own beside the target (never
        // more open than the file it replaces) and renamed over it once
        // whole: a copy that fails leaves the old file as it was, and two
        // copies to one name never mix.
        const std::string targetUtf8 = FileNameToUtf8(target, encoding);
        std::string temp;
        std::FILE* out = platform::OpenTempFileBeneath("", targetUtf8, &temp);
        if (out == nullptr) {
            LogAt(1, block, "書き込み先ファイルが作成できません。");
            return;
        }
        std::unique_ptr<char[]> buffer(new char[kCopyBlock]);
        const std::int64_t size = in.GetSize();
        std::int64_t copied = 0;
        bool failed = size < 0;
        while (!failed && copied < size) {
            const std::uint32_t want = static_cast<std::uint32_t>(std::min<std::int64_t>(size - copied, kCopyBlock));
            const std::int32_t got = in.Read(buffer.get(), want);
            if (got <= 0) {
                failed = true;
                break;
            }
            if (std::fwrite(buffer.get(), 1, static_cast<std::size_t>(got), out) != static_cast<std::size_t>(got))
                failed = true;
            copied += got;
        }
        // Its bytes reach the disk before it takes the target's name.
        if (failed) {
            platform::DiscardTempFileBeneath(out, "", temp);
            LogAt(1, block, "ファイルのコピーに失敗しました。");
        } else if (!platform::CommitTempFileBeneath(out, "", temp, targetUtf8)) {
            LogAt(1, block, "ファイルのコピーに失敗しました。");
        }
    } else if (command == "delete") {
        const std::string& target = block.GetParam("target");
        if (!IsContainedFileName(target, encoding)) {
            LogAt(1, block, "削除するファイルにはゲームフォルダの中の相対パスを指定してください: %s", target.c_str());
            return;
        }
        // Only a file below the game folder goes (a link there goes itself,
        // never what it names); a name that leads out through a link is
        // refused as one that names a place outside is.
        if (RemoveFileBeneath("", target, encoding) != 0 && (errno == EXDEV || errno == ELOOP))
            LogAt(1, block, "削除するファイルにはゲームフォルダの中の相対パスを指定してください: %s", target.c_str());
    } else if (command == "clear_cache") {
        ClearPackLookupCaches();
    }
}

void CQuenlow::TagHttp(CScriptBlock& block, bool) {
    if (fastForwardTarget != 0) return;
    if (caret.status != STATUS_LOADING) caret.SetStatus(STATUS_HTTP);
    variables->SetNumber("s.http.cancel", 0);
    http->Start(block);
}

void CQuenlow::TagUnison(CScriptBlock& block, bool) {
    std::string saveFolder;
    CDynamicVariables::GetInstance()->TryGetString("SaveDataPath", &saveFolder);
    std::unique_ptr<ISaveServerSync> sync = parts.makeSaveServerSync ? parts.makeSaveServerSync(*this) : nullptr;
    if (!sync) return;
    sync->SetIdle([this] { PollDebugServer(); });
    const std::string result = sync->Sync(saveFolder, block.GetParam("file"), block.GetParam("server"),
                                          block.GetParam("appname"), block.GetParam("id"), block.GetParam("pass"));
    if (result.empty()) return;
    LogAt(1, block, "%s", result.c_str());
    variables->SetString("s.result", result);
}

}  // namespace quenlow

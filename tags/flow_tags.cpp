// The flow tags: the hidden jump of if/loop, `tag`, `jump`, `call`, `return`
// and `exit`; the conditions of `if`, `elseif` and `loop`; the macro file
// list of `macroadd` and `macrodel`.
#include <algorithm>
#include <vector>

#include "engine/quenlow.h"
#include "foundation/numbers.h"
#include "foundation/strings.h"

namespace quenlow {

namespace {

const char kNotFound[] = "指定された場所は見つかりません。";

}  // namespace

void CQuenlow::TagGoto(CScriptBlock& block, bool) { caret.index = Atoi32(block.GetParam(kGotoIndexParam)); }

void CQuenlow::TagIf(CScriptBlock& block, bool) {
    // The condition has been through the "$" evaluation already; a false one
    // (0, empty or no leading digits) goes to the target the parser stored.
    if (Atoi32(block.GetParam("estimate")) == 0) caret.index = Atoi32(block.GetParam(kGotoIndexParam));
}

void CQuenlow::TagTag(CScriptBlock& block, bool replay) {
    std::vector<std::string> elements;
    SplitTokens(block.GetParam("data").c_str(), elements, ",", "\\", encoding);
    if (elements.size() % 2 == 0) {
        LogAt(1, block, "パラメータが不正です。");
        return;
    }
    CScriptBlock inner(std::move(elements[0]));
    for (std::size_t i = 1; i + 1 < elements.size(); i += 2)
        inner.params.insert_or_assign(std::move(elements[i]), std::move(elements[i + 1]));
    ExecuteTag(replay, std::move(inner));
}

void CQuenlow::TagJump(CScriptBlock& block, bool) {
    if (Jump(block.GetParam("label"), block.GetParam("file"))) LogAt(1, block, kNotFound);
}

void CQuenlow::TagCall(CScriptBlock& block, bool) {
    if (Call(block.GetParam("label"), block.GetParam("file"))) LogAt(1, block, kNotFound);
}

void CQuenlow::TagReturn(CScriptBlock&, bool) {
    if (Return()) SetScriptStatus(STATUS_ENDED);
}

void CQuenlow::TagExit(CScriptBlock&, bool) { SetScriptStatus(STATUS_ENDED); }

void CQuenlow::TagMacroAdd(CScriptBlock& block, bool) {
    const std::string& file = block.GetParam("file");
    if (std::find(macroFiles.begin(), macroFiles.end(), file) == macroFiles.end()) macroFiles.push_back(file);
}

void CQuenlow::TagMacroDel(CScriptBlock& block, bool) {
    auto it = std::find(macroFiles.begin(), macroFiles.end(), block.GetParam("file"));
    if (it != macroFiles.end()) macroFiles.erase(it);
}

}  // namespace quenlow

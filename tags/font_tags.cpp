// The font tags: `font` changes the current message layer's text style and
// pushes the change on the layer's style stack, `/font` returns to the style
// below, `fontinit` returns to the default style and `fontdefault` edits it.
#include "engine/quenlow.h"

namespace quenlow {

void CQuenlow::TagFontDefault(CScriptBlock& block, bool) {
    // Layers and stacks hold copies: the new default counts from the next
    // `fontinit` or the next new message layer.
    defaultStyle.SetFromParams(block.params);
}

void CQuenlow::TagFontInit(CScriptBlock& block, bool replay) {
    MessageText().SetTextStyle(defaultStyle.property);
    std::deque<CFontProperty>& stack = styleStacks[messageLayer];
    stack.clear();
    stack.push_back(defaultStyle);
    if (!replay) saveData->PageRecord(messageLayer).push_back(block);
}

void CQuenlow::TagFont(CScriptBlock& block, bool replay) {
    IMessageText& text = MessageText();
    CFontProperty style(text.GetTextStyle());
    style.SetFromParams(block.params);
    text.SetTextStyle(style.property);
    std::deque<CFontProperty>& stack = styleStacks[messageLayer];
    auto keep = block.params.find("stack");
    if (!stack.empty() && keep != block.params.end() && keep->second == "0")
        stack.back() = std::move(style);
    else
        stack.push_back(std::move(style));
    if (!replay) saveData->PageRecord(messageLayer).push_back(block);
}

void CQuenlow::TagFontEnd(CScriptBlock& block, bool replay) {
    auto it = styleStacks.find(messageLayer);
    if (it == styleStacks.end() || it->second.size() <= 1) {
        LogAt(3, block, "対になるfontタグが見つかりません。");
        return;
    }
    it->second.pop_back();
    MessageText().SetTextStyle(it->second.back().property);
    if (!replay) saveData->PageRecord(messageLayer).push_back(block);
}

}  // namespace quenlow

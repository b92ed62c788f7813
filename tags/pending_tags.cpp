// Tag handlers not built yet: each does nothing until the issue that builds
// its tag replaces its line here with a file of its own in tags/.
#include "engine/quenlow.h"

namespace quenlow {

// clang-format off
void CQuenlow::TagStop(CScriptBlock&, bool) {}
void CQuenlow::TagSlider(CScriptBlock&, bool) {}
void CQuenlow::TagUiDel(CScriptBlock&, bool) {}
void CQuenlow::TagClickWait(CScriptBlock&, bool) {}
void CQuenlow::TagWait(CScriptBlock&, bool) {}
void CQuenlow::TagPrint(CScriptBlock&, bool) {}
void CQuenlow::TagRt(CScriptBlock&, bool) {}
void CQuenlow::TagRp(CScriptBlock&, bool) {}
void CQuenlow::TagSceIn(CScriptBlock&, bool) {}
void CQuenlow::TagSceOut(CScriptBlock&, bool) {}
void CQuenlow::TagSceTween(CScriptBlock&, bool) {}
void CQuenlow::TagProhibit(CScriptBlock&, bool) {}
void CQuenlow::TagIndent(CScriptBlock&, bool) {}
void CQuenlow::TagWordParts(CScriptBlock&, bool) {}
void CQuenlow::TagRuby(CScriptBlock&, bool) {}
void CQuenlow::TagRubyEnd(CScriptBlock&, bool) {}
void CQuenlow::TagLink(CScriptBlock&, bool) {}
void CQuenlow::TagLinkEnd(CScriptBlock&, bool) {}
void CQuenlow::TagLinkEnable(CScriptBlock&, bool) {}
void CQuenlow::TagLinkDisable(CScriptBlock&, bool) {}
void CQuenlow::TagChgMsg(CScriptBlock&, bool) {}
void CQuenlow::TagChgMsgEnd(CScriptBlock&, bool) {}
void CQuenlow::TagBacklogLayer(CScriptBlock&, bool) {}
void CQuenlow::TagWriteBacklog(CScriptBlock&, bool) {}
void CQuenlow::TagGlyph(CScriptBlock&, bool) {}
void CQuenlow::TagIme(CScriptBlock&, bool) {}
void CQuenlow::TagAutoMode(CScriptBlock&, bool) {}
void CQuenlow::TagSkip(CScriptBlock&, bool) {}
void CQuenlow::TagAlreadyRead(CScriptBlock&, bool) {}
void CQuenlow::TagHide(CScriptBlock&, bool) {}
void CQuenlow::TagBacklog(CScriptBlock&, bool) {}
void CQuenlow::TagExec(CScriptBlock&, bool) {}
void CQuenlow::TagLyc(CScriptBlock&, bool) {}
void CQuenlow::TagLyProp(CScriptBlock&, bool) {}
void CQuenlow::TagLyEvent(CScriptBlock&, bool) {}
void CQuenlow::TagLyDrag(CScriptBlock&, bool) {}
void CQuenlow::TagLyEdit(CScriptBlock&, bool) {}
void CQuenlow::TagLySave(CScriptBlock&, bool) {}
void CQuenlow::TagLyDel(CScriptBlock&, bool) {}
void CQuenlow::TagLyTween(CScriptBlock&, bool) {}
void CQuenlow::TagLyTweenDel(CScriptBlock&, bool) {}
void CQuenlow::TagTweenSet(CScriptBlock&, bool) {}
void CQuenlow::TagTweenSetEnd(CScriptBlock&, bool) {}
void CQuenlow::TagAnime(CScriptBlock&, bool) {}
void CQuenlow::TagSetOn(CScriptBlock&, bool) {}
void CQuenlow::TagDelOn(CScriptBlock&, bool) {}
void CQuenlow::TagFlip(CScriptBlock&, bool) {}
void CQuenlow::TagTrans(CScriptBlock&, bool) {}
void CQuenlow::TagTakeSs(CScriptBlock&, bool) {}
void CQuenlow::TagSaveSs(CScriptBlock&, bool) {}
// clang-format on

}  // namespace quenlow

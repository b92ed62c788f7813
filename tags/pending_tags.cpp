// Tag handlers not built yet: each does nothing until the issue that builds
// its tag replaces its line here with a file of its own in tags/.
#include "engine/quenlow.h"

namespace quenlow {

// clang-format off
void CQuenlow::TagCallLua(CScriptBlock&, bool) {}
void CQuenlow::TagCallNative(CScriptBlock&, bool) {}
void CQuenlow::TagDebug(CScriptBlock&, bool) {}
void CQuenlow::TagDebugPrint(CScriptBlock&, bool) {}
void CQuenlow::TagDebugReload(CScriptBlock&, bool) {}
void CQuenlow::TagDialog(CScriptBlock&, bool) {}
void CQuenlow::TagCaption(CScriptBlock&, bool) {}
void CQuenlow::TagOpenBrowser(CScriptBlock&, bool) {}
void CQuenlow::TagKeyConfig(CScriptBlock&, bool) {}
void CQuenlow::TagMouse(CScriptBlock&, bool) {}
void CQuenlow::TagRClick(CScriptBlock&, bool) {}
void CQuenlow::TagAvoid(CScriptBlock&, bool) {}
void CQuenlow::TagUnison(CScriptBlock&, bool) {}
void CQuenlow::TagBacklogLayer(CScriptBlock&, bool) {}
void CQuenlow::TagWriteBacklog(CScriptBlock&, bool) {}
void CQuenlow::TagFile(CScriptBlock&, bool) {}
void CQuenlow::TagHttp(CScriptBlock&, bool) {}
// clang-format on

}  // namespace quenlow

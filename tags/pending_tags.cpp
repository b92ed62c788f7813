// Tag handlers not built yet: each does nothing until the issue that builds
// its tag replaces its line here with a file of its own in tags/.
#include "engine/quenlow.h"

namespace quenlow {

// clang-format off
void CQuenlow::TagBacklogLayer(CScriptBlock&, bool) {}
void CQuenlow::TagWriteBacklog(CScriptBlock&, bool) {}
// clang-format on

}  // namespace quenlow

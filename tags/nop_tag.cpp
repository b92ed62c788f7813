#include "engine/quenlow.h"

namespace quenlow {

// The tags that are accepted and do nothing: "lua" (its code ran when its file
// was loaded), "statusbar", "vibrate" and "trophy".
void CQuenlow::TagNop(CScriptBlock&, bool) {}

}  // namespace quenlow

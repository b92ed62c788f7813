#pragma once

#include <string>

namespace quenlow {

// Where the script engine's own messages go until the engine's logger takes
// them over. Levels as the engine's: 1 errors, 2 warnings, 3 notices.
void ScriptLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A message text of the engine (kept as UTF-8 in the source) in the
// text-encoding mode given, so that it joins file and tag names in one line.
std::string ScriptMessage(const char* utf8, int mode);

}  // namespace quenlow

#pragma once

#include <cstddef>
#include <string>

namespace quenlow {

// A scenario of about `bytes` bytes in the style of a real game (UTF-8); its
// line tag "bg" is defined by kScenarioLineTags (the text of a tag.ini).
std::string GenerateScenario(std::size_t bytes);
inline constexpr const char* kScenarioLineTags = "[bg]\n0=file\n1=time\n";

}  // namespace quenlow

#pragma once

#include <string>

#include "support/test_util.h"

namespace quenlow::test {

// The demo's main.iet ending after its first scenes (logic, text, Lua). The
// scenes after them have tests of their own and need what these harness
// tests leave out (the network, the real stage); the save scene's reset
// would clear the variables they read.
inline std::string DemoMainFirstScenesOnly() {
    std::string main = ReadFile(std::string(QUENLOW_SOURCE_DIR) + "/games/demo/main.iet");
    const std::string call = "[call file=s01_logic.iet]\n";
    const std::size_t at = main.find(call);
    if (at == std::string::npos) return main;
    return main.insert(at + call.size(), "[exit]\n");
}

}  // namespace quenlow::test

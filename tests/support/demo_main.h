#pragma once

#include <string>

#include "support/engine_harness.h"
#include "support/test_util.h"

namespace quenlow::test {

// The demo's main.iet without its title screen, ending after its first
// scenes (logic, text, Lua). The scenes after them have tests of their own
// and need what these harness tests leave out (the network, the real stage);
// the save scene's reset would clear the variables they read.
inline std::string DemoMainFirstScenesOnly() {
    std::string main = ReadFile(std::string(QUENLOW_SOURCE_DIR) + "/games/demo/main.iet");
    const std::string title = "[call file=title.iet]\n";
    const std::size_t titleAt = main.find(title);
    if (titleAt != std::string::npos) main.erase(titleAt, title.size());
    const std::string call = "[call file=s01_logic.iet]\n";
    const std::size_t at = main.find(call);
    if (at == std::string::npos) return main;
    return main.insert(at + call.size(), "[exit]\n");
}

// One click of a player who reads the demo page by page and takes the right
// road at the text scene's choice. The choice's buttons are layer events,
// which the harness's pointer does not reach, so the click comes with the
// variable that a click on the right road's bar sets.
inline void ClickThroughDemo(EngineHarness& h) {
    h.Engine().variables->SetString("choice", "right");
    h.Click();
}

// Clicks through whatever waits for the player until the script ends; true
// when it ended.
inline bool ClickDemoToEnd(EngineHarness& h, int maxFrames = 2000) {
    // A frame with the button up between clicks, so that each is a new press.
    for (int i = 0; i < maxFrames && !h.Ended(); ++i) {
        ClickThroughDemo(h);
        h.Frame();
    }
    return h.Ended();
}

}  // namespace quenlow::test

#pragma once

#include <string>

#include "support/test_util.h"

namespace quenlow::test {

// One run of a demo scene alone by the program's headless harness: a copy of
// games/demo whose boot script jumps to the scene (or is the given script),
// driven by tests/demo/NAME.input and compared with tests/demo/NAME_expected.
struct DemoSceneRun {
    int code = -1;
    std::string output;  // what the harness printed
    std::string game;    // the copy of the demo
    std::string out;     // the captures and the run's user folders

    // The frames the run took, from its report; -1 without one.
    long Frames() const;
};

// False when the harness is not built (the caller skips).
bool HeadlessHarnessBuilt();

// options go to the harness before its input (e.g. "--audio disk").
DemoSceneRun RunDemoScene(TempDir& root, const std::string& scene, const std::string& name,
                          const std::string& options = "", const std::string& bootScript = "");

}  // namespace quenlow::test

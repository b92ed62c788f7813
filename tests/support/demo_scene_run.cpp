#include "support/demo_scene_run.h"

#include <unistd.h>

#include <cstdlib>

namespace quenlow::test {

namespace {
std::string Harness() { return std::string(QUENLOW_BINARY_DIR) + "/quenlow_headless"; }
}  // namespace

long DemoSceneRun::Frames() const {
    // A run played to its end says so with its frames; any other run ends
    // with "frames: N".
    for (const std::string report : {"played to its end in ", "frames: "}) {
        const std::size_t at = output.find(report);
        if (at != std::string::npos) return std::atol(output.c_str() + at + report.size());
    }
    return -1;
}

bool HeadlessHarnessBuilt() { return ::access(Harness().c_str(), X_OK) == 0; }

DemoSceneRun RunDemoScene(TempDir& root, const std::string& scene, const std::string& name,
                          const std::string& options, const std::string& bootScript) {
    DemoSceneRun run;
    const std::string source = std::string(QUENLOW_SOURCE_DIR);
    run.game = root / "game";
    run.out = root / "out";
    if (RunCommand("cp -r " + ShellQuote(source + "/games/demo") + " " + ShellQuote(run.game)) != 0) {
        run.output = "the demo could not be copied";
        return run;
    }
    WriteFile(run.game + "/main.iet", bootScript.empty() ? "[jump file=" + scene + "]\n" : bootScript);
    run.code = RunCommand("timeout 300 " + ShellQuote(Harness()) + " --software " + options + " --input " +
                              ShellQuote(source + "/tests/demo/" + name + ".input") + " --expect " +
                              ShellQuote(source + "/tests/demo/" + name + "_expected") + " --out " +
                              ShellQuote(run.out) + " " + ShellQuote(run.game) + " 2>&1",
                          &run.output);
    return run;
}

}  // namespace quenlow::test

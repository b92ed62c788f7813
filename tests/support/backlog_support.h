#pragma once

#include <memory>

#include "support/engine_harness.h"
#include "text/backlog.h"

// The real backlog in a harness engine, in place of the recording fake.
namespace quenlow::test {

inline HarnessOptions BacklogOptions(bool realStage = true, bool realSaveData = false) {
    HarnessOptions options;
    options.realStage = realStage;
    options.realSaveData = realSaveData;
    return options;
}

// Made over the stage's current message layer, as the engine makes it.
inline CBackLog& InstallBacklog(EngineHarness& h) {
    auto backlog = std::make_shared<CBackLog>(h.Engine());
    h.Engine().backlog = backlog;
    return *backlog;
}

}  // namespace quenlow::test

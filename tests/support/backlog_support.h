#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "engine/backlog_host.h"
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
    auto backlog = std::make_shared<CBackLog>(MakeEngineBacklogHost(h.Engine()));
    h.Engine().backlog = backlog;
    return *backlog;
}

// The real backlog in a booted engine whose script waits for good.
inline CBackLog& BootWaiting(EngineHarness& h) {
    CBackLog& backlog = InstallBacklog(h);
    h.WriteScript("main.iet", "[probe.wait time=100000000]\n");
    EXPECT_FALSE(h.Boot());
    h.Frame();
    return backlog;
}

}  // namespace quenlow::test

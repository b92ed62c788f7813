#pragma once

// The start of a target that needs nothing before its first input but
// silence: the foundation's log goes nowhere (a damaged input logs on every
// run). It defines libFuzzer's start hook, so one source of the target
// includes it, and a target with more to set up defines the hook itself.
#include "fuzz/support/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quenlow::fuzz::QuietLogs();
    return 0;
}

#pragma once

#include "engine/engine_parts.h"

namespace quenlow {

// The parts of the program: each subsystem's own implementation.
CEngineParts MakeProgramEngineParts();

}  // namespace quenlow

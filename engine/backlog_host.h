#pragma once

#include <memory>

#include "text/backlog.h"

namespace quenlow {

class CQuenlow;

// The engine as its backlog sees it: the stage's message layers, renderer,
// fonts and letterbox, the `seplay` replay of a voice and the engine's log.
std::shared_ptr<IBacklogHost> MakeEngineBacklogHost(CQuenlow& engine);

}  // namespace quenlow

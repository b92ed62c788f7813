#pragma once

namespace quenlow {

class CQuenlow;

// Rebuilds the screen from the save data's layer records (ISaveData::LayerRecords)
// after a load has reset the stage: every id's creating blocks (lyc, anime,
// video) run first, then every other block, each list in its order, all with
// the replay flag, so nothing is recorded again.
void ReplayLayerRecords(CQuenlow& engine);

}  // namespace quenlow

#pragma once

#include "foundation/geometry.h"

namespace quenlow {

// What layers ask of the input: the cursor and the state of the mouse
// buttons (key 1 is the primary button). The engine's input object answers;
// the first one made in the process is the one that layers use.
class IPointerInput {
public:
    virtual ~IPointerInput() = default;
    // The cursor in game coordinates.
    virtual TPoint<float> GetCursorPosition() = 0;
    // The cursor in client pixels.
    virtual TPoint<int> GetCursorPixel() = 0;
    // The decide action of a key fired in this frame.
    virtual bool IsDecide(int key) = 0;
    virtual bool IsDown(int key) = 0;
    virtual bool IsDownEdge(int key) = 0;
};

// The input that layers use: the one set with SetPointerInput (tests set
// their own), else the default one (the first input object of the process,
// which registers itself), else null (then nothing is hit and no event
// fires).
IPointerInput* GetPointerInput();
void SetPointerInput(IPointerInput* input);
void SetDefaultPointerInput(IPointerInput* input);

}  // namespace quenlow

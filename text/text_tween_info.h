#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

namespace quenlow {

// One text effect: which value of the characters is animated, over which unit
// (each character or each block), with which easing, amount, duration and
// per-position delay. Lists of these drive every show and clear of message
// text ("scetween" fills them per message layer) and the backlog's page turns.
// The text layer reads them; the engine and save data keep them.
struct CTextTweenInfo {
    enum KIND : std::int32_t { KIND_LEFT = 0, KIND_TOP = 1, KIND_ALPHA = 2, KIND_SCALE_X = 3, KIND_SCALE_Y = 4,
                               KIND_ROTATION = 5 };

    std::int32_t kind = -1;      // KIND_*; any other value animates nothing
    bool entire = false;         // the whole block at once instead of character by character
    std::int32_t ease = 0;       // easing number (0 linear)
    float diff = 0.0f;           // amount the value moves by
    std::int32_t time = 0;       // duration in ms
    std::int32_t delay = 0;      // ms added per position
    bool randomDelay = false;    // positions in random order
    std::int32_t loops = 0;      // yoyo count handed to each tween
    bool out = false;            // an "out" (clearing) effect

    bool operator==(const CTextTweenInfo&) const = default;
};

using TextTweenList = std::list<CTextTweenInfo>;
// Per message-layer name.
using TextTweenMap = std::map<std::string, TextTweenList>;

}  // namespace quenlow

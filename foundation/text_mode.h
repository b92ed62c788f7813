#pragma once

namespace quenlow {

// The process-wide text-encoding mode: how byte strings are cut into
// characters and how file names are read.
enum TextEncodingMode : int {
    TEXT_MODE_SJIS = 0,
    TEXT_MODE_EUC = 1,
    TEXT_MODE_UTF8 = 2,
};

int GetTextEncodingMode();
void SetTextEncodingMode(int mode);

}  // namespace quenlow

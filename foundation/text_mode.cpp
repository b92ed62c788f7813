/*
 * Holds the process-wide text-encoding mode, starting as TEXT_MODE_SJIS, behind a plain getter and
 * setter.
 */
#include "foundation/text_mode.h"

namespace quenlow {

namespace {
int g_textEncodingMode = TEXT_MODE_SJIS;
}

int GetTextEncodingMode() { return g_textEncodingMode; }
void SetTextEncodingMode(int mode) { g_textEncodingMode = mode; }

}  // namespace quenlow

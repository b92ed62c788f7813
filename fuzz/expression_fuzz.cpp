// The expression evaluator: each line of the input is one expression over the
// variables the lines before it made.
#include <string_view>

#include "foundation/text_mode.h"
#include "fuzz/support/quiet_start.h"
#include "script/compute.h"

using namespace quenlow;

// The first byte chooses the mode and whether '\'' quotes besides '"'.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 4096) return 0;
    SetTextEncodingMode(data[0] % 3);
    CCompute compute;
    compute.AddQuoteCharacter('"');
    if (data[0] & 4) compute.AddQuoteCharacter('\'');
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1), line;
    while (!rest.empty()) {
        fuzz::SplitAt(rest, "\n", line, rest);
        compute.Evaluate(std::string(line));
    }
    return 0;
}

// The binary archive reader in both modes (field tables and sequential), on
// an object that reads every kind of value and container.
#include <cstring>

#include "foundation/serializer.h"
#include "fuzz/serializer_object.h"
#include "fuzz/support/quiet_start.h"

using namespace quenlow;

// The first byte chooses the mode (bit 0) and sequential reading (bit 1);
// the rest is the archive.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    const int mode = data[0] & 1;
    const bool sequential = (data[0] & 2) != 0;
    auto blob = std::make_shared<CMemory>(static_cast<std::uint32_t>(size - 1));
    if (size > 1) std::memcpy(blob->GetData(), data + 1, size - 1);
    CSerializer reader;
    reader.SetSequential(sequential);
    reader.Begin(mode, blob);
    fuzz::Everything object;
    reader.ReadObject(object, 0);
    // What was read writes back out.
    CSerializer writer;
    writer.SetSequential(sequential);
    writer.WriteObject(object, 0);
    writer.Finish();
    return 0;
}

// The binary archive reader in both modes (field tables and sequential), on
// an object that reads every kind of value and container.
#include <cstring>

#include "foundation/serializer.h"
#include "fuzz/support/fuzz_support.h"

using namespace quenlow;

namespace {

struct Leaf : ISerializable {
    std::int32_t number = 0;
    std::string text;
    void Serialize(CSerializer& s) override {
        s.WriteInt(number, 1);
        s.WriteString(text, 2);
    }
    void Deserialize(CSerializer& s) override {
        s.ReadInt(number, 1);
        s.ReadString(text, 2);
    }
};

struct Everything : ISerializable {
    std::int32_t number = 0;
    std::uint32_t unsignedNumber = 0;
    float ratio = 0;
    bool flag = false;
    std::uint8_t byte = 0;
    std::string text;
    Leaf first, second;
    std::map<std::string, std::string> params;
    std::unordered_map<std::string, std::string> vars;
    std::set<std::uint8_t> bytes;
    std::set<std::int32_t> ints;
    std::map<std::int32_t, std::set<std::int32_t>> keys;
    std::deque<std::shared_ptr<Leaf>> scopes;
    std::deque<Leaf> blocks;
    std::int32_t trailing = 0;

    void Serialize(CSerializer& s) override {
        s.WriteInt(number, 1);
        s.WriteUInt(unsignedNumber, 2);
        s.WriteFloat(ratio, 3);
        s.WriteBool(flag, 4);
        s.WriteByte(byte, 5);
        s.WriteString(text, 6);
        s.WriteObject(first, 7);
        s.WriteObject(second, 8);
        s.WriteInt(trailing, 0);
        s.WriteStringMap(params, 9);
        s.WriteStringHashMap(vars, 10);
        s.WriteByteSet(bytes, 11);
        s.WriteIntSet(ints, 12);
        s.WriteKeyMap(keys, 13);
        s.WriteScopeDeque(scopes, 14);
        s.WriteBlockDeque(blocks, 15);
    }
    void Deserialize(CSerializer& s) override {
        s.ReadInt(number, 1);
        s.ReadUInt(unsignedNumber, 2);
        s.ReadFloat(ratio, 3);
        s.ReadBool(flag, 4);
        s.ReadByte(byte, 5);
        s.ReadString(text, 6);
        s.ReadObject(first, 7);
        s.ReadObject(second, 8);
        s.ReadInt(trailing, 0);
        s.ReadStringMap(params, 9);
        s.ReadStringHashMap(vars, 10);
        s.ReadByteSet(bytes, 11);
        s.ReadIntSet(ints, 12);
        s.ReadKeyMap(keys, 13);
        s.ReadScopeDeque(scopes, 14);
        s.ReadBlockDeque(blocks, 15);
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogs();
    return 0;
}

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
    Everything object;
    reader.ReadObject(object, 0);
    // What was read writes back out.
    CSerializer writer;
    writer.SetSequential(sequential);
    writer.WriteObject(object, 0);
    writer.Finish();
    return 0;
}

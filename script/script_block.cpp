#include "script/script_block.h"

namespace quenlow {

const char* const kGotoTagName = "\x0bgoto";
const char* const kGotoIndexParam = "\x0bindex";

namespace {
const std::string kEmpty;

// Field ids of a block in the serializer archive.
enum : std::uint32_t {
    kFieldLegacyKind = 1,
    kFieldLine = 2,
    kFieldName = 3,
    kFieldParams = 4,
};
}  // namespace

const std::string& CScriptBlock::GetParam(const std::string& key) const {
    auto it = params.find(key);
    return it == params.end() ? kEmpty : it->second;
}

std::string CScriptBlock::ToTagString() const {
    std::string out;
    out.reserve(2 + name.size() + params.size() * 8);
    out += '[';
    out += name;
    for (const auto& [key, value] : params) {
        out += ' ';
        out += key;
        out += "=\"";
        out += value;
        out += '"';
    }
    out += ']';
    return out;
}

std::string CScriptBlock::ParamsToCsv() const {
    std::string out = name;
    for (const auto& [key, value] : params) {
        out += ',';
        out += key;
        out += ',';
        for (char c : value) {
            if (c == ',') out += '\\';
            out += c;
        }
    }
    return out;
}

void CScriptBlock::Serialize(CSerializer& serializer) {
    serializer.WriteInt(line, kFieldLine);
    serializer.WriteString(name, kFieldName);
    serializer.WriteParamMap(params, kFieldParams);
}

void CScriptBlock::Deserialize(CSerializer& serializer) {
    serializer.ReadInt(line, kFieldLine);
    serializer.ReadString(name, kFieldName);
    serializer.ReadParamMap(params, kFieldParams);
    // Old archives kept text runs as blocks of kind 0 with the text as name.
    // The read position is put back afterwards: blocks in a container are
    // entered in sequence and the next one starts where this one ended.
    if (!serializer.IsSequential()) {
        const std::uint32_t end = serializer.GetStream().GetPosition();
        std::int32_t kind = -1;
        if (!serializer.SeekField(kFieldLegacyKind, false)) {
            serializer.ReadInt(kind, 0);
            if (kind == 0) {
                params["data"] = std::move(name);
                name = "print";
            }
            serializer.GetStream().SetPosition(end);
        }
    }
}

}  // namespace quenlow

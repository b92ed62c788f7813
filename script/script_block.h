#pragma once

#include <cstdint>
#include <string>

#include "foundation/param_map.h"
#include "foundation/serializer.h"

namespace quenlow {

// One element of a parsed scenario script: a tag with its parameters, a
// click wait ("@") or a run of message text ("print" with "data").
//
// line > 0: the line in the file the caret runs; 0: no line known (blocks the
// engine makes itself); < 0: the negated line in the file named by `file`.
class CScriptBlock : public ISerializable {
public:
    using ParamMap = CParamMap;

    CScriptBlock() = default;
    explicit CScriptBlock(std::string name) : name(std::move(name)) {}
    CScriptBlock(std::string name, std::string key, std::string value) : name(std::move(name)) {
        params.emplace(std::move(key), std::move(value));
    }
    CScriptBlock(std::string name, std::int32_t line) : name(std::move(name)), line(line) {}
    CScriptBlock(std::string name, std::string key, std::string value, std::int32_t line)
        : name(std::move(name)), line(line) {
        params.emplace(std::move(key), std::move(value));
    }
    CScriptBlock(const CScriptBlock&) = default;
    CScriptBlock(CScriptBlock&&) noexcept = default;
    CScriptBlock& operator=(const CScriptBlock&) = default;
    CScriptBlock& operator=(CScriptBlock&&) noexcept = default;
    ~CScriptBlock() override = default;

    // The value of a parameter; an absent parameter reads as "".
    const std::string& GetParam(const std::string& key) const;
    bool HasParam(const std::string& key) const { return params.count(key) != 0; }
    // Present and not "0": a flag that an absent parameter leaves off.
    bool IsParamSet(const std::string& key) const {
        auto it = params.find(key);
        return it != params.end() && it->second != "0";
    }

    // "[name key="value" ...]", parameters in key order, values not escaped.
    std::string ToTagString() const;
    // "name,key,value,...", a backslash before every comma inside a value.
    std::string ParamsToCsv() const;

    void Serialize(CSerializer& serializer) override;
    void Deserialize(CSerializer& serializer) override;

    bool operator==(const CScriptBlock& other) const {
        return line == other.line && name == other.name && file == other.file && params == other.params;
    }

    std::string name;
    ParamMap params;
    std::string file;
    std::int32_t line = 0;
};

// The hidden jump block that the builder makes for if/elseif/else/loop, and
// the parameter that holds its target block index.
extern const char* const kGotoTagName;     // "\x0bgoto"
extern const char* const kGotoIndexParam;  // "\x0bindex"

}  // namespace quenlow

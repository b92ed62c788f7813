#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/serializer.h"
#include "script/compute.h"

namespace quenlow {

// The engine's variable store: the global table, a stack of local scopes (one
// per active call, innermost last) and the expression evaluator.
//
// Where a variable is saved follows its name: "g." in the global save file,
// "s." in the system file, "t." never, any other name in the save slot.
class CQuenlowVariables : public CCompute, public ISerializable {
public:
    CQuenlowVariables() = default;
    ~CQuenlowVariables() override = default;

    // Reads look in the innermost local scope first, then in the global table.
    CVariant* Find(std::string_view name) override;
    std::int32_t GetNumber(std::string_view name) override;
    std::string GetString(std::string_view name) override;
    // Writes always go to the global table and change nothing when the value
    // is already the same; a "g." variable created or changed marks the
    // global variables changed.
    void SetNumber(std::string_view name, std::int32_t number) override;
    void SetString(std::string_view name, const std::string& text) override;
    // "" removes every global variable except the "s." ones.
    void Erase(std::string_view name) override;
    // Removes every global variable whose name begins with neither "g." nor "s.".
    virtual void ClearLocal();

    // The innermost local scope (null outside any call); local variables are
    // written through it.
    CQuenlowVariables* TopScope() { return scopes_.empty() ? nullptr : scopes_.back().get(); }
    void PushScope();
    void PopScope();
    // The bytes held by the local scopes (HeldBytes of each). Only the
    // innermost scope takes writes, so the outer ones are counted once, when
    // the next scope is pushed.
    std::uint64_t ScopeBytes() const;
    std::size_t GetScopeCount() const { return scopes_.size(); }

    bool IsGlobalChanged() const { return globalChanged_; }
    void SetGlobalChanged(bool changed) { globalChanged_ = changed; }

    void Serialize(CSerializer& serializer) override;
    void Deserialize(CSerializer& serializer) override;

private:
    void ReadSlotVariables(CSerializer& serializer);

    std::deque<std::shared_ptr<CQuenlowVariables>> scopes_;
    // Per scope: the bytes of the scopes below it when it was pushed.
    std::vector<std::uint64_t> bytesBelow_;
    bool globalChanged_ = false;
};

}  // namespace quenlow

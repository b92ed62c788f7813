#pragma once

#include <map>
#include <string>

#include "foundation/param_map.h"
#include "foundation/serializer.h"
#include "text/text_property.h"

namespace quenlow {

// The text-style record made serializable: the default style of the engine,
// the style stacks of the message layers, the style of each backlog page.
class CFontProperty : public ISerializable {
public:
    using ParamMap = CParamMap;

    CFontProperty() = default;
    explicit CFontProperty(const CTextProperty& record) : property(record) {}
    ~CFontProperty() override = default;

    // Copies the record body.
    void Assign(const CTextProperty& record) { property = record; }

    // Changes the fields whose tag parameters are present (the parameter names
    // are the field names); absent ones leave fields as they are. Numbers are
    // read in the C locale whatever the process locale.
    void SetFromParams(const ParamMap& params);

    // "font,left,0,top,0,..." in the fixed order of the style parameters.
    std::string ToText() const;

    void Serialize(CSerializer& serializer) override;
    void Deserialize(CSerializer& serializer) override;

    CTextProperty property;
};

// A float as C's "%.9g" writes it, whatever the process locale ("nan",
// "-nan", "inf", "-inf" for the special values).
std::string FormatFloat9(float value);

}  // namespace quenlow

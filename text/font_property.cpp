#include "text/font_property.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>

#include "foundation/babel.h"
#include "foundation/numbers.h"
#include "foundation/strings.h"
#include "foundation/text_mode.h"
#include "platform/log.h"
#include "script/variables.h"

namespace quenlow {

namespace {

// Shift_JIS bytes of "ＭＳ ゴシック".
const char kDefaultFaceSjis[] = "\x82\x6C\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4E";

// C's atof in the C locale.
double Atof(const std::string& text) {
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c ? strtod_l(text.c_str(), nullptr, c) : std::strtod(text.c_str(), nullptr);
}

// Reads a 32-bit integer of an old-layout record; false when the field is
// absent (the caller keeps its value).
bool ReadOldInt(CSerializer& s, std::uint32_t id, std::int32_t& value) {
    if (!s.IsSequential() && s.SeekField(id, false)) return false;
    if (s.Remaining() < 4) return false;
    s.ReadInt(value, 0);
    return true;
}

void AppendFloat(std::string& out, const char* name, float value) {
    out += ',';
    out += name;
    out += ',';
    out += FormatFloat9(value);
}

}  // namespace

CTextProperty::CTextProperty() {
    face = DefaultFace(GetTextEncodingMode());
    rubyface = face;
}

const std::string& CTextProperty::DefaultFace(int mode) {
    static const std::string faces[3] = {
        kDefaultFaceSjis,
        babel::SjisToEuc(kDefaultFaceSjis),
        babel::SjisToUtf8(kDefaultFaceSjis),
    };
    return faces[mode == TEXT_MODE_EUC ? 1 : mode == TEXT_MODE_UTF8 ? 2 : 0];
}

std::string FormatFloat9(float value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value), std::chars_format::general, 9);
    return std::string(buffer, result.ptr);
}

void CFontProperty::SetFromParams(const ParamMap& params) {
    CTextProperty& p = property;
    auto find = [&params](const char* name) -> const std::string* {
        auto it = params.find(name);
        return it == params.end() ? nullptr : &it->second;
    };
    struct FloatField {
        const char* name;
        float CTextProperty::*field;
        double divisor;
    };
    static const FloatField kFloats[] = {
        {"left", &CTextProperty::left, 1},
        {"top", &CTextProperty::top, 1},
        {"width", &CTextProperty::width, 1},
        {"height", &CTextProperty::height, 1},
        {"entirealpha", &CTextProperty::entirealpha, 255},
        {"entireanchorx", &CTextProperty::entireanchorx, 1},
        {"entireanchory", &CTextProperty::entireanchory, 1},
        {"entirerotate", &CTextProperty::entirerotate, 1},
        {"alpha", &CTextProperty::alpha, 255},
        {"rotate", &CTextProperty::rotate, 1},
        {"spacetop", &CTextProperty::spacetop, 1},
        {"spacemiddle", &CTextProperty::spacemiddle, 1},
        {"spacebottom", &CTextProperty::spacebottom, 1},
        {"kerning", &CTextProperty::kerning, 1},
        {"rubykerning", &CTextProperty::rubykerning, 1},
        {"entirexscale", &CTextProperty::entirexscale, 100},
        {"entireyscale", &CTextProperty::entireyscale, 100},
        {"xscale", &CTextProperty::xscale, 100},
        {"yscale", &CTextProperty::yscale, 100},
    };
    for (const FloatField& f : kFloats)
        if (const std::string* v = find(f.name)) p.*f.field = static_cast<float>(Atof(*v) / f.divisor);

    if (const std::string* v = find("size")) p.size = static_cast<std::uint8_t>(Atoi32(*v));
    if (const std::string* v = find("rubysize")) p.rubysize = static_cast<std::uint8_t>(Atoi32(*v));

    static const std::pair<const char*, std::uint32_t CTextProperty::*> kColors[] = {
        {"color", &CTextProperty::color},
        {"shadowcolor", &CTextProperty::shadowcolor},
        {"outlinecolor", &CTextProperty::outlinecolor},
    };
    for (const auto& [name, field] : kColors)
        if (const std::string* v = find(name)) p.*field = ParseULong32(v->data(), v->data() + v->size(), 16);

    if (const std::string* v = find("face")) p.face = *v;
    if (const std::string* v = find("rubyface")) p.rubyface = *v;

    static const std::pair<const char*, bool CTextProperty::*> kFlags[] = {
        {"anchorcenter", &CTextProperty::anchorcenter},
        {"visible", &CTextProperty::visible},
        {"vertical", &CTextProperty::vertical},
        {"hung", &CTextProperty::hung},
    };
    for (const auto& [name, field] : kFlags)
        if (const std::string* v = find(name)) p.*field = Atoi32(*v) != 0;

    if (const std::string* v = find("layermode")) {
        if (*v == "normal") p.layermode = 0;
        else if (*v == "add") p.layermode = 1;
        else if (*v == "screen") p.layermode = 4;
        else if (*v == "multiply") p.layermode = 2;
    }
    if (const std::string* v = find("align")) {
        if (*v == "left") p.align = CTextProperty::ALIGN_LEFT;
        else if (*v == "center") p.align = CTextProperty::ALIGN_CENTER;
        else if (*v == "right") p.align = CTextProperty::ALIGN_RIGHT;
        else if (*v == "equalize") p.align = CTextProperty::ALIGN_EQUALIZE;
    }
    if (const std::string* v = find("style")) {
        static const std::pair<const char*, std::uint32_t> kWords[] = {
            {"single", CTextProperty::STYLE_SINGLE},     {"shadow", CTextProperty::STYLE_SHADOW},
            {"outline", CTextProperty::STYLE_OUTLINE},   {"bold", CTextProperty::STYLE_BOLD},
            {"italic", CTextProperty::STYLE_ITALIC},     {"underline", CTextProperty::STYLE_UNDERLINE},
            {"strikeout", CTextProperty::STYLE_STRIKEOUT},
            {"outline_shadow", CTextProperty::STYLE_SHADOW | CTextProperty::STYLE_OUTLINE},
        };
        p.style = 0;
        std::size_t start = 0;
        while (start <= v->size()) {
            std::size_t comma = v->find(',', start);
            if (comma == std::string::npos) comma = v->size();
            const std::string word = v->substr(start, comma - start);
            for (const auto& [name, bit] : kWords)
                if (word == name) p.style |= bit;
            start = comma + 1;
        }
    }
}

std::string CFontProperty::ToText() const {
    const CTextProperty& p = property;
    std::string out = "font";
    out.reserve(640);
    AppendFloat(out, "left", p.left);
    AppendFloat(out, "top", p.top);
    AppendFloat(out, "width", p.width);
    AppendFloat(out, "height", p.height);
    AppendFloat(out, "entirealpha", p.entirealpha * 255);
    AppendFloat(out, "entireanchorx", p.entireanchorx);
    AppendFloat(out, "entireanchory", p.entireanchory);
    AppendFloat(out, "entirerotate", p.entirerotate);
    AppendFloat(out, "alpha", p.alpha * 255);
    AppendFloat(out, "rotate", p.rotate);
    out += ",size," + std::to_string(p.size);
    out += ",rubysize," + std::to_string(p.rubysize);
    AppendFloat(out, "spacetop", p.spacetop);
    AppendFloat(out, "spacemiddle", p.spacemiddle);
    AppendFloat(out, "spacebottom", p.spacebottom);
    AppendFloat(out, "kerning", p.kerning);
    AppendFloat(out, "rubykerning", p.rubykerning);
    AppendFloat(out, "entirexscale", p.entirexscale * 100);
    AppendFloat(out, "entireyscale", p.entireyscale * 100);
    AppendFloat(out, "xscale", p.xscale * 100);
    AppendFloat(out, "yscale", p.yscale * 100);
    out += FormatString(",color,0x%X,shadowcolor,0x%X,outlinecolor,0x%X", p.color, p.shadowcolor, p.outlinecolor);
    out += ",face," + p.face;
    out += ",rubyface," + p.rubyface;
    out += p.anchorcenter ? ",anchorcenter,1" : ",anchorcenter,0";
    out += p.visible ? ",visible,1" : ",visible,0";
    out += p.vertical ? ",vertical,1" : ",vertical,0";
    out += p.hung ? ",hung,1" : ",hung,0";
    switch (p.layermode) {
    case 0: out += ",layermode,normal"; break;
    case 1: out += ",layermode,add"; break;
    case 2: out += ",layermode,multiply"; break;
    case 4: out += ",layermode,screen"; break;
    default: break;
    }
    static const char* const kAligns[] = {",align,left", ",align,center", ",align,right", ",align,equalize"};
    if (p.align >= 0 && p.align <= 3) out += kAligns[p.align];
    out += ",style,";
    static const char* const kStyleNames[] = {"single", "shadow", "outline", "bold", "italic", "underline", "strikeout"};
    bool first = true;
    for (int bit = 0; bit < 7; ++bit) {
        if (!(p.style & (1u << bit))) continue;
        if (!first) out += "\\,";
        out += kStyleNames[bit];
        first = false;
    }
    return out;
}

void CFontProperty::Serialize(CSerializer& s) {
    const CTextProperty& p = property;
    s.WriteInt(1, 35);
    s.WriteFloat(p.left, 3);
    s.WriteFloat(p.top, 4);
    s.WriteFloat(p.width, 5);
    s.WriteFloat(p.height, 6);
    s.WriteFloat(p.entirealpha, 10);
    s.WriteFloat(p.entireanchorx, 7);
    s.WriteFloat(p.entireanchory, 8);
    s.WriteBool(p.anchorcenter, 9);
    s.WriteFloat(p.entirexscale, 11);
    s.WriteFloat(p.entireyscale, 12);
    s.WriteFloat(p.entirerotate, 13);
    s.WriteInt(p.layermode, 14);
    s.WriteBool(p.visible, 15);
    s.WriteFloat(p.alpha, 16);
    s.WriteFloat(p.xscale, 17);
    s.WriteFloat(p.yscale, 18);
    s.WriteFloat(p.rotate, 19);
    s.WriteString(p.face, 1);
    s.WriteString(p.rubyface, 2);
    s.WriteByte(p.size, 20);
    s.WriteByte(p.rubysize, 21);
    s.WriteFloat(p.spacetop, 22);
    s.WriteFloat(p.spacemiddle, 23);
    s.WriteFloat(p.spacebottom, 24);
    s.WriteFloat(p.kerning, 33);
    s.WriteFloat(p.rubykerning, 34);
    s.WriteUInt(p.color, 25);
    s.WriteUInt(p.shadowcolor, 26);
    s.WriteUInt(p.outlinecolor, 27);
    s.WriteInt(p.align, 28);
    s.WriteUInt(p.style, 29);
    s.WriteBool(p.vertical, 30);
    s.WriteBool(p.hung, 31);
}

void CFontProperty::Deserialize(CSerializer& s) {
    CTextProperty& p = property;
    std::int32_t version = 0;
    s.ReadInt(version, 35);
    const bool current = version != 0;
    // A float field: as written, or an integer of the old layout converted.
    enum Kind { PLAIN, ALPHA, SCALE };
    auto readFloat = [&](float& field, std::uint32_t id, Kind kind) {
        if (current) {
            s.ReadFloat(field, id);
            return;
        }
        std::int32_t v = 0;
        if (!ReadOldInt(s, id, v)) return;
        switch (kind) {
        case PLAIN: field = static_cast<float>(v); break;
        case ALPHA: field = static_cast<float>(static_cast<double>(v) / 255.0); break;
        case SCALE:
            // The same reading as the text effects' old records: a negative
            // scale keeps its digits (-0x18000 is -1.5).
            field = OldFixedScale(v);
            break;
        }
    };
    readFloat(p.left, 3, PLAIN);
    readFloat(p.top, 4, PLAIN);
    readFloat(p.width, 5, PLAIN);
    readFloat(p.height, 6, PLAIN);
    readFloat(p.entirealpha, 10, ALPHA);
    readFloat(p.entireanchorx, 7, PLAIN);
    readFloat(p.entireanchory, 8, PLAIN);
    s.ReadBool(p.anchorcenter, 9);
    readFloat(p.entirexscale, 11, SCALE);
    readFloat(p.entireyscale, 12, SCALE);
    readFloat(p.entirerotate, 13, PLAIN);
    s.ReadInt(p.layermode, 14);
    s.ReadBool(p.visible, 15);
    readFloat(p.alpha, 16, ALPHA);
    readFloat(p.xscale, 17, SCALE);
    readFloat(p.yscale, 18, SCALE);
    readFloat(p.rotate, 19, PLAIN);
    s.ReadString(p.face, 1);
    s.ReadString(p.rubyface, 2);
    s.ReadByte(p.size, 20);
    s.ReadByte(p.rubysize, 21);
    readFloat(p.spacetop, 22, PLAIN);
    readFloat(p.spacemiddle, 23, PLAIN);
    readFloat(p.spacebottom, 24, PLAIN);
    readFloat(p.kerning, 33, PLAIN);
    readFloat(p.rubykerning, 34, PLAIN);
    s.ReadUInt(p.color, 25);
    s.ReadUInt(p.shadowcolor, 26);
    s.ReadUInt(p.outlinecolor, 27);
    s.ReadInt(p.align, 28);
    s.ReadUInt(p.style, 29);
    s.ReadBool(p.vertical, 30);
    s.ReadBool(p.hung, 31);
}

}  // namespace quenlow

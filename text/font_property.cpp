/*
 * Reads, writes and archives text-style records. SetFromParams copies tag parameters by name into
 * a CTextProperty, ToText writes the same fields back as one comma-separated parameter string, and
 * Serialize/Deserialize pass every field through StyleFields, so writing and reading share one
 * field list and one set of ids. Alpha and scale fields hold fractions and factors inside the
 * record but are given as 0–255 and percentages in parameters, and the archive reader converts
 * records of an older integer layout.
 */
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
    // The C-locale handle is made once, on the first call, and kept for the process; when
    // newlocale fails, strtod in the process locale is used instead.
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c ? strtod_l(text.c_str(), nullptr, c) : std::strtod(text.c_str(), nullptr);
}

// Reads a 32-bit integer of an old-layout record; false when the field is
// absent (the caller keeps its value).
bool ReadOldInt(CSerializer& s, std::uint32_t id, std::int32_t& value) {
    // A sequential stream is read in order with no seek; otherwise a nonzero SeekField result
    // means the id is missing. Fewer than four bytes left also counts as absent, and value is then
    // left untouched.
    if (!s.IsSequential() && s.SeekField(id, false)) return false;
    if (s.Remaining() < 4) return false;
    s.ReadInt(value, 0);
    return true;
}

// Each call adds ",name,value" with the value in %.9g form; nine significant digits are enough for
// a float to round-trip through the text.
void AppendFloat(std::string& out, const char* name, float value) {
    out += ',';
    out += name;
    out += ',';
    out += FormatFloat9(value);
}

}  // namespace

// New records start with the default face of the current text mode for both main and ruby text.
CTextProperty::CTextProperty() {
    face = DefaultFace(GetTextEncodingMode());
    rubyface = face;
}

const std::string& CTextProperty::DefaultFace(int mode) {
    // The three spellings are converted once, on the first call, and returned by reference for the
    // rest of the process.
    static const std::string faces[3] = {
        kDefaultFaceSjis,
        babel::SjisToEuc(kDefaultFaceSjis),
        babel::SjisToUtf8(kDefaultFaceSjis),
    };
    // Any mode other than EUC and UTF-8 falls back to the Shift_JIS bytes.
    return faces[mode == TEXT_MODE_EUC ? 1 : mode == TEXT_MODE_UTF8 ? 2 : 0];
}

std::string FormatFloat9(float value) {
    char buffer[64];
    // Widening to double is exact, and general format with precision 9 matches %.9g without
    // depending on the locale; e.g. 0.1f gives "0.100000001". The 64-byte buffer is longer than
    // any such text.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value), std::chars_format::general, 9);
    return std::string(buffer, result.ptr);
}

void CFontProperty::SetFromParams(const ParamMap& params) {
    CTextProperty& p = property;
    // find returns a pointer into params or null, so each field below changes only when its
    // parameter is present.
    auto find = [&params](const char* name) -> const std::string* {
        auto it = params.find(name);
        return it == params.end() ? nullptr : &it->second;
    };
    struct FloatField {
        const char* name;
        float CTextProperty::*field;
        double divisor;
    };
    // Divisors turn parameter units into record units: alpha 128 becomes 128/255 ≈ 0.502 and scale
    // 150 becomes 1.5; ToText multiplies back by the same numbers.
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

    // The integer is narrowed to 8 bits, so values beyond 255 wrap modulo 256 (300 becomes 44).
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
        // An unrecognised word leaves layermode unchanged; the numbers set here are the ones
        // ToText maps back to the same words.
        if (*v == "normal") p.layermode = 0;
        else if (*v == "add") p.layermode = 1;
        else if (*v == "screen") p.layermode = 4;
        else if (*v == "multiply") p.layermode = 2;
    }
    if (const std::string* v = find("align")) {
        // An unknown align word likewise keeps the old alignment.
        if (*v == "left") p.align = CTextProperty::ALIGN_LEFT;
        else if (*v == "center") p.align = CTextProperty::ALIGN_CENTER;
        else if (*v == "right") p.align = CTextProperty::ALIGN_RIGHT;
        else if (*v == "equalize") p.align = CTextProperty::ALIGN_EQUALIZE;
    }
    if (const std::string* v = find("style")) {
        // "outline_shadow" sets both the shadow and the outline bit in one word.
        static const std::pair<const char*, std::uint32_t> kWords[] = {
            {"single", CTextProperty::STYLE_SINGLE},     {"shadow", CTextProperty::STYLE_SHADOW},
            {"outline", CTextProperty::STYLE_OUTLINE},   {"bold", CTextProperty::STYLE_BOLD},
            {"italic", CTextProperty::STYLE_ITALIC},     {"underline", CTextProperty::STYLE_UNDERLINE},
            {"strikeout", CTextProperty::STYLE_STRIKEOUT},
            {"outline_shadow", CTextProperty::STYLE_SHADOW | CTextProperty::STYLE_OUTLINE},
        };
        // style is cleared before parsing, so a present style parameter replaces the whole set
        // rather than adding to it; unknown words add no bit.
        p.style = 0;
        std::size_t start = 0;
        // The loop runs while start <= size so that the last word, and an empty value, are still
        // compared; e.g. "bold,italic" yields "bold" and "italic" and ends with start at 12, past
        // the 11-character text.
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
    // Output begins with "font" and lists the fields as ",name,value" pairs in a fixed order; the
    // reserve covers a typical record.
    std::string out = "font";
    out.reserve(640);
    AppendFloat(out, "left", p.left);
    AppendFloat(out, "top", p.top);
    AppendFloat(out, "width", p.width);
    AppendFloat(out, "height", p.height);
    // Alpha and scale fields are multiplied back to the 0–255 and percent units that SetFromParams
    // divides by, so an alpha of 1 prints as 255.
    AppendFloat(out, "entirealpha", p.entirealpha * 255);
    AppendFloat(out, "entireanchorx", p.entireanchorx);
    AppendFloat(out, "entireanchory", p.entireanchory);
    AppendFloat(out, "entirerotate", p.entirerotate);
    AppendFloat(out, "alpha", p.alpha * 255);
    AppendFloat(out, "rotate", p.rotate);
    // Sizes are printed as plain integers, not through FormatFloat9.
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
    // Colours go out as uppercase hexadecimal with a 0x prefix.
    out += FormatString(",color,0x%X,shadowcolor,0x%X,outlinecolor,0x%X", p.color, p.shadowcolor, p.outlinecolor);
    out += ",face," + p.face;
    out += ",rubyface," + p.rubyface;
    out += p.anchorcenter ? ",anchorcenter,1" : ",anchorcenter,0";
    out += p.visible ? ",visible,1" : ",visible,0";
    out += p.vertical ? ",vertical,1" : ",vertical,0";
    out += p.hung ? ",hung,1" : ",hung,0";
    // layermode values other than 0, 1, 2 and 4 add no layermode parameter.
    switch (p.layermode) {
    case 0: out += ",layermode,normal"; break;
    case 1: out += ",layermode,add"; break;
    case 2: out += ",layermode,multiply"; break;
    case 4: out += ",layermode,screen"; break;
    default: break;
    }
    static const char* const kAligns[] = {",align,left", ",align,center", ",align,right", ",align,equalize"};
    // align values 0 to 3 index kAligns; any other value writes no align parameter.
    if (p.align >= 0 && p.align <= 3) out += kAligns[p.align];
    out += ",style,";
    static const char* const kStyleNames[] = {"single", "shadow", "outline", "bold", "italic", "underline", "strikeout"};
    bool first = true;
    // Bit n of style is named by kStyleNames[n]; names after the first are joined by a
    // backslash-comma, since bare commas separate the parameters themselves. A zero style leaves
    // ",style," with an empty value.
    for (int bit = 0; bit < 7; ++bit) {
        if (!(p.style & (1u << bit))) continue;
        if (!first) out += "\\,";
        out += kStyleNames[bit];
        first = false;
    }
    return out;
}

namespace {

// How an old-layout record held a float field: a whole number, an alpha in
// 1/255 or a 16.16 scale.
enum class OldKind { PLAIN, ALPHA, SCALE };

// Every field of a style in the archive, with its id (and, for floats, how
// the old layout held it): the one list that writing and reading follow.
template <class Io>
void StyleFields(Io& io, CTextProperty& p) {
    // The order and the ids here fix the archive format: a sequential stream depends on the order
    // and a seeking one on the ids, so changing either stops existing archives from reading back.
    // The ids are not ascending (face is 1 but comes after the geometry), so the order cannot be
    // rebuilt by sorting them.
    io.Float(p.left, 3, OldKind::PLAIN);
    io.Float(p.top, 4, OldKind::PLAIN);
    io.Float(p.width, 5, OldKind::PLAIN);
    io.Float(p.height, 6, OldKind::PLAIN);
    io.Float(p.entirealpha, 10, OldKind::ALPHA);
    io.Float(p.entireanchorx, 7, OldKind::PLAIN);
    io.Float(p.entireanchory, 8, OldKind::PLAIN);
    io.Bool(p.anchorcenter, 9);
    io.Float(p.entirexscale, 11, OldKind::SCALE);
    io.Float(p.entireyscale, 12, OldKind::SCALE);
    io.Float(p.entirerotate, 13, OldKind::PLAIN);
    io.Int(p.layermode, 14);
    io.Bool(p.visible, 15);
    io.Float(p.alpha, 16, OldKind::ALPHA);
    io.Float(p.xscale, 17, OldKind::SCALE);
    io.Float(p.yscale, 18, OldKind::SCALE);
    io.Float(p.rotate, 19, OldKind::PLAIN);
    io.String(p.face, 1);
    io.String(p.rubyface, 2);
    io.Byte(p.size, 20);
    io.Byte(p.rubysize, 21);
    io.Float(p.spacetop, 22, OldKind::PLAIN);
    io.Float(p.spacemiddle, 23, OldKind::PLAIN);
    io.Float(p.spacebottom, 24, OldKind::PLAIN);
    io.Float(p.kerning, 33, OldKind::PLAIN);
    io.Float(p.rubykerning, 34, OldKind::PLAIN);
    io.UInt(p.color, 25);
    io.UInt(p.shadowcolor, 26);
    io.UInt(p.outlinecolor, 27);
    io.Int(p.align, 28);
    io.UInt(p.style, 29);
    io.Bool(p.vertical, 30);
    io.Bool(p.hung, 31);
}

struct StyleWriter {
    CSerializer& s;
    // The writer ignores OldKind and always writes floats as floats, the current layout.
    void Float(float value, std::uint32_t id, OldKind) { s.WriteFloat(value, id); }
    void Bool(bool value, std::uint32_t id) { s.WriteBool(value, id); }
    void Int(std::int32_t value, std::uint32_t id) { s.WriteInt(value, id); }
    void UInt(std::uint32_t value, std::uint32_t id) { s.WriteUInt(value, id); }
    void Byte(std::uint8_t value, std::uint32_t id) { s.WriteByte(value, id); }
    void String(const std::string& value, std::uint32_t id) { s.WriteString(value, id); }
};

struct StyleReader {
    CSerializer& s;
    // The record has the current layout (floats as floats).
    bool current;
    void Float(float& field, std::uint32_t id, OldKind kind) {
        if (current) {
            s.ReadFloat(field, id);
            return;
        }
        // An integer of the old layout, converted.
        std::int32_t v = 0;
        // A field missing from an old record keeps its present value.
        if (!ReadOldInt(s, id, v)) return;
        switch (kind) {
        case OldKind::PLAIN: field = static_cast<float>(v); break;
        // An old alpha of 255 reads as 1.0, and 128 as about 0.502.
        case OldKind::ALPHA: field = static_cast<float>(static_cast<double>(v) / 255.0); break;
        case OldKind::SCALE:
            // The same reading as the text effects' old records: a negative
            // scale keeps its digits (-0x18000 is -1.5).
            field = OldFixedScale(v);
            break;
        }
    }
    void Bool(bool& target, std::uint32_t id) { s.ReadBool(target, id); }
    void Int(std::int32_t& target, std::uint32_t id) { s.ReadInt(target, id); }
    void UInt(std::uint32_t& target, std::uint32_t id) { s.ReadUInt(target, id); }
    void Byte(std::uint8_t& target, std::uint32_t id) { s.ReadByte(target, id); }
    void String(std::string& target, std::uint32_t id) { s.ReadString(target, id); }
};

// The mark of the current layout.
constexpr std::uint32_t kFieldLayout = 35;

}  // namespace

void CFontProperty::Serialize(CSerializer& s) {
    // The layout mark is written first, with value 1, so that Deserialize can tell this layout
    // from records without it.
    s.WriteInt(1, kFieldLayout);
    StyleWriter writer{s};
    StyleFields(writer, property);
}

void CFontProperty::Deserialize(CSerializer& s) {
    std::int32_t version = 0;
    // version starts at 0, so a record whose read leaves it untouched is read as the old integer
    // layout; any nonzero mark selects the current float layout.
    s.ReadInt(version, kFieldLayout);
    StyleReader reader{s, version != 0};
    StyleFields(reader, property);
}

}  // namespace quenlow

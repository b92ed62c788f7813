/*
 * Tests CFontProperty: its default record and the text ToText writes for it in each encoding mode,
 * how SetFromParams turns parameter strings into fields, how numbers are written regardless of the
 * process locale, and how records go through CSerializer in both the current and the old integer
 * layout. TextMode switches the global encoding mode for a scope, With builds a property from
 * parameters, and SameRecord compares two records field by field. SerializeToBlob and
 * DeserializeFromBlob wrap one write or read under object id 7, and OldRecord writes chosen fields
 * as bare 32-bit integers. The float-format test runs the system Python, and the locale test needs
 * localedef; each is skipped or fails when its tool is absent.
 */
#include "text/font_property.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

#include "foundation/babel.h"
#include "foundation/numbers.h"
#include "foundation/text_mode.h"
#include "support/font_fixtures.h"
#include "support/japanese_text.h"
#include "support/test_util.h"

using namespace quenlow;

namespace {

// The default record's text, as the engine writes it in UTF-8 mode.
const char kDefaultText[] =
    "font,left,0,top,0,width,640,height,480,entirealpha,255,entireanchorx,0,entireanchory,0,entirerotate,0,"
    "alpha,255,rotate,0,size,24,rubysize,8,spacetop,0,spacemiddle,0,spacebottom,0,kerning,0,rubykerning,0,"
    "entirexscale,100,entireyscale,100,xscale,100,yscale,100,color,0xFFFFFF,shadowcolor,0x0,outlinecolor,0x0,"
    "face,\xEF\xBC\xAD\xEF\xBC\xB3 \xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF,"
    "rubyface,\xEF\xBC\xAD\xEF\xBC\xB3 \xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF,"
    "anchorcenter,1,visible,1,vertical,0,hung,1,layermode,normal,align,left,style,";

// Sets the process-wide text encoding mode for its lifetime and puts the previous mode back on
// destruction, so a test's mode does not carry into later tests.
class TextMode {
public:
    // The old mode is read in the initializer, before SetTextEncodingMode runs; reading it
    // afterwards would save the new mode and the destructor would restore nothing.
    explicit TextMode(int mode) : saved_(GetTextEncodingMode()) { SetTextEncodingMode(mode); }
    ~TextMode() { SetTextEncodingMode(saved_); }

private:
    int saved_;
};

// Starts from a default record, so any field not named in params keeps its default value.
CFontProperty With(const CFontProperty::ParamMap& params) {
    CFontProperty p;
    p.SetFromParams(params);
    return p;
}

// Compares every field of two records; integer, string and bool fields use ==, float fields are
// compared by bit pattern.
bool SameRecord(const CTextProperty& a, const CTextProperty& b) {
    // memcmp makes 0.0 and -0.0 unequal and lets identical NaNs compare equal, which is stricter
    // than float ==.
    auto same = [](float x, float y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    return same(a.left, b.left) && same(a.top, b.top) && same(a.width, b.width) && same(a.height, b.height) &&
           same(a.entireanchorx, b.entireanchorx) && same(a.entireanchory, b.entireanchory) &&
           a.anchorcenter == b.anchorcenter && same(a.entirealpha, b.entirealpha) &&
           same(a.entirexscale, b.entirexscale) && same(a.entireyscale, b.entireyscale) &&
           same(a.entirerotate, b.entirerotate) && a.layermode == b.layermode && a.visible == b.visible &&
           same(a.alpha, b.alpha) && same(a.xscale, b.xscale) && same(a.yscale, b.yscale) && same(a.rotate, b.rotate) &&
           a.face == b.face && a.rubyface == b.rubyface && a.size == b.size && a.rubysize == b.rubysize &&
           same(a.spacetop, b.spacetop) && same(a.spacemiddle, b.spacemiddle) && same(a.spacebottom, b.spacebottom) &&
           same(a.kerning, b.kerning) && same(a.rubykerning, b.rubykerning) && a.color == b.color &&
           a.shadowcolor == b.shadowcolor && a.outlinecolor == b.outlinecolor && a.align == b.align &&
           a.style == b.style && a.vertical == b.vertical && a.hung == b.hung;
}

// A record with every field away from its default.
CFontProperty Unusual() {
    // The values mix negatives, fractions, hex with and without a 0x prefix, an escaped multi-word
    // style, and non-default layer mode and alignment, so a lost or swapped field changes the
    // result.
    return With({{"left", "-12.25"}, {"top", "7"}, {"width", "800.5"}, {"height", "123"}, {"entirealpha", "128"},
                 {"entireanchorx", "3"}, {"entireanchory", "4"}, {"entirerotate", "45.5"}, {"alpha", "12"},
                 {"rotate", "-90"}, {"size", "31"}, {"rubysize", "11"}, {"spacetop", "1.5"}, {"spacemiddle", "2"},
                 {"spacebottom", "3"}, {"kerning", "-1"}, {"rubykerning", "0.25"}, {"entirexscale", "150"},
                 {"entireyscale", "75"}, {"xscale", "50"}, {"yscale", "200"}, {"color", "123456"},
                 {"shadowcolor", "abcdef"}, {"outlinecolor", "0x10"}, {"face", "msgfont"}, {"rubyface", "ruby.ttf"},
                 {"anchorcenter", "0"}, {"visible", "0"}, {"vertical", "1"}, {"hung", "0"}, {"layermode", "screen"},
                 {"align", "equalize"}, {"style", "shadow,italic,strikeout"}});
}

// Writes the property as object 7 in the chosen mode and copies the finished blob's bytes into a
// string.
std::string SerializeToBlob(CFontProperty& p, bool sequential) {
    CSerializer s;
    s.SetSequential(sequential);
    s.WriteObject(p, 7);
    auto blob = s.Finish();
    return std::string(reinterpret_cast<const char*>(blob->GetData()), blob->GetSize());
}

// The mirror of SerializeToBlob: it must be given the same sequential flag, and it reads object id
// 7, the id SerializeToBlob writes.
void DeserializeFromBlob(CFontProperty& p, const std::string& bytes, bool sequential) {
    auto blob = std::make_shared<CMemory>(static_cast<std::uint32_t>(bytes.size()));
    std::memcpy(blob->GetData(), bytes.data(), bytes.size());
    CSerializer s;
    s.Load(blob);
    s.SetSequential(sequential);
    s.ReadObject(p, 7);
}

// A record of the old layout: 32-bit integers where floats are now, no
// version field, and only the fields given.
class OldRecord : public ISerializable {
public:
    // Field id to stored value; std::map orders the entries, so Serialize writes them in ascending
    // id order.
    std::map<std::uint32_t, std::int32_t> ints;
    void Serialize(CSerializer& s) override {
        for (const auto& [id, value] : ints) s.WriteInt(value, id);
    }
    // Reading back is never needed; the type exists only to produce old-layout bytes.
    void Deserialize(CSerializer&) override {}
};

}  // namespace

TEST(FontProperty, DefaultsAndTheirText) {
    TextMode mode(TEXT_MODE_UTF8);
    CFontProperty p;
    // The whole default line, including the backslash-free empty style at the end, must match byte
    // for byte.
    EXPECT_EQ(p.ToText(), kDefaultText);
    EXPECT_EQ(p.property.size, 24);
    EXPECT_EQ(p.property.rubysize, 8);
    EXPECT_TRUE(p.property.anchorcenter && p.property.visible && p.property.hung && !p.property.vertical);
}

TEST(FontProperty, DefaultTextInShiftJisModeIsTheSameLineInCp932) {
    TextMode mode(TEXT_MODE_SJIS);
    CFontProperty p;
    // In Shift_JIS mode the line is the UTF-8 line converted to CP932; only the default face and
    // ruby face contain non-ASCII bytes.
    EXPECT_EQ(p.ToText(), test::Iconv(kDefaultText, "CP932", "UTF-8"));
    EXPECT_EQ(p.property.face, test::Iconv("\xEF\xBC\xAD\xEF\xBC\xB3 \xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF", "CP932", "UTF-8"));
}

TEST(FontProperty, DefaultFaceFollowsTheMode) {
    const std::string utf8 = "\xEF\xBC\xAD\xEF\xBC\xB3 \xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF";
    EXPECT_EQ(CTextProperty::DefaultFace(TEXT_MODE_UTF8), utf8);
    EXPECT_EQ(CTextProperty::DefaultFace(TEXT_MODE_SJIS), test::Iconv(utf8, "CP932", "UTF-8"));
    EXPECT_EQ(CTextProperty::DefaultFace(TEXT_MODE_EUC), test::Iconv(utf8, "EUC-JP", "UTF-8"));
    // The mode is set before construction because a new CTextProperty takes its ruby face from the
    // mode current at that time.
    TextMode mode(TEXT_MODE_EUC);
    EXPECT_EQ(CTextProperty().rubyface, CTextProperty::DefaultFace(TEXT_MODE_EUC));
}

TEST(FontProperty, ParameterConversions) {
    // size is held in 8 bits: 300 wraps to 300 - 256 = 44 and -1 to 255.
    EXPECT_EQ(With({{"size", "300"}}).property.size, 44);
    EXPECT_EQ(With({{"size", "-1"}}).property.size, 255);
    // Leading digits are read and trailing text such as "px" is dropped.
    EXPECT_EQ(With({{"rubysize", "12px"}}).property.rubysize, 12);
    // Style words map to bits (bold 8, underline 32), unknown words such as "foo" add nothing: 8 +
    // 32 = 40.
    EXPECT_EQ(With({{"style", "bold,foo,underline"}}).property.style, 40u);
    // outline_shadow sets both the shadow bit 2 and the outline bit 4, giving 6.
    EXPECT_EQ(With({{"style", "outline_shadow"}}).property.style, 6u);
    // Colours are read as hex with or without 0x; a nine-digit value still yields 0xFFFFFFFF and
    // unparsable text yields 0.
    EXPECT_EQ(With({{"color", "ff"}}).property.color, 0x0000FFu);
    EXPECT_EQ(With({{"color", "0xFFFFFF"}}).property.color, 0xFFFFFFu);
    EXPECT_EQ(With({{"color", "FFFFFFFFF"}}).property.color, 0xFFFFFFFFu);
    EXPECT_EQ(With({{"shadowcolor", "zz"}}).property.shadowcolor, 0u);
    // entirealpha is stored as a fraction of 255 and the percent scales as fractions of 100, so 50
    // becomes 0.5.
    EXPECT_FLOAT_EQ(With({{"entirealpha", "128"}}).property.entirealpha, static_cast<float>(128.0 / 255.0));
    EXPECT_EQ(With({{"xscale", "50"}}).property.xscale, 0.5f);
    // Leading space and trailing junk are skipped, text with no number gives 0, and exponent
    // notation is accepted.
    EXPECT_EQ(With({{"left", " 12.5abc"}}).property.left, 12.5f);
    EXPECT_EQ(With({{"top", "x"}}).property.top, 0.0f);
    EXPECT_EQ(With({{"width", "1e2"}}).property.width, 100.0f);
    // Booleans are true for a nonzero number and false for 0 or for text that is not a number.
    EXPECT_FALSE(With({{"visible", "0"}}).property.visible);
    EXPECT_TRUE(With({{"vertical", "2"}}).property.vertical);
    EXPECT_FALSE(With({{"hung", "no"}}).property.hung);
    EXPECT_EQ(With({{"layermode", "multiply"}}).property.layermode, 2);
    EXPECT_EQ(With({{"align", "right"}}).property.align, 2);
    // A face keeps its commas as given; escaping happens only when text is written.
    EXPECT_EQ(With({{"face", "a,b"}}).property.face, "a,b");
}

TEST(FontProperty, UnknownWordsChangeNothingAndStyleAlwaysReplaces) {
    CFontProperty p = With({{"layermode", "add"}, {"align", "center"}, {"style", "bold"}});
    // Word matching is exact: "Add" with a capital and "middle" are not known words, so layer mode
    // and alignment keep their earlier values.
    p.SetFromParams({{"layermode", "Add"}, {"align", "middle"}});
    EXPECT_EQ(p.property.layermode, 1);
    EXPECT_EQ(p.property.align, 1);
    EXPECT_EQ(p.property.style, 8u);
    // A new style replaces the old bits rather than adding to them, and an empty style clears them
    // all.
    p.SetFromParams({{"style", "italic"}});
    EXPECT_EQ(p.property.style, 16u);
    p.SetFromParams({{"style", ""}});
    EXPECT_EQ(p.property.style, 0u);
    // Absent parameters leave fields alone.
    const CTextProperty before = p.property;
    p.SetFromParams({{"unknown", "1"}});
    EXPECT_TRUE(SameRecord(before, p.property));
}

TEST(FontProperty, TextOfStylesLayerModesAndAlignments) {
    CFontProperty p = With({{"style", "shadow,bold"}});
    const std::string text = p.ToText();
    // Commas inside the style value are escaped with a backslash; the 19 characters are ",style,"
    // (7) + "shadow" (6) + "\," (2) + "bold" (4).
    EXPECT_EQ(text.substr(text.size() - 19), ",style,shadow\\,bold") << text;
    // 127 sets all seven style bits, which are written in bit order from single to strikeout.
    p.property.style = 127;
    EXPECT_NE(p.ToText().find(",style,single\\,shadow\\,outline\\,bold\\,italic\\,underline\\,strikeout"), std::string::npos);
    p.property.style = 0;
    // Layer mode 3 and alignment 7 have no word, so their keys are left out of the text entirely.
    p.property.layermode = 3;
    p.property.align = 7;
    const std::string odd = p.ToText();
    EXPECT_EQ(odd.find("layermode"), std::string::npos);
    EXPECT_EQ(odd.find(",align,"), std::string::npos);
    // 14 characters: ",hung,1," (8) + "style," (6), so an empty style ends the line.
    EXPECT_EQ(odd.substr(odd.size() - 14), ",hung,1,style,");
    p.property.color = 0xABCDEF;
    // Colours are written as 0x followed by uppercase hex.
    EXPECT_NE(p.ToText().find(",color,0xABCDEF,"), std::string::npos);
}

TEST(FontProperty, FloatsAreWrittenAsPythonFormatsThem) {
    // Random float bit patterns and a few chosen values against Python's '%.9g'.
    std::mt19937 random(18);
    // The chosen values cover signed zero, the smallest subnormal, the largest finite float, the
    // smallest normal and values with long decimal expansions.
    std::vector<float> values = {0.0f, -0.0f, 0.1f, 640.0f, 1e-45f, 3.4028235e38f, 1.17549435e-38f, 123456789.0f,
                                 -2.5e-7f, 100.0f, 1.0f / 3.0f};
    // Random bit patterns are added until there are 400 values; infinities and NaNs are skipped
    // here and checked by hand after the loop.
    while (values.size() < 400) {
        const std::uint32_t bits = random();
        float f;
        std::memcpy(&f, &bits, 4);
        if (std::isfinite(f)) values.push_back(f);
    }
    test::TempDir dir;
    // One hex bit pattern per line, which the Python script unpacks as a little-endian float.
    std::ostringstream hex;
    for (float f : values) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        hex << std::hex << bits << "\n";
    }
    test::WriteFile(dir / "floats.txt", hex.str());
    std::string out;
    // Python's '%.9g' gives nine significant digits, enough to tell any two floats apart, and is
    // the reference FormatFloat9 must match.
    ASSERT_EQ(test::RunCommand(std::string(test::kSystemPython) +
                                   " -c \"import struct,sys\nfor l in open(sys.argv[1]):\n"
                                   " print('%.9g' % struct.unpack('<f', struct.pack('<I', int(l, 16)))[0])\" " +
                                   test::ShellQuote(dir / "floats.txt"),
                               &out),
              0);
    std::istringstream lines(out);
    std::string line;
    std::size_t i = 0;
    // Lines are matched to values by position; the count check after the loop catches Python
    // printing too few lines.
    while (std::getline(lines, line) && i < values.size()) {
        EXPECT_EQ(FormatFloat9(values[i]), line) << i;
        ++i;
    }
    EXPECT_EQ(i, values.size());
    EXPECT_EQ(FormatFloat9(std::numeric_limits<float>::infinity()), "inf");
    EXPECT_EQ(FormatFloat9(-std::numeric_limits<float>::infinity()), "-inf");
    EXPECT_EQ(FormatFloat9(std::numeric_limits<float>::quiet_NaN()), "nan");
    // The sign of a NaN is kept in the output, as it is for infinity.
    EXPECT_EQ(FormatFloat9(-std::numeric_limits<float>::quiet_NaN()), "-nan");
    // The scaled fields are scaled in single precision first.
    CFontProperty p = With({{"entirealpha", "128"}, {"xscale", "33.3"}, {"left", "0.1"}});
    // 0.1 as a float is written with nine digits, so it shows as 0.100000001 rather than 0.1.
    EXPECT_NE(p.ToText().find(",left,0.100000001,"), std::string::npos);
    // entirealpha is held as 128/255 and multiplied by 255 in float before writing, so the
    // expected text comes from the same product and need not be "128".
    EXPECT_NE(p.ToText().find(",entirealpha," + FormatFloat9(p.property.entirealpha * 255) + ","), std::string::npos);
}

TEST(FontProperty, NumbersIgnoreTheProcessLocale) {
    // A locale whose decimal mark is a comma, built for this test.
    if (!test::HaveProgram("localedef")) GTEST_SKIP() << "localedef is not installed";
    test::TempDir dir;
    // localedef may exit with status 1 after writing a usable locale, so only a status above 1
    // skips the test.
    if (test::RunCommand("localedef -i de_DE -f UTF-8 " + test::ShellQuote(dir / "de_DE.UTF-8") + " 2>/dev/null") > 1)
        GTEST_SKIP() << "de_DE cannot be built";
    test::ScopedEnvironment env;
    // LOCPATH makes the C library look for locales in the temporary directory where the German
    // locale was built.
    env.Set("LOCPATH", dir.Path());
    // setlocale's result is copied into a string at once, since later setlocale calls may
    // overwrite the buffer it points to.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE does not load";
    char probe[16];
    // The probe shows that the loaded locale really writes a decimal comma, so the checks below
    // test something.
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    const bool comma = std::string(probe) == "0,5";
    const CFontProperty p = With({{"left", "0.5"}, {"xscale", "12.5"}});
    const std::string text = p.ToText();
    // The locale is restored as soon as parsing and writing are done; only the checks run in the
    // German locale's absence.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_TRUE(comma) << probe;
    EXPECT_EQ(p.property.left, 0.5f);
    // "12.5" parses to 12.5 percent, stored as 0.125, despite the comma locale.
    EXPECT_EQ(p.property.xscale, 0.125f);
    EXPECT_NE(text.find(",left,0.5,"), std::string::npos) << text;
    EXPECT_NE(text.find(",xscale,12.5,"), std::string::npos) << text;
}

TEST(FontProperty, SerializedRecordsReadBackUnchanged) {
    // Both serializer modes must round-trip every field of the unusual record.
    for (bool sequential : {false, true}) {
        CFontProperty written = Unusual();
        const std::string bytes = SerializeToBlob(written, sequential);
        CFontProperty read;
        DeserializeFromBlob(read, bytes, sequential);
        EXPECT_TRUE(SameRecord(read.property, written.property)) << sequential;
    }
}

TEST(FontProperty, SerializedLayoutIsFixed) {
    CFontProperty p;
    p.property.face = "F";
    p.property.rubyface = "R";
    CSerializer s;
    s.SetSequential(true);
    p.Serialize(s);
    auto blob = s.Finish();
    // Version and the seventeen fields before the faces, the faces, then the sizes.
    std::string bytes(reinterpret_cast<const char*>(blob->GetData()), blob->GetSize());
    // 66 bytes: a 4-byte version, fifteen 4-byte fields and two 1-byte fields.
    const std::size_t beforeFace = 4 + 4 * 4 + 4 + 4 * 2 + 1 + 4 * 3 + 4 + 1 + 4 * 4;
    ASSERT_GT(bytes.size(), beforeFace + 10);
    // The version is 1, as a 32-bit little-endian integer.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x01\x00\x00\x00", 4));
    // Each face is a 4-byte length followed by its bytes, and the byte after the ruby face is the
    // default size 24, or 0x18.
    EXPECT_EQ(bytes.substr(beforeFace, 10), std::string("\x01\x00\x00\x00" "F" "\x01\x00\x00\x00" "R" "\x18", 10));
}

TEST(FontProperty, OldLayoutRecordsConvertTheirIntegers) {
    OldRecord old;
    // Old integers: 17 is a plain value, 65536 and 0x00018000 are 16.16 fixed-point scales (1.0
    // and 1.5), 255 and 51 are alphas out of 255 (1.0 and 0.2), and 4 is a plain spacing.
    old.ints = {{3, 17}, {17, 65536}, {18, 0x00018000}, {16, 255}, {10, 51}, {11, -0x00018000}, {22, 4}};
    CSerializer s;
    s.WriteObject(old, 7);
    auto blob = s.Finish();
    CFontProperty p;
    // These three fields are set beforehand and absent from the old record, to show that reading
    // leaves them untouched.
    p.property.kerning = 2.5f;
    p.property.rubykerning = -1.5f;
    p.property.top = 9;
    CSerializer r;
    r.Load(blob);
    // The record has no version field, so the reader takes it as the old layout and converts its
    // integers.
    r.ReadObject(p, 7);
    EXPECT_EQ(p.property.left, 17.0f);
    EXPECT_EQ(p.property.xscale, 1.0f);
    EXPECT_EQ(p.property.yscale, 1.5f);
    EXPECT_EQ(p.property.alpha, 1.0f);
    EXPECT_FLOAT_EQ(p.property.entirealpha, 0.2f);
    // A negative scale keeps its digits, as the old text-effect records read
    // it: -0x18000 is -1.5 (flooring both parts would give -2.5).
    EXPECT_EQ(p.property.entirexscale, -1.5f);
    EXPECT_EQ(p.property.spacetop, 4.0f);
    // Fields missing from the record keep their values.
    EXPECT_EQ(p.property.top, 9.0f);
    EXPECT_EQ(p.property.kerning, 2.5f);
    EXPECT_EQ(p.property.rubykerning, -1.5f);
}

TEST(FontProperty, OldLayoutScalesReadAsTheTextEffectRecordsReadThem) {
    const struct {
        std::int32_t stored;
        float scale;
    } cases[] = {{0x00018000, 1.5f}, {-0x00018000, -1.5f}, {-0x00010000, -1.0f}, {-0x00004000, -0.25f},
                 {-1, 0.0f},         {0x00020001, 2.0f},   {-0x00020001, -2.0f}, {0, 0.0f}};
    // Each stored value is written as both xscale and entireyscale and must read as the same scale
    // in both, and as OldFixedScale returns it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        OldRecord old;
        // The cases show small magnitudes reading as zero: -1 gives 0 and 0x00020001 gives exactly
        // 2.
        old.ints = {{17, c.stored}, {12, c.stored}};
        CSerializer s;
        s.WriteObject(old, 7);
        auto blob = s.Finish();
        CFontProperty p;
        CSerializer r;
        r.Load(blob);
        r.ReadObject(p, 7);
        EXPECT_EQ(p.property.xscale, c.scale);
        EXPECT_EQ(p.property.entireyscale, c.scale);
        EXPECT_EQ(OldFixedScale(c.stored), c.scale);
    }
}

TEST(FontProperty, CopiesAreDeep) {
    CFontProperty a = Unusual();
    // Copying must not share the face string: changing the copy's face leaves the original's as it
    // was.
    CFontProperty b = a;
    b.property.face = "other";
    EXPECT_EQ(a.property.face, "msgfont");
    CFontProperty c;
    // Assign copies every field of a record into an existing property.
    c.Assign(a.property);
    EXPECT_TRUE(SameRecord(c.property, a.property));
}

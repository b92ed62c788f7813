/*
 * Tests CSystemFont, which opens installed families through fontconfig, against independent
 * measurements. Each test runs under a private fontconfig setup limited to the IPA and DejaVu
 * directories; names are converted into the current text mode's encoding before Open, and
 * process-wide font state is reset whenever the configuration or mode changes. Expected values
 * come from fc-match and from Python helper scripts that read the font files' metrics and render
 * masks with PIL. The tests check which file a name resolves to, how metrics scale to pixels, and
 * that glyph bitmaps match hinted rendering cut to 65 grey levels.
 */
#include "text/system_font.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "foundation/babel.h"
#include "support/font_fixtures.h"
#include "support/test_util.h"
#include "text/font_test_support.h"

using namespace quenlow;

namespace {

// Family names kept as UTF-8 and converted in each test into the mode under test.
const std::string kMsGothic = "\xEF\xBC\xAD\xEF\xBC\xB3 \xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF";
const std::string kIpaGothicLocal = "IPA\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF";

// v * num / den rounded half away from zero, as GDI scales font units.
int Scaled(long v, long num, long den) {
    // lround sends .5 away from zero, so Scaled(5, 1, 2) is 3.
    return static_cast<int>(std::lround(static_cast<double>(v) * num / den));
}

// Font-unit values from font_metrics.py, in the order the script prints them; fields the stream
// cannot read stay 0.
struct FileMetrics {
    long em = 0, winAscent = 0, winDescent = 0, strikeoutSize = 0, strikeoutPosition = 0, underlinePosition = 0,
         underlineThickness = 0, spaceAdvance = 0;
};

FileMetrics ReadMetrics(const std::string& file) {
    std::string out;
    EXPECT_EQ(test::RunCommand(std::string(test::kSystemPython) + " " QUENLOW_SOURCE_DIR "/tests/data/fonts/font_metrics.py " +
                                   test::ShellQuote(file),
                               &out),
              0);
    FileMetrics m;
    std::istringstream(out) >> m.em >> m.winAscent >> m.winDescent >> m.strikeoutSize >> m.strikeoutPosition >>
        m.underlinePosition >> m.underlineThickness >> m.spaceAdvance;
    return m;
}

// Asks fc-match for the best match of pattern under the current configuration, printed in the
// given format such as %{file}; the exit status is not checked.
std::string FcMatch(const std::string& pattern, const char* format) {
    std::string out;
    test::RunCommand("fc-match -f " + test::ShellQuote(format) + " " + test::ShellQuote(pattern), &out);
    return out;
}

class SystemFontTest : public ::testing::Test {
protected:
    // Missing fontconfig tools or font directories skip the test; Configure then limits fontconfig
    // to the three directories.
    void SetUp() override {
        if (!test::HaveProgram("fc-match")) GTEST_SKIP() << "fontconfig's tools are missing";
        for (const char* dir : {test::kIpaGothicDir, test::kIpaMinchoDir, test::kDejaVuDir})
            if (!test::PathExists(dir)) GTEST_SKIP() << dir << " is missing";
        Configure({test::kIpaGothicDir, test::kIpaMinchoDir, test::kDejaVuDir});
    }
    // State is reset both before and after the configuration is destroyed, so nothing built under
    // it outlives it.
    void TearDown() override {
        CSystemFont::ResetProcessState();
        config_.reset();
        CSystemFont::ResetProcessState();
    }
    void Configure(const std::vector<std::string>& folders, const std::vector<std::string>& includes = {}) {
        CSystemFont::ResetProcessState();
        config_.reset();
        config_ = std::make_unique<test::PrivateFontConfig>(folders, includes);
    }
    // A font of the mode, opened on a UTF-8 name.
    std::unique_ptr<CSystemFont> Font(int mode, const std::string& utf8Name, int size, bool bold = false,
                                      bool italic = false) {
        // The mode scope lasts only for the Open call; the name is converted into that mode first.
        test::TextModeScope scope(mode);
        auto font = std::make_unique<CSystemFont>();
        EXPECT_FALSE(font->Open(babel::Utf8ToMode(utf8Name, mode), 128, static_cast<std::uint8_t>(size), bold, italic))
            << utf8Name;
        return font;
    }

    std::unique_ptr<test::PrivateFontConfig> config_;
};

// The ink of a coverage image: box and total.
struct Ink {
    // Bounds start at plus or minus 2^20 so the first inked pixel sets them; x1 and y1 are
    // exclusive, and zero pixels change neither box nor sum.
    int x0 = 1 << 20, y0 = 1 << 20, x1 = -(1 << 20), y1 = -(1 << 20);
    long sum = 0;
    void Add(int x, int y, int v) {
        if (!v) return;
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
        sum += v;
    }
};

// Rounds an 8-bit coverage to the nearest of 65 levels 0 to 64 and maps level n to 4n, except 64
// to 255: 251 gives (16064 + 127) / 255 = 63, so 252.
int Gdi65(int v) {
    const int level = (v * 64 + 127) / 255;
    return level < 64 ? level * 4 : 255;
}

}  // namespace

TEST_F(SystemFontTest, WindowsNamesOpenTheInstalledStandIn) {
    // kMsGothic resolves through the name table to the same file fc-match picks for IPAGothic.
    auto font = Font(TEXT_MODE_SJIS, kMsGothic, 24);
    EXPECT_EQ(font->GetFaceFile(), FcMatch("IPAGothic", "%{file}"));
    // The Japanese system faces have one em per cell: full width is the size.
    EXPECT_EQ(font->GetPixelsPerEm(), 24);
    CFont::CGlyph g;
    ASSERT_FALSE(font->GetGlyph(0x82A0, g));  // あ
    EXPECT_EQ(g.cellWidth, 24);
    EXPECT_EQ(g.cellHeight, 24);
    ASSERT_FALSE(font->GetGlyph(0x8140, g));
    EXPECT_EQ(g.bits, nullptr);
    EXPECT_EQ(g.cellWidth, 2 * font->GetHalfAdvance());
    ASSERT_FALSE(font->GetGlyph(0x20, g));
    EXPECT_EQ(g.bits, nullptr);
    EXPECT_EQ(g.cellWidth, font->GetHalfAdvance());
    EXPECT_EQ(g.cellHeight, 24);
    EXPECT_TRUE(font->GetGlyph(0xF040, g));  // a user-defined code: no glyph
    // Every Windows name of the table whose stand-in is installed counts.
    for (const char* name : {"\xEF\xBC\xAD\xEF\xBC\xB3 \xE6\x98\x8E\xE6\x9C\x9D", "Tahoma", "MS UI Gothic"})
        EXPECT_TRUE(CSystemFont::InstalledFamilies().count(babel::Utf8ToSjis(name))) << name;
    auto mincho = Font(TEXT_MODE_SJIS, "\xEF\xBC\xAD\xEF\xBC\xB3 \xE6\x98\x8E\xE6\x9C\x9D", 20);
    EXPECT_EQ(mincho->GetFaceFile(), FcMatch("IPAMincho", "%{file}"));
    auto tahoma = Font(TEXT_MODE_UTF8, "Tahoma", 24);
    EXPECT_EQ(tahoma->GetFaceFile(), FcMatch("DejaVu Sans", "%{file}"));
    // Tahoma resolves to DejaVu Sans and is not given one em per cell: 24 * 2048 / 2472 = 19.88,
    // rounded to 20.
    EXPECT_EQ(tahoma->GetPixelsPerEm(), Scaled(24, 2048, 2472));
}

TEST_F(SystemFontTest, MetricsAreTheFilesScaledAsGdiDoes) {
    struct Case {
        std::string name;
        int size;
        const char* file;
        bool windows;  // reached through the Windows-name table (cell = em)
    };
    const Case cases[] = {{kMsGothic, 24, test::kIpaGothicFile, true},
                          {kMsGothic, 15, test::kIpaGothicFile, true},
                          {"IPAGothic", 24, test::kIpaGothicFile, false},
                          {kIpaGothicLocal, 30, test::kIpaGothicFile, false},
                          {"DejaVu Sans", 24, test::kDejaVuSansFile, false},
                          {"DejaVu Sans", 13, test::kDejaVuSansFile, false}};
    for (const Case& c : cases) {
        const FileMetrics m = ReadMetrics(c.file);
        auto font = Font(TEXT_MODE_UTF8, c.name, c.size);
        // Table names get a ppem equal to the size; others scale the size by em over winAscent +
        // winDescent, so the cell height comes out as the requested size.
        const int ppem = c.windows ? c.size : Scaled(c.size, m.em, m.winAscent + m.winDescent);
        EXPECT_EQ(font->GetPixelsPerEm(), ppem) << c.name << " " << c.size;
        // Font units scale by ppem / em; strikeout and underline offsets count down from the cell
        // top, hence the ascent minus the scaled position, and thicknesses are at least one pixel.
        const int ascent = Scaled(m.winAscent, ppem, m.em);
        EXPECT_EQ(font->GetAscent(), ascent) << c.name;
        EXPECT_EQ(font->GetStrikeoutSize(), std::max(1, Scaled(m.strikeoutSize, ppem, m.em))) << c.name;
        EXPECT_EQ(font->GetStrikeoutOffset(), ascent - Scaled(m.strikeoutPosition, ppem, m.em)) << c.name;
        EXPECT_EQ(font->GetUnderlineSize(), std::max(1, Scaled(m.underlineThickness, ppem, m.em))) << c.name;
        EXPECT_EQ(font->GetUnderlineOffset(), ascent - Scaled(m.underlinePosition, ppem, m.em)) << c.name;
        // The half advance is the space's, hinted (compared with PIL below).
        EXPECT_NEAR(font->GetHalfAdvance(), Scaled(m.spaceAdvance, ppem, m.em), 1) << c.name;
        // The full advance must be exactly twice the half advance.
        EXPECT_EQ(font->GetFullAdvance(), 2 * font->GetHalfAdvance());
        EXPECT_EQ(font->GetSize(), c.size);
    }
}

TEST_F(SystemFontTest, GlyphsArePilsHintedGlyphsInSixtyFiveLevels) {
    struct Case {
        std::string name;
        int size;
        const char* file;
        std::string text;
    };
    const Case cases[] = {
        {kMsGothic, 24, test::kIpaGothicFile, "Ag \xE3\x81\x82\xE6\xBC\xA2\xE3\x80\x82j"},
        {kMsGothic, 12, test::kIpaGothicFile, "Ag \xE3\x81\x82\xE6\xBC\xA2"},
        {"DejaVu Sans", 24, test::kDejaVuSansFile, "AQg j@\xC3\xA9"},
        {"DejaVu Sans", 13, test::kDejaVuSansFile, "A j"},
    };
    // requests gets one line per glyph, file, ppem and UTF-16 unit, for pil_masks.py, in the same
    // order as ours.
    std::string requests;
    struct Ours {
        std::vector<int> pixels;  // the ink, row by row
        Ink ink;
        int advance;
    };
    std::vector<Ours> ours;
    for (const Case& c : cases) {
        auto font = Font(TEXT_MODE_UTF8, c.name, c.size);
        // The text is walked by UTF-16 unit, so each character here must fit in one unit.
        for (char16_t unit : babel::Utf8ToWide(c.text)) {
            CFont::CGlyph g;
            ASSERT_FALSE(font->GetGlyph(unit, g));
            // Rows are padded to a multiple of four bytes: a width of 5 gives a pitch of 8.
            EXPECT_EQ(g.pitch, (g.bitmapWidth + 3) & ~3);
            Ours o;
            o.advance = unit == ' ' ? font->GetHalfAdvance() : g.cellWidth;
            if (unit == ' ') {
                EXPECT_EQ(g.cellWidth, font->GetHalfAdvance());
            }
            for (int y = 0; y < g.bitmapRows; ++y)
                for (int x = 0; x < g.bitmapWidth; ++x) {
                    const int v = g.bits[y * g.pitch + x];
                    // Every coverage value must be a Gdi65 output: 255 or a multiple of 4 up to
                    // 252.
                    EXPECT_TRUE(v == 255 || (v % 4 == 0 && v <= 252)) << v;
                    // Ink is placed relative to the pen and the baseline: g.top counts from the
                    // cell top, so subtracting the ascent puts the baseline at y 0.
                    o.ink.Add(g.left + x, g.top + y - font->GetAscent(), v);
                }
            // Only the pixels inside the ink box are kept, row by row, so blank margins play no
            // part in the comparison.
            for (int y = o.ink.y0; y < o.ink.y1; ++y)
                for (int x = o.ink.x0; x < o.ink.x1; ++x) {
                    const int bx = x - g.left, by = y + font->GetAscent() - g.top;
                    o.pixels.push_back(g.bits[by * g.pitch + bx]);
                }
            ours.push_back(o);
            requests += std::string(c.file) + " " + std::to_string(font->GetPixelsPerEm()) + " " + std::to_string(unit) + "\n";
        }
    }
    test::TempDir dir;
    test::WriteFile(dir / "requests.txt", requests);
    std::string out;
    ASSERT_EQ(test::RunCommand(std::string(test::kSystemPython) + " " QUENLOW_SOURCE_DIR "/tests/data/fonts/pil_masks.py " +
                                   test::ShellQuote(dir / "requests.txt"),
                               &out),
              0);
    std::istringstream lines(out);
    for (std::size_t i = 0; i < ours.size(); ++i) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        std::istringstream fields(line);
        double advance;
        fields >> advance;
        // The advance is the hinted one; a cell grows only to hold its ink.
        if (ours[i].ink.sum == 0 || ours[i].ink.x1 <= std::lround(advance)) {
            EXPECT_EQ(ours[i].advance, std::lround(advance)) << i << ": " << line.substr(0, 20);
        }
        // A line of the form advance, one space and a dash, means PIL drew no ink; ours must have
        // none either.
        if (line.find(" -") != std::string::npos && line.find(' ') == line.rfind(' ')) {
            EXPECT_EQ(ours[i].ink.sum, 0) << i;
            continue;
        }
        int x0, y0, x1, y1;
        std::string hex;
        // Otherwise the line gives PIL's ink box and its pixels as two hex digits each, row by
        // row.
        fields >> x0 >> y0 >> x1 >> y1 >> hex;
        // PIL's ink in 65 levels; its faintest pixels vanish there.
        Ink ink;
        std::vector<int> levels;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                // Two hex characters per pixel, so the pixel at (x, y) starts at twice its
                // row-major index within the box.
                const std::size_t at = static_cast<std::size_t>(((y - y0) * (x1 - x0) + (x - x0)) * 2);
                const int v = Gdi65(std::stoi(hex.substr(at, 2), nullptr, 16));
                levels.push_back(v);
                ink.Add(x, y, v);
            }
        // PIL's pixels are cut to the box of what stays inked after quantising, as ours were.
        std::vector<int> inked;
        for (int y = ink.y0; y < ink.y1; ++y)
            for (int x = ink.x0; x < ink.x1; ++x) inked.push_back(levels[static_cast<std::size_t>((y - y0) * (x1 - x0) + (x - x0))]);
        // Ink left of the pen starts the cell instead.
        const int shift = ink.x0 < 0 ? -ink.x0 : 0;
        EXPECT_EQ(ours[i].ink.x0, ink.x0 + shift) << i;
        EXPECT_EQ(ours[i].ink.y0, ink.y0) << i;
        EXPECT_EQ(ours[i].ink.x1, ink.x1 + shift) << i;
        EXPECT_EQ(ours[i].ink.y1, ink.y1) << i;
        EXPECT_EQ(ours[i].pixels, inked) << i;
    }
}

TEST_F(SystemFontTest, BoldAndItalicFromTheFamilyElseSynthesised) {
    auto regular = Font(TEXT_MODE_UTF8, "DejaVu Sans", 24);
    auto bold = Font(TEXT_MODE_UTF8, "DejaVu Sans", 24, true);
    auto italic = Font(TEXT_MODE_UTF8, "DejaVu Sans", 24, false, true);
    // The family's own bold and italic files are used, so nothing is synthesised.
    EXPECT_EQ(bold->GetFaceFile(), FcMatch("DejaVu Sans:bold", "%{file}"));
    EXPECT_EQ(italic->GetFaceFile(), FcMatch("DejaVu Sans:italic", "%{file}"));
    EXPECT_FALSE(bold->IsBoldSynthesised());
    EXPECT_FALSE(italic->IsItalicSynthesised());

    // IPAGothic has no bold or italic face of its own.
    auto plain = Font(TEXT_MODE_UTF8, kMsGothic, 24);
    auto heavy = Font(TEXT_MODE_UTF8, kMsGothic, 24, true);
    auto slanted = Font(TEXT_MODE_UTF8, kMsGothic, 24, false, true);
    // Without a bold file the same plain file is opened and emboldened.
    EXPECT_EQ(heavy->GetFaceFile(), plain->GetFaceFile());
    EXPECT_TRUE(heavy->IsBoldSynthesised());
    EXPECT_TRUE(slanted->IsItalicSynthesised());
    auto inkOf = [](CSystemFont& font, std::uint32_t code) {
        CFont::CGlyph g;
        EXPECT_FALSE(font.GetGlyph(code, g));
        Ink ink;
        for (int y = 0; y < g.bitmapRows; ++y)
            for (int x = 0; x < g.bitmapWidth; ++x) ink.Add(g.left + x, g.top + y, g.bits[y * g.pitch + x]);
        return ink;
    };
    const Ink a = inkOf(*plain, 'l'), b = inkOf(*heavy, 'l');
    // Emboldening must add more than a quarter to the plain glyph's total coverage.
    EXPECT_GT(b.sum, a.sum * 5 / 4);  // thicker strokes
    // The upright stroke leans: its top lies right of its foot.
    CFont::CGlyph g;
    ASSERT_FALSE(slanted->GetGlyph('l', g));
    // Leftmost column of row y with coverage above 128, or -1 if there is none.
    auto firstInk = [&](int y) {
        for (int x = 0; x < g.bitmapWidth; ++x)
            if (g.bits[y * g.pitch + x] > 128) return x;
        return -1;
    };
    // Row 1 is near the top and row bitmapRows - 2 near the foot; the top must start at least two
    // pixels further right.
    EXPECT_GE(firstInk(1) - firstInk(g.bitmapRows - 2), 2);
}

// Desktop configurations mark a face that lacks bold or italic as emboldened
// or sheared in fontconfig's answer and report the asked weight and slant:
// the face is still plain, and is synthesised here.
TEST_F(SystemFontTest, FontconfigsSyntheticAnswerStillCountsAsAPlainFace) {
    const std::string synthetic = "/etc/fonts/conf.d/90-synthetic.conf";
    if (!test::PathExists(synthetic)) GTEST_SKIP() << synthetic << " is missing";
    Configure({test::kIpaGothicDir, test::kDejaVuDir}, {synthetic});
    // The included file makes fc-match report embolden for a face without bold, which the test
    // needs before going on.
    EXPECT_NE(FcMatch("IPAGothic:bold:italic", "%{embolden}"), "");
    auto both = Font(TEXT_MODE_UTF8, kMsGothic, 24, true, true);
    EXPECT_TRUE(both->IsBoldSynthesised());
    EXPECT_TRUE(both->IsItalicSynthesised());
    auto bold = Font(TEXT_MODE_UTF8, "DejaVu Sans", 24, true);
    // A family with a bold file of its own is not affected by the included rule.
    EXPECT_FALSE(bold->IsBoldSynthesised());
    EXPECT_EQ(bold->GetFaceFile(), FcMatch("DejaVu Sans:bold", "%{file}"));
}

TEST_F(SystemFontTest, ANameCountsOnlyWhenTheAnswerHasThatFamily) {
    Configure({test::kDejaVuDir});
    // fontconfig would give DejaVu for the Japanese name, but that is no
    // IPAGothic.
    EXPECT_NE(FcMatch(kMsGothic, "%{family}").find("DejaVu"), std::string::npos);
    test::TextModeScope scope(TEXT_MODE_UTF8);
    CSystemFont font;
    EXPECT_FALSE(CSystemFont::InstalledFamilies().count(kMsGothic));
    // Open returns true on failure: with only DejaVu configured, kMsGothic, IPAGothic and the file
    // name ipag.ttf all fail, while DejaVu Sans opens.
    EXPECT_TRUE(font.Open(kMsGothic, 128, 24, false, false));
    EXPECT_TRUE(font.Open("IPAGothic", 128, 24, false, false));
    EXPECT_TRUE(font.Open("ipag.ttf", 128, 24, false, false));
    EXPECT_FALSE(font.Open("DejaVu Sans", 128, 24, false, false));
    // A failed open leaves the font closed.
    EXPECT_TRUE(font.Open("Nothing", 128, 24, false, false));
    CFont::CGlyph g;
    // After the failed open no face is loaded: glyphs fail and the size reads 0.
    EXPECT_TRUE(font.GetGlyph('A', g));
    EXPECT_EQ(font.GetSize(), 0);
}

TEST_F(SystemFontTest, EveryModeListsAndOpensFamilies) {
    {
        test::TextModeScope scope(TEXT_MODE_EUC);
        CSystemFont font;
        // In EUC mode the family list and the name given to Open are both EUC.
        EXPECT_TRUE(CSystemFont::InstalledFamilies().count(babel::Utf8ToMode(kIpaGothicLocal, TEXT_MODE_EUC)));
        ASSERT_FALSE(font.Open(babel::Utf8ToMode(kMsGothic, TEXT_MODE_EUC), 128, 24, false, false));
        CFont::CGlyph euc;
        ASSERT_FALSE(font.GetGlyph(0xA4A2, euc));  // あ
        EXPECT_EQ(euc.cellWidth, 24);
        ASSERT_FALSE(font.GetGlyph(0x8EB1, euc));  // half-width ｱ
        // Half-width codes take half the size, 12, in EUC as in Shift_JIS below.
        EXPECT_EQ(euc.cellWidth, 12);
        ASSERT_FALSE(font.GetGlyph(0xA1A1, euc));  // the full-width space
        EXPECT_EQ(euc.cellWidth, 2 * font.GetHalfAdvance());
    }
    // Process state is reset before the mode changes, so the next block builds its state under its
    // own mode.
    CSystemFont::ResetProcessState();
    {
        test::TextModeScope scope(TEXT_MODE_SJIS);
        CSystemFont font;
        ASSERT_FALSE(font.Open(babel::Utf8ToSjis(kMsGothic), 128, 24, false, false));
        CFont::CGlyph kana;
        ASSERT_FALSE(font.GetGlyph(0xB1, kana));  // half-width ｱ
        EXPECT_EQ(kana.cellWidth, 12);
        EXPECT_NE(kana.bits, nullptr);
    }
    CSystemFont::ResetProcessState();
    {
        // Older saves hold the default face in Shift_JIS even in UTF-8 games.
        test::TextModeScope scope(TEXT_MODE_UTF8);
        CSystemFont font;
        // In UTF-8 mode the Shift_JIS spelling of kMsGothic opens as well as the UTF-8 one; an
        // unknown name in Shift_JIS fails.
        EXPECT_FALSE(font.Open(babel::Utf8ToSjis(kMsGothic), 128, 24, false, false));
        EXPECT_FALSE(font.Open(kMsGothic, 128, 24, false, false));
        EXPECT_TRUE(font.Open(babel::Utf8ToSjis("Nothing\xE3\x81\x82"), 128, 24, false, false));
    }
}

TEST(SystemFontLevels, SixtyFiveGreyLevels) {
    // 0 stays 0, 63 of 64 becomes 252, 64 becomes 255.
    EXPECT_EQ(Gdi65(0), 0);
    EXPECT_EQ(Gdi65(251), 252);
    EXPECT_EQ(Gdi65(255), 255);
}

TEST_F(SystemFontTest, AStrokeThatHintingThinsAwayStillShowsWithItsAdvance) {
    // IPA Gothic's underscore is under a pixel thick below about 30 pixels:
    // hinted, it has no ink at all. It is the caret of text entry.
    for (int size : {20, 24, 28}) {
        SCOPED_TRACE(size);
        auto font = Font(TEXT_MODE_UTF8, kMsGothic, size);
        CFont::CGlyph g;
        ASSERT_FALSE(font->GetGlyph('_', g));
        // The underscore keeps the half advance as its cell width.
        EXPECT_EQ(g.cellWidth, font->GetHalfAdvance());
        long ink = 0;
        for (int y = 0; y < g.bitmapRows; ++y)
            for (int x = 0; x < g.bitmapWidth; ++x) ink += g.bits[y * g.pitch + x];
        // Some coverage must be present at each size tried, though hinting alone would leave none.
        EXPECT_GT(ink, 0);
        // Below the baseline, as the outline is.
        EXPECT_GE(g.top, font->GetAscent());
    }
}

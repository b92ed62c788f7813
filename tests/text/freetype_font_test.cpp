/*
 * Tests CFreeTypeFont against copies of two font files placed in a temporary directory that is
 * made the working directory, with every file opened through a counting factory. Glyph output is
 * written as text lines and compared with what external Python scripts produce from the same
 * requests: exact equality with a FreeType oracle, and closeness in place and total ink with PIL
 * masks. Other tests check that faces are shared per name in FaceTable and counted by users. They
 * also cover rejection of bad files, Shift JIS and EUC code conversion, cells widened for ink left
 * of the pen, bitmap-only BDF strikes, and faces without a charmap.
 */
#include "text/freetype_font.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "foundation/babel.h"
#include "support/font_fixtures.h"
#include "support/test_util.h"
#include "text/font_test_support.h"

using namespace quenlow;

namespace {

// Counts the files the fonts open.
class CountingFile : public CFile {
public:
    explicit CountingFile(int* opens) : opens_(opens) {}
    // The counter rises before delegating, so the factory's opens counts every open attempt,
    // failing ones included.
    bool Open(const char* path) override {
        ++*opens_;
        return CFile::Open(path);
    }

private:
    int* opens_;
};

class CountingFactory : public CFileFactory {
public:
    std::shared_ptr<CFile> Create() override { return std::make_shared<CountingFile>(&opens); }
    int opens = 0;
};

// A file that says it is larger than what it delivers.
class ShortFile : public CFile {
public:
    // Reporting 100 bytes more than the file holds makes any read of the announced size come up
    // short.
    std::int64_t GetSize() override { return CFile::GetSize() + 100; }
};

class ShortFactory : public CFileFactory {
public:
    std::shared_ptr<CFile> Create() override { return std::make_shared<ShortFile>(); }
};

// One strike of 16 pixels, one character 'A' of 1-bit rows.
const char kBdf[] =
    "STARTFONT 2.1\n"
    "FONT -fixture-test-medium-r-normal--16-160-75-75-c-80-iso10646-1\n"
    "SIZE 16 75 75\n"
    "FONTBOUNDINGBOX 9 16 0 -4\n"
    "STARTPROPERTIES 4\n"
    "FONT_ASCENT 12\n"
    "FONT_DESCENT 4\n"
    "CHARSET_REGISTRY \"ISO10646\"\n"
    "CHARSET_ENCODING \"1\"\n"
    "ENDPROPERTIES\n"
    "CHARS 1\n"
    "STARTCHAR A\n"
    "ENCODING 65\n"
    "SWIDTH 500 0\n"
    "DWIDTH 10 0\n"
    "BBX 9 4 1 2\n"
    "BITMAP\n"
    "8080\n"
    "4100\n"
    "3E00\n"
    "FF80\n"
    "ENDCHAR\n"
    "ENDFONT\n";

class FreeTypeFontTest : public ::testing::Test {
protected:
    // GTEST_SKIP returns from SetUp and the test body is then skipped; otherwise both fonts are
    // copied in and the directory is entered, so fonts open by bare file name, with a fresh
    // counter per test.
    void SetUp() override {
        for (const char* file : {test::kIpaGothicFile, test::kDejaVuSansFile})
            if (!test::PathExists(file)) GTEST_SKIP() << file << " is missing";
        test::WriteFile(game_ / "ipag.ttf", test::ReadFile(test::kIpaGothicFile));
        test::WriteFile(game_ / "DejaVuSans.ttf", test::ReadFile(test::kDejaVuSansFile));
        cwd_ = std::make_unique<test::ScopedCurrentDir>(game_.Path());
        factory_ = std::make_shared<CountingFactory>();
    }
    // Restores the working directory before the fixture's members are destroyed and the temporary
    // directory goes away.
    void TearDown() override { cwd_.reset(); }

    std::unique_ptr<CFreeTypeFont> Font(const std::string& face, int size) {
        auto font = std::make_unique<CFreeTypeFont>(factory_);
        // Open returns false on success; the font is returned even on failure so the calling test
        // can go on and report further mismatches.
        EXPECT_FALSE(font->Open(face, 128, static_cast<std::uint8_t>(size), false, false)) << face;
        return font;
    }

    static std::string Describe(const CFont::CGlyph& g) {
        std::string rows;
        // Each row takes bitmapWidth bytes starting at its pitch offset, so any row padding is
        // left out; a glyph with no rows prints "-", matching the oracle's line format.
        for (int y = 0; y < g.bitmapRows; ++y) rows += test::HexOf(g.bits + y * g.pitch, static_cast<std::size_t>(g.bitmapWidth));
        std::ostringstream s;
        s << g.left << ' ' << g.top << ' ' << g.cellWidth << ' ' << g.cellHeight << ' ' << g.bitmapWidth << ' '
          << g.bitmapRows << ' ' << (rows.empty() ? "-" : rows);
        return s.str();
    }

    // Declared first, so UTF-8 mode is set before the other members are built and restored only
    // after they are gone.
    test::TextModeScope mode_{TEXT_MODE_UTF8};
    test::TempDir game_;
    std::unique_ptr<test::ScopedCurrentDir> cwd_;
    std::shared_ptr<CountingFactory> factory_;
};

std::vector<std::uint32_t> Codes(const std::string& utf8) {
    std::vector<std::uint32_t> codes;
    // One code is pushed per 16-bit unit the conversion yields.
    for (char16_t unit : babel::Utf8ToWide(utf8)) codes.push_back(unit);
    return codes;
}

// Latin letters, kana and punctuation, and kanji (which the byte-for-byte
// test covers; against PIL they stand apart, below).
const std::string kIpaText = "Aaj gQ@\xE3\x81\x82\xE3\x82\xA2\xE3\x81\x8B\xE3\x81\xAA\xE3\x80\x81\xE3\x80\x82\xE3\x83\xBC\xEF\xBD\xB1";
const std::string kKanji = "\xE6\xBC\xA2\xE5\xAD\x97\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE8\xBC\xA9";
const std::string kDejaVuText = "AajgQ@%Wy|\xC3\xA9\xC3\x9F";

}  // namespace

TEST_F(FreeTypeFontTest, GlyphsEqualLibFreeTypeCalledDirectly) {
    // Three sizes alternating on each shared face.
    struct Source {
        std::string face;
        const char* path;
        std::string text;
    };
    // Kanji are included here because this comparison is exact; only the PIL test treats them
    // apart.
    const Source sources[] = {{"ipag.ttf", test::kIpaGothicFile, kIpaText + kKanji}, {"DejaVuSans.ttf", test::kDejaVuSansFile, kDejaVuText}};
    std::string requests;
    std::vector<std::string> ours;
    for (int s = 0; s < 2; ++s) {
        // Three sizes share one face, and each code is requested from all three in turn, so the
        // shared face is switched between sizes on every glyph.
        std::unique_ptr<CFreeTypeFont> fonts[3] = {Font(sources[s].face, 24), Font(sources[s].face, 32), Font(sources[s].face, 12)};
        EXPECT_EQ(fonts[0]->GetOneFont(), fonts[1]->GetOneFont());
        EXPECT_EQ(fonts[0]->GetOneFont(), fonts[2]->GetOneFont());
        EXPECT_EQ(fonts[0]->GetOneFont()->users, 3);
        for (std::uint32_t code : Codes(sources[s].text)) {
            for (auto& font : fonts) {
                CFont::CGlyph g;
                ASSERT_FALSE(font->GetGlyph(code, g));
                EXPECT_EQ(g.bytesPerPixel, 1);
                ours.push_back(Describe(g));
                // Each request line is face index, size and code, in the same order as ours, so
                // the oracle's output lines pair up with ours by position.
                requests += std::to_string(s) + " " + std::to_string(font->GetSize()) + " " + std::to_string(code) + "\n";
            }
        }
    }
    // The fonts array is local to each loop pass, so all six fonts are destroyed by here.
    EXPECT_EQ(CFreeTypeFont::FaceTable().size(), 0u);  // the fonts are gone, and so are their faces
    test::WriteFile(game_ / "requests.txt", requests);
    std::string out;
    ASSERT_EQ(test::RunCommand(std::string(test::kSystemPython) + " " + QUENLOW_SOURCE_DIR "/tests/data/fonts/freetype_oracle.py " +
                                   test::ShellQuote(game_ / "requests.txt") + " " + test::kIpaGothicFile + " " + test::kDejaVuSansFile,
                               &out),
              0);
    std::istringstream lines(out);
    std::string line;
    // Only as many oracle lines as ours are read; a missing line fails the test.
    for (std::size_t i = 0; i < ours.size(); ++i) {
        ASSERT_TRUE(std::getline(lines, line)) << i;
        EXPECT_EQ(ours[i], line) << "request " << i;
    }
}

TEST_F(FreeTypeFontTest, GlyphsLieCloseToPilHintedRendering) {
    struct Case {
        std::string face;
        const char* path;
        std::string text;
        // The size is divided by this to get PIL's pixel size: for DejaVu at 12, 12 / (2384 /
        // 2048) = 10.31, rounded to 10, so scale is 1.031.
        double ascenderMinusDescender;  // font units per em
        bool coverage;
    };
    // Kanji are compared by place only: at 12 pixels PIL's hinting makes
    // their many thin strokes a whole pixel wide (up to 30 % more ink).
    const Case cases[] = {{"ipag.ttf", test::kIpaGothicFile, kIpaText, 1.0, true},
                          {"ipag.ttf", test::kIpaGothicFile, kKanji, 1.0, false},
                          {"DejaVuSans.ttf", test::kDejaVuSansFile, kDejaVuText, 2384.0 / 2048.0, true}};
    std::string requests;
    struct Ours {
        int x0, y0, x1, y1;
        long sum;
        double scale;
        bool clamped;
        int group;
        bool coverage;
    };
    std::vector<Ours> ours;
    int group = 0;
    for (const Case& c : cases) {
        ++group;
        for (int size : {12, 24, 32}) {
            auto font = Font(c.face, size);
            const double ppem = size / c.ascenderMinusDescender;
            const int pilSize = static_cast<int>(std::lround(ppem));
            for (std::uint32_t code : Codes(c.text)) {
                CFont::CGlyph g;
                ASSERT_FALSE(font->GetGlyph(code, g));
                // Bounds start at far sentinels so the first inked pixel sets them; a blank glyph
                // keeps sum 0, which the "-" branch below expects.
                Ours o{1 << 30, 1 << 30, -(1 << 30), -(1 << 30), 0, ppem / pilSize, false, group, c.coverage};
                for (int y = 0; y < g.bitmapRows; ++y)
                    for (int x = 0; x < g.bitmapWidth; ++x)
                        if (const int v = g.bits[y * g.pitch + x]) {
                            o.sum += v;
                            o.x0 = std::min(o.x0, g.left + x);
                            o.x1 = std::max(o.x1, g.left + x + 1);
                            // Vertical bounds are measured from the baseline by subtracting the
                            // ascent, which puts them on the same baseline-relative footing as
                            // PIL's values.
                            o.y0 = std::min(o.y0, g.top + y - font->GetAscent());
                            o.y1 = std::max(o.y1, g.top + y + 1 - font->GetAscent());
                        }
                // A glyph whose bitmap starts at cell column 0 may have been shifted right to fit
                // ink left of the pen, so its left edge is not compared.
                o.clamped = g.left == 0;
                ours.push_back(o);
                requests += std::string(c.path) + " " + std::to_string(pilSize) + " " + std::to_string(code) + "\n";
            }
        }
    }
    test::WriteFile(game_ / "pil.txt", requests);
    std::string out;
    ASSERT_EQ(test::RunCommand(std::string(test::kSystemPython) + " " + QUENLOW_SOURCE_DIR "/tests/data/fonts/pil_masks.py " +
                                   test::ShellQuote(game_ / "pil.txt"),
                               &out),
              0);
    // Each glyph's ink lies within a pixel of PIL's (plus the difference of
    // the em sizes where PIL cannot take a fractional one); the coverage of
    // each font's text at its three sizes within 3 %: hinting makes single
    // strokes thinner or thicker (a few per cent at one size), not the text
    // darker or lighter.
    std::istringstream lines(out);
    double oursTotal = 0, pilTotal = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        const Ours& o = ours[i];
        std::istringstream fields(line);
        std::string advance, first;
        // A PIL line is an advance followed by x0, or by "-" when the glyph has no ink.
        fields >> advance >> first;
        if (first == "-") {
            EXPECT_EQ(o.sum, 0) << i;
        } else {
            double x0 = std::stod(first), y0, x1, y1, sum = 0;
            std::string hex;
            fields >> y0 >> x1 >> y1 >> hex;
            // The mask is hex with two digits per pixel, and the ink sum adds them up.
            for (std::size_t k = 0; k + 1 < hex.size(); k += 2) sum += std::stoi(hex.substr(k, 2), nullptr, 16);
            const double s = o.scale;
            // Slack is one pixel plus 32 times the scale error. At DejaVu 24, ppem 20.62 rounds to
            // 21, so s = 0.982 and slack = 1 + 0.018 * 32 = 1.58.
            const double slack = 1.0 + std::abs(s - 1.0) * 32;
            const std::string both = line + " ours " + std::to_string(o.x0) + " " + std::to_string(o.y0) + " " +
                                     std::to_string(o.x1) + " " + std::to_string(o.y1) + " " + std::to_string(o.sum);
            EXPECT_NEAR(o.y0, y0 * s, slack) << i << ": " << both;
            EXPECT_NEAR(o.y1, y1 * s, slack) << i << ": " << both;
            EXPECT_NEAR(o.x1 - o.x0, (x1 - x0) * s, slack) << i << ": " << both;
            if (!o.clamped) {
                EXPECT_NEAR(o.x0, x0 * s, slack) << i << ": " << both;
            }
            oursTotal += o.sum;
            // PIL's ink is scaled by s squared because area grows with the square of the size.
            pilTotal += sum * s * s;
        }
        // A group ends where the next entry belongs to another case, so totals span all three
        // sizes of one text; kanji skip the coverage check, but their totals still reset.
        if (i + 1 == ours.size() || ours[i + 1].group != o.group) {
            if (o.coverage) {
                EXPECT_NEAR(oursTotal, pilTotal, pilTotal * 0.03) << "group ending at " << i;
            }
            oursTotal = pilTotal = 0;
        }
    }
}

TEST_F(FreeTypeFontTest, FacesAreReadOncePerName) {
    auto a = Font("ipag.ttf", 24);
    EXPECT_EQ(factory_->opens, 1);
    // Reopening a font on the face it already holds neither reads the file again nor adds a user,
    // as the counts of 1 and 2 below show.
    EXPECT_FALSE(a->Open("ipag.ttf", 128, 24, false, false));
    auto b = Font("ipag.ttf", 32);
    EXPECT_EQ(factory_->opens, 1);
    EXPECT_EQ(CFreeTypeFont::FaceTable().size(), 1u);
    EXPECT_EQ(a->GetOneFont()->users, 2);
    // Switching a font to another face gives up its share of the first.
    EXPECT_FALSE(b->Open("DejaVuSans.ttf", 32, 32, false, false));
    // b released its share when it moved to the other face, so a is the only user left.
    EXPECT_EQ(a->GetOneFont()->users, 1);
    EXPECT_EQ(CFreeTypeFont::FaceTable().size(), 2u);
    b.reset();
    // Destroying b removes the face only b used, so one entry is left.
    EXPECT_EQ(CFreeTypeFont::FaceTable().size(), 1u);
    // The ascent is the face's ascender at the size, truncated.
    EXPECT_EQ(a->GetAscent(), 1802 * 24 / 2048);
    // The ascent check above works out to 1802 * 24 / 2048 = 43248 / 2048 = 21.1, which gives 21;
    // both band sizes are expected to be zero here.
    EXPECT_EQ(a->GetStrikeoutSize(), 0);
    EXPECT_EQ(a->GetUnderlineSize(), 0);
}

TEST_F(FreeTypeFontTest, NamesThatAreNoFontFileFail) {
    CFreeTypeFont font(factory_);
    EXPECT_TRUE(font.Open("\xEF\xBC\xAD\xEF\xBC\xB3 \xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF", 128, 24, false, false));
    test::WriteFile(game_ / "junk.ttf", std::string(4096, 'x'));
    // The 4096 bytes exist as a file but are not a font, so Open still fails, and glyph requests
    // on the failed font fail too.
    EXPECT_TRUE(font.Open("junk.ttf", 128, 24, false, false));
    CFont::CGlyph g;
    EXPECT_TRUE(font.GetGlyph('A', g));
    // A file that ends before its announced size is refused.
    CFreeTypeFont shortFont(std::make_shared<ShortFactory>());
    EXPECT_TRUE(shortFont.Open("ipag.ttf", 128, 24, false, false));
    // Neither failed open leaves an entry behind in the face table.
    EXPECT_TRUE(CFreeTypeFont::FaceTable().empty());
}

TEST_F(FreeTypeFontTest, ShiftJisAndEucCodesAreConverted) {
    auto utf8 = Font("ipag.ttf", 24);
    // Each call renders the Unicode character with the UTF-8 font, then renders the legacy code
    // with a font whose encoding is set before Open, and requires both Describe lines to match.
    auto expect = [&](int mode, std::uint32_t code, std::uint32_t unicode) {
        CFont::CGlyph want;
        ASSERT_FALSE(utf8->GetGlyph(unicode, want));
        const std::string wanted = Describe(want);
        CFreeTypeFont font(factory_);
        font.SetEncoding(mode);
        ASSERT_FALSE(font.Open("ipag.ttf", 128, 24, false, false));
        CFont::CGlyph got;
        ASSERT_FALSE(font.GetGlyph(code, got));
        EXPECT_EQ(Describe(got), wanted) << std::hex << code;
    };
    expect(TEXT_MODE_SJIS, 0x82A0, 0x3042);
    // Single-byte ASCII codes pass through unchanged.
    expect(TEXT_MODE_SJIS, 0x41, 0x41);
    expect(TEXT_MODE_SJIS, 0xB1, 0xFF71);  // half-width katakana
    expect(TEXT_MODE_SJIS, 0x8140, 0x3000);
    expect(TEXT_MODE_EUC, 0xA4A2, 0x3042);
    // In EUC the 0x8E prefix selects the same half-width katakana that Shift JIS writes as the
    // single byte 0xB1.
    expect(TEXT_MODE_EUC, 0x8EB1, 0xFF71);
    expect(TEXT_MODE_EUC, 0x41, 0x41);
}

TEST_F(FreeTypeFontTest, GlyphsLeftOfThePenStartTheCell) {
    // At 12 pixels "j" and "i" advance by 2; the hook of "j" starts one
    // pixel left of the pen.
    auto font = Font("DejaVuSans.ttf", 12);
    CFont::CGlyph j;
    ASSERT_FALSE(font->GetGlyph('j', j));
    // The hook's pixel left of the pen is moved into the cell, so the bitmap starts at column 0
    // and fills the whole cell width.
    EXPECT_EQ(j.left, 0);
    EXPECT_EQ(j.cellWidth, j.bitmapWidth);
    CFont::CGlyph i;
    ASSERT_FALSE(font->GetGlyph('i', i));
    EXPECT_EQ(i.cellWidth, 2);
    EXPECT_EQ(j.cellWidth, 3);  // the same advance, widened to hold the hook
    // The cell is tall enough to hold every row of the bitmap below its top.
    EXPECT_GE(j.cellHeight, j.top + j.bitmapRows);
}

TEST_F(FreeTypeFontTest, BitmapOnlyFacesTakeTheNearestStrike) {
    test::WriteFile(game_ / "fixed.bdf", kBdf);
    // Size 15 is requested, but the BDF has only a 16-pixel strike, so that strike is used.
    auto font = Font("fixed.bdf", 15);
    const auto& info = font->GetOneFont()->face->Info();
    EXPECT_EQ(info.unitsPerEm, 0);
    EXPECT_FALSE(info.scalable);
    // The ascent is the BDF's FONT_ASCENT of 12, taken from the strike rather than scaled to 15.
    EXPECT_EQ(font->GetAscent(), 12);
    CFont::CGlyph g;
    ASSERT_FALSE(font->GetGlyph('A', g));
    ASSERT_EQ(g.bitmapWidth, 9);
    ASSERT_EQ(g.bitmapRows, 4);
    EXPECT_EQ(g.left, 1);
    // BBX puts the bitmap's bottom 2 pixels above the baseline and it has 4 rows, so its top is 6
    // above the baseline: 12 - 6 from the cell top.
    EXPECT_EQ(g.top, 12 - 6);
    // The cell width is the DWIDTH advance of 10, one more than the 9-pixel bitmap.
    EXPECT_EQ(g.cellWidth, 10);
    // Each set bit of a 1-bit row is expected as 255 and each clear bit as 0.
    const char* rows[] = {"X.......X", ".X.....X.", "..XXXXX..", "XXXXXXXXX"};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 9; ++x) EXPECT_EQ(g.bits[y * g.pitch + x], rows[y][x] == 'X' ? 255 : 0) << x << "," << y;
}

TEST_F(FreeTypeFontTest, AFaceWithoutCharmapUsesCodesAsIndexes) {
    // fontTools drops the cmap and the glyph names (from which a charmap
    // could be made); a code past the last glyph does not load.
    std::string out;
    // Stderr is merged into out so a failing script shows its error in the assertion message.
    const int status = test::RunCommand(std::string(test::kSystemPython) +
                                            " -c \"from fontTools.ttLib import TTFont; f = TTFont('DejaVuSans.ttf'); "
                                            "del f['cmap']; f['post'].formatType = 3.0; f.save('nocmap.ttf')\" 2>&1",
                                        &out);
    ASSERT_EQ(status, 0) << out;
    auto font = Font("nocmap.ttf", 24);
    EXPECT_FALSE(font->GetOneFont()->face->HasCharmap());
    CFont::CGlyph g;
    // With no charmap, code 36 is used directly as a glyph index.
    EXPECT_FALSE(font->GetGlyph(36, g));  // glyph index 36
    EXPECT_GT(g.bitmapWidth, 0);
    // 0xFFFF lies past the last glyph index, so loading it fails.
    EXPECT_TRUE(font->GetGlyph(0xFFFF, g));
}

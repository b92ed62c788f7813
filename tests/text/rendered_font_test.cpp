/*
 * Tests reading pre-rendered rft fonts: a four-byte magic, an index of eight-byte little-endian
 * records (offset, size) with one record per code of the version's ranges, then PNG images the
 * records point to. MakeRft builds such files from a range table and a map from code to entry
 * bytes, and Png makes images whose every byte is predictable. The fixture runs each test in a
 * temporary working directory with a PNG loader and empties the static charset table around each
 * test. CRenderedFontFile is exercised as a seekable view limited to one entry, and CRenderedFont
 * as a font opened by face and size that decodes entries into glyphs.
 */
#include "text/rendered_font.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "foundation/babel.h"
#include "graphics/png.h"
#include "support/font_fixtures.h"
#include "support/test_util.h"
#include "text/font_renderer.h"
#include "text/font_test_support.h"

using namespace quenlow;

namespace {

using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
// Inclusive code ranges per format. rft0 starts its double-byte range at 0x8141, one code later
// than rft1, so 0x8140 has no record there.
const Ranges kRft0 = {{0x21, 0x7E}, {0xA1, 0xDF}, {0x8141, 0x9FFC}, {0xE040, 0xEAA4}, {0xF040, 0xF9FC}};
const Ranges kRft1 = {{0x21, 0x7E}, {0xA1, 0xDF}, {0x8140, 0x9FFC}, {0xE040, 0xEAA4}, {0xF040, 0xF9FC}};
// rft3 puts a record for code 0 first, holding the header text; the charset named in that header
// chooses between the Shift_JIS and Unicode tables.
const Ranges kRft3Sjis = {{0, 0}, {0x21, 0x7E}, {0xA1, 0xDF}, {0x8140, 0x9FFC}, {0xE040, 0xEAA4}, {0xF040, 0xF9FC}};
const Ranges kRft3Unicode = {{0, 0}, {0x21, 0x7E}, {0x80, 0xD7FF}, {0xE000, 0xFFFF}};

// Writes v little-endian at byte position at of out, which must already be long enough.
void Put32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
}

// A pre-rendered font file: magic, one record per code of the ranges, then
// the entries. Records can be overridden to point anywhere.
std::string MakeRft(const char* magic, const Ranges& ranges, const std::map<std::uint32_t, std::string>& entries,
                    const std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>>& forced = {}) {
    // Counts one record per code; ranges are inclusive, so {0x21, 0x7E} gives 94.
    std::size_t count = 0;
    for (const auto& [start, end] : ranges) count += end - start + 1;
    std::string out(4 + 8 * count, '\0');
    std::memcpy(out.data(), magic, 4);
    // record walks the index in range order, so a code's record position depends only on where the
    // code falls among the ranges, not on which codes have entries.
    std::size_t record = 4;
    for (const auto& [start, end] : ranges) {
        for (std::uint32_t code = start; code <= end; ++code, record += 8) {
            // A forced record is written as given and no entry is appended, which lets tests point
            // records outside the file or give sizes that overflow.
            if (auto f = forced.find(code); f != forced.end()) {
                Put32(out, record, f->second.first);
                Put32(out, record + 4, f->second.second);
                continue;
            }
            auto it = entries.find(code);
            if (it == entries.end()) continue;
            // Each entry is appended at the current end of out, so its offset is the file size
            // before appending; codes without entries keep a zero offset and size.
            Put32(out, record, static_cast<std::uint32_t>(out.size()));
            Put32(out, record + 4, static_cast<std::uint32_t>(it->second.size()));
            out += it->second;
        }
    }
    return out;
}

// A PNG of w x h pixels: grey levels, or ARGB words.
std::string Png(int w, int h, ISurface::PIXEL_BITS bits, std::uint32_t seed) {
    auto surface = std::make_shared<CSurface>();
    surface->Create(w, h, bits, 0);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = surface->GetRow(y);
        // Each byte is seed + 31 * y + 7 * i truncated to eight bits, with i counting bytes rather
        // than pixels, so tests can predict any byte of any row.
        for (int i = 0; i < w * surface->GetBytesPerPixel(); ++i) row[i] = static_cast<std::uint8_t>(seed + y * 31 + i * 7);
    }
    CPng png;
    CPng::CBuffer buffer(1024);
    // Save returns false on success, the same convention as the font calls below, where true means
    // failure.
    EXPECT_FALSE(png.Save(surface, buffer, -1));
    return std::string(reinterpret_cast<const char*>(buffer.data.get()), buffer.size);
}

class RenderedFontTest : public ::testing::Test {
protected:
    // Fonts are opened by bare file name from the temporary directory; the charset table is
    // static, and clearing it keeps one test's cached charsets from reaching the next.
    void SetUp() override {
        cwd_ = std::make_unique<test::ScopedCurrentDir>(game_.Path());
        factory_ = std::make_shared<CFileFactory>();
        loaders_ = std::make_shared<CImageLoaders>(factory_);
        loaders_->Add(std::make_shared<CPng>());
        CRenderedFontFile::CharsetTable().clear();
    }
    void TearDown() override {
        cwd_.reset();
        CRenderedFontFile::CharsetTable().clear();
        CFontRenderer::ReleaseGlyphCache();
    }
    std::unique_ptr<CRenderedFont> Font() { return std::make_unique<CRenderedFont>(loaders_, factory_); }

    test::TempDir game_;
    std::unique_ptr<test::ScopedCurrentDir> cwd_;
    std::shared_ptr<CFileFactory> factory_;
    std::shared_ptr<CImageLoaders> loaders_;
};

}  // namespace

TEST_F(RenderedFontTest, RecordsLieWhereTheRangesPutThem) {
    const std::string a = Png(5, 24, ISurface::PIXEL_BITS_8, 1);
    const std::string space = Png(24, 24, ISurface::PIXEL_BITS_8, 2);
    // Only 0x41 and 0x8140 get entries; every other record stays zero.
    test::WriteFile(game_ / "msg_24.rft", MakeRft("rft1", kRft1, {{0x41, a}, {0x8140, space}}));
    CRenderedFontFile view(factory_);
    // SeekGlyph opens the named file, reads the magic and the code's record and positions the view
    // on that entry; on success the view's size is the entry's size.
    ASSERT_FALSE(view.SeekGlyph("msg_24.rft", 0x41));
    EXPECT_EQ(view.GetVersion(), 1);
    EXPECT_EQ(view.GetSize(), static_cast<std::int64_t>(a.size()));
    const std::string file = test::ReadFile(game_ / "msg_24.rft");
    // Reads the offset half of the record at the given byte position of the file.
    auto recordAt = [&](std::size_t at) {
        std::uint32_t offset;
        std::memcpy(&offset, file.data() + at, 4);
        return offset;
    };
    std::string bytes(a.size(), '\0');
    // Read returns the bytes of the entry itself, counted from the entry's start.
    ASSERT_EQ(view.Read(bytes.data(), static_cast<std::uint32_t>(bytes.size())), static_cast<std::int32_t>(a.size()));
    EXPECT_EQ(bytes, a);
    EXPECT_EQ(file.substr(recordAt(260), a.size()), a);        // 0x41: 4 + 8 * 32
    EXPECT_EQ(file.substr(recordAt(1260), space.size()), space);  // 0x8140: 4 + 8 * (94 + 63)
    // In an rft0 file 0x8140 is in no range.
    test::WriteFile(game_ / "old_24.rft", MakeRft("rft0", kRft0, {{0x41, a}}));
    // 0x8140 is below rft0's 0x8141 start, so no record covers it and the seek fails; 0x8141 has a
    // zero record, and seeking to it still succeeds.
    EXPECT_TRUE(view.SeekGlyph("old_24.rft", 0x8140));
    EXPECT_FALSE(view.SeekGlyph("old_24.rft", 0x8141));
    EXPECT_EQ(view.GetVersion(), 0);
    // 0x20 lies before the first range; a missing file fails the same way as an uncovered code.
    EXPECT_TRUE(view.SeekGlyph("old_24.rft", 0x20));
    EXPECT_TRUE(view.SeekGlyph("missing_24.rft", 0x41));
}

TEST_F(RenderedFontTest, FaceAndSizeNameTheFile) {
    test::WriteFile(game_ / "msg_24.rft.rft", MakeRft("rft1", kRft1, {{0x41, Png(5, 24, ISurface::PIXEL_BITS_8, 1)}}));
    auto font = Font();
    // Only msg_24.rft.rft exists on disk, yet the open succeeds and GetFileName reports
    // msg_24.rft.
    EXPECT_FALSE(font->Open("msg", 128, 24, false, false));  // msg_24.rft, then msg_24.rft.rft
    EXPECT_EQ(font->GetFileName(), "msg_24.rft");
    // Size 12 has neither name on disk, so the open fails.
    EXPECT_TRUE(font->Open("msg", 128, 12, false, false));
    EXPECT_EQ(font->GetFileName(), "msg_24.rft");  // a failed open keeps the file
    test::WriteFile(game_ / "bad_24.rft", "rft9" + std::string(100, '\0'));
    // An unknown magic is refused even though the file is long enough to hold records.
    EXPECT_TRUE(font->Open("bad", 128, 24, false, false));
    EXPECT_EQ(font->GetSize(), 0);  // the size field stays 0 for pre-rendered fonts
}

TEST_F(RenderedFontTest, GlyphsAreTheWholeDecodedImage) {
    test::TextModeScope mode(TEXT_MODE_SJIS);
    // A 7 by 24 grey image is stored for 0x41; 0x42 holds bytes that are no PNG.
    const std::string a = Png(7, 24, ISurface::PIXEL_BITS_8, 9);
    test::WriteFile(game_ / "msg_24.rft", MakeRft("rft1", kRft1, {{0x41, a}, {0x42, "not a png"}}));
    auto font = Font();
    ASSERT_FALSE(font->Open("msg", 128, 24, false, false));
    CFont::CGlyph g;
    // The glyph is the whole image: cell and bitmap both take its size, it sits at the cell's top
    // left, and rows are not padded, so the pitch equals the width 7.
    ASSERT_FALSE(font->GetGlyph(0x41, g));
    EXPECT_EQ(g.cellWidth, 7);
    EXPECT_EQ(g.bitmapWidth, 7);
    EXPECT_EQ(g.cellHeight, 24);
    EXPECT_EQ(g.bitmapRows, 24);
    EXPECT_EQ(g.left, 0);
    EXPECT_EQ(g.top, 0);
    EXPECT_EQ(g.bytesPerPixel, 1);
    EXPECT_EQ(g.pitch, 7);
    // The byte at row 3, column 2 is 9 + 3 * 31 + 2 * 7 = 116, the value Png wrote, so decoded
    // pixels arrive unchanged.
    EXPECT_EQ(g.bits[3 * 7 + 2], static_cast<std::uint8_t>(9 + 3 * 31 + 2 * 7));
    // Blanks without records get advances; other codes without images fail.
    ASSERT_FALSE(font->GetGlyph(0x20, g));
    // The half-width space gets half the size, 24 / 2 = 12, and no bitmap; 0x3000 below gets the
    // full size 24.
    EXPECT_EQ(g.cellWidth, 12);
    EXPECT_EQ(g.bits, nullptr);
    EXPECT_EQ(g.cellHeight, 24);
    ASSERT_FALSE(font->GetGlyph(0x3000, g));
    EXPECT_EQ(g.cellWidth, 24);
    EXPECT_TRUE(font->GetGlyph(0x8140, g));  // it has a record (of size 0): no image
    EXPECT_TRUE(font->GetGlyph(0x42, g));    // undecodable
    EXPECT_TRUE(font->GetGlyph(0x43, g));    // size 0
    EXPECT_TRUE(font->GetGlyph(0x10, g));    // in no range
    // In an rft0 file 0x8140 has no record: the full-width space in Shift_JIS mode.
    test::WriteFile(game_ / "old_25.rft", MakeRft("rft0", kRft0, {{0x41, a}}));
    // A file of odd size 25 shows the rounding: the full-width space takes 25 and the half-width
    // one 13, half of 25 rounded up.
    ASSERT_FALSE(font->Open("old", 128, 25, false, false));
    ASSERT_FALSE(font->GetGlyph(0x8140, g));
    EXPECT_EQ(g.cellWidth, 25);
    ASSERT_FALSE(font->GetGlyph(0x20, g));
    EXPECT_EQ(g.cellWidth, 13);
}

TEST_F(RenderedFontTest, ColourFilesAndThePixelSizeOfTheImage) {
    const std::string colour = Png(4, 8, ISurface::PIXEL_BITS_ARGB, 3);
    const std::string grey = Png(4, 8, ISurface::PIXEL_BITS_8, 3);
    // c_8 is an rft2 file holding one ARGB and one grey image; g_8 is rft1 yet holds an ARGB
    // image.
    test::WriteFile(game_ / "c_8.rft", MakeRft("rft2", kRft1, {{0x41, colour}, {0x42, grey}}));
    test::WriteFile(game_ / "g_8.rft", MakeRft("rft1", kRft1, {{0x41, colour}}));
    auto font = Font();
    ASSERT_FALSE(font->Open("c", 128, 8, false, false));
    // IsColor32 follows the magic: rft2 reports true, rft1 false.
    EXPECT_TRUE(font->IsColor32());
    CFont::CGlyph g;
    ASSERT_FALSE(font->GetGlyph(0x41, g));
    EXPECT_EQ(g.bytesPerPixel, 4);
    // Four bytes per pixel over a width of 4 gives a pitch of 16.
    EXPECT_EQ(g.pitch, 16);
    // The image decides, not the file's flag.
    ASSERT_FALSE(font->GetGlyph(0x42, g));
    EXPECT_EQ(g.bytesPerPixel, 1);
    ASSERT_FALSE(font->Open("g", 128, 8, false, false));
    EXPECT_FALSE(font->IsColor32());
    ASSERT_FALSE(font->GetGlyph(0x41, g));
    EXPECT_EQ(g.bytesPerPixel, 4);
    // Drawn with their own colours.
    auto renderer = std::make_shared<CFontRenderer>(std::vector<std::shared_ptr<CFont>>{std::shared_ptr<CFont>(std::move(font))},
                                                    test::SoftwareRenderer());
    ASSERT_FALSE(renderer->SelectFace("c", 8, false, false, false, false));
    // Rendered with white, 0xFFFFFF, the colour glyph keeps the image's own pixels, which the loop
    // compares with the same PNG decoded directly.
    const auto cell = renderer->RenderGlyph(0x41, 0xFFFFFF, 0, 0);
    auto surface = std::make_shared<CSurface>();
    // The lambda writes the same PNG to disk and returns an opened file, so the expected pixels
    // come from the normal image loader.
    ASSERT_FALSE(loaders_->Load(surface, [&] {
        test::WriteFile(game_ / "colour.png", colour);
        auto file = factory_->Create();
        file->Open("colour.png");
        return file;
    }()));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(test::CellPixel(cell, x, y), surface->GetPixel(TPoint<int>(x, y)));
}

TEST_F(RenderedFontTest, Rft3HeadersChooseRangesAndBands) {
    const std::string a = Png(6, 16, ISurface::PIXEL_BITS_8, 5);
    const std::string colour = Png(6, 16, ISurface::PIXEL_BITS_ARGB, 5);
    // The header is the entry of code 0, [FONT] key=value lines with CRLF endings; CHARSET picks
    // the Unicode ranges, and the other keys set the line metrics and the colour flag checked
    // below.
    test::WriteFile(game_ / "u_16.rft",
                    MakeRft("rft3", kRft3Unicode,
                            {{0, "[FONT]\r\nCHARSET=UTF-8\r\nSTRIKEOUT_SIZE=2\r\nSTRIKEOUT_POSITION=8\r\n"
                                 "UNDERSCORE_SIZE=1\r\nUNDERSCORE_POSITION=14\r\nCOLOR_32=1\r\n"},
                             {0x3042, colour},
                             {0x3000, a}}));
    test::WriteFile(game_ / "s_16.rft", MakeRft("rft3", kRft3Sjis, {{0, "[FONT]\r\nCHARSET=SJIS\r\n"}, {0x82A0, a}}));
    CRenderedFontFile view(factory_);
    ASSERT_FALSE(view.SeekGlyph("u_16.rft", 0x3042));
    EXPECT_EQ(view.GetVersion(), 3);
    const std::string file = test::ReadFile(game_ / "u_16.rft");
    std::uint32_t offset;
    // With the Unicode ranges, 0x3042's record follows one record for code 0, 94 for 0x21 to 0x7E
    // and 0x3042 - 0x80 records of the range starting at 0x80.
    std::memcpy(&offset, file.data() + 4 + 8 * (1 + 94 + (0x3042 - 0x80)), 4);
    EXPECT_EQ(file.substr(offset, colour.size()), colour);
    // CharsetTable maps a file name to true for a Unicode file and false for Shift_JIS; SeekGlyph
    // fills it when it reads the header.
    EXPECT_TRUE(CRenderedFontFile::CharsetTable().at("u_16.rft"));
    ASSERT_FALSE(view.SeekGlyph("s_16.rft", 0x82A0));
    EXPECT_FALSE(CRenderedFontFile::CharsetTable().at("s_16.rft"));

    auto font = Font();
    ASSERT_FALSE(font->Open("u", 128, 16, false, false));
    EXPECT_EQ(font->GetStrikeoutSize(), 2);
    EXPECT_EQ(font->GetStrikeoutOffset(), 8);
    EXPECT_EQ(font->GetUnderlineSize(), 1);
    EXPECT_EQ(font->GetUnderlineOffset(), 14);
    EXPECT_TRUE(font->IsColor32());
    CFont::CGlyph g;
    ASSERT_FALSE(font->GetGlyph(0x3042, g));
    EXPECT_EQ(g.bytesPerPixel, 4);
    ASSERT_FALSE(font->GetGlyph(0x3000, g));  // the full-width space has an image here
    EXPECT_NE(g.bits, nullptr);
    // The character set of a name is kept from its first reading.
    test::WriteFile(game_ / "s_16.rft", MakeRft("rft3", kRft3Unicode, {{0, "[FONT]\r\nCHARSET=UTF-8\r\n"}, {0x3042, a}}));
    EXPECT_TRUE(view.SeekGlyph("s_16.rft", 0x3042));  // read with the Shift_JIS ranges: 0x3042 is in none
}

TEST_F(RenderedFontTest, ViewsStayInsideTheirEntry) {
    const std::string a = Png(5, 5, ISurface::PIXEL_BITS_8, 1);
    // 0x21's entry is ten plain bytes, enough to test the view's bounds without decoding.
    test::WriteFile(game_ / "v_5.rft", MakeRft("rft1", kRft1, {{0x21, "0123456789"}, {0x41, a}}));
    CRenderedFontFile view(factory_);
    ASSERT_FALSE(view.SeekGlyph("v_5.rft", 0x21));
    char buffer[32] = {};
    EXPECT_EQ(view.Read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    // Reading stops at the end of the entry, not of the file, which goes on with 0x41's PNG.
    EXPECT_EQ(view.Read(buffer, 32), 6);  // only what is left of the entry
    EXPECT_EQ(view.Tell(), 10);
    EXPECT_EQ(view.Read(buffer, 32), 0);
    // Seek takes origin 0 for the start, 1 for the current position and 2 for the end of the
    // entry, and returns 0 on success; -3 from the end of 10 gives 7.
    EXPECT_EQ(view.Seek(-3, 2), 0);
    EXPECT_EQ(view.Tell(), 7);
    // A relative seek out of the entry fails and moves nothing.
    EXPECT_NE(view.Seek(5, 1), 0);
    // From 7, +5 would land on 12 and -8 on -1, both outside the entry's 0 to 10.
    EXPECT_NE(view.Seek(-8, 1), 0);
    EXPECT_EQ(view.Tell(), 7);
    // -7 lands exactly on the entry's start, which is allowed.
    EXPECT_EQ(view.Seek(-7, 1), 0);
    EXPECT_EQ(view.Tell(), 0);
    EXPECT_EQ(view.Seek(2, 0), 0);
    EXPECT_EQ(view.Read(buffer, 1), 1);
    EXPECT_EQ(buffer[0], '2');
    // Clone(true) copies the entry and the position, 3 after reading one byte at 2; Clone(false)
    // gives a view with no entry.
    auto copy = view.Clone(true);
    EXPECT_EQ(copy->GetSize(), 10);
    EXPECT_EQ(copy->Tell(), 3);
    EXPECT_EQ(view.Clone(false)->GetSize(), 0);
    // Opening a whole file directly fails on this view, and Close leaves it empty, with size 0 and
    // nothing to read.
    EXPECT_TRUE(view.Open("v_5.rft"));
    EXPECT_EQ(view.Close(), 0);
    EXPECT_EQ(view.GetSize(), 0);
    EXPECT_EQ(view.Read(buffer, 4), 0);
}

TEST_F(RenderedFontTest, DamagedIndexesAreRefused) {
    const std::string a = Png(5, 5, ISurface::PIXEL_BITS_8, 1);
    // Records pointing past the end, with offsets above 2^31, sizes that run
    // past the end, and an index cut short.
    test::WriteFile(game_ / "d_5.rft",
                    MakeRft("rft1", kRft1, {{0x41, a}},
                            {{0x42, {0x80000010u, 4}}, {0x43, {100, 0xFFFFFFF0u}}, {0x44, {0xFFFFFFFFu, 1}}}));
    CRenderedFontFile view(factory_);
    EXPECT_FALSE(view.SeekGlyph("d_5.rft", 0x41));
    // 0x42 points past the end, 0x43's offset 100 plus size 0xFFFFFFF0 wraps to 84 in 32 bits, and
    // 0x44's offset is the largest 32-bit value; each seek must fail rather than read.
    for (std::uint32_t code : {0x42u, 0x43u, 0x44u}) EXPECT_TRUE(view.SeekGlyph("d_5.rft", code)) << code;
    std::string cut = MakeRft("rft1", kRft1, {{0x41, a}});
    // Cut to 300 bytes, 0x41's record at bytes 260 to 267 is still there but its entry is gone;
    // 0x8140's record at 1260 lies beyond the cut.
    test::WriteFile(game_ / "cut_5.rft", cut.substr(0, 300));
    EXPECT_TRUE(view.SeekGlyph("cut_5.rft", 0x41));
    EXPECT_TRUE(view.SeekGlyph("cut_5.rft", 0x8140));
    // An rft3 header that lies outside the file.
    std::string header = MakeRft("rft3", kRft3Unicode, {{0x41, a}}, {{0, {0x7FFFFFF0u, 64}}});
    test::WriteFile(game_ / "h_5.rft", header);
    // The bad header makes even 0x41 fail, whose own record is sound, and opening the font fails
    // too.
    EXPECT_TRUE(view.SeekGlyph("h_5.rft", 0x41));
    auto font = Font();
    EXPECT_TRUE(font->Open("h", 128, 5, false, false));
    // Three bytes cannot hold the four-byte magic.
    test::WriteFile(game_ / "t_5.rft", "rft");
    EXPECT_TRUE(view.SeekGlyph("t_5.rft", 0x41));
}

TEST_F(RenderedFontTest, PilMadeFilesShowPilsImages) {
    // The helper script draws its glyphs from the IPAGothic file, so the test is skipped without
    // it.
    if (!test::PathExists(test::kIpaGothicFile)) GTEST_SKIP() << "IPAGothic is missing";
    for (const char* kind : {"rft1", "rft3-utf8"}) {
        const bool unicode = std::string(kind) != "rft1";
        std::string out;
        // make_rft.py writes pil_20.rft in the given format from the font at size 20 and the given
        // characters, and prints one line per character: the code in hex, then hex that must equal
        // the glyph's bytes.
        ASSERT_EQ(test::RunCommand(std::string(test::kSystemPython) + " " QUENLOW_SOURCE_DIR "/tests/data/fonts/make_rft.py " +
                                       test::ShellQuote(game_ / "pil_20.rft") + " " + kind + " " + test::kIpaGothicFile +
                                       " 20 " + test::ShellQuote("Aj\xE3\x81\x82\xE6\xBC\xA2\xEF\xBD\xB1"),
                                   &out),
                  0);
        // Both passes reuse the file name, so the charset cached by the first pass must be
        // dropped, or the Unicode file would be read with the Shift_JIS ranges.
        CRenderedFontFile::CharsetTable().clear();
        // The text mode is set to match the charset of the pass's file.
        test::TextModeScope mode(unicode ? TEXT_MODE_UTF8 : TEXT_MODE_SJIS);
        auto font = Font();
        ASSERT_FALSE(font->Open("pil", 128, 20, false, false)) << kind;
        std::istringstream lines(out);
        std::string line;
        int seen = 0;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string code, hex;
            fields >> code >> hex;
            CFont::CGlyph g;
            ASSERT_FALSE(font->GetGlyph(static_cast<std::uint32_t>(std::stoul(code, nullptr, 16)), g)) << kind << " " << code;
            EXPECT_EQ(g.cellHeight, 20);
            EXPECT_EQ(test::HexOf(g.bits, static_cast<std::size_t>(g.pitch * g.bitmapRows)), hex) << kind << " " << code;
            ++seen;
        }
        // The requested text has five characters, so five lines are expected.
        EXPECT_EQ(seen, 5);
        if (unicode) {
            EXPECT_EQ(font->GetUnderlineOffset(), 18);
        }
    }
}

// A line of IPAGothic text against PIL: the body's pen positions are the
// running sums of PIL's advances plus the kerning, and the drawn line matches
// PIL's drawing of the same characters at those positions. Sizes are even:
// there IPAGothic's advances (a whole or half em) are whole pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "foundation/babel.h"
#include "foundation/file.h"
#include "graphics/gdi/gdi_renderer.h"
#include "platform/fake/fake_presenter.h"
#include "support/font_fixtures.h"
#include "support/test_util.h"
#include "text/font_test_support.h"
#include "text/freetype_font.h"
#include "text/linkable_text_layer.h"

using namespace quenlow;

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 64;

// Kana, kanji, punctuation and brackets, ASCII words, digits and blanks.
const std::string kLine = "「Quenlow」は、Linux で動く。Abc 123 xyz！テスト";

class TextAgainstPil : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::PathExists(test::kIpaGothicFile)) GTEST_SKIP() << "IPAGothic is missing";
        if (test::RunCommand(std::string(test::kSystemPython) + " -c 'import PIL' 2>/dev/null") != 0)
            GTEST_SKIP() << "PIL is missing";
        test::WriteFile(dir_ / "ipag.ttf", test::ReadFile(test::kIpaGothicFile));
        cwd_ = std::make_unique<test::ScopedCurrentDir>(dir_.Path());
        screen_->clientWidth = kWidth;
        screen_->clientHeight = kHeight;
        graphics_ = std::make_shared<CGdiRenderer>();
        ASSERT_FALSE(graphics_->Initialize(reinterpret_cast<platform::WindowHandle>(1)));
        fonts_ = std::make_shared<CFontRenderer>(
            std::vector<std::shared_ptr<CFont>>{std::make_shared<CFreeTypeFont>(std::make_shared<CFileFactory>())},
            graphics_);
    }
    void TearDown() override { cwd_.reset(); }

    std::shared_ptr<CLinkableTextLayer> Layer(int size, float kerning) {
        auto layer = std::make_shared<CLinkableTextLayer>(fonts_, graphics_);
        layer->property.face = layer->property.rubyface = "ipag.ttf";
        layer->property.size = static_cast<std::uint8_t>(size);
        layer->property.rubysize = 8;
        layer->property.kerning = kerning;
        layer->property.width = 4000;
        layer->property.height = kHeight;
        return layer;
    }
    // "SIZE KERNING X CODE" for each character of the layer's one line.
    static std::string Positions(const CTextLayer& layer, int size, float kerning, const std::u16string& codes) {
        std::ostringstream out;
        EXPECT_EQ(layer.lines.size(), 1u);
        for (const auto& line : layer.lines)
            for (const auto& b : line->blocks)
                for (const auto& c : b->chars)
                    out << size << ' ' << kerning << ' ' << (b->x + c->x) << ' '
                        << static_cast<int>(codes.at(static_cast<std::size_t>(c->index))) << '\n';
        return out.str();
    }

    test::TextModeScope mode_{TEXT_MODE_UTF8};
    test::TempDir dir_;
    std::unique_ptr<test::ScopedCurrentDir> cwd_;
    std::shared_ptr<platform::FakeScreen> screen_ = std::make_shared<platform::FakeScreen>();
    platform::ScopedFakePresenter presenter_{screen_};
    std::shared_ptr<CGdiRenderer> graphics_;
    std::shared_ptr<CFontRenderer> fonts_;
};

}  // namespace

TEST_F(TextAgainstPil, PenPositionsAreRunningSumsOfPilAdvancesAndTheLineDrawsLikePil) {
    const std::u16string codes = babel::Utf8ToWide(kLine);
    std::string positions;
    for (const auto& [size, kerning] : {std::pair{20, 2.0f}, std::pair{16, -1.0f}}) {
        auto layer = Layer(size, kerning);
        ASSERT_GE(layer->AddTextAll(kLine.c_str()), 0);
        layer->ShowText({}, false);
        positions += Positions(*layer, size, kerning, codes);
    }
    // Size 24, drawn into a cleared back buffer.
    auto layer = Layer(24, 1.0f);
    ASSERT_GE(layer->AddTextAll(kLine.c_str()), 0);
    layer->ShowText({}, false);
    positions += Positions(*layer, 24, 1.0f, codes);
    graphics_->Clear();
    layer->Draw(CMatrix2D(), 1.0f);
    std::string grey(static_cast<std::size_t>(kWidth) * kHeight, '\0');
    for (int y = 0; y < kHeight; ++y) {
        const std::uint8_t* row = graphics_->GetRow(y);
        for (int x = 0; x < kWidth; ++x) grey[static_cast<std::size_t>(y) * kWidth + x] = static_cast<char>(row[x * 4 + 1]);
    }
    test::WriteFile(dir_ / "positions.txt", positions);
    test::WriteFile(dir_ / "ours.raw", grey);
    std::string out;
    const int code = test::RunCommand(std::string(test::kSystemPython) + " " QUENLOW_SOURCE_DIR
                                      "/tests/data/fonts/pil_text_line.py " + test::ShellQuote(test::kIpaGothicFile) +
                                      " " + test::ShellQuote(dir_ / "positions.txt") + " " +
                                      test::ShellQuote(dir_ / "ours.raw") + " " + std::to_string(kWidth) + " " +
                                      std::to_string(kHeight) + " " + test::ShellQuote(dir_.Path()) + " 2>&1",
                                      &out);
    EXPECT_EQ(code, 0) << out;
    ASSERT_NE(out.find("baseline"), std::string::npos) << out;
    if (!test::HaveProgram("compare")) GTEST_SKIP() << "ImageMagick is missing";
    // The two hinters now and then put a thin stroke one pixel apart (a few
    // per cent of the ink differ by more than half the range); the line one
    // pixel off would differ in more than half of it.
    std::string ae;
    test::RunCommand("compare -metric AE -fuzz 50% " + test::ShellQuote(dir_ / "ours.png") + " " +
                         test::ShellQuote(dir_ / "pil.png") + " null: 2>&1",
                     &ae);
    std::string ink;
    test::RunCommand("convert " + test::ShellQuote(dir_ / "pil.png") + " -threshold 25% -format '%[fx:mean*w*h]' info:",
                     &ink);
    const double differing = std::stod(ae), inked = std::stod(ink);
    EXPECT_GT(inked, 1000) << ink;
    EXPECT_LT(differing, inked * 0.05) << ae << " of " << ink << " inked pixels; " << out;
}

// Scaling many rows at once against the scalar row, bit for bit, and ScaleBlit
// against the plain two-step filter it applies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "graphics/gdi/blend_kernels.h"
#include "graphics/gdi/pixel_ops.h"

using namespace quenlow;
using namespace quenlow::gdi;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Source rows of exactly width pixels each (reads past a row are seen by the
// address checks), random, or extremes side by side.
std::vector<Bytes> SourceRows(int width, int count, std::mt19937& random) {
    std::vector<Bytes> rows(count, Bytes(static_cast<std::size_t>(width) * 4));
    for (int r = 0; r < count; ++r)
        for (int i = 0; i < width * 4; ++i)
            rows[r][i] = r % 3 == 2 ? static_cast<std::uint8_t>(((i / 4) + r) % 2 ? 255 : 0)
                                    : static_cast<std::uint8_t>(random());
    return rows;
}

// Runs rows through ScaleRowScalar one by one and through kernel at once; the
// outputs must be the same bytes, and the bytes around them stay as they
// were. Each output row starts pixel (pixel + y * skew) % 16 of a 64-byte line.
void ExpectSameScaledRows(ScaleRowsKernel kernel, std::vector<ScaleRow> rows, const std::string& what, int pixel = 0,
                    int skew = 0) {
    const std::size_t bytes = static_cast<std::size_t>(rows[0].count) * 4;
    std::vector<Bytes> expected(rows.size(), Bytes(bytes, 0xCD)), got(rows.size(), Bytes(bytes + 192, 0xCD));
    std::vector<std::size_t> at(rows.size());
    for (std::size_t y = 0; y < rows.size(); ++y) {
        rows[y].out = expected[y].data();
        ScaleRowScalar(rows[y]);
        const auto line = static_cast<std::size_t>((pixel + static_cast<int>(y) * skew) % 16) * 4;
        at[y] = 64 + ((line - reinterpret_cast<std::uintptr_t>(got[y].data() + 64)) & 63);
    }
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y].out = got[y].data() + at[y];
    kernel(rows.data(), static_cast<int>(rows.size()));
    for (std::size_t y = 0; y < rows.size(); ++y) {
        ASSERT_EQ(expected[y], Bytes(got[y].begin() + at[y], got[y].begin() + at[y] + bytes)) << what << " row " << y;
        Bytes around(got[y].begin(), got[y].begin() + at[y]);
        around.insert(around.end(), got[y].begin() + at[y] + bytes, got[y].end());
        ASSERT_EQ(around, Bytes(around.size(), 0xCD)) << what << " row " << y << " wrote outside the row";
    }
}

// The filter ScaleBlit applies, written out plainly: positions in 16.16 with
// 65535 to a source pixel; each destination pixel blends the two neighbours
// across by the position's fraction, then the two rows down, each step
// truncated; more than halving goes through halved copies.
void PlainScale(int dw, int dh, float sx, float sy, float sw, float sh, float dx, float dy, const CSurface& source,
                CSurface& target) {
    if (static_cast<float>(dw) / sw < 0.5f || static_cast<float>(dh) / sh < 0.5f) {
        CSurface half;
        half.Create(static_cast<int>(std::ceil(sw * 0.5f)), static_cast<int>(std::ceil(sh * 0.5f)),
                    source.GetPixelBits(), 0);
        PlainScale(half.GetWidth(), half.GetHeight(), sx, sy, sw, sh, 0, 0, source, half);
        PlainScale(dw, dh, 0, 0, static_cast<float>(half.GetWidth()), static_cast<float>(half.GetHeight()), dx, dy,
                   half, target);
        return;
    }
    auto fixed = [](float v) { return static_cast<std::int64_t>(v); };
    const std::int64_t stepX = fixed(sw * 65535.0f / static_cast<float>(dw));
    const std::int64_t stepY = fixed(sh * 65535.0f / static_cast<float>(dh));
    const std::int64_t startX = fixed(static_cast<float>(stepX) * dx + sx * 65535.0f);
    const std::int64_t startY = fixed(static_cast<float>(stepY) * dy + sy * 65535.0f);
    const int right = source.GetWidth() - 1, bottom = source.GetHeight() - 1;
    auto clamp = [](std::int64_t v, int hi) { return static_cast<int>(v < 0 ? 0 : (v > hi ? hi : v)); };
    for (int y = std::max(0, static_cast<int>(dy)); y < std::min(dh, target.GetHeight()); ++y) {
        const std::int64_t py = startY + stepY * (y - static_cast<int>(dy));
        const int y0 = clamp(py >> 16, bottom), y1 = std::min(y0 + 1, bottom);
        const int fy = static_cast<int>((py >> 8) & 255);
        for (int x = std::max(0, static_cast<int>(dx)); x < std::min(dw, target.GetWidth()); ++x) {
            const std::int64_t px = startX + stepX * (x - static_cast<int>(dx));
            const int x0 = clamp(px >> 16, right), x1 = std::min(x0 + 1, right);
            const int fx = static_cast<int>((px >> 8) & 255);
            for (int c = 0; c < 4; ++c) {
                auto at = [&](int sx, int sy) { return static_cast<int>(source.GetRow(sy)[sx * 4 + c]); };
                const int top = at(x0, y0) + (((at(x1, y0) - at(x0, y0)) * fx) >> 8);
                const int low = at(x0, y1) + (((at(x1, y1) - at(x0, y1)) * fx) >> 8);
                target.GetRow(y)[x * 4 + c] = static_cast<std::uint8_t>(top + (((low - top) * fy) >> 8));
            }
        }
    }
}

void Randomise(CSurface& s, std::mt19937& random) {
    for (int y = 0; y < s.GetHeight(); ++y)
        for (int i = 0; i < s.GetWidth() * 4; ++i) s.GetRow(y)[i] = static_cast<std::uint8_t>(random());
}

// Widths around the window and piece sizes, counts around the groups, steps
// from 0 to beyond two source pixels, starts left of, inside and past the row.
void ExpectFormEqualsTheScalarRows(const char* name, ScaleRowsKernel kernel) {
    std::mt19937 random(7);
    const std::int64_t steps[] = {0, 1, 9000, 32767, 43690, 65535, 65536, 98303, 131070, 131071, 131072, 140000, 300000};
    int cases = 0;
    for (int width : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 53, 300})
        for (int count : {1, 2, 3, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 65, 200})
            for (std::int64_t step : steps) {
                const std::vector<Bytes> source = SourceRows(width, 4, random);
                const std::int64_t span = static_cast<std::int64_t>(width) * 65535;
                const std::int64_t starts[] = {-3 * 65535 - 77, 0, static_cast<std::int64_t>(random() % span),
                                               span - 65535 + 255, span + 1000};
                for (std::int64_t start : starts) {
                    // Rows as ScaleBlit makes them: each pair of source rows (the same one at the
                    // bottom edge) used once or several times, with weights 0 to 255; the
                    // next to last row reads two rows nothing around it reads (one pass).
                    std::vector<ScaleRow> rows;
                    const int pairs[][2] = {{0, 1}, {0, 1}, {1, 2}, {3, 3}, {2, 3}, {0, 1}, {1, 0}, {2, 2}, {0, 3}, {1, 2}};
                    for (const auto& pair : pairs) {
                        ScaleRow row;
                        row.count = count;
                        row.position = start;
                        row.step = step;
                        row.top = source[pair[0]].data();
                        row.bottom = source[pair[1]].data();
                        row.lastColumn = width - 1;
                        row.fy = rows.size() == 1 ? 0 : (rows.size() == 2 ? 255 : static_cast<int>(random() % 256));
                        rows.push_back(row);
                    }
                    // Output rows starting anywhere in a cache line, all at the same
                    // place or each at another.
                    ++cases;
                    const int pixel = cases % 16, skew = (cases / 16) % 2 ? 5 : 0;
                    ExpectSameScaledRows(kernel, rows,
                                   std::string(name) + " width " + std::to_string(width) + " count " +
                                       std::to_string(count) + " step " + std::to_string(step) + " start " +
                                       std::to_string(start) + " pixel " + std::to_string(pixel) + " skew " +
                                       std::to_string(skew),
                                   pixel, skew);
                    if (::testing::Test::HasFatalFailure()) return;
                }
            }
}

}  // namespace

TEST(ScaleRows, EveryFormEqualsTheScalarRows) {
    ExpectFormEqualsTheScalarRows("scalar", ScaleRowsScalar);
    if (ScaleRowsAvx2()) ExpectFormEqualsTheScalarRows("avx2", ScaleRowsAvx2());
}

TEST(ScaleRows, Avx512FormEqualsTheScalarRows) {
    if (!ScaleRowsAvx512()) GTEST_SKIP() << "no AVX-512 (F, BW, VBMI) here";
    ExpectFormEqualsTheScalarRows("avx512", ScaleRowsAvx512());
}

// Whole scalings: halving (as the benchmark does), odd sizes, up and down,
// from an offset, clipped on every side, one-pixel sources and targets.
TEST(ScaleRows, ScaleBlitGivesThePlainFilter) {
    struct Case {
        int sourceW, sourceH, targetW, targetH, dw, dh;
        float sx, sy, sw, sh, dx, dy;
    } cases[] = {
        {242, 78, 121, 39, 121, 39, 0, 0, 242, 78, 0, 0},
        {241, 77, 121, 39, 120, 38, 0, 0, 241, 77, 0, 0},
        {241, 77, 241, 77, 241, 77, 0, 0, 241, 77, 0, 0},
        {241, 77, 500, 170, 500, 170, 0, 0, 241, 77, 0, 0},
        {241, 77, 90, 50, 97, 50, 10.5f, 3.25f, 150, 60, -7, -3},
        {241, 77, 90, 40, 300, 100, 0, 0, 241, 77, 20, 5},
        {241, 77, 131, 61, 131, 61, -20, -10, 281, 97, 0, 0},
        {241, 77, 60, 20, 60, 20, 0, 0, 241, 77, 0, 0},
        {241, 77, 33, 9, 33, 9, 100.75f, 50.5f, 140.25f, 26.5f, 0, 0},
        {1, 1, 13, 5, 13, 5, 0, 0, 1, 1, 0, 0},
        {2, 3, 7, 9, 7, 9, 0, 0, 2, 3, 0, 0},
        {5, 300, 9, 151, 9, 151, 0, 0, 5, 300, 0, 0},
        {300, 5, 1, 1, 1, 1, 0, 0, 2, 2, 0, 0},
        {300, 5, 151, 3, 151, 3, 0, 0, 300, 5, 0, 0},
        {64, 64, 40, 40, 40, 40, 0, 0, 64, 64, 2.5f, 1},
    };
    std::mt19937 random(11);
    for (const Case& c : cases) {
        CSurface source, expected, got;
        source.Create(c.sourceW, c.sourceH, ISurface::PIXEL_BITS_ARGB, 0);
        expected.Create(c.targetW, c.targetH, ISurface::PIXEL_BITS_ARGB, 0);
        got.Create(c.targetW, c.targetH, ISurface::PIXEL_BITS_ARGB, 0);
        Randomise(source, random);
        Randomise(expected, random);
        for (int y = 0; y < c.targetH; ++y) std::memcpy(got.GetRow(y), expected.GetRow(y), c.targetW * 4u);
        PlainScale(c.dw, c.dh, c.sx, c.sy, c.sw, c.sh, c.dx, c.dy, source, expected);
        ASSERT_FALSE(ScaleBlit(c.dw, c.dh, c.sx, c.sy, c.sw, c.sh, c.dx, c.dy, source, got));
        for (int y = 0; y < c.targetH; ++y)
            ASSERT_EQ(std::memcmp(expected.GetRow(y), got.GetRow(y), c.targetW * 4u), 0)
                << c.sourceW << "x" << c.sourceH << " to " << c.dw << "x" << c.dh << " row " << y;
    }
}

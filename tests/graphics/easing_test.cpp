#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/tween.h"
#include "support/test_util.h"

using namespace quenlow;

namespace {

bool ParseDouble(const std::string& text, double& value) {
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

}  // namespace

// Every curve against an outside implementation of the same named equations,
// sampled along the whole pass for several starts, changes and durations.
TEST(Easing, MatchesOutsideReference) {
    if (!test::HaveProgram("node")) GTEST_SKIP() << "node is not installed";
    std::string script = std::string(QUENLOW_SOURCE_DIR) + "/tests/graphics/easing_reference.js";
    std::string output;
    int status = test::RunCommand("node " + test::ShellQuote(script), &output);
    ASSERT_EQ(status, 0) << "the reference script failed; is the npm package installed (bash scripts/setup.sh)?";

    std::map<int, int> samples;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        std::vector<std::string> parts;
        for (std::string part; fields >> part;) parts.push_back(part);
        ASSERT_EQ(parts.size(), 7u) << line;
        double n, s, b, c, d, t, expected;
        ASSERT_TRUE(ParseDouble(parts[0], n) && ParseDouble(parts[1], s) && ParseDouble(parts[2], b) &&
                    ParseDouble(parts[3], c) && ParseDouble(parts[4], d) && ParseDouble(parts[5], t) &&
                    ParseDouble(parts[6], expected))
            << line;
        int easing = static_cast<int>(n);
        double actual = EaseValue(easing, t, b, c, d, s, 0.0);
        double error = std::fabs(actual - expected);
        ASSERT_FALSE(std::isnan(actual)) << line;
        ++samples[easing];
        EXPECT_LE(error, 1e-6) << "easing " << easing << ": " << line << " gives " << actual;
        if (HasFailure()) return;
    }
    ASSERT_EQ(samples.size(), 31u);
    for (const auto& [easing, count] : samples) EXPECT_GE(count, 1000) << "easing " << easing;
}

TEST(Easing, EndsOfThePass) {
    const double b = 20.0, c = -8.0, d = 600.0;
    for (int easing = 0; easing <= 30; ++easing) {
        SCOPED_TRACE(easing);
        // The widened constants of the bounce curves miss the ends by ~1e-8 of
        // the change.
        EXPECT_NEAR(EaseValue(easing, 0.0, b, c, d), b, 1e-6);
        EXPECT_NEAR(EaseValue(easing, d, b, c, d), b + c, 1e-6);
    }
    // Curves whose ends are special cases land on them exactly.
    for (int easing : {13, 15, 25, 26, 27}) EXPECT_EQ(EaseValue(easing, 0.0, b, c, d), b) << easing;
    for (int easing : {14, 15, 25, 26, 27}) EXPECT_EQ(EaseValue(easing, d, b, c, d), b + c) << easing;
}

TEST(Easing, NumbersOutsideTheTableAreLinear) {
    for (int easing : {-1, 31, 1000}) EXPECT_DOUBLE_EQ(EaseValue(easing, 250.0, 10.0, 100.0, 1000.0), 35.0);
}

TEST(Easing, ElasticAmplitudeAndPeriod) {
    const double d = 1000.0;
    for (int easing : {25, 26, 27}) {
        SCOPED_TRACE(easing);
        for (double t : {120.0, 480.0, 777.0}) {
            // An amplitude below the change is replaced by the change.
            EXPECT_EQ(EaseValue(easing, t, 0.0, 10.0, d, 4.0, 0.0), EaseValue(easing, t, 0.0, 10.0, d, 0.0, 0.0));
            // The default period, given explicitly.
            double period = (easing == 27 ? 0.45000001788139343 : 0.30000001192092896) * d;
            EXPECT_EQ(EaseValue(easing, t, 0.0, 10.0, d, 0.0, period), EaseValue(easing, t, 0.0, 10.0, d));
        }
    }
    // A larger amplitude shifts the phase: with a = 2, c = 1 and p = 500 the
    // sine peaks where u·d = p/12 + p/4, giving a·2^(-10u) + c.
    double t = 500.0 / 12.0 + 125.0;
    EXPECT_NEAR(EaseValue(26, t, 0.0, 1.0, d, 2.0, 500.0), 2.0 * std::pow(2.0, -10.0 * t / d) + 1.0, 1e-5);
    // A different period changes the curve.
    EXPECT_GT(std::fabs(EaseValue(26, 250.0, 0.0, 1.0, d, 0.0, 100.0) - EaseValue(26, 250.0, 0.0, 1.0, d)), 1e-3);
}

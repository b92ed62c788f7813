/*
 * Measures sound in tests through the sox program: SoxStat runs its stat effect and parses the
 * figures, and WriteStereoFloat writes raw samples for sox to read.
 */
#include "support/sox_stat.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "support/test_util.h"

namespace quenlow::test {

std::map<std::string, double> SoxStat(const std::string& input, const std::string& effects) {
    std::map<std::string, double> figures;
    std::string output;
    // sox prints the stat figures on stderr, hence 2>&1. input and effects go into the shell
    // command as given, so callers quote paths themselves.
    if (RunCommand("sox " + input + " -n " + effects + " stat 2>&1", &output) != 0) return figures;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name;
        std::istringstream words(line.substr(0, colon));
        // Runs of spaces in the name collapse to one: "RMS     amplitude:  0.12" becomes "RMS
        // amplitude" with value 0.12.
        for (std::string word; words >> word;) name += (name.empty() ? "" : " ") + word;
        try {
            // Lines whose value does not start with a number make stod throw, and those lines are
            // skipped.
            figures[name] = std::stod(line.substr(colon + 1));
        } catch (...) {
        }
    }
    return figures;
}

std::string WriteStereoFloat(const std::string& path, const std::vector<float>& samples) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file) {
        // Samples are written in the machine's own float layout, with left and right interleaved.
        std::fwrite(samples.data(), sizeof(float), samples.size(), file);
        std::fclose(file);
    }
    return "-t f32 -r 48000 -c 2 " + ShellQuote(path);
}

// A ratio of 2 gives about 6.02 dB.
double DecibelsOf(double a, double b) { return 20.0 * std::log10(a / b); }

}  // namespace quenlow::test

#pragma once

#include <map>
#include <string>
#include <vector>

// Measuring sound with sox: the figures of its "stat" effect.
namespace quenlow::test {

// Runs `sox <input> -n <effects> stat` and returns its figures by name
// ("RMS amplitude", "Rough frequency", "Maximum amplitude", ...); empty when
// sox fails. input holds sox's input options and file name.
std::map<std::string, double> SoxStat(const std::string& input, const std::string& effects = "");

// Writes interleaved stereo floats as a raw file and returns the sox input
// options that read it (48 kHz, 2 channels, 32-bit float).
std::string WriteStereoFloat(const std::string& path, const std::vector<float>& samples);

// 20 log10(a / b).
double DecibelsOf(double a, double b);

}  // namespace quenlow::test

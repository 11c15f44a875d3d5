// One IIR filter of the viewer's filter file: up to four sections in
// cascade, each with its coefficients and its input and output histories.
// The plots run them through the trace sample reader.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tess {

constexpr int kMaxIirSections = 4;
constexpr int kMaxIirOrder = 8;

struct TIirSection {
    int32_t order = 0;         // 0..8
    std::array<double, 9> b{}; // feed-forward coefficients b0..b8
    std::array<double, 9> a{}; // feedback coefficients; a0 unused
    std::array<double, 9> x{}; // input history x0..x8
    std::array<double, 9> y{}; // output history y0..y8
};

struct TIirFilter {
    int32_t section_count = 0; // 1..4
    // The rate the filter was designed for: the rate rounded above 0.75 Hz,
    // else minus the rounded seconds per sample; 0 when the file gave none.
    int32_t rate_code = 0;
    std::string name, description;
    std::array<TIirSection, kMaxIirSections> sections{};
};

} // namespace tess

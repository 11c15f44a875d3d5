// One Butterworth IIR section designed by the bilinear transform with a
// prewarped corner: the sections of the data-port tokens' IIR filters, as the
// library runs them and Brannox shows and checks them.
#pragma once

#include <array>

constexpr int kMaxIirPoles = 8;

// H(z) = B(z) / A(z) in powers of 1/z; a[0] is 1, entries past the pole
// count are 0.
struct TIirCoefficients {
    std::array<double, kMaxIirPoles + 1> b{};
    std::array<double, kMaxIirPoles + 1> a{};
};

// The section of `poles` poles (1..8) with its corner at `ratio` (cut-off
// frequency over sampling rate), low or high pass. False, with all
// coefficients 0, when it cannot be designed: poles outside 1..8 or a ratio
// not strictly between 0 and 0.5 (the prewarp is 0 at 0 and infinite at the
// Nyquist rate).
bool design_iir_section(int poles, double ratio, bool high_pass, TIirCoefficients& out);

// Coefficients of the three built-in decimate-by-10 FIR filters (generated
// source, tools/firdesign). DEC10 keeps half of its 400 symmetric taps: value
// k stands for taps k and 399 - k. VLP389 and ULP379 keep all their taps.
#pragma once

namespace fir {

extern const double kDEC10Coefficients[200];
extern const double kVLP389Coefficients[389];
extern const double kULP379Coefficients[379];

} // namespace fir

// The sensor response catalogue and the spectral estimation: power spectral
// densities of up to seven traces averaged in linear or log-period bands, and
// coherence, cross phase, incoherent noise and spectral ratio of every pair.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bigmem.h"

namespace tess {

struct TTrace;

// ---- Complex numbers of the models and the estimation.
struct TComplex {
    double re = 0, im = 0;
};
inline TComplex cmake(double re, double im) {
    return {re, im};
}
inline TComplex cadd(TComplex a, TComplex b) {
    return {a.re + b.re, a.im + b.im};
}
inline TComplex csub(TComplex a, TComplex b) {
    return {a.re - b.re, a.im - b.im};
}
inline TComplex cmul(TComplex a, TComplex b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline TComplex cconj(TComplex a) {
    return {a.re, -a.im};
}
inline double cabs2(TComplex a) {
    return a.re * a.re + a.im * a.im;
}
double cabs(TComplex a);
// 1 / a, and 0 + 0i when |a|^2 is not positive.
TComplex crecip(TComplex a);

// ---- Sensor responses.
constexpr int kSensorTypes = 42; // 0 "none" .. 41
// The digitizer's counts per volt.
constexpr double kDigitizerK0 = 419430.4;
// H(i omega) of a sensor type, omega in rad/s. "none" (0) and any index
// outside the table count as a unity response: counts are the unit.
TComplex sensor_response(int type, double omega);
double sensor_response_magnitude(int type, double omega);
// The table's name; "none" for 0 and for any index outside the table.
std::string sensor_type_name(int type);

// ---- Spectral estimation.
constexpr int kMaxSpectrumTraces = 7;
constexpr int kMaxSpectrumPairs = 21;
constexpr int kMaxBands = 30000;
constexpr int64_t kZoomLimit = 30000000;

// A day's array is filled by whoever reads into it, not cleared first, and
// lies in huge pages where the system has them.
using TSampleArray = std::vector<double, platform::TLargeAllocator<double>>;

struct TSpectrumTrace {
    int32_t slot_number = 0;
    double math_gain = 1.0;
    uint8_t sensor_type = 0;
    double sample_rate = 0; // set for the preview only
    std::string name;
    std::string comment;
    const TTrace* source = nullptr;
    int32_t math_model = 0; // pool index of the model, 0 = none
    int32_t sample_count = 0;
    int32_t start_index = 0;
    // count + 10; empty: the slot takes no part. The estimation detrends,
    // windows and transforms it in place (a second array of a day's length
    // per slot cost more in fresh pages than the transform itself), so that
    // afterwards it holds the slot's spectrum, not its samples.
    TSampleArray samples;
};

struct TSpectrumBand {
    int32_t ncoef = 0;
    float centre = 0; // Hz
    float width = 0;  // mHz
    float phase = 0, coherence = 0;
    float apsd = 0, bpsd = 0, anpsd = 0, bnpsd = 0, eqnpsd = 0;
    float instr_a = 0, instr_b = 0;
    float sratio_p = 0, sratio_a = 0;
};

struct tanspectrum {
    int32_t band_count = 0;
    int32_t band_setting = 0;
    uint8_t log_bands = 0;
    int32_t legend_index = 0;
    uint8_t sensor_a = 0, sensor_b = 0;
    double rms = 0;
    int32_t zoom = 0;
    double thd = 0, snr = 0;
    double correlation = 0;
    std::string comment;
    std::string name_a, name_b;
    std::vector<TSpectrumBand> bands; // band_count entries, highest frequency first
};

struct tanspectrumgroup {
    std::array<tanspectrum, kMaxSpectrumTraces> singles;
    std::array<tanspectrum, kMaxSpectrumPairs> pairs;
    void clear();
};

// The pairs (A, B), 1-based, of t traces in the order (1,2), (1,3) ...
// (t-1,t); one trace gives (1, 0).
std::vector<std::pair<int, int>> spectrum_pair_table(int t);
// The length actually used for n samples.
int32_t spectrum_length(int32_t n);

// Runs the estimation over the first t slots of n samples at rate fs; zoom
// may be lowered; every message goes through report_line.
void compute_spectra(std::array<TSpectrumTrace, kMaxSpectrumTraces>& slots, int t, int32_t n,
                     int32_t& zoom, bool kaiser, bool log_bands, double& fs,
                     tanspectrumgroup& results, int32_t bins_per_decade, int32_t linear_bands);

// The decibel logarithm with the floor of the estimation: values below
// 1e-30 count as 1e-30.
double floored_log10(double v);

} // namespace tess

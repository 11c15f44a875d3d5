// FIR and IIR filters of the data path: the built-in and the application's
// decimation FIR filters with their decimating state, Butterworth IIR
// sections designed by the bilinear transform, and the averaging report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/iirdesign.h"
#include "lib610/libdatapath.h"

namespace lib610 {

constexpr int kMaxFirTaps = 400;
constexpr int kMaxIirSections = 4;

struct TFirFilter {
    std::string name;                 // at most 31 characters
    uint8_t number = 0;               // 0, 1, 2 for the built-ins
    std::vector<double> coefficients; // up to 400, used as they are
    int taps = 0;
    double gain = 1.0; // not applied by the filtering
    double delay = 0;  // in input samples
    int decimation = 1;
};

// DEC10, VLP389 and ULP379: the start of every station's FIR list.
std::vector<TFirFilter> create_builtin_firs();
// Copies the application's filters, in order, behind those already listed.
void append_fir_list(std::vector<TFirFilter>& list, const std::vector<TFirFilter>& app);
// The first filter of that number, or none.
const TFirFilter* find_fir(const std::vector<TFirFilter>& list, uint8_t number);

// The decimating state of one derived queue: a window of tap-count inputs,
// oldest first.
struct TFirState {
    std::vector<double> input;
    int write = 0;
    int count = 0;
    const TFirFilter* filter = nullptr;
};

// A state whose window already holds tap count - 1 zeros, so the first input
// gives an output.
TFirState create_fir_state(const TFirFilter& filter);
// Takes one input; true with `out` set when an output is due.
bool fir_input(TFirState& s, double x, double& out);
// The filter over the full window; then drops the decimation factor's oldest inputs.
double fir_output(TFirState& s);
// Puts the window one input short of full, keeping its values (after a break,
// so that the next input gives an output).
void fir_wait_one(TFirState& s);

struct TIirSection {
    int poles = 0; // 1..8
    bool high_pass = false;
    double ratio = 0; // cut-off frequency over sampling rate
    double num[9] = {};
    double den[9] = {};
};

struct TIirFilter {
    uint8_t number = 0;
    std::string name;
    float gain = 1.0f;
    float reference_rate = 0; // kept, not used by the filtering
    int section_count = 0;
    TIirSection sections[kMaxIirSections];
};

// Fills the section's coefficients (the shared Butterworth design); false,
// with zero coefficients, for a pole count outside 1..8 or a ratio outside
// (0, 0.5).
bool fill_iir_coefficients(TIirSection& s);

// One filter running on one queue: per section the coefficients and the
// histories, and the outputs of the current second.
struct TIirInstance {
    const TIirFilter* filter = nullptr;
    int section_count = 0;
    struct Section {
        int order = 0;
        double b[9] = {}, a[9] = {}, x[9] = {}, y[9] = {};
    } sections[kMaxIirSections];
    std::vector<double> output; // one second of values, at least one
};

void create_iir_instance(TIirInstance& inst, const TIirFilter& filter, int rate);
double iir_filter(TIirInstance& inst, double x);

struct TAveraging {
    double mean = 0;
    double sum = 0;
    double sum_squares = 0;
    double peak = 0;
    int32_t count = 0;
};

// Adds one sample; every `block` samples reports message 125 with the queue's
// name, mean, RMS and peak, and starts over.
void average_sample(TAveraging& avg, int32_t block, const std::string& queue_name, double filtered,
                    double raw, double data_time, const TDataMessageSink& sink);

} // namespace lib610

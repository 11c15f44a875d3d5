// Brannox's filter definitions: the FIR decimation filters (the three built
// in, then those of the user's `fir` file, one list for the whole run) and the
// IIR filters of the data-port tokens (a cascade of up to four Butterworth
// sections, each designed from its pole count, corner and low/high choice).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/firfile.h"

// ---------------------------------------------------------------- FIR

struct TFirFilter {
    std::string name; // at most 31 characters; upper case when read from the file
    uint8_t id = 0;   // the filter's number in the tokens
    // Already multiplied by `gain`; the first `points` are used.
    std::array<double, fir::kMaxPoints> coefficients{};
    int32_t points = 0;
    double gain = 1.0;
    double delay = 0; // input samples
    int32_t decimation = 0;
};

// List order is the token order: DEC10, VLP389, ULP379, then the file's filters.
// Nothing leaves the list once it is in, so pointers to its filters stay valid.
using TFirFilterList = std::vector<std::unique_ptr<TFirFilter>>;

using TLogSink = std::function<void(const std::string&)>;

// Builds the list: the three built-ins, then the filters of the file at
// `fir_path`, each announced as "FIR filter <name> loaded with <n> points.".
// A definition whose name is already in the list is dropped silently. A field
// that is not a number stops reading with the conversion message in an error
// box, the filters before it kept; other refusals go to the log.
void load_fir_filters(TFirFilterList& list, const std::string& fir_path, const TLogSink& log);
// The three built-ins alone (no log).
void add_builtin_fir_filters(TFirFilterList& list);

// The numbers every decode starts from: DEC10 0, VLP389 1, ULP379 2, file filters 0.
void reset_fir_ids(TFirFilterList& list);

// First filter in list order with that number (0 is always DEC10), or null.
TFirFilter* find_fir_by_id(const TFirFilterList& list, uint8_t id);
// First filter whose whole name equals `name` ignoring letter case, or null.
TFirFilter* find_fir_by_name(const TFirFilterList& list, const std::string& name);

// ---------------------------------------------------------------- IIR

struct TIirSection {
    uint8_t poles = 0;     // 1..8
    uint8_t high_pass = 0; // nonzero: high pass
    uint8_t spare = 0;
    float corner = 0; // corner frequency over the filter's reference rate (cycles per sample)
    std::array<double, 9> numerator{};
    // Entry 0 is 1; entries 1..poles are the feedback coefficients with their
    // signs inverted, so a step adds them.
    std::array<double, 9> denominator{};
};

constexpr int kMaxIirSections = 4;

struct TTokenIirFilter {
    uint8_t sections = 0; // in use, 0..4
    uint8_t id = 0;       // the filter's number in the tokens
    float gain = 0;
    float rate = 0; // reference sample rate, Hz
    std::string name;
    std::array<TIirSection, kMaxIirSections> section{};
};

using TIirFilterList = std::vector<std::unique_ptr<TTokenIirFilter>>;

// Fills the section's coefficients from its poles, corner and high-pass flag
// (the shared Butterworth design). A section that cannot be designed (poles
// outside 1..8, a corner not strictly between 0 and 0.5, where the design
// divides by zero or is unstable) gets zero coefficients and false.
bool fill_iir_coefficients(TIirSection& section);

// A working cascade: the sections of a filter with their histories, the first
// section's numerator multiplied by the filter's gain.
struct TIirCascade {
    struct Stage {
        TIirSection section;
        std::array<double, 9> x{};
        std::array<double, 9> y{};
    };
    std::vector<Stage> stages;
};
// Sections first..last (0-based, inclusive) of the filter.
TIirCascade make_iir_cascade(const TTokenIirFilter& filter, int first, int last);
double iir_section_step(TIirCascade::Stage& stage, double input);
double iir_cascade_step(TIirCascade& cascade, double input);

// First filter with that number, or null.
TTokenIirFilter* find_iir_by_id(const TIirFilterList& list, uint8_t id);
// First filter whose whole name equals `name` ignoring letter case, or null.
TTokenIirFilter* find_iir_by_name(const TIirFilterList& list, const std::string& name);

// Letter case ignored, whole texts compared.
bool same_name(const std::string& a, const std::string& b);

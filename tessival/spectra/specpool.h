// The spectrum window's work without its controls: the waveform pool cut
// from the plot's time window, the slot and math labels, the samples of a
// slot (through the plot's sample reader, with the waveform math), and the
// calculation with its data listing.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tessival/data/selection.h"
#include "tessival/plots/plotshell.h"
#include "tessival/spectra/noisealyze.h"
#include "tessival/spectra/specplot.h"

namespace tess {

// One pooled trace of the plot.
struct TPoolEntry {
    TTrace* trace = nullptr;
    int32_t count = 0;
    int32_t start = 0; // index of the window's first sample in the trace
    uint8_t sensor = 0;
    std::string comment;
    std::string name; // format_trace_name
};

struct TSpectrumPool {
    std::vector<TPoolEntry> entries; // at most 7
    std::string start_header, duration_header;
    double start_value = 0;
};

// The stream name: location "-" channel (channel alone without location),
// in DataSet mode with several DataSets open prefixed with network "-"
// station "/".
std::string format_trace_name(const TPlotShell& shell, const TTrace& t);
// The slot label: the trace name right-aligned to 14, ",", the source, ":",
// the trace's filter name and "@" when it has one, the sensor type name.
std::string format_slot_label(const TPlotShell& shell, const TTrace& t, int sensor,
                              bool dataset_names);
// "(" observed field 1 ")-(" model field 1 ")" "," observed field 2 ":" model field 3.
std::string math_label(const std::string& observed, const std::string& model);

// Rebuilds the pool from the plot's last picture (previous start to end);
// traces without samples in the window, or without a usable rate, are
// skipped (the latter with a line through `report`).
void fill_waveform_pool(const TPlotShell& shell, TDataSelection& sel, TSpectrumPool& pool,
                        const std::function<void(const std::string&)>& report);

// A math row of the setup page: observed and model are pool positions
// (1-based, 0 = the empty item).
struct TMathRow {
    int observed = 0;
    int model = 0;
    std::string gain = "1.0";
};
// An unreadable gain counts as 1.
double read_gain(const std::string& text);
// The caption of a row: the observed entry's comment; with a model, " - ",
// the gain in parentheses when it is not 1, and "[" the model's comment "]".
std::string math_caption(const TSpectrumPool& pool, const TMathRow& row);

// Reads entry's samples into the slot: target[i] -= (v - mean) * factor.
// With `overwrite` the slot's first `count` values are written as if they
// had been 0 before (a missing sample gives 0), so a kept array need not be
// cleared first.
void fill_slot_samples(const TPlotShell& shell, TDataSelection& sel, TSpectrumTrace& slot,
                       const TPoolEntry& entry, double factor, bool overwrite = false);

// The slots' arrays kept from one Calculate to the next while the window is
// open: each grows to the longest window calculated and is never cleared,
// as every Calculate writes what it reads.
struct TSlotBuffers {
    std::array<TSampleArray, kMaxSpectrumTraces> samples;
};

struct TCalcOptions {
    int32_t linear_bands = 100;
    int32_t bins_per_decade = 6;
    int32_t zoom = 1; // written back with the zoom used
    bool kaiser = false, log_bands = true;
    bool dataset_names = false;
    bool preview = false;
    // "don't show data": read before each band line (the "Silent" button
    // may check it while the listing runs).
    std::function<bool()> no_data;
    // Runs the preview over the filled slots; true when it was cancelled.
    std::function<bool(std::array<TSpectrumTrace, kMaxSpectrumTraces>&)> run_preview;
    // Lets pending messages run.
    std::function<void()> pump;
    // Arrays kept between calculations; none: they live for this one.
    TSlotBuffers* buffers = nullptr;
};

struct TCalcResult {
    bool ran = false, aborted = false;
    std::vector<TSpectrumItem> items;
};

// Calculate: slots from the rows, the rate check, the samples, the preview,
// the estimation and the listing (every line through report_line).
TCalcResult calculate_spectra(const TPlotShell& shell, TDataSelection& sel,
                              const TSpectrumPool& pool, const std::array<TMathRow, 7>& rows,
                              const std::array<std::string, 7>& captions, TCalcOptions& options,
                              tanspectrumgroup& results);

} // namespace tess

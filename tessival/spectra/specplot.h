// The spectrum window's pictures, drawn on the virtual screen so the screen
// and the printer get the same drawing: the spectrum plot with its noise
// models, grid, legend and headers; the coordinate read-out and the pick
// analysis (band RMS, THD and SNR); and the preview of the waveform-math
// results.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tessival/spectra/noisealyze.h"

namespace tess {

// ---- The computed spectra as the trace list shows them.
struct TSpectrumItem {
    bool pair = false;
    int record = 0; // index into the singles or the pairs
    std::string text;
    bool checked = false;
    bool highlighted = false;
};
// One item per single record with bands (slot order), then per pair with
// bands; their texts as the listing adds them. Sets each record's legend
// index to its item's position.
std::vector<TSpectrumItem> build_spectrum_items(tanspectrumgroup& results);

// The fields of a label: the runs between "*", "," and ":", from 1, trimmed;
// a missing field is empty.
std::string label_field(const std::string& label, int k);

enum class TSpectrumUnit : int { Acc = 0, Vel = 1, Disp = 2, Volts = 3, Pa = 4 };

struct TSpectrumPlotSettings {
    std::string db_max = "-120", db_min = "-200", f_min = "0.001", f_max = "10", f_tick = "1";
    TSpectrumUnit unit = TSpectrumUnit::Acc;
    bool lin_freq = false, lin_y = false, no_cross = false, show_hilo = false, modes = false;
    bool thd = false, show_ratio = false, lnm = true;
    int lnm_response = 0; // sensor types 0 .. 25
    int colour_bias = 0;  // 0 .. 19
};

// What the headers show.
struct TSpectrumHeaders {
    std::string library_name;
    std::string start_time;
    std::string duration;
    std::string version = "1.0.0.0";
};

// The axis limits the picture uses (defaults when an edit is unreadable or
// the limits are reversed).
struct TSpectrumAxes {
    double f_min, f_max, f_tick, db_min, db_max;
};
TSpectrumAxes spectrum_axes(const TSpectrumPlotSettings& s);

// A curve's colour (RGB) for a legend index with the colour bias; the table
// is indexed modulo its length.
uint32_t spectrum_curve_colour(int legend_index, int bias);
// The lowering of a dB level at frequency f for the unit (Vel, Disp).
double unit_lowering(TSpectrumUnit unit, double f);

// The low-noise models: 240 rows from 10^-3.975 to 100 Hz.
constexpr int kNoiseModelRows = 240;
double noise_model_frequency(int row);
// model 0 or 1; any other index or row gives 0.
double noise_model_level(int model, int row);

struct TFreeMode {
    const char* name;
    double mhz;
};
const std::vector<TFreeMode>& free_modes();

// Draws the plot picture onto the virtual screen's target.
void paint_spectrum(const tanspectrumgroup& results, const std::vector<TSpectrumItem>& items,
                    const TSpectrumPlotSettings& settings, const TSpectrumHeaders& headers);

// The plot area's user coordinates of a frequency and a dB value.
double spectrum_x(const TSpectrumPlotSettings& s, double f);
double spectrum_y(const TSpectrumPlotSettings& s, double db);

// Left click at a pixel: the cross and the text when inside the plot area;
// returns the text ("" when outside).
std::string spectrum_readout(const TSpectrumPlotSettings& settings, int px, int py);

// Right-button rectangle from pixel (x0, y0) to (x1, y1): the pick analysis.
// Writes THD and SNR into the single records; returns the texts written.
std::vector<std::string> spectrum_pick(tanspectrumgroup& results,
                                       const std::vector<TSpectrumItem>& items,
                                       const TSpectrumPlotSettings& settings, int x0, int y0,
                                       int x1, int y1);
// The band range [first, last] of harmonic j around j f0; empty (first ==
// last) when there is none.
struct TBandRange {
    int first = 0, last = 0;
};
TBandRange find_harmonic_bands(const tanspectrum& rec, int j, double f0);
// Clears THD and SNR of every single record ("interactive THD" unchecked).
void clear_thd(tanspectrumgroup& results);

// ---- Preview of the waveform-math results.
struct TPreviewState {
    bool active = false, abort = false, stop_drawing = false, suppress = true;
    int depth = 0, countdown = 0;
    double time_offset = 0, time_span = 1000, amp_min = -1000, amp_max = 1000;
    int colour_bias = 0;
};
// The autoscale values: span and amplitude.
void preview_autoscale(TPreviewState& st,
                       const std::array<TSpectrumTrace, kMaxSpectrumTraces>& slots);
void preview_zoom_in(TPreviewState& st);
void preview_zoom_out(TPreviewState& st);
// Frame and traces; pump runs every 30,000 points and may set stop_drawing.
void draw_preview(TPreviewState& st, const std::array<TSpectrumTrace, kMaxSpectrumTraces>& slots,
                  const std::string& window_start, void (*pump)(void*), void* pump_arg);

// Number texts: "general" with p significant digits; fixed width and decimals.
std::string format_general(double v, int digits);
std::string format_fixed(double v, int width, int decimals);

} // namespace tess

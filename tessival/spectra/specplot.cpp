/*
 * Turns spectrum results into a picture on the virtual screen and turns mouse positions on it back
 * into frequencies, levels and powers. build_spectrum_items numbers the records that have bands;
 * paint_spectrum then sets the screen and user windows and draws grids, curves, legend and headers
 * from those items. spectrum_readout and spectrum_pick set no window themselves, so they need the
 * mapping of a paint made with the same settings. A pick with THD on stores its ratios in the
 * result records, where the next paint finds them for the headers until clear_thd zeroes them. The
 * preview functions work apart from this, on a TPreviewState and the trace slots.
 */
#include "tessival/spectra/specplot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/textutil.h"
#include "tessival/spectra/teksim.h"

namespace tess {

namespace {

// Levels in dB, one per row; the row's frequency is not stored here but computed by
// noise_model_frequency, so inserting or dropping a value would shift every later level to a wrong
// frequency.
constexpr std::array<float, kNoiseModelRows> kModel1 = {
    -153.4f, -154.3f, -156.0f, -157.9f, -159.7f, -161.2f, -162.3f, -163.3f, -164.5f, -165.8f,
    -166.9f, -167.5f, -168.0f, -168.5f, -169.3f, -170.4f, -171.4f, -172.2f, -172.7f, -173.2f,
    -173.6f, -174.0f, -174.6f, -175.3f, -176.0f, -176.7f, -177.1f, -177.4f, -177.5f, -177.6f,
    -177.9f, -178.5f, -179.4f, -180.2f, -180.7f, -181.0f, -181.3f, -181.9f, -182.5f, -183.0f,
    -183.2f, -183.4f, -183.8f, -184.4f, -185.0f, -185.5f, -185.9f, -186.4f, -187.0f, -187.7f,
    -188.4f, -188.9f, -189.3f, -189.6f, -190.0f, -190.3f, -190.7f, -191.2f, -191.5f, -191.6f,
    -191.5f, -191.2f, -191.0f, -190.7f, -190.4f, -190.0f, -189.4f, -188.9f, -188.4f, -188.1f,
    -187.9f, -187.8f, -187.7f, -187.6f, -187.5f, -187.3f, -187.3f, -187.5f, -187.9f, -188.2f,
    -188.5f, -188.7f, -188.9f, -189.2f, -189.4f, -189.5f, -189.7f, -189.7f, -189.7f, -189.5f,
    -189.4f, -189.2f, -189.1f, -188.9f, -188.6f, -188.2f, -187.8f, -187.3f, -186.9f, -186.4f,
    -185.8f, -184.9f, -183.7f, -182.0f, -180.2f, -178.4f, -176.6f, -174.8f, -172.9f, -170.9f,
    -169.0f, -167.4f, -166.3f, -165.9f, -166.4f, -167.2f, -167.8f, -167.6f, -166.7f, -164.8f,
    -162.1f, -159.0f, -155.7f, -152.7f, -150.2f, -148.5f, -147.6f, -146.8f, -145.6f, -143.9f,
    -142.2f, -140.7f, -139.6f, -139.1f, -139.1f, -139.6f, -140.5f, -141.8f, -143.0f, -144.2f,
    -145.2f, -146.0f, -146.9f, -148.0f, -149.0f, -150.0f, -150.9f, -151.8f, -152.9f, -154.0f,
    -155.1f, -156.3f, -157.4f, -158.3f, -159.2f, -159.9f, -160.8f, -161.7f, -162.6f, -163.4f,
    -164.0f, -164.5f, -165.3f, -166.4f, -167.2f, -167.7f, -167.6f, -167.4f, -167.1f, -166.9f,
    -166.8f, -166.8f, -166.7f, -166.6f, -166.5f, -166.4f, -166.4f, -166.5f, -166.6f, -166.6f,
    -166.4f, -166.2f, -166.0f, -165.8f, -165.6f, -165.3f, -165.0f, -164.6f, -163.9f, -163.1f,
    -162.4f, -161.8f, -161.4f, -161.4f, -161.8f, -162.2f, -162.3f, -162.0f, -161.5f, -160.7f,
    -159.9f, -159.4f, -159.3f, -159.7f, -160.3f, -160.7f, -160.9f, -160.9f, -160.9f, -160.8f,
    -160.7f, -160.6f, -160.5f, -160.5f, -160.5f, -160.5f, -160.5f, -160.5f, -160.5f, -160.5f,
    -160.5f, -160.5f, -160.6f, -160.6f, -160.6f, -160.6f, -160.6f, -160.6f, -160.6f, -160.6f,
    -160.6f, -160.6f, -160.6f, -160.6f, -160.6f, -160.6f, -160.6f, -160.6f, -160.6f, -160.6f,
};

constexpr std::array<float, kNoiseModelRows> kModel2 = {
    -157.1f, -159.5f, -161.2f, -162.4f, -163.4f, -164.1f, -164.8f, -165.3f, -165.8f, -166.3f,
    -166.8f, -167.4f, -167.9f, -168.6f, -169.2f, -170.0f, -170.7f, -171.5f, -172.3f, -173.2f,
    -174.0f, -174.9f, -175.6f, -176.2f, -176.7f, -177.1f, -177.4f, -177.5f, -177.5f, -177.4f,
    -177.3f, -177.2f, -177.1f, -177.1f, -177.1f, -177.3f, -177.5f, -177.7f, -178.1f, -178.5f,
    -179.0f, -179.5f, -180.0f, -180.6f, -181.2f, -181.8f, -182.4f, -183.0f, -183.6f, -184.2f,
    -184.7f, -185.3f, -185.8f, -186.3f, -186.7f, -187.0f, -187.3f, -187.4f, -187.4f, -187.3f,
    -187.2f, -187.0f, -186.8f, -186.6f, -186.4f, -186.2f, -186.0f, -185.8f, -185.6f, -185.4f,
    -185.3f, -185.1f, -185.0f, -185.0f, -185.0f, -185.0f, -185.0f, -185.0f, -185.0f, -185.1f,
    -185.3f, -185.7f, -186.2f, -186.6f, -187.0f, -187.3f, -187.5f, -187.6f, -187.6f, -187.6f,
    -187.5f, -187.5f, -187.5f, -187.4f, -187.2f, -186.9f, -186.6f, -186.1f, -185.4f, -184.7f,
    -183.8f, -182.8f, -181.6f, -180.3f, -178.9f, -177.3f, -175.4f, -173.3f, -170.9f, -168.3f,
    -165.5f, -162.9f, -162.5f, -163.8f, -164.8f, -165.5f, -166.0f, -165.4f, -164.5f, -163.7f,
    -163.0f, -162.0f, -160.7f, -159.2f, -157.2f, -154.9f, -152.2f, -149.2f, -146.4f, -143.9f,
    -142.1f, -141.1f, -140.9f, -141.2f, -141.7f, -142.3f, -143.0f, -143.7f, -144.3f, -145.0f,
    -145.6f, -146.3f, -147.1f, -148.1f, -149.1f, -150.3f, -151.6f, -152.9f, -154.2f, -155.5f,
    -156.8f, -158.1f, -159.4f, -160.8f, -162.2f, -163.4f, -164.3f, -165.0f, -165.6f, -166.4f,
    -167.3f, -168.2f, -168.9f, -169.2f, -169.2f, -168.9f, -168.6f, -168.3f, -168.0f, -167.9f,
    -167.7f, -167.5f, -167.3f, -167.2f, -167.0f, -166.9f, -166.8f, -166.7f, -166.7f, -166.7f,
    -166.7f, -166.7f, -166.7f, -166.7f, -166.7f, -166.7f, -166.7f, -166.7f, -166.7f, -166.7f,
    -166.8f, -166.9f, -167.0f, -167.2f, -167.3f, -167.4f, -167.6f, -167.7f, -167.8f, -168.0f,
    -168.4f, -169.0f, -169.6f, -170.1f, -170.5f, -170.9f, -171.1f, -171.1f, -171.0f, -170.7f,
    -170.3f, -169.7f, -169.1f, -168.3f, -167.6f, -166.8f, -166.1f, -165.4f, -164.8f, -164.2f,
    -163.7f, -163.3f, -162.9f, -162.6f, -162.4f, -162.2f, -162.0f, -161.9f, -161.9f, -161.9f,
    -161.9f, -161.9f, -161.9f, -161.9f, -161.9f, -161.9f, -162.0f, -162.0f, -162.0f, -161.9f,
};

// The names are parsed as well as printed: draw_frequency_grid takes the first character as a
// one-digit number and tests the second for 'T', so a new entry must keep that shape. The
// frequencies are in mHz and are divided by 1000 before they meet the axis.
const std::vector<TFreeMode> kModes = {
    {"0S2", 0.309869}, {"0T2", 0.382},    {"2S1", 0.40965},  {"0S3", 0.46794},  {"0T3", 0.584143},
    {"0S4", 0.647},    {"1S2", 0.678},    {"0T4", 0.767419}, {"0S0", 0.8146},   {"0S5", 0.839632},
    {"0T5", 0.934081}, {"2S2", 0.944265}, {"0S6", 1.0368},   {"0T6", 1.08},     {"3S2", 1.1054},
    {"1S4", 1.16394},  {"0T7", 1.22384},  {"0S7", 1.23274},  {"2S3", 1.24105},  {"0T8", 1.35666},
    {"2S4", 1.37926},  {"0S8", 1.41291},  {"2S5", 1.51549},  {"0S9", 1.57801},  {"0T10", 1.61315},
    {"2S6", 1.679},    {"0S10", 1.72414}, {"0T11", 1.73752}, {"0S11", 1.86251}, {"0S12", 1.99162},
    {"0S13", 2.11461}, {"0S14", 2.22875}, {"0S15", 2.34413}, {"0S16", 2.45966}, {"0T18", 2.5505},
    {"0S17", 2.56931}, {"0S18", 2.67269}, {"0S19", 2.77433}, {"0T20", 2.77997}, {"0S20", 2.87532},
    {"0S21", 2.97639}, {"0S22", 3.07785}};

// The curve colours (RGB); entry 4 is the system's inactive-caption colour.
constexpr std::array<uint32_t, 19> kCurveColours = {
    0x000000, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xBFCDDB, 0xFF0000, 0x00FF00,
    0xFF8040, 0xEECE93, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
    0x008080, 0x808080, 0xFF8080, 0x9AC07E, 0x4FD8F0};

// The plot frame in virtual screen units, with y growing upwards: the bottom is 500 and the top
// 3000. Painting, the legend and the mouse test in in_plot share these values, so they must change
// together.
constexpr int kPlotLeft = 500, kPlotRight = 3900, kPlotBottom = 500, kPlotTop = 3000;

using textutil::trim;

// Accepts a text only if the whole of it, blanks and tabs at the ends aside, is one finite number:
// " 0.5 " passes, while "", "10 Hz" and "inf" fail. On a failed parse v may already have been
// overwritten, so callers must go by the result.
bool read_double(const std::string& text, double& v) {
    const std::string t = trim(text, textutil::kBlanksTabs);
    if (t.empty()) return false;
    char* end = nullptr;
    v = std::strtod(t.c_str(), &end);
    return end && *end == '\0' && std::isfinite(v);
}

// The line height: the font's height times 1.2 in virtual units.
int line_height() {
    // Measures the font that is set at the moment of the call, so tek_font has to come first and
    // the height must be taken again after a font change.
    return int(std::nearbyint(tek_text_height() * 1.2));
}

void text_at(int x, int y, const std::string& s) {
    tek_move_abs(x, y);
    tek_text(s);
}

// Moves to the first point with the pen up and draws from there, so the curve is not joined to
// whatever was drawn before it. An empty list draws nothing.
void curve(const std::vector<std::pair<double, double>>& pts) {
    bool first = true;
    for (const auto& [x, y] : pts) {
        if (first)
            tek_move_user(x, y);
        else
            tek_draw_user(x, y);
        first = false;
    }
}

} // namespace

// Infinities and NaN get fixed words instead of the C library's own spelling. The digits are
// significant digits, not decimals: 1234.5678 with 4 gives "1235".
std::string format_general(double v, int digits) {
    if (!std::isfinite(v)) return std::isnan(v) ? "NAN" : (v > 0 ? "INF" : "-INF");
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", std::clamp(digits, 1, 17), v);
    return buf;
}

// The width is a minimum, padded with blanks on the left; longer numbers are not cut to it. With
// width 4 and 5 decimals, 0.01 becomes "0.01000".
std::string format_fixed(double v, int width, int decimals) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, v);
    return buf;
}

// Fields count from 1 and end at '*', ',' or ':' alike. Empty fields count too, so in "A::C" field
// 2 is "" and field 3 is "C".
std::string label_field(const std::string& label, int k) {
    int field = 1;
    std::string cur;
    for (char ch : label) {
        if (ch == '*' || ch == ',' || ch == ':') {
            if (field == k) return trim(cur, textutil::kBlanksTabs);
            ++field;
            cur.clear();
        } else {
            cur += ch;
        }
    }
    // The last field has no separator after it and is returned here; a k beyond the last field
    // gives an empty text.
    return field == k ? trim(cur, textutil::kBlanksTabs) : "";
}

// Lists singles first, then pairs, leaving out records without bands. Each item refers to its
// record by index, not by pointer, so the list has to be rebuilt when the results change.
std::vector<TSpectrumItem> build_spectrum_items(tanspectrumgroup& results) {
    std::vector<TSpectrumItem> items;
    for (size_t k = 0; k < results.singles.size(); ++k) {
        tanspectrum& r = results.singles[k];
        if (r.band_count <= 0) continue;
        // The legend index is the position in the combined list and is written back into the
        // record, so curve, legend line and pick text get the same colour. With two usable
        // singles, the first usable pair gets index 2.
        r.legend_index = int32_t(items.size());
        items.push_back({false, int(k), r.name_a + " " + r.comment});
    }
    for (size_t k = 0; k < results.pairs.size(); ++k) {
        tanspectrum& r = results.pairs[k];
        if (r.band_count <= 0) continue;
        r.legend_index = int32_t(items.size());
        items.push_back({true, int(k), trim(r.name_a + " * " + r.name_b, textutil::kBlanksTabs)});
    }
    return items;
}

// Reads the five limit texts as one set: if one fails to parse or a range is empty or reversed,
// the whole set is replaced by defaults, not just the bad field. The tick text must parse even for
// a logarithmic axis, though its value matters only for a linear one.
TSpectrumAxes spectrum_axes(const TSpectrumPlotSettings& s) {
    TSpectrumAxes a{};
    const bool ok = read_double(s.f_min, a.f_min) && read_double(s.f_max, a.f_max) &&
                    read_double(s.f_tick, a.f_tick) && read_double(s.db_min, a.db_min) &&
                    read_double(s.db_max, a.db_max);
    // A tick of 0 or less would never reach fmax.
    if (!ok || a.f_max <= a.f_min || a.db_max <= a.db_min || (s.lin_freq && a.f_tick <= 0))
        a = {s.lin_freq ? 0.0 : 0.001, 10, 1, -200, -120};
    return a;
}

// Colours repeat after the last table entry. The bias may push the sum below zero, where % gives a
// negative remainder; adding n and taking % again brings it into range. With 19 colours, index 0
// and bias -1 give -1, then 18, the last entry.
uint32_t spectrum_curve_colour(int legend_index, int bias) {
    const int n = int(kCurveColours.size());
    const int k = ((legend_index + bias) % n + n) % n;
    return kCurveColours[size_t(k)];
}

// The dB to subtract from an acceleration level to get velocity or displacement. Dividing by w
// once or twice in amplitude is 20*log10(w) or 20*log10(w*w) in dB. At 0.01 Hz w is about 0.063,
// so the velocity term is about -24 and the velocity level lies 24 dB higher. Other units are left
// as they are.
double unit_lowering(TSpectrumUnit unit, double f) {
    const double w = 2 * M_PI * f;
    if (unit == TSpectrumUnit::Vel) return 20 * floored_log10(w);
    if (unit == TSpectrumUnit::Disp) return 20 * floored_log10(w * w);
    return 0;
}

// Forty rows make a decade, starting just above 1e-4 Hz: row 39 gives 0.001 and row 79 gives 0.01.
// Rows outside the table give 0.
double noise_model_frequency(int row) {
    if (row < 0 || row >= kNoiseModelRows) return 0;
    const double f = std::pow(10.0, -4.0 + (row + 1) / 40.0);
    // Four significant digits.
    const double scale = std::pow(10.0, 3 - int(std::floor(std::log10(f))));
    // For row 0 the raw value is about 1.05925e-4; its decade is -4, so the scale is 1e7 and
    // 1059.25 rounds to 1059, giving 1.059e-4.
    return std::nearbyint(f * scale) / scale;
}

// An unknown model or row gives 0, which is also a legal dB value, so callers have to keep to
// models 0 and 1 and rows below kNoiseModelRows.
double noise_model_level(int model, int row) {
    if (row < 0 || row >= kNoiseModelRows) return 0;
    if (model == 0) return kModel1[size_t(row)];
    if (model == 1) return kModel2[size_t(row)];
    return 0;
}

const std::vector<TFreeMode>& free_modes() {
    return kModes;
}

// Together with spectrum_y this defines the user coordinates. Whatever is placed in the plot has
// to pass through both, or it will not line up with the window set in paint_spectrum.
double spectrum_x(const TSpectrumPlotSettings& s, double f) {
    return s.lin_freq ? f : floored_log10(f);
}

// The linear level axis counts only together with a linear frequency axis; with a logarithmic one
// lin_y is ignored. The linear value is an amplitude, hence 20: -120 dB becomes 1e-6.
double spectrum_y(const TSpectrumPlotSettings& s, double db) {
    return (s.lin_freq && s.lin_y) ? std::pow(10.0, db / 20) : db;
}

namespace {

void draw_frequency_grid(const TSpectrumPlotSettings& s, const TSpectrumAxes& a, int lh) {
    tek_colour(kTekGrey);
    const double y0 = spectrum_y(s, a.db_min), y1 = spectrum_y(s, a.db_max);
    if (!s.lin_freq) {
        // Lines are drawn for 1e-5 up to 9000 Hz whatever the axis limits are, with the decades
        // thicker. Only the labels are tested against the limits, since they are placed by screen
        // position below the frame.
        for (int d = -5; d <= 3; ++d)
            for (int mult = 1; mult <= 9; ++mult) {
                const double f = mult * std::pow(10.0, d);
                const double x = std::log10(f);
                tek_pen(0, mult == 1 ? 2 : 1);
                tek_move_user(x, y0);
                tek_draw_user(x, y1);
                if (mult == 1 && f >= a.f_min && f <= a.f_max) {
                    const std::string t = format_fixed(f, 4, 5);
                    const TTekPoint p = tek_user_to_screen(x, y0);
                    text_at(p.x - tek_text_width(t) / 2, kPlotBottom - int(0.8 * lh), t);
                }
            }
    } else {
        // Up to 1 Hz the labels are written in mHz, so 0.005 reads "5.000". The axis title further
        // down tests the same limit and must stay in step with this.
        const bool hz = a.f_max > 1;
        // Held to a drawable number of lines.
        const double step = std::max(a.f_tick, (a.f_max - a.f_min) / 2000);
        tek_pen(0, 1);
        // Each position is computed from k instead of being added up, so rounding does not grow
        // along the axis. The small tolerance keeps the line at fmax when k * step lands a hair
        // above it, and the label position is then held to fmax. From 0 to 10 Hz with a tick of
        // 0.001 the step is raised to 0.005.
        for (int k = 0;; ++k) {
            const double f = a.f_min + k * step;
            if (f > a.f_max + step * 1e-9) break;
            tek_colour(kTekGrey);
            tek_move_user(f, y0);
            tek_draw_user(f, y1);
            const std::string t = format_fixed(hz ? f : f * 1000, 4, 3);
            const TTekPoint p = tek_user_to_screen(std::min(f, a.f_max), y0);
            text_at(p.x - tek_text_width(t) / 2, kPlotBottom - int(0.8 * lh), t);
        }
    }
    tek_colour(kTekBlack);
    text_at(2030, 300, (s.lin_freq && a.f_max <= 1) ? "Frequency (mHz)" : "Frequency (Hz)");
    if (s.lin_freq && s.modes) {
        // The mode ticks span 5 to 10 percent of the plot height, measured in user units so that
        // they fit the linear level axis as well.
        const double yb = y0 + (y1 - y0) * 0.05, yt = y0 + (y1 - y0) * 0.10;
        for (const TFreeMode& m : free_modes()) {
            const double f = m.mhz / 1000;
            if (f < a.f_min || f > a.f_max) continue;
            const bool toroidal = m.name[1] == 'T';
            tek_colour(toroidal ? kTekOlive : kTekGreen);
            tek_pen(3, 1);
            tek_move_user(f, yb);
            tek_draw_user(f, yt);
            const int overtone = m.name[0] - '0';
            const TTekPoint p = tek_user_to_screen(f, yt);
            // Names are staggered by the leading digit so that close modes overlap less, and 'T'
            // modes go three lines higher: "2S1" is raised by 2.5 line heights and "0T2" by 3.5.
            const double raise = overtone + 0.5 + (toroidal ? 3 : 0);
            text_at(p.x - tek_text_width(m.name) / 2, p.y + int(raise * lh), m.name);
        }
        tek_pen(0, 1);
    }
}

void draw_db_grid(const TSpectrumPlotSettings& s, const TSpectrumAxes& a, int lh) {
    const double x0 = spectrum_x(s, a.f_min), x1 = spectrum_x(s, a.f_max);
    tek_colour(kTekGrey);
    if (s.lin_freq && s.lin_y) {
        const double top = spectrum_y(s, a.db_max);
        // Divides the amplitude axis into tenths of its top but labels the lines in dB. With a top
        // of -120 dB the middle line, half the amplitude, reads -126.02.
        for (int k = 10; k >= 0; --k) {
            const double y = top * k / 10;
            tek_pen(0, 1);
            tek_colour(kTekGrey);
            tek_move_user(x0, y);
            tek_draw_user(x1, y);
            // Also stops the line at y = 0 from being labelled, as an amplitude of 0 has no level
            // in dB.
            if (y < spectrum_y(s, a.db_min)) continue;
            const std::string t = format_fixed(20 * floored_log10(y), 3, 2);
            const TTekPoint p = tek_user_to_screen(x0, y);
            tek_colour(kTekBlack);
            text_at(kPlotLeft - tek_text_width(t), p.y + lh / 2, t);
        }
    } else {
        const double span = a.db_max - a.db_min;
        // The spacing follows the visible range: -200 to -120 spans 80 dB and gets a line every 10
        // dB, while a range of 10 dB or less gets one every dB. Lines exist only between -240 and
        // 240 dB.
        const int step = span > 40 ? 10 : span > 20 ? 5 : span > 10 ? 2 : 1;
        for (int v = 240; v >= -240; --v) {
            if (v % step != 0) continue;
            tek_colour(kTekGrey);
            tek_pen(0, v % 20 == 0 ? 2 : 1);
            tek_move_user(x0, v);
            tek_draw_user(x1, v);
            // At the 10 dB spacing just the multiples of 20 are labelled; at finer spacings each
            // line is.
            const bool label = step < 10 ? true : v % 20 == 0;
            if (label && v >= a.db_min && v <= a.db_max) {
                const std::string t = std::to_string(v) + " ";
                const TTekPoint p = tek_user_to_screen(x0, v);
                tek_colour(kTekBlack);
                text_at(kPlotLeft - tek_text_width(t), p.y + lh / 2, t);
            }
        }
    }
    tek_pen(0, 1);
    tek_colour(kTekBlack);
    static const char* kTitles[] = {"Acc PSD", "Vel PSD", "Disp PSD", "Volt PSD", "Pa PSD"};
    // The titles are picked by the numeric value of the unit, so their order must follow the
    // enum's.
    const int u = std::clamp(int(s.unit), 0, 4);
    text_at(100, 1875, kTitles[u]);
}

// The field is chosen by member pointer, so one loop serves the different curves. Levels are
// stored as acceleration and lowered to the plot unit here; ratio fields are passed with lower =
// false because they are not levels in that unit.
std::vector<std::pair<double, double>> band_curve(const TSpectrumPlotSettings& s,
                                                  const tanspectrum& r, float TSpectrumBand::*field,
                                                  bool lower) {
    std::vector<std::pair<double, double>> pts;
    // Bounded by both the stated count and the vector's real size, so a record whose two disagree
    // is not read past its end.
    for (int b = 0; b < r.band_count && b < int(r.bands.size()); ++b) {
        const TSpectrumBand& band = r.bands[size_t(b)];
        const double f = band.centre;
        double v = band.*field;
        if (lower) v -= unit_lowering(s.unit, f);
        pts.push_back({spectrum_x(s, f), spectrum_y(s, v)});
    }
    return pts;
}

} // namespace

void paint_spectrum(const tanspectrumgroup& results, const std::vector<TSpectrumItem>& items,
                    const TSpectrumPlotSettings& s, const TSpectrumHeaders& headers) {
    const TSpectrumAxes a = spectrum_axes(s);
    tek_erase(kTekWhite);
    tek_font(8, "MS Sans Serif");
    const int lh = line_height();
    // Both windows must be set before anything is drawn in user coordinates. They also serve
    // spectrum_readout and spectrum_pick after the paint has ended.
    tek_set_screen_window(kPlotLeft, kPlotRight, kPlotBottom, kPlotTop);
    tek_set_user_window(spectrum_x(s, a.f_min), spectrum_x(s, a.f_max), spectrum_y(s, a.db_min),
                        spectrum_y(s, a.db_max));

    // Noise models.
    if (s.lnm) {
        for (int model = 0; model < 2; ++model) {
            tek_colour(kTekRed);
            tek_pen(model == 0 ? 0 : 3, model == 0 ? 3 : 1);
            std::vector<std::pair<double, double>> pts;
            for (int row = 0; row < kNoiseModelRows; ++row) {
                const double f = noise_model_frequency(row);
                double v = noise_model_level(model, row) - unit_lowering(s.unit, f);
                // For volts the model is shifted by the chosen sensor's response relative to
                // sensor type 26 at the same frequency. Choosing type 26 itself makes the ratio 1
                // and adds 0 dB.
                if (s.unit == TSpectrumUnit::Volts) {
                    const double w = 2 * M_PI * f;
                    v += 20 * floored_log10(sensor_response_magnitude(s.lnm_response, w) /
                                            sensor_response_magnitude(26, w));
                }
                pts.push_back({spectrum_x(s, f), spectrum_y(s, v)});
            }
            curve(pts);
        }
        tek_pen(0, 1);
    }

    // The grids come after the noise models and before the data curves, so the data is drawn on
    // top of both.
    draw_frequency_grid(s, a, lh);
    draw_db_grid(s, a, lh);

    tek_colour(kTekBlack);
    const std::string title = "Power Spectral Density (dB)";
    text_at(2200 - tek_text_width(title) / 2, kPlotTop + int(1.2 * lh), title);
    tek_colour(kTekHighlight);
    tek_pen(0, 3);
    tek_move_abs(kPlotLeft, kPlotBottom);
    tek_draw_abs(kPlotRight, kPlotBottom);
    tek_draw_abs(kPlotRight, kPlotTop);
    tek_draw_abs(kPlotLeft, kPlotTop);
    tek_draw_abs(kPlotLeft, kPlotBottom);
    tek_pen(0, 1);

    // Curves of the checked items.
    for (const TSpectrumItem& it : items) {
        if (!it.checked) continue;
        const auto& recs = it.pair ? results.pairs.data() : results.singles.data();
        const size_t nrec = it.pair ? results.pairs.size() : results.singles.size();
        // An item whose record index does not fit the current results draws no curve.
        if (it.record < 0 || size_t(it.record) >= nrec) continue;
        const tanspectrum& r = recs[it.record];
        const int legend = r.legend_index;
        tek_colour_rgb(spectrum_curve_colour(legend, s.colour_bias));
        // From legend index 20 on, where colours already repeat, the pen style differs: index 20
        // has the colour of index 1 but another line style.
        tek_pen(legend >= 20 ? 1 : 0, 1);
        if (!it.pair) {
            curve(band_curve(s, r, &TSpectrumBand::apsd, true));
        } else if (s.show_ratio) {
            curve(band_curve(s, r, &TSpectrumBand::sratio_a, false));
            if (s.show_hilo) curve(band_curve(s, r, &TSpectrumBand::sratio_p, false));
        } else {
            const auto pts = band_curve(s, r, &TSpectrumBand::eqnpsd, true);
            curve(pts);
            if (!s.no_cross)
                for (size_t k = 1; k < pts.size(); ++k) {
                    // Crosses are drawn in absolute screen units around the point, so a point
                    // outside the user window has to be skipped or its cross would land outside
                    // the frame.
                    if (tek_outcode(pts[k].first, pts[k].second) != 0) continue;
                    const TTekPoint p = tek_user_to_screen(pts[k].first, pts[k].second);
                    tek_move_abs(p.x - 20, p.y - 20);
                    tek_draw_abs(p.x + 20, p.y + 20);
                    tek_move_abs(p.x - 20, p.y + 20);
                    tek_draw_abs(p.x + 20, p.y - 20);
                }
            if (s.show_hilo) {
                curve(band_curve(s, r, &TSpectrumBand::anpsd, true));
                curve(band_curve(s, r, &TSpectrumBand::bnpsd, true));
            }
        }
    }
    tek_pen(0, 1);

    // Legend.
    tek_font(8, "Verdana");
    // Measured again because the legend uses another font than the grids; lh still belongs to the
    // first font and is used once more for the headers.
    const int llh = line_height();
    int n = 0;
    for (const TSpectrumItem& it : items) {
        if (!it.checked) continue;
        ++n;
        const tanspectrum& r =
            it.pair ? results.pairs[size_t(it.record)] : results.singles[size_t(it.record)];
        tek_colour_rgb(spectrum_curve_colour(r.legend_index, s.colour_bias));
        std::string t;
        // Builds a short caption from selected fields of the item's text, with "* " before field 4
        // if there is one. For "A:x:B*C" the fields give "A  B * C" followed by blanks. A missing
        // field still adds its blank.
        for (int f : {1, 8, 3, 4, 8, 6}) {
            const std::string v = label_field(it.text, f);
            if (f == 4 && !v.empty()) t += "* ";
            t += v + " ";
        }
        text_at(575, kPlotTop - n * llh, t);
    }

    // Headers.
    tek_font(8, "MS Sans Serif");
    tek_colour(kTekBlack);
    text_at(200, int(1.2 * lh), headers.library_name);
    int y = 2900;
    auto header = [&](const std::string& t) {
        text_at(2900, y, t);
        y -= lh;
    };
    header(headers.start_time);
    header(headers.duration);
    // The band set-up in the headers is taken from the first single alone, so the singles must
    // hold at least one entry, even if it has no bands. Logarithmic bands have no common width and
    // get no lines here.
    const tanspectrum& first = results.singles[0];
    if (first.band_count > 0 && !first.log_bands && !first.bands.empty()) {
        header("binwidth (mHz): " + format_fixed(first.zoom * double(first.bands[0].width), 4, 3));
        std::string t = std::to_string(first.band_setting) + " bands, " +
                        std::to_string(first.band_count) + " used";
        if (first.zoom >= 2) t += ", fzoom " + std::to_string(first.zoom);
        header(t);
    }
    if (s.unit == TSpectrumUnit::Volts && s.lnm_response != 0)
        header("LNM as " + sensor_type_name(s.lnm_response));
    for (const TSpectrumItem& it : items) {
        if (it.pair || !it.checked) continue;
        const tanspectrum& r = results.singles[size_t(it.record)];
        // Zero means that no THD was measured, as clear_thd leaves it. The line therefore appears
        // only for a negative ratio, that is when the harmonics hold less power than the
        // fundamental.
        if (!(r.thd < 0)) continue;
        tek_colour_rgb(spectrum_curve_colour(r.legend_index, s.colour_bias));
        header("RMS=" + format_general(r.rms, 4) + ",THD=" + format_general(r.thd, 4) +
               ",SNR=" + format_general(r.snr, 4));
    }
    tek_colour(kTekBlack);
    const std::string footer = "Vorlanix Tessival " + headers.version;
    text_at(3900 - tek_text_width(footer), int(1.2 * lh), footer);
}

// ---- Read-out and picks.

namespace {

// The frame itself counts as inside, so a pick may start or end exactly on it.
bool in_plot(const TTekPoint& v) {
    return v.x >= kPlotLeft && v.x <= kPlotRight && v.y >= kPlotBottom && v.y <= kPlotTop;
}

// The inverse of spectrum_x; the two have to be changed together.
double user_frequency(const TSpectrumPlotSettings& s, double x) {
    return s.lin_freq ? x : std::pow(10.0, x);
}

// Power of one band in the plot unit: the level is turned from dB into a density and multiplied by
// the width, which is in mHz, hence 0.001. A level of -120 dB over 2 mHz gives 1e-12 * 0.002 =
// 2e-15. Such powers can be summed over bands, which the dB levels cannot.
double band_power(const TSpectrumPlotSettings& s, const TSpectrumBand& b, double level) {
    return std::pow(10.0, (level - unit_lowering(s.unit, b.centre)) / 10) * b.width * 0.001;
}

} // namespace

// Marks the point with a cross and writes frequency and level beside it. Outside the frame it
// draws nothing and returns an empty text.
std::string spectrum_readout(const TSpectrumPlotSettings& s, int px, int py) {
    const TTekPoint v = tek_from_pixel(px, py);
    if (!in_plot(v)) return "";
    const TTekUserPoint u = tek_screen_to_user(v.x, v.y);
    tek_colour(kTekBlack);
    tek_pen(0, 1);
    tek_move_abs(v.x - 40, v.y);
    tek_draw_abs(v.x + 40, v.y);
    tek_move_abs(v.x, v.y - 40);
    tek_draw_abs(v.x, v.y + 40);
    tek_font(8, "MS Sans Serif");
    // On the linear axis the user y is an amplitude, so it is turned back into dB; the text gives
    // dB on either axis.
    const double db = (s.lin_freq && s.lin_y) ? 20 * floored_log10(u.y) : u.y;
    const std::string t = format_general(user_frequency(s, u.x), 8) + "," + format_general(db, 8);
    text_at(v.x, v.y + line_height(), t);
    return t;
}

// Finds the bands around the j-th multiple of f0, with j at least 1. It starts from the band
// centre nearest to that frequency and walks outwards while centres stay within the limits.
// Callers take first == last as "nothing found", so a lone band does not count as a group.
TBandRange find_harmonic_bands(const tanspectrum& rec, int j, double f0) {
    const int n = std::min<int>(rec.band_count, int(rec.bands.size()));
    const double c = j * f0;
    int peak = -1;
    double best = 0;
    for (int k = 0; k < n; ++k) {
        const double d = std::abs(rec.bands[size_t(k)].centre - c);
        if (peak < 0 || d < best) {
            peak = k;
            best = d;
        }
    }
    if (peak < 0 || peak == n - 1) return {};
    // Bands run from the highest frequency down: lower indices are higher.
    const double hi = c * (1 + 0.066 / j), lo = c * (1 - 0.066 / j);
    int first = peak, last = peak;
    {
        int k = peak;
        while (k - 1 >= 0 && rec.bands[size_t(k - 1)].centre <= hi)
            --k;
        // A walk that runs to the end of the list is discarded and that side falls back to the
        // peak. A multiple above the highest band thus has its peak at index 0, finds no centre
        // down to its lower limit either, and ends as first == last.
        first = (k == 0) ? peak : k;
    }
    {
        int k = peak;
        while (k + 1 < n && rec.bands[size_t(k + 1)].centre >= lo)
            ++k;
        last = (k == n - 1) ? peak : k;
    }
    return {first, last};
}

void clear_thd(tanspectrumgroup& results) {
    for (auto& r : results.singles)
        r.thd = r.snr = 0;
}

// Measures the power between the two sides of a dragged box for items that are both checked and
// highlighted, writes it into the picture and returns the same texts. Both corners must lie in the
// plot, in any order; otherwise nothing is drawn and the list is empty.
std::vector<std::string> spectrum_pick(tanspectrumgroup& results,
                                       const std::vector<TSpectrumItem>& items,
                                       const TSpectrumPlotSettings& s, int x0, int y0, int x1,
                                       int y1) {
    std::vector<std::string> out;
    TTekPoint a = tek_from_pixel(x0, y0), b = tek_from_pixel(x1, y1);
    if (!in_plot(a) || !in_plot(b)) return out;
    if (a.x > b.x) std::swap(a.x, b.x);
    if (a.y > b.y) std::swap(a.y, b.y);
    tek_colour(kTekGreen);
    tek_pen(0, 2);
    tek_move_abs(a.x, a.y);
    tek_draw_abs(a.x, b.y);
    tek_move_abs(b.x, a.y);
    tek_draw_abs(b.x, b.y);
    const double f_lo0 = user_frequency(s, tek_screen_to_user(a.x, a.y).x);
    const double f_hi0 = user_frequency(s, tek_screen_to_user(b.x, b.y).x);
    tek_font(10, "MS Sans Serif");
    // Taken after the change to the larger font, since write stacks its lines by this height.
    const int lh = line_height();
    auto item_of = [&](bool pair, int rec) -> const TSpectrumItem* {
        for (const auto& it : items)
            if (it.pair == pair && it.record == rec) return &it;
        return nullptr;
    };
    // Places the text at the level of the summed power: a power of 1e-12 is written at -120 dB as
    // "dBrms=-120", with an rms of 1e-06 above it. Each text drawn is also added to the returned
    // list, in the same order.
    auto write = [&](double f_mid, double p, const std::string& up, int colour_index,
                     const std::string& below) {
        const double db = 10 * floored_log10(p);
        const TTekPoint at = tek_user_to_screen(spectrum_x(s, f_mid), spectrum_y(s, db));
        tek_colour_rgb(spectrum_curve_colour(colour_index, s.colour_bias));
        text_at(at.x, at.y + lh, up);
        text_at(at.x, at.y, "dBrms=" + format_general(db, 4));
        out.push_back(up);
        out.push_back("dBrms=" + format_general(db, 4));
        if (!below.empty()) {
            text_at(at.x, at.y - lh, below);
            out.push_back(below);
        }
    };
    const double f_mid = (f_lo0 + f_hi0) / 2;
    for (size_t k = 0; k < results.singles.size(); ++k) {
        tanspectrum& r = results.singles[k];
        if (r.band_count <= 0) break;
        const TSpectrumItem* it = item_of(false, int(k));
        if (!it || !it->checked || !it->highlighted) continue;
        const int n = std::min<int>(r.band_count, int(r.bands.size()));
        // Without a usable fundamental the range stays that of the box and P1 stays 0, which
        // suppresses the THD line below.
        double f_lo = f_lo0, f_hi = f_hi0, f0 = 0, P1 = 0, H = 0;
        if (s.thd) {
            int peak = -1;
            double best = 0;
            for (int i = 0; i < n; ++i) {
                const TSpectrumBand& band = r.bands[size_t(i)];
                if (band.centre < f_lo0 || band.centre > f_hi0 || band.apsd < -400) continue;
                // The peak is sought among levels in the plot unit, because lowering tilts the
                // spectrum and another band may be highest in velocity than in acceleration.
                const double v = band.apsd - unit_lowering(s.unit, band.centre);
                if (peak < 0 || v > best) {
                    peak = i;
                    best = v;
                }
            }
            // The fundamental needs a neighbour on each side, so a peak at either end of the band
            // list is not used.
            if (peak > 0 && peak < n - 1) {
                const TBandRange fund = find_harmonic_bands(r, 1, r.bands[size_t(peak)].centre);
                if (fund.first != fund.last) {
                    // Bands run downwards in frequency, so the first index gives the upper limit
                    // and the last the lower one. f0 becomes the middle of the group and is what
                    // the harmonics are multiples of.
                    f_hi = r.bands[size_t(fund.first)].centre;
                    f_lo = r.bands[size_t(fund.last)].centre;
                    f0 = (f_lo + f_hi) / 2;
                    tek_colour(kTekGreen);
                    tek_pen(3, 1);
                    for (double f : {f_lo, f_hi}) {
                        // Only the x of this point is used; the 0 is a dummy level.
                        const TTekPoint p = tek_user_to_screen(spectrum_x(s, f), 0);
                        tek_move_abs(p.x, a.y);
                        tek_draw_abs(p.x, b.y);
                    }
                    for (int i = fund.first; i <= fund.last; ++i)
                        P1 += band_power(s, r.bands[size_t(i)], r.bands[size_t(i)].apsd);
                    for (int j = 2; j <= 9; ++j) {
                        const TBandRange h = find_harmonic_bands(r, j, f0);
                        // Harmonics beyond the spectrum or without a group of bands add nothing to
                        // H and get no marks.
                        if (h.first == h.last) continue;
                        tek_pen(3, 2);
                        for (int e : {h.first, h.last}) {
                            const TTekPoint p =
                                tek_user_to_screen(spectrum_x(s, r.bands[size_t(e)].centre), 0);
                            tek_move_abs(p.x, a.y);
                            // The marks shrink with the order: half the box height for the second
                            // harmonic, a third for the third.
                            tek_draw_abs(p.x, a.y + (b.y - a.y) / j);
                        }
                        for (int i = h.first; i <= h.last; ++i)
                            H += band_power(s, r.bands[size_t(i)], r.bands[size_t(i)].apsd);
                    }
                    tek_pen(0, 1);
                }
            }
        }
        double P = 0, N = 0;
        for (int i = 0; i < n; ++i) {
            const TSpectrumBand& band = r.bands[size_t(i)];
            const double bp = band_power(s, band, band.apsd);
            // P covers the whole box, while N takes what lies outside the fundamental's limits
            // over the entire spectrum, harmonics included.
            if (band.centre >= f_lo0 && band.centre <= f_hi0) P += bp;
            // The lowest frequencies are kept out of the noise: with a width of 1 mHz and a zoom
            // of 2, centres up to 8 mHz are skipped.
            if ((band.centre < f_lo || band.centre > f_hi) &&
                band.centre > 4 * band.width * 0.001 * std::max(1, r.zoom))
                N += bp;
        }
        std::string below;
        // Both divisors must be above zero. With H at a thousandth of P1 the THD is -30 dB; the
        // values stay in the record for the headers of the next paint.
        if (s.thd && P1 > 0 && N > 0) {
            r.thd = 10 * floored_log10(H / P1);
            r.snr = 10 * floored_log10(P1 / N);
            below = "f(mHz)=" + format_general(f0 * 1000, 6) + ",THD=" + format_general(r.thd, 4) +
                    ",SNR=" + format_general(r.snr, 4);
        }
        write(f_mid, P, "rms=" + format_general(std::sqrt(P), 8), r.legend_index, below);
    }
    for (size_t k = 0; k < results.pairs.size(); ++k) {
        const tanspectrum& r = results.pairs[k];
        if (r.band_count <= 0) continue;
        const TSpectrumItem* it = item_of(true, int(k));
        if (!it || !it->checked || !it->highlighted) continue;
        double P = 0;
        // Pairs are summed over eqnpsd instead of apsd and get no THD.
        for (int i = 0; i < std::min<int>(r.band_count, int(r.bands.size())); ++i) {
            const TSpectrumBand& band = r.bands[size_t(i)];
            if (band.centre >= f_lo0 && band.centre <= f_hi0) P += band_power(s, band, band.eqnpsd);
        }
        write(f_mid, P, format_general(std::sqrt(P), 8), r.legend_index, "");
    }
    return out;
}

// ---- Preview.

void preview_autoscale(TPreviewState& st,
                       const std::array<TSpectrumTrace, kMaxSpectrumTraces>& slots) {
    // The time axis takes the longest trace and the amplitude axis the largest absolute sample,
    // with 5 percent to spare and zero in the middle: a peak of 2000 gives -2100 to 2100.
    double span = 0, amp = 0;
    for (const auto& s : slots) {
        if (!(s.sample_rate > 0) || s.samples.empty()) continue;
        span = std::max(span, s.sample_count / s.sample_rate);
        for (int32_t k = 0; k < s.sample_count && size_t(k) < s.samples.size(); ++k)
            amp = std::max(amp, std::abs(s.samples[size_t(k)]));
    }
    amp *= 1.05;
    // Silent or missing traces would otherwise give a user window of zero height.
    if (amp == 0) amp = 1000;
    if (span > 0) st.time_span = span;
    st.time_offset = 0;
    st.amp_min = -amp;
    st.amp_max = amp;
}

// Halves both ranges about their centres: offset 0 and span 100 become 25 and 50, and amplitudes
// of -1000 to 1000 become -500 to 500. The offset has to be moved before the span is halved, as it
// is computed from the old span.
void preview_zoom_in(TPreviewState& st) {
    const double c = (st.amp_min + st.amp_max) / 2, h = (st.amp_max - st.amp_min) / 4;
    st.amp_min = c - h;
    st.amp_max = c + h;
    st.time_offset = std::max(0.0, st.time_offset + st.time_span / 4);
    st.time_span /= 2;
}

void preview_zoom_out(TPreviewState& st) {
    const double c = (st.amp_min + st.amp_max) / 2, h = st.amp_max - st.amp_min;
    st.amp_min = c - h;
    st.amp_max = c + h;
    // The offset stops at 0, so zooming out near the start is not exactly undone by zooming in:
    // offset 10 and span 50 become 0 and 100, and zooming in then gives 25 and 50.
    st.time_offset = std::max(0.0, st.time_offset - st.time_span / 2);
    st.time_span *= 2;
}

// Draws the traces with a callback in between, which can end the drawing early by setting
// stop_drawing in st. pump may be null; then the drawing runs through.
void draw_preview(TPreviewState& st, const std::array<TSpectrumTrace, kMaxSpectrumTraces>& slots,
                  const std::string& window_start, void (*pump)(void*), void* pump_arg) {
    tek_erase(kTekWhite);
    tek_set_screen_window(100, 4000, 100, 3000);
    const double off = st.time_offset, span = st.time_span;
    // The window is a millionth wider than the shown range, so that the frame drawn at the exact
    // limits stays inside it.
    tek_set_user_window(off * 0.999999, (off + span) * 1.000001,
                        st.amp_min - std::abs(st.amp_min) * 1e-6,
                        st.amp_max + std::abs(st.amp_max) * 1e-6);
    tek_colour(kTekHighlight);
    tek_pen(0, 3);
    tek_move_user(off, st.amp_min);
    tek_draw_user(off + span, st.amp_min);
    tek_draw_user(off + span, st.amp_max);
    tek_draw_user(off, st.amp_max);
    tek_draw_user(off, st.amp_min);
    tek_colour(kTekGrey);
    tek_pen(0, 1);
    tek_move_user(off, 0);
    tek_draw_user(off + span, 0);
    tek_font(8, "MS Sans Serif");
    const int lh = line_height();
    tek_colour(kTekBlack);
    const std::string head = window_start + "," + format_general(span, 9) + "s";
    text_at(2050 - tek_text_width(head) / 2, 100, head);
    text_at(105, 100 + lh / 2, format_general(st.amp_min, 9));
    text_at(105, 3000 + lh / 2, format_general(st.amp_max, 9));
    int slot_no = 0;
    for (const auto& s : slots) {
        // Counted before the empty slots are skipped, so a trace keeps its colour and caption line
        // whichever other slots are filled.
        ++slot_no;
        if (!(s.sample_rate > 0) || s.samples.empty() || s.sample_count <= 0) continue;
        tek_colour_rgb(spectrum_curve_colour(slot_no, st.colour_bias));
        tek_pen(0, 1);
        const int32_t count = std::min<int32_t>(s.sample_count, int32_t(s.samples.size()));
        for (int32_t k = 0; k < count; ++k) {
            const double t = k / s.sample_rate;
            if (k == 0)
                tek_move_user(t, s.samples[0]);
            else
                tek_draw_user(t, s.samples[size_t(k)]);
            // Runs after every 30000 samples of a trace, so long traces do not block the caller.
            // On a stop the rest of this trace, its caption and the later slots are left out.
            if (k % 30000 == 29999 && pump) {
                pump(pump_arg);
                if (st.stop_drawing) return;
            }
        }
        tek_font(8, "Verdana");
        tek_colour_rgb(spectrum_curve_colour(slot_no, st.colour_bias));
        // The caption line uses the height of the Verdana font just set; the former font is put
        // back afterwards for the next round.
        text_at(175, 3000 - slot_no * line_height(),
                trim(s.name, textutil::kBlanksTabs) + "," + s.comment);
        tek_font(8, "MS Sans Serif");
    }
}

} // namespace tess

// What the plots use of the viewer's shell: its global record and the parts
// of its main window, settings and lists. The shell fills one TPlotShell and
// hands it to the plots; every hook may be left empty (a test fills only what
// it looks at), and an empty hook means "nothing to do" or the default value.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tessival/data/config.h"
#include "tessival/data/iirfilter.h"
#include "tessival/data/selection.h"
#include "tessival/data/tessglobals.h"

namespace tess {

// The 12 plot colours, 0x00BBGGRR each, in the order of the colour settings:
// gap marker, event marker, calibration marker, event traces, calibration
// traces, normal traces, bad-timing traces, background, lines, normal text,
// non-aligned trace text, time-distorted trace text.
using TColourTable = std::array<uint32_t, 12>;
enum TColourIndex : int {
    kGapLine = 0,
    kEvtLine = 1,
    kCalLine = 2,
    kEvtTrace = 3,
    kCalTrace = 4,
    kNormTrace = 5,
    kBadTimeTrace = 6,
    kBack = 7,
    kLines = 8,
    kNormText = 9,
    kNonText = 10,
    kTimeDist = 11,
};
// The light-background defaults (also the printer's colours).
constexpr TColourTable kLightColours = {0x808080, 0x0000FF, 0xFF00FF, 0x0000FF, 0xFF00FF, 0xFF0000,
                                        0x000080, 0xFFFFFF, 0x000000, 0x000000, 0x800080, 0x0000FF};
// The option defaults a fresh program starts with.
constexpr TPlotOptions kDefaultPlotOptions = {0, 0, 1, 0, 0, 60, 0, 0, 0, 1, 1, 0, 0};

// What the token lookup found for a channel.
struct TChannelDescription {
    std::string text = "Unknown";
    const TTokenChannel* channel = nullptr;
    double gain = 1.0;
    uint8_t preamp = 0;
};

struct TPlotShell {
    TViewerGlobals* g = nullptr; // message list, event loop, abort flag, modes, DataSets

    // Settings the shell keeps.
    std::function<TPlotOptions()> plot_defaults;  // kDefaultPlotOptions when empty
    std::function<TColourTable()> screen_colours; // kLightColours when empty
    std::function<bool()> expert_timing;          // switch -X
    std::function<std::string()> library_name;
    // The hour dialog's pattern counts (setting "hourselchunk"), kept by the shell.
    std::function<std::string&()> hour_chunk;
    std::function<int()> data_number;
    // The IIR filter list, in file order.
    std::function<std::vector<const TIirFilter*>()> iir_filters;
    // The station database: false when the station is not in it.
    std::function<bool(const std::string& station, TStationPlace& place)> find_station;
    // The token stream setting is set and decoding is on.
    std::function<bool()> tokens_wanted;
    // The token cache of a DataSet holds the tokens of that day.
    std::function<bool(int dataset, const TPackedDate& day)> tokens_cached;
    std::function<void(int dataset, const TPackedDate& day)> read_tokens;
    std::function<void(int dataset)> clear_token_cache;
    std::function<TChannelDescription(int dataset, const TStreamRow& row, const std::string& rate)>
        find_channel_description;
    // Engineering value text of a count value ("" without a unit).
    std::function<std::string(const TTokenChannel* channel, double counts)> format_channel_value;

    // Parts of the main window.
    std::function<std::vector<std::string>()> message_lines; // oldest first
    std::function<void()> scroll_messages;                   // to the last line
    std::function<void(bool)> show_abort_button;
    std::function<void(bool)> run_status_panel_timer; // false stops it, true starts it again
    std::function<void(bool)> enable_new_plot;
    std::function<void(bool)> show_time_distorted_item;
    std::function<void()> update_file_menu;
    std::function<void()> restart_back_to_hours_timer;
    std::function<void()> mark_settings_changed;
    // The plot's "Spectrum" entry: the spectrum window over the selection.
    std::function<void(TDataSelection& sel)> open_spectrum;
};

// Small accessors that apply the defaults of empty hooks.
inline TPlotOptions shell_plot_defaults(const TPlotShell& s) {
    return s.plot_defaults ? s.plot_defaults() : kDefaultPlotOptions;
}
inline TColourTable shell_screen_colours(const TPlotShell& s) {
    return s.screen_colours ? s.screen_colours() : kLightColours;
}
inline bool shell_expert(const TPlotShell& s) {
    return s.expert_timing && s.expert_timing();
}
inline void shell_log(const TPlotShell& s, const std::string& text) {
    if (s.g) add_log_line(*s.g, text);
}
template <class F, class... A> inline void shell_call(const F& f, A&&... a) {
    if (f) f(std::forward<A>(a)...);
}

} // namespace tess

// What the viewer's shell calls in the Parts built beside it: the day, hour
// and blockette-hour selections, the plot windows and the record viewers
// (the plots), and the device transfers, downloads and power-on. Each is a
// hook that its own Part installs when it is built; the shell offers a menu
// item or runs a deferred action only when the hook it leads to is set, so an
// item never ends in nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "configserver/csxfer.h"

namespace tess {

// View kinds of select_day.
enum class TViewKind : uint8_t {
    Waveforms = 0,
    Opaque = 1,
    Messages = 2,
    Timing = 3,
    Events = 4,
    Calibrations = 5,
};

// The station a configuration server's transfer window hands back.
using csxfer::TConfigServerStation;

// How many of each secondary window are open, and whether one of the three
// selection dialogs (day, hour, blockette hour) is showing.
struct TOpenWindowCounts {
    int events = 0, messages = 0, timing = 0, calibrations = 0, opaque = 0, camera = 0, plots = 0;
    bool selection_showing = false;
};

struct TViewServices {
    // ---- Plots, selections and record viewers.
    // select_day(flag, kind): the day selection of a view kind; with flag 1 a
    // fresh selection.
    std::function<void(int flag, TViewKind kind)> select_day;
    // select_hours(flag) and select_blockette_hours(flag): the hour grids of
    // the waveform and the opaque-blockette selection.
    std::function<void(int flag)> select_hours;
    std::function<void(int flag)> select_blockette_hours;
    // After the selected data were read (deferred action 10, kind 0).
    std::function<void()> open_plot_window;
    // After a device transfer of camera or opaque blockettes (action 10).
    std::function<bool()> camera_transfer;
    std::function<void()> show_camera_viewer;
    std::function<void()> finish_opaque_transfer;
    // The log viewers of a station library (Halvenor mode).
    std::function<void()> open_messages_viewer, open_timing_viewer, open_calibrations_viewer,
        open_events_viewer;
    // After a colour or option change.
    std::function<void()> refresh_all_plots;
    // The main window's timers.
    std::function<void()> tick_plot_repaints;    // every 300 ms
    std::function<void()> tick_spectrum_preview; // every 300 ms
    std::function<void()> tick_back_to_hours;    // every 500 ms
    std::function<TOpenWindowCounts()> open_window_counts;

    // ---- Device transfers, downloads and power-on.
    // start_transfer(kind, flag, text): the next request of a device transfer.
    std::function<void(int kind, int flag, const std::string& text)> start_transfer;
    std::function<void()> handle_retrieve_reply; // deferred action 14
    std::function<void()> step_power_on;         // every 100 ms
    std::function<bool()> transfer_window_showing;
    std::function<void()> check_transfer_stall; // every 100 ms while showing
    std::function<void()> clear_day_map_times;  // at start-up
    std::function<void()> hide_transfer_window; // the last trace of a device view was read

    // ---- The configuration-server client.
    // Shows the transfer window without making it modal; "Add or Update
    // Station" fills `station` and calls `done`. Mode 1: a data port must be
    // picked; flag set: "Select the Primary V610 Interface".
    std::function<void(const std::string& program_dir, int mode, TConfigServerStation& station,
                       std::function<void()> done, bool flag)>
        show_configserver_transfer;
    std::function<void()> hide_configserver_transfer;
};

} // namespace tess

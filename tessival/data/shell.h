// The main window's rules without its widgets: the command line, the titles
// and which menu items lead somewhere, the File menu's data-source items, the
// log check of the four log views, the log file, the message list's copy and
// its delayed scrolling.
#pragma once

#include <string>
#include <vector>

#include "tessival/data/viewservices.h"

namespace tess {

struct TViewerGlobals;

// The switches (compared without regard to case): -X sets expert timing and
// expert delete, -D expert delete, -WD=<dir> the program directory (keeping
// its case); anything else is left to the library chooser. Also resets the
// message count and the cascade offsets and sets the epoch. Returns the
// first argument upper-cased (the chooser's preset name; empty without one).
// One step of the plot size: 10..95 percent of the desktop in steps of 5.
int step_plot_percent(int percent, bool up);

std::string read_startup_options(TViewerGlobals& g, const std::vector<std::string>& args);

// The value of the first run of decimal digits (0 when none): MSGLOG12 gives 12.
int first_number_in_text(const std::string& text);

struct TTitles {
    std::string caption;      // the main window's
    std::string app_title;    // the application's
    bool data_source = false; // a data source is set: the view items may be used
};
// The titles from the data source: station library (Halvenor mode), one or
// several DataSets, a device station, or none yet.
TTitles window_titles(const TViewerGlobals& g);
// The application title right after the chooser: the library name and
// "-Data" with the data port, or "Tessival".
std::string startup_app_title(const TViewerGlobals& g);

// The File menu's data-source items: shown only while no viewer, plot or
// selection dialog is open; "Delete Old Files..." only in Halvenor mode,
// the other four only outside it.
struct TFileMenuItems {
    bool data_items = false; // "Select Dataset...", "Select Orvanta...", "Index...", "Get..."
    bool delete_old = false;
};
TFileMenuItems file_menu_items(const TViewerGlobals& g, const TOpenWindowCounts& open);

// The log check of "Events", "Messages", "Timing" and "Calibrations": true
// when the view has something to show. In Halvenor mode it fills the kind's
// set of log file numbers (1..99) from the log folder; in DataSet mode it
// looks at the active DataSets and remembers each one's first message-log and
// timing-log channel; in device mode it is always true.
bool log_available(TViewerGlobals& g, TViewKind kind);
// "No Event Log Available" and the others.
std::string no_log_message(TViewKind kind);

// The log file in the library's folder.
std::string log_file_path(const TViewerGlobals& g);
// Creates the log file afresh (an existing one is emptied) and turns logging
// on; on failure returns the message for the error box and leaves it off.
std::string create_log_file(TViewerGlobals& g);
void close_log_file(TViewerGlobals& g);

// The list timer's countdown: true on the tick on which the message list
// scrolls to its end (the countdown reaching 0 from 1).
bool tick_scroll_countdown(TViewerGlobals& g);

// "Copy Text": all lines when "Select All" is checked, else the selected
// ones, each followed by CR LF.
std::string copy_text(const std::vector<std::string>& lines, const std::vector<bool>& selected,
                      bool select_all);

} // namespace tess

// The stream rows of the selected days and the hour grid: building the rows
// from a station library's day folders or from the active DataSets, their
// order, the cell texts, the hour summary with its memory estimate, and the
// selection tools (pattern, last selection).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tessival/data/config.h"
#include "tessival/data/selection.h"
#include "tessival/plots/plotshell.h"

namespace tess {

// Builds the rows of the selected days (once per selection) and sorts them
// by rate and name. Returns the number of streams left out because the
// row table was full; the caller tells the user.
int build_rows(const TPlotShell& shell, TDataSelection& sel);
// Display name of a stream: "00-BHZ", "1-BHZ", "BHZ"; with several DataSets
// open the DataSet's network, "-", station and "/" come first.
std::string stream_row_name(const TViewerGlobals& g, const TStreamRow& row);

// The event position of the day dialog's texts; text that is not a number
// counts as 1000.
double position_value(const std::string& text);
// Epicentral distance in degrees.
double epicentral_distance(double lat_event, double lon_event, double lat_station,
                           double lon_station);
// Orders the row table: by distance from the event when both coordinates
// are at most 200, else by kind and rate, then by name within each run.
void sort_streams(const TPlotShell& shell, TDataSelection& sel, double latitude, double longitude);

// ".100" for a rate code of -10, "40" for 40.
std::string rate_text(int32_t rate_code);
// Description, label text, gain and preamp flag of every row.
void set_row_texts(const TPlotShell& shell, TDataSelection& sel);

// Samples of an hour of a stream.
int64_t hour_samples(int32_t rate_code);

// The hour grid: row 0 is the heading, columns 0 and 1 the description and
// name; hour column c belongs to the selected day (c - 2) / 24.
int hour_grid_rows(const TDataSelection& sel);
int hour_grid_columns(const TDataSelection& sel);
std::string hour_cell_text(const TDataSelection& sel, int row, int column);
// The hour cell behind a grid cell, or null (heading, name columns, no row).
THourCell* hour_cell_at(TDataSelection& sel, int row, int column);

using TCellPredicate = std::function<bool(int row, int column)>;

enum class TMemoryColour : uint8_t { Green = 0, Yellow = 1, Red = 2 };
struct THourSummary {
    int streams = 0, hours = 0;
    int64_t samples = 0, bytes = 0;
    std::string hours_text; // "2 Unique Streams, 4 Cumulative Hours"
    std::string mb_text;    // megabytes, rounded
    TMemoryColour colour = TMemoryColour::Green;
    bool any = false; // the plot and export buttons are enabled
};
// Recomputes the counted and hour-selected flags and the summary from the
// grid's selection and its active cell; available is the page file free.
THourSummary refresh_hour_summary(TDataSelection& sel, const TCellPredicate& is_selected,
                                  int active_row, int active_column, int64_t available);

// The pattern selection's bounds, as the labels show them.
enum class TPatternRange : uint8_t { First = 0, Next = 1, All = 2 };
void pattern_bounds(TPatternRange range, const std::string& first_text,
                    const std::string& next_text, int stream_count, std::string& low,
                    std::string& high);
// The grid rows (1-based) whose hour cells the pattern adds, in table order.
std::vector<int> pattern_rows(const TDataSelection& sel, const std::string& patterns,
                              const std::string& rate_mask, const std::string& low,
                              const std::string& high);
// Names written by the last "Back to Hours": searching backwards from the
// newest line, or the newest line alone.
std::vector<std::string> last_selection_names(const std::vector<std::string>& lines,
                                              bool newest_only);
// The grid rows (1-based) of the rows with these names, in table order.
std::vector<int> rows_named(const TDataSelection& sel, const std::vector<std::string>& names);

// The network and station codes of an active DataSet's header (empty for
// an index that names none).
std::string dataset_network(const TViewerGlobals& g, int index);
std::string dataset_station(const TViewerGlobals& g, int index);

// The number at the start of text, when it is one.
bool leading_integer(const std::string& text, int64_t& value);

} // namespace tess

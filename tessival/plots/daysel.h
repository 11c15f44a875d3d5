// The day list of a selection: the days on which the source holds records of
// the wanted kind, sorted, and the days the user picked in the day grid.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tessival/data/selection.h"
#include "tessival/data/viewservices.h"

namespace tess {

struct TViewerGlobals;

// A day entry for a date: key, label "2024-03-07" and heading " 07".
TDayEntry make_day_entry(const TPackedDate& date);
// The dates of a station library's day folders "Dyymmdd" under data_dir, in
// directory order; other names are skipped.
std::vector<TPackedDate> library_days(const std::string& data_dir);
// The dates of the active DataSets for waveforms or opaque records: every
// span of every channel whose type flags share no bit with the kind's mask.
std::vector<TPackedDate> dataset_days(const TViewerGlobals& g, TViewKind kind);
// Fills the selection's day list from the source (library or DataSets),
// dropping repeated DataSet dates, keeping at most 1500, sorted by key.
void build_day_list(const TViewerGlobals& g, TViewKind kind, TDataSelection& sel);
// Orders the day list by key (a Shell sort, as the stream rows are).
void sort_days(std::vector<TDayEntry>& days);

// The day grid: 7 columns, day i at row i / 7, column i % 7.
constexpr int kDayColumns = 7;
int day_grid_rows(const TDataSelection& sel);
std::string day_cell_text(const TDataSelection& sel, int row, int column);

// Marks the days whose grid cells are selected (and the active cell's day)
// and counts them. True when the count changed.
bool count_selected_days(TDataSelection& sel,
                         const std::function<bool(int row, int column)>& is_selected,
                         int active_row, int active_column);
// Sets the first selected day; false when no day is selected.
bool find_first_selected_day(TDataSelection& sel);
// The label of the selected-day count: "3 Days Selected".
std::string days_selected_text(int count);

} // namespace tess

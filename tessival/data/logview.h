// The log viewers' rules without their windows: the four kinds' texts, the
// library's numbered log files and their numbers, loading a tab from a log
// file or from a DataSet's selected days, copying lines, and the cascade
// placement of secondary windows.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "tessival/data/listcache.h"
#include "tessival/data/loglines.h"
#include "tessival/data/viewservices.h"

namespace tess {

struct TViewerGlobals;
struct TDataSelection;

// What a kind's window shows and is named.
struct TLogKindTexts {
    const char* window;      // object name of the window class
    const char* caption;     // "Messages"
    const char* list;        // list box name
    const char* tabs;        // tab strip name
    const char* header;      // the list's header, also "Copy with Header"'s first line
    const char* file_prefix; // "MSGLOG"
    const char* caption_word;
    const char* device_caption;
    const char* number_label; // followed by the log number
    const char* copy_header_item;
    TViewKind view;
    const char* transfer_caption; // the device transfer's caption
};
const TLogKindTexts& log_kind_texts(TLogKind kind);
TLogKind log_kind_of(TViewKind view);
std::bitset<104>& log_numbers(TViewerGlobals& g, TLogKind kind);

// Log numbers run 1..99. The highest in the set (0 when none), and the
// nearest below or above the current one (0 when none).
int newest_log_number(const std::bitset<104>& numbers);
int previous_log_number(const std::bitset<104>& numbers, int current);
int next_log_number(const std::bitset<104>& numbers, int current);

// One tab of a viewer: its lines, which are selected, and the find position
// (the line found last; -1 makes the next search start at the first line).
struct TLogTab {
    TListCache cache;
    std::vector<bool> selected;
    int32_t find_position = 0;
    bool loaded() const { return cache.allocated(); }
};
// Its lines go; the find position stays (a reload or another log file
// searches on from there).
void clear_log_tab(TLogTab& tab);

// Reads a library log file of the kind (records of its size) into the tab;
// a file that cannot be opened leaves the tab empty.
void load_library_log(TLogTab& tab, TLogKind kind, const std::string& path);
// Reads the kind's records of the selected days from active DataSet
// `dataset`. False when a record could not be fetched (the lines read so far
// stay).
bool load_dataset_log(TViewerGlobals& g, TLogTab& tab, TLogKind kind, int dataset,
                      const TDataSelection& sel);
// "NET-STA" of an active DataSet.
std::string dataset_tab_label(const TViewerGlobals& g, int dataset);

// "Copy Text" and "Copy with Header": every line with `select_all`, else the
// selected ones (deselected afterwards); each part followed by CR LF.
std::string copy_log_lines(TLogTab& tab, const std::string& header, bool select_all);

// Placement of a secondary window on the monitor of the main window: the
// shared offsets step by 30 and start again at 30 past the monitor's edge
// less 30; a window still too large shrinks.
struct TWindowRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const TWindowRect&) const = default;
};
TWindowRect cascade_window(int& offset_x, int& offset_y, const TWindowRect& monitor,
                           const TWindowRect& form);

} // namespace tess

/*
 * Gathers dates from a station library, the active DataSets or a device, and turns them into the
 * sorted day list behind the day grid. build_day_list picks one source, makes an entry of each
 * accepted date and sorts the entries by key. Grid cells address days by position, so the list
 * must be sorted before a cell is read or marked. count_selected_days then sets the selected
 * flags, and find_first_selected_day reads them, so it has to run second.
 */
#include "tessival/plots/daysel.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "tessival/data/IndexFile.h"
#include "tessival/data/tessglobals.h"

namespace tess {

namespace {

std::string two(int v) {
    return std::string(1, char('0' + v / 10 % 10)) + char('0' + v % 10);
}

bool digits(const std::string& s, size_t at, size_t n) {
    for (size_t k = at; k < at + n; ++k)
        if (k >= s.size() || s[k] < '0' || s[k] > '9') return false;
    return true;
}

// A range check without month lengths: 31 February passes, month 0 or day 0 does not.
bool valid_date(const TPackedDate& d) {
    return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31;
}

} // namespace

TDayEntry make_day_entry(const TPackedDate& date) {
    TDayEntry e;
    e.date = date;
    // The day stays below 32 and month and day together below 512, so keys sort as dates do.
    // 2024-03-07 gives 24 * 512 + 3 * 32 + 7 = 12391.
    e.key = (int(date.year) - 2000) * 512 + date.month * 32 + date.day;
    e.label = "20" + two(int(date.year) % 100) + "-" + two(date.month) + "-" + two(date.day);
    e.day_of_month = " " + two(date.day);
    return e;
}

std::vector<TPackedDate> library_days(const std::string& data_dir) {
    std::vector<TPackedDate> out;
    DIR* dir = opendir(data_dir.empty() ? "." : data_dir.c_str());
    if (!dir) return out;
    while (dirent* e = readdir(dir)) {
        const std::string n = e->d_name;
        // Six checked digits after the D mean that the stoi calls below cannot throw.
        if (n.size() != 7 || n[0] != 'D' || !digits(n, 1, 6)) continue;
        struct stat st {};
        // The name is joined on directly, so a data_dir that is not empty must end with its
        // separator.
        if (stat((data_dir + n).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        TPackedDate d;
        d.year = uint16_t(2000 + std::stoi(n.substr(1, 2)));
        d.month = uint8_t(std::stoi(n.substr(3, 2)));
        d.day = uint8_t(std::stoi(n.substr(5, 2)));
        out.push_back(d);
    }
    closedir(dir);
    return out;
}

std::vector<TPackedDate> dataset_days(const TViewerGlobals& g, TViewKind kind) {
    std::vector<TPackedDate> out;
    // Waveforms and opaque records: every channel not excluded by the kind's
    // mask. Messages and timing: the first channel of their own type only.
    // Events and calibrations: their lists.
    uint8_t mask = 0x0E;
    if (kind == TViewKind::Opaque) mask = 0x16;
    if (kind == TViewKind::Messages) mask = 0x1A;
    if (kind == TViewKind::Timing) mask = 0x1C;
    const bool first_only = kind == TViewKind::Messages || kind == TViewKind::Timing;
    const uint8_t own = kind == TViewKind::Messages ? kChannelLog : kChannelTiming;
    for (const TDataSetNode* node : g.active_datasets) {
        if (!node || !node->body_loaded) continue;
        if (kind == TViewKind::Events || kind == TViewKind::Calibrations) {
            for (const TIndexSpan& s : mark_spans(*node, kind == TViewKind::Calibrations))
                out.push_back({s.year, s.month, s.day});
            continue;
        }
        for (uint32_t off : body_channels(*node)) {
            const TIndexChannel c = load_index_channel(node->body.data() + off);
            if (c.flags & mask) continue;
            if (first_only && !(c.flags & own)) continue;
            for (const TIndexSpan& s : channel_spans(*node, off))
                out.push_back({s.year, s.month, s.day});
            // Leaves this DataSet's channels only; the next DataSet is still visited.
            if (first_only) break;
        }
    }
    return out;
}

void sort_days(std::vector<TDayEntry>& days) {
    const int n = int(days.size());
    // The last pass has gap 1 and is a plain insertion sort, which completes the order. Entries
    // with equal keys may change places.
    for (int gap = n / 2; gap > 0; gap /= 2)
        for (int i = gap; i < n; ++i)
            for (int j = i; j >= gap && days[size_t(j - gap)].key > days[size_t(j)].key; j -= gap)
                std::swap(days[size_t(j - gap)], days[size_t(j)]);
}

void build_day_list(const TViewerGlobals& g, TViewKind kind, TDataSelection& sel) {
    sel.days.clear();
    std::vector<TPackedDate> dates;
    const bool datasets = !g.halvenor_mode && g.dataset_mode;
    // A device day packs the year in the low 16 bits, then the month, then the day in the top
    // byte: 0x070307E8 is 7 March 2024.
    if (g.halvenor_mode)
        dates = library_days(g.data_dir);
    else if (datasets)
        dates = dataset_days(g, kind);
    else if (g.device_mode)
        for (uint32_t d : g.device_day_maps[std::min<size_t>(size_t(kind), 5)].days)
            dates.push_back({uint16_t(d & 0xFFFF), uint8_t(d >> 16 & 0xFF), uint8_t(d >> 24)});
    std::set<int32_t> keys;
    for (const TPackedDate& d : dates) {
        // The limit counts accepted days in source order, before the sort.
        if (sel.days.size() >= size_t(kMaxDays)) break;
        if (!valid_date(d)) continue;
        TDayEntry e = make_day_entry(d);
        // Many spans fall on one date, so DataSet dates are kept once; for other sources the set
        // is not consulted.
        if (datasets && !keys.insert(e.key).second) continue;
        sel.days.push_back(std::move(e));
    }
    sort_days(sel.days);
    sel.days_selected = 0;
}

int day_grid_rows(const TDataSelection& sel) {
    // Rounds up, so 15 days need (15 + 6) / 7 = 3 rows.
    return (int(sel.days.size()) + kDayColumns - 1) / kDayColumns;
}

std::string day_cell_text(const TDataSelection& sel, int row, int column) {
    const int i = row * kDayColumns + column;
    if (row < 0 || column < 0 || column >= kDayColumns || i >= int(sel.days.size())) return {};
    return sel.days[size_t(i)].label;
}

bool count_selected_days(TDataSelection& sel, const std::function<bool(int, int)>& is_selected,
                         int active_row, int active_column) {
    int count = 0;
    for (size_t i = 0; i < sel.days.size(); ++i) {
        const int r = int(i) / kDayColumns, c = int(i) % kDayColumns;
        TDayEntry& d = sel.days[i];
        // The active cell's day counts even when is_selected is empty or says no.
        d.selected = (is_selected && is_selected(r, c)) || (r == active_row && c == active_column);
        if (d.selected) ++count;
    }
    // Compares totals only: picking another day in place of one gives false, though the flags have
    // moved.
    const bool changed = count != sel.days_selected;
    sel.days_selected = count;
    return changed;
}

bool find_first_selected_day(TDataSelection& sel) {
    // With no day selected the index stays -1 and first_selected_day keeps its earlier value.
    sel.first_selected_index = -1;
    for (size_t i = 0; i < sel.days.size(); ++i)
        if (sel.days[i].selected) {
            sel.first_selected_index = int(i);
            sel.first_selected_day = sel.days[i].date;
            return true;
        }
    return false;
}

std::string days_selected_text(int count) {
    return std::to_string(count) + " Days Selected";
}

} // namespace tess

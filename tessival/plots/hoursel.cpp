/*
 * Builds the stream rows of the hour grid for the selected days, orders and labels them, and works
 * out which cells are chosen and how much data they stand for. build_rows reads DataSet index
 * spans or library file names, merges the hours into one row per stream and sorts the rows. Grid
 * row r shows row_table[r - 1], and the columns from 2 on run through 24 hours for each selected
 * day, so the day flags must be settled before the build. Sorting moves only the pointers in
 * row_table, while rows owns the streams. The last functions turn typed patterns or saved names
 * into grid row numbers.
 */
#include "tessival/plots/hoursel.h"

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include "common/textutil.h"
#include "platform/msgbox.h"
#include "tessival/data/IndexFile.h"
#include "tessival/data/decompress.h"
#include "tessival/data/dsselect.h"
#include "tessival/data/utils.h"

namespace tess {

namespace {

using textutil::upper;

// A short string of the DataSet header (length byte, then characters).
std::string header_text(const TDataSetNode& node, int offset, size_t max) {
    // The stored length is cut to the field's size, so a larger length byte does not pull in the
    // bytes of the next field.
    const uint8_t* p = node.header.data() + offset;
    const size_t n = std::min<size_t>(p[0], max);
    return std::string(reinterpret_cast<const char*>(p + 1), n);
}

const TDataSetNode* dataset_at(const TViewerGlobals& g, int index) {
    if (index < 0 || size_t(index) >= g.active_datasets.size()) return nullptr;
    return g.active_datasets[size_t(index)];
}

bool several_datasets(const TViewerGlobals& g) {
    return g.dataset_mode && g.active_datasets.size() > 1;
}

// Drops blanks and zero bytes wherever they stand, not just the padding at the end.
std::string without_blanks(const uint8_t* p, size_t n) {
    std::string s;
    for (size_t k = 0; k < n; ++k)
        if (p[k] != ' ' && p[k] != 0) s += char(p[k]);
    return s;
}

// One build of the rows: the skipped streams live as long as the build.
class TRowBuilder {
  public:
    TRowBuilder(const TPlotShell& shell, TDataSelection& sel) : g_(*shell.g), sel_(sel) {}

    int run() {
        std::vector<int> selected; // day-list indexes of the selected days, in order
        // A day's place in this list is its ordinal, which indexes row->days and the grid's day
        // columns. If days 2 and 5 of the list are selected, their ordinals are 0 and 1.
        for (size_t i = 0; i < sel_.days.size(); ++i)
            if (sel_.days[i].selected) selected.push_back(int(i));
        days_ = int(selected.size());
        if (g_.halvenor_mode) {
            for (int k = 0; k < days_; ++k)
                library_day(k, sel_.days[size_t(selected[size_t(k)])].date);
        } else if (g_.dataset_mode) {
            for (size_t d = 0; d < g_.active_datasets.size(); ++d)
                dataset(int(d), selected);
        }
        return not_shown_;
    }

  private:
    struct THour {
        std::string channel, location;
        bool event = false;
        int hour = 0, minute = 0, day = 0; // day: ordinal of the selected day
        int dataset = 0;
        int32_t index_channel = -1;
    };

    // Adds one hour for each index span whose date is a selected day. Several spans in the same
    // hour fall into the same cell, so repeats do no harm.
    void dataset(int d, const std::vector<int>& selected) {
        const TDataSetNode* node = g_.active_datasets[size_t(d)];
        if (!node || !node->body_loaded) return;
        for (uint32_t off : body_channels(*node)) {
            const TIndexChannel c = load_index_channel(node->body.data() + off);
            // The same bits that dataset_days excludes by default, so the rows come from the
            // channels that gave those days.
            if (c.flags & 0x0E) continue;
            THour h;
            // A blank first character means no location; a blank second one means a location of
            // one character.
            h.location = c.location[0] == ' '   ? std::string()
                         : c.location[1] == ' ' ? std::string(1, c.location[0])
                                                : std::string(c.location, 2);
            h.channel.assign(c.channel, 3);
            h.event = (c.flags & 1) != 0;
            h.dataset = d;
            h.index_channel = int32_t(off);
            for (const TIndexSpan& s : channel_spans(*node, off)) {
                // An hour outside the day cannot index an hour cell.
                if (s.hour > 23) continue;
                for (int k = 0; k < days_; ++k) {
                    const TPackedDate& day = sel_.days[size_t(selected[size_t(k)])].date;
                    if (s.year != day.year || s.month != day.month || s.day != day.day) continue;
                    h.hour = s.hour;
                    h.minute = s.minute;
                    h.day = k;
                    // The rate comes from the index, so no file path is needed here.
                    add(h, c.rate_code, day, std::string());
                }
            }
        }
    }

    // Reads one day folder of the library. A stream's hours are known from the file names alone; a
    // file is opened only in add, when its stream has no row yet.
    void library_day(int k, const TPackedDate& day) {
        std::string folder, unused;
        TCalendarFields f;
        f.year = day.year;
        f.month = day.month;
        f.day = day.day;
        // Only the folder name is used; the file name made with it is dropped.
        day_file_names(f, "__.XXX", folder, unused);
        const std::string dir = g_.data_dir + folder + "/";
        DIR* d = opendir(dir.c_str());
        if (!d) return;
        std::vector<std::string> names;
        while (dirent* e = readdir(d))
            names.push_back(e->d_name);
        closedir(d);
        // Directory order is arbitrary. Sorting fixes which file of a stream comes first, and that
        // file supplies the stream's rate code.
        std::sort(names.begin(), names.end());
        const char month = to_hex_digit(day.month), dom = to_hex_digit(day.day);
        for (const std::string& raw : names) {
            const std::string n = upper(raw);
            // Positions in the name: 0 is E for an event file, 1 the month, 2 the day, 3 the hour,
            // 4 and 5 the minute, 6 and 7 the location, 8 the dot, 9 to 11 the channel. The checks
            // use the upper-case copy, but raw is kept for opening the file.
            if (n.size() != 12 || n[1] != month || n[2] != dom || n[8] != '.') continue;
            // The hour is one base-36 digit; only 0..23 name an hour cell.
            const char hc = n[3];
            // 'A' is 65 and gives 10, so 'N' gives 23, the last hour accepted; 'O' gives 24 and is
            // skipped below.
            const int hour = hc >= '0' && hc <= '9'   ? hc - '0'
                             : hc >= 'A' && hc <= 'Z' ? hc - 55
                                                      : -1;
            if (hour < 0 || hour > 23) continue;
            THour h;
            h.hour = hour;
            // A starting minute that is not two digits names no event file.
            h.minute = n[4] >= '0' && n[4] <= '9' && n[5] >= '0' && n[5] <= '9'
                           ? (n[4] - '0') * 10 + (n[5] - '0')
                           : 99;
            // An underscore stands for an unused location character, so "__" is empty and "1_" is
            // "1".
            if (n[6] == '_')
                h.location.clear();
            else if (n[7] == '_')
                h.location = n.substr(6, 1);
            else
                h.location = n.substr(6, 2);
            h.channel = n.substr(9, 3);
            h.event = n[0] == 'E';
            h.day = k;
            h.dataset = 0;
            add(h, 0, day, dir + raw);
        }
    }

    // A stream is the same row when channel, location and DataSet agree. The returned pointer
    // stays good while rows grows, because each row is allocated on its own.
    TStreamRow* find(const THour& h) {
        for (const auto& r : sel_.rows)
            if (r->channel == h.channel && r->location == h.location && r->dataset == h.dataset)
                return r.get();
        return nullptr;
    }

    // The rate code from the first 64 bytes of a library file.
    int32_t file_rate_code(const std::string& path, std::string& station, std::string& network) {
        // Returns 0 when the file cannot be opened or holds fewer than 64 bytes; station and
        // network are then left as they were. add takes a rate code of 0 as a reason to drop the
        // stream.
        uint8_t head[64];
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return 0;
        const bool ok = std::fread(head, 1, sizeof head, f) == sizeof head;
        std::fclose(f);
        if (!ok) return 0;
        station = without_blanks(head + 8, 5);
        network = without_blanks(head + 18, 2);
        return get_rate_code(head);
    }

    // Marks one hour in the stream's row and makes the row at the stream's first hour. Rate code,
    // name and index channel are fixed at that moment; later hours touch only the cells and the
    // event flag.
    void add(const THour& h, int32_t dataset_rate, const TPackedDate& day,
             const std::string& path) {
        TStreamRow* row = find(h);
        if (!row) {
            const auto pair = std::make_pair(h.channel, h.location);
            // A stream refused once is not tried again, so its later files are not opened and it
            // adds at most one to not_shown_.
            if (skipped_.count(pair)) return;
            std::string station, network;
            const int32_t rate =
                g_.halvenor_mode ? file_rate_code(path, station, network) : dataset_rate;
            // A stream without a rate is dropped silently; only those turned away by the row limit
            // are counted for the caller.
            if (rate == 0 || sel_.row_table.size() >= size_t(kMaxRows)) {
                skipped_.insert(pair);
                if (rate != 0) ++not_shown_;
                return;
            }
            sel_.rows.push_back(std::make_unique<TStreamRow>());
            row = sel_.rows.back().get();
            row->channel = h.channel;
            row->location = h.location;
            row->event_stream = h.event ? 1 : 0;
            row->index_channel = h.index_channel;
            row->dataset = h.dataset;
            row->rate_code = rate;
            // One block per selected day, so h.day is a valid index whichever day the stream first
            // appears on.
            row->days.resize(size_t(days_));
            if (g_.halvenor_mode && !station_set_) {
                // The library's station and network come from its first file.
                station_set_ = true;
                g_.station = station;
                g_.network = network;
            }
            // The name is put together from location, channel and dataset, so these must be set
            // first.
            row->name = stream_row_name(g_, *row);
            sel_.row_table.push_back(row);
        }
        TDayBlock& block = row->days[size_t(h.day)];
        block.date = day;
        THourCell& cell = block.hours[size_t(h.hour)];
        cell.has_data = 1;
        if (h.event && h.minute <= 59) {
            row->event_stream = 1;
            cell.event_files |= uint64_t(1) << h.minute;
        }
    }

    TViewerGlobals& g_;
    TDataSelection& sel_;
    int days_ = 0;
    int not_shown_ = 0;
    bool station_set_ = false;
    std::set<std::pair<std::string, std::string>> skipped_;
};

// Sorts t[from, to) in place. out_of_order gets the earlier row first and returns true when the
// two must change places, so a "less than" in it puts the larger value first. Equal rows should
// give false; their order is not kept.
template <class Less>
void shell_sort(std::vector<TStreamRow*>& t, size_t from, size_t to, Less out_of_order) {
    const int n = int(to - from);
    for (int gap = n / 2; gap > 0; gap /= 2)
        for (int i = gap; i < n; ++i)
            for (int j = i;
                 j >= gap && out_of_order(*t[from + size_t(j - gap)], *t[from + size_t(j)]);
                 j -= gap)
                std::swap(t[from + size_t(j - gap)], t[from + size_t(j)]);
}

} // namespace

// An index out of range or a null node gives an empty string.
std::string dataset_network(const TViewerGlobals& g, int index) {
    const TDataSetNode* n = dataset_at(g, index);
    return n ? header_text(*n, hdr::network, 2) : std::string();
}
std::string dataset_station(const TViewerGlobals& g, int index) {
    const TDataSetNode* n = dataset_at(g, index);
    return n ? header_text(*n, hdr::station, 5) : std::string();
}

// With one DataSet the name is like "00-BHZ", or "BHZ" without a location; with several, network
// and station go in front, as in "XX-ABC/00-BHZ".
std::string stream_row_name(const TViewerGlobals& g, const TStreamRow& row) {
    std::string name = row.location.empty() ? row.channel : row.location + "-" + row.channel;
    if (several_datasets(g))
        name = dataset_network(g, row.dataset) + "-" + dataset_station(g, row.dataset) + "/" + name;
    return name;
}

// Expects the selection's rows and row_table to be empty, as nothing here clears them. Returns how
// many streams the row limit kept out, and 0 when there are no globals.
int build_rows(const TPlotShell& shell, TDataSelection& sel) {
    if (!shell.g) return 0;
    const int not_shown = TRowBuilder(shell, sel).run();
    // 1000 is beyond the limit of 200 in sort_streams, so this asks for the order by rate and
    // name.
    sort_streams(shell, sel, 1000, 1000);
    return not_shown;
}

// Reads the first word as a coordinate. The whole word must be a finite number: "12.5" gives 12.5,
// while "12N" or an empty text gives 1000, which sort_streams takes as no position.
double position_value(const std::string& text) {
    const std::string t = extract_word_upper(text, 1);
    if (t.empty()) return 1000;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    return end && *end == 0 && std::isfinite(v) ? v : 1000;
}

// The distance in degrees along a great circle. The factor 0.993277 turns geographic latitudes
// into geocentric ones, and ce and cs are the angles from the pole. Two points on the equator at
// longitudes 0 and 90 give a cosine of about 0 and so about 90 degrees.
double epicentral_distance(double lat_e, double lon_e, double lat_s, double lon_s) {
    const double ce = 1.5707963 - std::atan(0.993277 * std::tan(lat_e * 0.0174533));
    const double cs = 1.5707963 - std::atan(0.993277 * std::tan(lat_s * 0.0174533));
    const double le = lon_e * 0.0174533, ls = lon_s * 0.0174533;
    double c =
        std::cos(ce) * std::cos(cs) +
        std::sin(ce) * std::sin(cs) * (std::cos(le) * std::cos(ls) + std::sin(le) * std::sin(ls));
    // Rounding can carry the cosine just past 1 for points that coincide or are opposite, and acos
    // would then return NaN.
    if (std::fabs(c) > 1) c = c > 0 ? 1 : -1;
    return std::acos(c) * 57.29578;
}

// Reorders row_table in one of two ways. When both coordinates are at most 200, rows go by
// distance from that point; otherwise by event flag, rate, then name. Grid row numbers obtained
// before the call no longer point to the same streams.
void sort_streams(const TPlotShell& shell, TDataSelection& sel, double latitude, double longitude) {
    const TViewerGlobals& g = *shell.g;
    auto& t = sel.row_table;
    if (latitude <= 200 && longitude <= 200) {
        // Per DataSet: its station's distance, 0 when the database lacks it.
        std::vector<double> distance(g.active_datasets.size() + 1, 0.0);
        std::vector<std::string> place_name(distance.size());
        for (size_t d = 0; d < g.active_datasets.size(); ++d) {
            TStationPlace p;
            const std::string station = g.halvenor_mode ? g.station : dataset_station(g, int(d));
            if (shell.find_station && shell.find_station(station, p)) {
                distance[d] = epicentral_distance(latitude, longitude, p.latitude, p.longitude);
                place_name[d] = p.name;
            }
        }
        auto dist = [&](const TStreamRow& r) {
            return r.dataset >= 0 && size_t(r.dataset) < distance.size()
                       ? distance[size_t(r.dataset)]
                       : 0.0;
        };
        // True swaps the pair, so the greater distance comes first. Where either distance is 0,
        // the higher rate code comes first instead.
        shell_sort(t, 0, t.size(), [&](const TStreamRow& a, const TStreamRow& b) {
            const double da = dist(a), db = dist(b);
            if (da == 0 || db == 0) return a.rate_code < b.rate_code;
            return da < db;
        });
        shell_log(shell, "sorted epicentral distances (deg)");
        for (const TStreamRow* r : t) {
            const double d = dist(*r);
            const size_t k = size_t(std::max(0, r->dataset));
            if (k < place_name.size() && !place_name[k].empty()) {
                char b[32];
                std::snprintf(b, sizeof b, "%6.3f", d);
                shell_log(shell, place_name[k] + " " + b);
            } else {
                const std::string station =
                    g.halvenor_mode ? g.station : dataset_station(g, r->dataset);
                shell_log(shell, station + " not in station-database");
            }
        }
        return;
    }
    // Continuous streams come before event streams, and within each group higher rate codes come
    // first. Codes order as rates do: 100, 20, then -10, which is 0.1 Hz.
    shell_sort(t, 0, t.size(), [](const TStreamRow& a, const TStreamRow& b) {
        if (a.event_stream && !b.event_stream) return true;
        return a.event_stream == b.event_stream && a.rate_code < b.rate_code;
    });
    const bool several = several_datasets(g);
    auto key_less = [&](const TStreamRow& a, const TStreamRow& b) {
        // True when a must come after b.
        if (several) {
            // Network and station lead the key when several DataSets are open, which keeps the
            // streams of a station together within a rate.
            const std::string na = dataset_network(g, a.dataset),
                              nb = dataset_network(g, b.dataset);
            if (na != nb) return na > nb;
            const std::string sa = dataset_station(g, a.dataset),
                              sb = dataset_station(g, b.dataset);
            if (sa != sb) return sa > sb;
        }
        if (a.location != b.location) return a.location > b.location;
        return a.channel > b.channel;
    };
    // The first sort has put rows with the same event flag and rate code side by side. Each such
    // run is now sorted by name, so the order of the runs is not disturbed.
    size_t from = 0;
    while (from < t.size()) {
        size_t to = from + 1;
        while (to < t.size() && t[to]->event_stream == t[from]->event_stream &&
               t[to]->rate_code == t[from]->rate_code)
            ++to;
        shell_sort(t, from, to, key_less);
        from = to;
    }
}

// A positive code is samples per second, a negative one seconds per sample. 20 gives "20"; -10 is
// printed as "0.100" and loses its first character to become ".100".
std::string rate_text(int32_t code) {
    if (code > 0) return std::to_string(code);
    char b[32];
    std::snprintf(b, sizeof b, "%5.3f", code == 0 ? 0.0 : -1.0 / double(code));
    return std::string(b + 1);
}

// Fills each row's description, gain and preamp state. first_selected_day must be set beforehand,
// as the tokens are looked up for that day.
void set_row_texts(const TPlotShell& shell, TDataSelection& sel) {
    const TViewerGlobals& g = *shell.g;
    const bool wanted = shell.tokens_wanted && shell.tokens_wanted();
    for (TStreamRow* row : sel.row_table) {
        const std::string rate = rate_text(row->rate_code);
        bool cached = false;
        if (!g.device_mode) {
            // When tokens are wanted they are read only if not cached for this DataSet and day;
            // otherwise the DataSet's cache is emptied. Device mode does neither.
            if (wanted) {
                if (!(shell.tokens_cached &&
                      shell.tokens_cached(row->dataset, sel.first_selected_day)))
                    shell_call(shell.read_tokens, row->dataset, sel.first_selected_day);
            } else {
                shell_call(shell.clear_token_cache, row->dataset);
            }
        }
        // Asked again after the read, because a read may have brought nothing; such a row gets the
        // plain texts below.
        cached = wanted && shell.tokens_cached &&
                 shell.tokens_cached(row->dataset, sel.first_selected_day);
        if (cached && shell.find_channel_description) {
            const TChannelDescription d = shell.find_channel_description(row->dataset, *row, rate);
            row->description = row->label_text = d.text;
            row->gain = float(d.gain);
            row->preamp_on = d.preamp;
            row->token_channel = d.channel;
        } else {
            // Without tokens the row shows just its rate, such as "20Hz", with gain 1. Every field
            // is reset, so nothing from an earlier day stays behind.
            row->preamp_on = 0;
            row->description = row->label_text = rate + "Hz";
            row->gain = 1.0f;
            row->token_channel = nullptr;
        }
    }
}

// Code 20 gives 72000 samples, -10 gives 360, and -7 gives 514 because the division drops the
// fraction. Code 0 gives none.
int64_t hour_samples(int32_t code) {
    if (code > 0) return int64_t(3600) * code;
    if (code < 0) return 3600 / int64_t(-code);
    return 0;
}

// One more than the streams, for the heading in row 0.
int hour_grid_rows(const TDataSelection& sel) {
    return int(sel.row_table.size()) + 1;
}

// Description and name take columns 0 and 1, so three selected days make 3 * 24 + 2 = 74 columns.
int hour_grid_columns(const TDataSelection& sel) {
    return sel.days_selected * 24 + 2;
}

// Null for the heading row, the two text columns and anything outside the table. Column 27 is 25
// hours past column 2, so it is hour 1 of day block 1. The pointer leads into the row and ends
// with it.
THourCell* hour_cell_at(TDataSelection& sel, int row, int column) {
    if (row < 1 || size_t(row) > sel.row_table.size() || column < 2) return nullptr;
    TStreamRow& r = *sel.row_table[size_t(row - 1)];
    const size_t block = size_t(column - 2) / 24;
    if (block >= r.days.size()) return nullptr;
    return &r.days[block].hours[size_t(column - 2) % 24];
}

std::string hour_cell_text(const TDataSelection& sel, int row, int column) {
    if (row == 0) {
        if (column == 0) return "Description";
        if (column == 1) {
            // The heading of column 1 is year and month, such as "2024-03-", and the hour columns
            // carry the day after it.
            const TPackedDate& d = sel.first_selected_day;
            char b[32];
            std::snprintf(b, sizeof b, "%04d-%02d-", d.year, d.month);
            return b;
        }
        // The day of the selected day of ordinal (c - 2) / 24.
        const int ordinal = (column - 2) / 24;
        // k advances only on selected days, since the && stops before k++ on the others. Columns
        // 26 to 49 have ordinal 1 and show the second selected day.
        int k = 0;
        for (const TDayEntry& d : sel.days)
            if (d.selected && k++ == ordinal) return d.day_of_month;
        return {};
    }
    if (row < 1 || size_t(row) > sel.row_table.size()) return {};
    const TStreamRow& r = *sel.row_table[size_t(row - 1)];
    if (column == 0) return r.description;
    if (column == 1) return r.name;
    // The cast only lets hour_cell_at be shared; the cell is read and not changed.
    const THourCell* cell = hour_cell_at(const_cast<TDataSelection&>(sel), row, column);
    if (!cell || !cell->has_data) return {};
    const int hour = (column - 2) % 24;
    return std::string(":") + char('0' + hour / 10) + char('0' + hour % 10);
}

// Recomputes the selected flag of each hour cell and the totals from scratch, so it can be called
// after any change in the grid. The active cell counts as selected, and is_selected may be empty.
THourSummary refresh_hour_summary(TDataSelection& sel, const TCellPredicate& is_selected,
                                  int active_row, int active_column, int64_t available) {
    THourSummary s;
    for (size_t r = 0; r < sel.row_table.size(); ++r) {
        TStreamRow& row = *sel.row_table[r];
        row.expected_samples = 0;
        row.counted = 0;
        const int grid_row = int(r) + 1;
        for (size_t k = 0; k < row.days.size(); ++k)
            for (int h = 0; h < 24; ++h) {
                THourCell& cell = row.days[k].hours[size_t(h)];
                const int grid_column = 2 + int(k) * 24 + h;
                // A cell without data is never chosen, even inside a selected block, so the totals
                // cover recorded hours only.
                const bool chosen =
                    cell.has_data && ((is_selected && is_selected(grid_row, grid_column)) ||
                                      (grid_row == active_row && grid_column == active_column));
                cell.selected = chosen ? 1 : 0;
                if (!chosen) continue;
                row.expected_samples += hour_samples(row.rate_code);
                s.samples += hour_samples(row.rate_code);
                ++s.hours;
                // counted makes a stream count once, however many of its hours are chosen.
                if (!row.counted) {
                    row.counted = 1;
                    ++s.streams;
                }
            }
    }
    // Each sample is reckoned as 4 bytes.
    s.bytes = s.samples * 4;
    s.hours_text = std::to_string(s.streams) + " Unique Streams, " + std::to_string(s.hours) +
                   " Cumulative Hours";
    // Adding half a megabyte rounds to the nearest one. A day at code 20 is 1728000 samples or
    // 6912000 bytes, about 6.59 MB, shown as 7.
    s.mb_text = std::to_string((s.bytes + 524288) / 1048576);
    const double b = double(s.bytes), a = double(available);
    // Both limits are strict: exactly 80 percent of the available memory is still yellow, and
    // exactly 50 percent green.
    s.colour = b > 0.8 * a   ? TMemoryColour::Red
               : b > 0.5 * a ? TMemoryColour::Yellow
                             : TMemoryColour::Green;
    s.any = s.streams > 0;
    return s;
}

// Despite the name, the whole text must be an integer: "+5" gives 5, "12a" fails. At most 18
// characters are taken, so v cannot overflow. On failure value is left alone, and callers rely on
// their own starting value.
bool leading_integer(const std::string& text, int64_t& value) {
    if (text.empty() || text.size() > 18) return false;
    size_t i = 0;
    const bool negative = text[0] == '-';
    if (negative || text[0] == '+') i = 1;
    if (i >= text.size()) return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    value = negative ? -v : v;
    return true;
}

// Sets the low and high texts that pattern_rows reads as bounds on its matches. A count that is
// not an integer leaves both as they are.
void pattern_bounds(TPatternRange range, const std::string& first_text,
                    const std::string& next_text, int stream_count, std::string& low,
                    std::string& high) {
    int64_t n = 0;
    switch (range) {
    case TPatternRange::First:
        if (leading_integer(extract_word_upper(first_text, 1), n) && n >= 0) {
            low = "0";
            high = std::to_string(n);
        }
        break;
    case TPatternRange::Next:
        if (leading_integer(extract_word_upper(next_text, 1), n)) {
            // The next group starts after the current high. With high 10, a count of 5 and 12
            // streams the bounds become 11 and 12. Once high is 12, both stay at 12.
            int64_t shown = 0;
            if (!leading_integer(high, shown)) shown = 0;
            const int64_t lo = std::min<int64_t>(shown + 1, stream_count);
            const int64_t hi = std::min<int64_t>(lo + n - 1, stream_count);
            low = std::to_string(lo);
            high = std::to_string(hi);
        }
        break;
    case TPatternRange::All:
        low = "0";
        high = std::to_string(stream_count);
        break;
    }
}

// Returns grid rows, which start at 1, for streams whose name matches a pattern, keeping the
// matches numbered low to high. A bound of 0, or one that is not a number, sets no limit. A row
// that matches two patterns is counted and returned twice.
std::vector<int> pattern_rows(const TDataSelection& sel, const std::string& patterns,
                              const std::string& rate_mask, const std::string& low,
                              const std::string& high) {
    int64_t lo = 0, hi = 0, rate = 0;
    if (!leading_integer(low, lo) || lo < 0) lo = 0;
    if (!leading_integer(high, hi) || hi < 0) hi = 0;
    // A mask that is not an integer switches the filter off. It is compared with the rate code, so
    // -10 picks streams of 0.1 Hz.
    const bool filter = leading_integer(extract_word_upper(rate_mask, 1), rate);
    std::vector<std::string> words;
    for (int k = 1;; ++k) {
        std::string w = extract_word_upper(patterns, k);
        if (w.empty()) break;
        words.push_back(std::move(w));
    }
    std::vector<int> out;
    int64_t count = 0;
    for (size_t r = 0; r < sel.row_table.size(); ++r) {
        const TStreamRow& row = *sel.row_table[r];
        for (const std::string& w : words) {
            // The pattern words are already upper case, so the name is raised too and case does
            // not matter.
            if (!wildcard_match(w, upper(row.name))) continue;
            if (filter && row.rate_code != rate) continue;
            ++count;
            if ((lo == 0 || lo <= count) && (hi == 0 || count <= hi)) out.push_back(int(r) + 1);
        }
    }
    return out;
}

// Finds the names saved in a log: they stand on the lines just before the last marker line, whose
// fourth word is their number. With newest_only the marker must be on the very last line.
std::vector<std::string> last_selection_names(const std::vector<std::string>& lines,
                                              bool newest_only) {
    const std::string marker = "preserving selection of";
    size_t at = lines.size();
    for (size_t k = lines.size(); k-- > 0;) {
        if (lines[k].find(marker) != std::string::npos) {
            at = k;
            break;
        }
        if (newest_only) break;
    }
    // No marker was found; this also covers an empty list, before lines[at] is read.
    if (at == lines.size()) return {};
    int64_t n = 0;
    if (!leading_integer(extract_word_upper(lines[at], 4), n) || n <= 0) return {};
    const size_t first = at >= size_t(n) ? at - size_t(n) : 0;
    return std::vector<std::string>(lines.begin() + std::ptrdiff_t(first),
                                    lines.begin() + std::ptrdiff_t(at));
}

// Matches whole names with their case and returns grid rows in table order. A name saved with its
// network and station in front is not found when only one DataSet is open, as row names then lack
// that part.
std::vector<int> rows_named(const TDataSelection& sel, const std::vector<std::string>& names) {
    std::vector<int> out;
    for (size_t r = 0; r < sel.row_table.size(); ++r)
        if (std::find(names.begin(), names.end(), sel.row_table[r]->name) != names.end())
            out.push_back(int(r) + 1);
    return out;
}

} // namespace tess

#include "tessival/plots/blkhours.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "tessival/data/decompress.h"
#include "tessival/data/utils.h"

namespace tess {

namespace {

bool day_ok(const TPackedDate& d) {
    return d.year >= 2000 && d.year <= 2099 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
           d.day <= 31;
}

// A base-36 digit of an upper-case name; -1 for any other character.
int digit36(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return -1;
}

unsigned be16(const uint8_t* p) {
    return unsigned(p[0]) << 8 | p[1];
}

bool read_head(const std::string& path, std::vector<uint8_t>& buf, size_t bytes) {
    buf.assign(bytes, 0);
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    const size_t got = std::fread(buf.data(), 1, bytes, f);
    std::fclose(f);
    buf.resize(got);
    return got > 0;
}

std::string field_text(const uint8_t* p, size_t n) {
    std::string s(reinterpret_cast<const char*>(p), n);
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

} // namespace

std::string blockette_type_text(uint8_t type) {
    switch (type) {
    case kBlkConfiguration:
        return "Configuration";
    case kBlkCnp:
        return "CNP Blockettes";
    case kBlkCamera:
        return "Camera Blockettes";
    default:
        return {};
    }
}

std::string format_hour_file_name(const std::string& data_dir, const TPackedDate& day, int hour,
                                  std::string_view location, std::string_view channel) {
    if (hour < 0 || hour > 23 || !day_ok(day)) return {};
    TCalendarFields f;
    f.year = day.year;
    f.month = day.month;
    f.day = day.day;
    f.hour = uint8_t(hour);
    std::string folder, file;
    day_file_names(f, format_file_suffix(location, channel), folder, file);
    return data_dir + folder + "/" + file;
}

std::optional<THourFileName> parse_hour_file_name(std::string_view raw, const TPackedDate& day) {
    if (raw.size() != 12 || !day_ok(day)) return std::nullopt;
    std::string n(raw);
    for (char& c : n)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    if (digit36(n[1]) != day.month || digit36(n[2]) != day.day || n[8] != '.') return std::nullopt;
    const int hour = digit36(n[3]);
    if (hour < 0 || hour > 23) return std::nullopt;
    THourFileName h;
    h.hour = hour;
    if (n[6] == '_')
        h.location.clear();
    else if (n[7] == '_')
        h.location = n.substr(6, 1);
    else
        h.location = n.substr(6, 2);
    h.channel = n.substr(9, 3);
    return h;
}

uint8_t classify_opaque_stream(const uint8_t* record, size_t size) {
    constexpr size_t at = 56;
    if (!record || size < at + 15) return 0;
    const uint8_t* b = record + at;
    const size_t length = be16(b + 4);
    // The blockette as far as both it and the record go.
    const size_t end = std::min(size, at + std::max<size_t>(length, 15));
    const size_t data_offset = be16(b + 6);
    const int count = b[14];
    size_t p = at + 15;
    std::string last;
    for (int k = 0; k < count && p < end; ++k) {
        std::string field;
        while (p < end && record[p] != '~' && field.size() < 31)
            field += char(record[p++]);
        ++p; // the "~" (or, for a long field, the character after 31)
        last = field;
    }
    if (last != "CNPB") return kBlkConfiguration;
    const size_t second = at + data_offset + 1;
    return second < end && record[second] == 20 ? kBlkCamera : kBlkCnp;
}

void scan_library_blockette_streams(const std::string& data_dir, TDataSelection& sel,
                                    std::string& station, std::string& network) {
    std::vector<std::pair<std::string, std::string>> skipped; // channel, location
    std::vector<uint8_t> head;
    int ordinal = -1;
    for (const TDayEntry& d : sel.days) {
        if (!d.selected) continue;
        ++ordinal;
        if (!day_ok(d.date)) continue;
        const std::string probe = format_hour_file_name(data_dir, d.date, 0, "", "XXX");
        const std::string dir = probe.substr(0, probe.rfind('/') + 1);
        DIR* dp = opendir(dir.c_str());
        if (!dp) continue;
        std::vector<std::string> names;
        while (dirent* e = readdir(dp))
            names.push_back(e->d_name);
        closedir(dp);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::optional<THourFileName> h = parse_hour_file_name(name, d.date);
            if (!h) continue;
            auto same = [&](const TStreamRow* r) {
                return r->channel == h->channel && r->location == h->location;
            };
            auto it = std::find_if(sel.row_table.begin(), sel.row_table.end(), same);
            if (it != sel.row_table.end()) {
                (*it)->days[size_t(ordinal)].date = d.date;
                (*it)->days[size_t(ordinal)].hours[size_t(h->hour)].has_data = 1;
                continue;
            }
            if (std::find(skipped.begin(), skipped.end(), std::pair(h->channel, h->location)) !=
                skipped.end())
                continue;
            const std::string path = dir + name;
            if (!read_head(path, head, 512) || head.size() < 64) continue;
            if (be16(&head[30]) != 0 || be16(&head[32]) != 0) {
                skipped.emplace_back(h->channel, h->location);
                continue;
            }
            if (station.empty() && network.empty()) {
                station = field_text(&head[8], 5);
                network = field_text(&head[18], 2);
            }
            if (sel.row_table.size() >= size_t(kMaxRows)) continue;
            auto row = std::make_unique<TStreamRow>();
            row->channel = h->channel;
            row->location = h->location;
            row->name = h->location.empty() ? h->channel : h->location + "-" + h->channel;
            row->days.assign(size_t(sel.days_selected), TDayBlock{});
            row->days[size_t(ordinal)].date = d.date;
            row->days[size_t(ordinal)].hours[size_t(h->hour)].has_data = 1;
            row->stream_type = classify_opaque_stream(head.data(), head.size());
            row->description = blockette_type_text(row->stream_type);
            sel.row_table.push_back(row.get());
            sel.rows.push_back(std::move(row));
        }
    }
    std::stable_sort(sel.row_table.begin(), sel.row_table.end(),
                     [](const TStreamRow* a, const TStreamRow* b) { return a->name < b->name; });
}

std::vector<TBlocketteRun> make_blockette_runs(const TDataSelection& sel) {
    std::vector<TBlocketteRun> runs;
    for (TStreamRow* row : sel.row_table) {
        if (!row->counted) continue;
        int first = -1, last = -1;
        for (size_t k = 0; k < row->days.size(); ++k)
            for (int h = 0; h < 24; ++h)
                if (row->days[k].hours[size_t(h)].selected) {
                    const int at = int(k) * 24 + h;
                    if (first < 0) first = at;
                    last = at;
                }
        if (first < 0) continue;
        TBlocketteRun r;
        r.sequence = int32_t(runs.size()) + 1;
        r.first_day = first / 24;
        r.first_hour = first % 24;
        r.hour_count = last - first + 1;
        r.row = row;
        runs.push_back(r);
    }
    return runs;
}

std::vector<std::pair<int, int>> run_hours(const TBlocketteRun& run) {
    std::vector<std::pair<int, int>> out;
    if (!run.row) return out;
    const int start = run.first_day * 24 + run.first_hour;
    for (int at = start; at < start + run.hour_count; ++at) {
        const size_t day = size_t(at / 24);
        if (day >= run.row->days.size()) break;
        if (run.row->days[day].hours[size_t(at % 24)].selected) out.emplace_back(at / 24, at % 24);
    }
    return out;
}

TBlocketteSummary count_selected_hours(TDataSelection& sel, const TCellPredicate& is_selected,
                                       int active_row, int active_column, int camera_windows) {
    TBlocketteSummary s;
    TStreamRow* only = nullptr;
    for (size_t r = 0; r < sel.row_table.size(); ++r) {
        TStreamRow& row = *sel.row_table[r];
        row.counted = 0;
        const int grid_row = int(r) + 1;
        for (size_t k = 0; k < row.days.size(); ++k)
            for (int h = 0; h < 24; ++h) {
                THourCell& c = row.days[k].hours[size_t(h)];
                const int column = int(k) * 24 + h + 2;
                c.selected = c.has_data && (is_selected(grid_row, column) ||
                                            (grid_row == active_row && column == active_column));
                if (!c.selected) continue;
                ++s.hours;
                row.counted = 1;
            }
        if (row.counted) {
            ++s.streams;
            only = &row;
        }
    }
    s.text = std::to_string(s.streams) + " Unique Streams, " + std::to_string(s.hours) +
             " Cumulative Hours";
    s.decode = s.streams == 1 && only->stream_type == kBlkCamera && camera_windows < 4;
    return s;
}

} // namespace tess

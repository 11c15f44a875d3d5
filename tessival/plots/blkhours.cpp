/*
 * Finds the hours in which opaque blockette streams have data on the selected days, keeps them as
 * table rows, and later reads back the records of the hours picked in the grid.
 * scan_blockette_streams fills the row table from day folders or from DataSet index spans, and
 * classifies a new row by one record. count_selected_hours then marks cells and rows, and must run
 * before make_blockette_runs, which relies on those marks. Runs expand through run_hours into
 * (day, hour) pairs, read in bulk by load_opaque_runs or record by record by TCameraSource. Day
 * ordinals count selected days only, and DataSet records pass through the shared buffer g.record.
 */
#include "tessival/plots/blkhours.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "tessival/data/IndexFile.h"
#include "tessival/data/decompress.h"
#include "tessival/data/merged.h"
#include "tessival/data/tessglobals.h"
#include "tessival/data/utils.h"

namespace tess {

namespace {

// Each field is checked on its own, so 30 February passes. The limits keep month and day within
// what one base-36 digit can hold (31 is "V").
bool day_ok(const TPackedDate& d) {
    return d.year >= 2000 && d.year <= 2099 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
           d.day <= 31;
}

// A base-36 digit of an upper-case name; -1 for any other character.
int digit36(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    // Letters go on from 9: "A" is 10, "C" is month 12 and "N" is hour 23.
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return -1;
}

unsigned be16(const uint8_t* p) {
    return unsigned(p[0]) << 8 | p[1];
}

// A file shorter than asked for still succeeds, with buf cut to the bytes read, so callers must
// check its size before indexing. A file that cannot be opened or is empty gives false.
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
    // Drops every space, not just the padding at the end: "AB   " becomes "AB".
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
    // Tested before the cast to uint8_t below, which would turn an hour of -1 into 255.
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
    // The twelve characters are indexed by position from here on: 1 to 3 are month, day and hour,
    // 6 and 7 the location, 8 the dot, 9 to 11 the channel. "C5AN000_.LOG" on 10 May gives hour
    // 23, location "0", channel "LOG". The year is not in the name and is not compared.
    if (raw.size() != 12 || !day_ok(day)) return std::nullopt;
    std::string n(raw);
    for (char& c : n)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    // digit36 gives -1 for a stray character, which cannot equal a month or day because day_ok has
    // already required both to be at least 1.
    if (digit36(n[1]) != day.month || digit36(n[2]) != day.day || n[8] != '.') return std::nullopt;
    const int hour = digit36(n[3]);
    if (hour < 0 || hour > 23) return std::nullopt;
    THourFileName h;
    h.hour = hour;
    // "_" pads the location on the right: "__" is no location, "0_" is "0" and "00" stays "00".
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
    // The fixed part read below runs up to the field count at b[14], so the record needs at least
    // 56 + 15 = 71 bytes.
    if (!record || size < at + 15) return 0;
    const uint8_t* b = record + at;
    const size_t length = be16(b + 4);
    // The blockette as far as both it and the record go.
    const size_t end = std::min(size, at + std::max<size_t>(length, 15));
    // Counted from the start of the blockette, not of the record.
    const size_t data_offset = be16(b + 6);
    const int count = b[14];
    size_t p = at + 15;
    std::string last;
    // Walks the "~"-ended header fields and keeps just the latest, so `last` holds the final field
    // when the count is used up or the blockette ends. A count of 0 leaves it empty, which means
    // configuration.
    for (int k = 0; k < count && p < end; ++k) {
        std::string field;
        while (p < end && record[p] != '~' && field.size() < 31)
            field += char(record[p++]);
        ++p; // the "~" (or, for a long field, the character after 31)
        last = field;
    }
    if (last != "CNPB") return kBlkConfiguration;
    // Index in the record of the second data byte: a data offset of 36 gives 56 + 36 + 1 = 93. The
    // offset comes from the record itself, so it is compared with `end` before the byte is read.
    const size_t second = at + data_offset + 1;
    return second < end && record[second] == 20 ? kBlkCamera : kBlkCnp;
}

namespace {

// Adds an hour of a stream to its row, or a new row; rows past the table's
// limit are left out.
TStreamRow* add_blockette_stream(TViewerGlobals& g, TDataSelection& sel, int dataset,
                                 const std::string& channel, const std::string& location,
                                 int ordinal, const TPackedDate& day, int hour, bool& added) {
    // Set again only where a row is created; the scans use it to classify a stream once instead of
    // for every hour.
    added = false;
    for (TStreamRow* r : sel.row_table)
        if (r->channel == channel && r->location == location && r->dataset == dataset) {
            // `ordinal` must be below sel.days_selected, the size given to `days` when the row was
            // made.
            r->days[size_t(ordinal)].date = day;
            r->days[size_t(ordinal)].hours[size_t(hour)].has_data = 1;
            return r;
        }
    // The limit stops new rows only; streams already in the table were matched above and go on
    // gaining hours.
    if (sel.row_table.size() >= size_t(kMaxRows)) return nullptr;
    auto row = std::make_unique<TStreamRow>();
    row->channel = channel;
    row->location = location;
    row->dataset = dataset;
    row->days.assign(size_t(sel.days_selected), TDayBlock{});
    row->days[size_t(ordinal)].date = day;
    row->days[size_t(ordinal)].hours[size_t(hour)].has_data = 1;
    // Must follow the channel, location and dataset assignments, since the name is built from the
    // row. It is cut to 31 characters.
    row->name = stream_row_name(g, *row).substr(0, 31);
    TStreamRow* r = row.get();
    // row_table holds plain pointers and sel.rows owns the rows. Moving the unique_ptr does not
    // move the row, so the pointer stays good and row_table can be sorted without touching
    // ownership.
    sel.row_table.push_back(r);
    sel.rows.push_back(std::move(row));
    added = true;
    return r;
}

void set_type(TStreamRow& row, uint8_t type) {
    row.stream_type = type;
    row.description = blockette_type_text(type);
}

// Record references in the index file are little-endian, unlike the record header fields, which
// be16 reads.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The record references of a span, read only where the index file holds them.
bool read_refs(FILE* index, const TIndexSpan& s, std::vector<uint8_t>& refs) {
    refs.clear();
    // References are four bytes each, so a run that is not a multiple of 4 is refused.
    if (!index || s.run_size % 4 != 0 || std::fseek(index, 0, SEEK_END) != 0) return false;
    const long size = std::ftell(index);
    // Subtracting after the offset test avoids an overflowing sum: in a file of 1000 bytes, offset
    // 900 with a run of 200 fails because 200 > 100.
    if (size < 0 || s.run_offset > uint64_t(size) || s.run_size > uint64_t(size) - s.run_offset)
        return false;
    refs.resize(s.run_size);
    // An empty run succeeds with no references, so callers check the size before taking the first
    // one.
    return std::fseek(index, long(s.run_offset), SEEK_SET) == 0 &&
           (refs.empty() || std::fread(refs.data(), 1, refs.size(), index) == refs.size());
}

const TDataSetNode* dataset_node(const TViewerGlobals& g, int dataset) {
    if (dataset < 0 || size_t(dataset) >= g.active_datasets.size()) return nullptr;
    const TDataSetNode* n = g.active_datasets[size_t(dataset)];
    // A DataSet whose body is not loaded counts as absent, because its channels and spans are read
    // from that body.
    return n && n->body_loaded ? n : nullptr;
}

// The first span of a channel for a date and hour.
const TIndexSpan* find_span(const std::vector<TIndexSpan>& spans, const TPackedDate& day,
                            int hour) {
    for (const TIndexSpan& s : spans)
        if (s.year == day.year && s.month == day.month && s.day == day.day && s.hour == hour)
            return &s;
    return nullptr;
}

void scan_library(TViewerGlobals& g, TDataSelection& sel) {
    std::vector<std::pair<std::string, std::string>> skipped; // channel, location
    std::vector<uint8_t> head;
    int ordinal = -1;
    for (const TDayEntry& d : sel.days) {
        if (!d.selected) continue;
        // Advanced before any `continue` below, so a day without a folder still keeps its place.
        // With the first and third of three days selected, their ordinals are 0 and 1.
        ++ordinal;
        // Formatted only to learn the day's folder; hour 0 and "XXX" are placeholders and no such
        // file is opened.
        const std::string probe = format_hour_file_name(g.data_dir, d.date, 0, "", "XXX");
        if (probe.empty()) continue;
        const std::string dir = probe.substr(0, probe.rfind('/') + 1);
        DIR* dp = opendir(dir.c_str());
        if (!dp) continue;
        std::vector<std::string> names;
        while (dirent* e = readdir(dp))
            names.push_back(e->d_name);
        closedir(dp);
        // readdir promises no order. Sorting makes the file that decides a new stream's type the
        // same on each scan, and in upper-case names digits sort before letters, so the hours of a
        // stream come in time order.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::optional<THourFileName> h = parse_hour_file_name(name, d.date);
            if (!h) continue;
            const auto same = [&](const TStreamRow* r) {
                return r->channel == h->channel && r->location == h->location;
            };
            const bool known = std::any_of(sel.row_table.begin(), sel.row_table.end(), same);
            // Only a stream without a row has its file opened; for a known one the file name alone
            // marks the hour.
            if (!known) {
                if (std::find(skipped.begin(), skipped.end(), std::pair(h->channel, h->location)) !=
                    skipped.end())
                    continue;
                // A file too short for the header is passed over without entering `skipped`, so a
                // later hour of the same stream can still decide.
                if (!read_head(dir + name, head, 512) || head.size() < 64) continue;
                // Bytes 30 and 32 are the sample count and sample rate factor of the SEED data
                // header; an opaque stream has zero in both.
                if (be16(&head[30]) != 0 || be16(&head[32]) != 0) {
                    skipped.emplace_back(h->channel, h->location);
                    continue;
                }
                if (g.station.empty() && g.network.empty()) {
                    g.station = field_text(&head[8], 5);
                    g.network = field_text(&head[18], 2);
                }
            }
            bool added = false;
            TStreamRow* row = add_blockette_stream(g, sel, 0, h->channel, h->location, ordinal,
                                                   d.date, h->hour, added);
            // `added` implies the stream was not known, so `head` holds this very file's first
            // record and not one left from an earlier name.
            if (row && added) set_type(*row, classify_opaque_stream(head.data(), head.size()));
        }
    }
}

void scan_datasets(TViewerGlobals& g, TDataSelection& sel) {
    std::vector<uint8_t> refs;
    for (size_t d = 0; d < g.active_datasets.size(); ++d) {
        const TDataSetNode* node = dataset_node(g, int(d));
        if (!node) continue;
        FILE* index = nullptr;
        for (uint32_t off : body_channels(*node)) {
            const TIndexChannel c = load_index_channel(node->body.data() + off);
            // Channels without the opaque flag get no row.
            if (!(c.flags & kChannelOpaque)) continue;
            const std::string location = c.location[0] == ' '   ? std::string()
                                         : c.location[1] == ' ' ? std::string(1, c.location[0])
                                                                : std::string(c.location, 2);
            const std::string channel(c.channel, 3);
            for (const TIndexSpan& s : channel_spans(*node, off)) {
                // The hour indexes a day's 24 cells, so a larger value must not reach
                // add_blockette_stream.
                if (s.hour > 23) continue;
                int ordinal = -1;
                for (const TDayEntry& day : sel.days) {
                    if (!day.selected) continue;
                    ++ordinal;
                    if (day.date.year != s.year || day.date.month != s.month ||
                        day.date.day != s.day)
                        continue;
                    bool added = false;
                    TStreamRow* row = add_blockette_stream(g, sel, int(d), channel, location,
                                                           ordinal, day.date, s.hour, added);
                    // Past this point comes work done once per row; later spans of the channel
                    // have only marked their hour.
                    if (!row || !added) continue;
                    // The offset of the channel in the DataSet body, from which load_opaque_runs
                    // and TCameraSource find the spans again.
                    row->index_channel = int32_t(off);
                    // The first record of the hour names the kind; one that
                    // cannot be read leaves the type empty.
                    if (!index) index = std::fopen((g.data_dir + node->file_name).c_str(), "rb");
                    // le32 needs four bytes, hence the size test. read_dataset_record returns
                    // nonzero on failure.
                    if (read_refs(index, s, refs) && refs.size() >= 4 &&
                        !read_dataset_record(g, int(d), le32(refs.data()), g.record.data()))
                        set_type(*row,
                                 classify_opaque_stream(g.record.data(), size_t(g.record_length)));
                }
            }
        }
        if (index) std::fclose(index);
    }
    close_source_files(g);
}

} // namespace

void scan_blockette_streams(TViewerGlobals& g, TDataSelection& sel) {
    // Library mode wins if both flags are set. Rows already in the table are not cleared here; new
    // ones are added to them.
    if (g.halvenor_mode)
        scan_library(g, sel);
    else if (g.dataset_mode)
        scan_datasets(g, sel);
    // Rows of equal name keep the order in which they were found, such as the same stream in two
    // DataSets. The grid row numbers in count_selected_hours follow this order, so sorting must
    // come before selecting.
    std::stable_sort(sel.row_table.begin(), sel.row_table.end(),
                     [](const TStreamRow* a, const TStreamRow* b) { return a->name < b->name; });
}

bool load_opaque_runs(TViewerGlobals& g, const std::vector<TBlocketteRun>& runs,
                      const std::function<void(const uint8_t*, size_t)>& add) {
    bool ok = true;
    std::vector<uint8_t> refs;
    for (const TBlocketteRun& run : runs) {
        if (!ok) break;
        // Each run must have its row set, as make_blockette_runs does.
        const TStreamRow& row = *run.row;
        const TDataSetNode* node = g.dataset_mode ? dataset_node(g, row.dataset) : nullptr;
        FILE* index = node ? std::fopen((g.data_dir + node->file_name).c_str(), "rb") : nullptr;
        const std::vector<TIndexSpan> spans =
            node && row.index_channel >= 0 ? channel_spans(*node, uint32_t(row.index_channel))
                                           : std::vector<TIndexSpan>{};
        for (const auto& [day, hour] : run_hours(run)) {
            const TPackedDate& date = row.days[size_t(day)].date;
            if (g.halvenor_mode) {
                g.record_length = 512;
                FILE* f = std::fopen(
                    format_hour_file_name(g.data_dir, date, hour, row.location, row.channel)
                        .c_str(),
                    "rb");
                // An hour that cannot be named gives an empty path, which fails to open and is
                // passed over like a missing file.
                if (!f) continue;
                uint8_t rec[512];
                // Only whole records are handed on: a file of 1300 bytes gives two, and the last
                // 276 bytes are dropped.
                while (std::fread(rec, 1, sizeof rec, f) == sizeof rec)
                    add(rec, sizeof rec);
                std::fclose(f);
            } else if (node) {
                const TIndexSpan* s = find_span(spans, date, hour);
                if (!s) continue;
                if (!read_refs(index, *s, refs)) {
                    add_log_line(g, "Cannot read DataSet " + node->file_name);
                    ok = false;
                    break;
                }
                for (size_t k = 0; k + 4 <= refs.size(); k += 4) {
                    if (read_dataset_record(g, row.dataset, le32(refs.data() + k),
                                            g.record.data())) {
                        // This leaves only the reference loop; the test after it leaves the hours,
                        // and the one at the top of the run loop ends the runs. Going out in steps
                        // lets the index file still be closed.
                        ok = false;
                        break;
                    }
                    // The pointer is to g.record, which the next read overwrites, so `add` must
                    // copy what it wants to keep.
                    add(g.record.data(), size_t(g.record_length));
                }
                if (!ok) break;
            }
        }
        if (index) std::fclose(index);
    }
    if (g.dataset_mode) close_source_files(g);
    return ok;
}

// The selected hours are taken once, here: later changes in the grid do not reach this source, not
// even through restart(). The run is copied but its row is not, so the row must outlive the
// source.
TCameraSource::TCameraSource(TViewerGlobals& g, const TBlocketteRun& run)
    : g_(g), run_(run), hours_(run_hours(run)) {}

TCameraSource::~TCameraSource() {
    close();
}

// The hour, record, span and reference positions are left alone, which is what lets the next call
// carry on from the same place.
void TCameraSource::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (g_.dataset_mode) close_source_files(g_);
}

void TCameraSource::restart() {
    close();
    // records_ is not reset, so records_read() goes on counting across restarts.
    hour_at_ = 0;
    record_at_ = 0;
    span_at_ = -1;
    refs_.clear();
    ref_at_ = 0;
}

bool TCameraSource::next(std::vector<uint8_t>& record) {
    if (!run_.row) return false;
    const bool ok = g_.halvenor_mode ? next_library(record) : next_dataset(record);
    if (ok) ++records_;
    return ok;
}

bool TCameraSource::next_library(std::vector<uint8_t>& record) {
    constexpr size_t kLength = 512;
    g_.record_length = int(kLength);
    // A run of empty hour files cannot hold the caller for long.
    for (int changes = 0; changes <= 100; ++changes) {
        if (hour_at_ >= hours_.size()) return false;
        const auto [day, hour] = hours_[hour_at_];
        if (!file_) {
            const TStreamRow& row = *run_.row;
            const std::string name = format_hour_file_name(g_.data_dir, row.days[size_t(day)].date,
                                                           hour, row.location, row.channel);
            file_ = name.empty() ? nullptr : std::fopen(name.c_str(), "rb");
            // The position stays on this hour, so another call tries the same file again.
            if (!file_) return false;
        }
        record.assign(kLength, 0);
        // Seeks on each call instead of trusting the file position, since close() may have come
        // between: record 3 starts at byte 1536.
        if (std::fseek(file_, long(record_at_ * int64_t(kLength)), SEEK_SET) == 0 &&
            std::fread(record.data(), 1, kLength, file_) == kLength) {
            ++record_at_;
            return true;
        }
        // A short read means the hour is used up, and a partial last record is dropped with it.
        std::fclose(file_);
        file_ = nullptr;
        ++hour_at_;
        record_at_ = 0;
    }
    // Reached after 101 hour files in a row without a whole record. The position is kept, so a
    // further call goes on from there.
    return false;
}

bool TCameraSource::next_dataset(std::vector<uint8_t>& record) {
    const TStreamRow& row = *run_.row;
    const TDataSetNode* node = dataset_node(g_, row.dataset);
    if (!node || row.index_channel < 0) return false;
    if (!file_) {
        file_ = std::fopen((g_.data_dir + node->file_name).c_str(), "rb");
        if (!file_) return false;
    }
    // span_at_ is an index into this list, which is fetched anew on each call and must therefore
    // keep its order between calls.
    const std::vector<TIndexSpan> spans = channel_spans(*node, uint32_t(row.index_channel));
    for (int changes = 0; changes <= 100;) {
        if (ref_at_ + 4 <= refs_.size()) {
            const uint32_t ref = le32(refs_.data() + ref_at_);
            // Moved on before the read, so after a failed record the next call tries the one
            // behind it.
            ref_at_ += 4;
            if (read_dataset_record(g_, row.dataset, ref, g_.record.data())) return false;
            record.assign(g_.record.begin(), g_.record.begin() + g_.record_length);
            return true;
        }
        refs_.clear();
        ref_at_ = 0;
        if (hour_at_ >= hours_.size()) return false;
        const auto [day, hour] = hours_[hour_at_];
        const TPackedDate& date = row.days[size_t(day)].date;
        bool found = false;
        // Goes on from the last span found, so an hour split over several is read whole: if spans
        // 2 and 5 match, the search after span 2 starts at 3 and finds 5.
        while (!found && ++span_at_ < int(spans.size())) {
            const TIndexSpan& s = spans[size_t(span_at_)];
            found =
                s.year == date.year && s.month == date.month && s.day == date.day && s.hour == hour;
        }
        if (found) {
            // Loading a span does not count towards the limit on `changes`; an empty one just
            // leads to another round of the search.
            if (!read_refs(file_, spans[size_t(span_at_)], refs_)) return false;
            continue;
        }
        // This hour's spans are done: the next selected hour, searched from the first.
        ++hour_at_;
        // The list is not assumed to be in time order, so the next hour's span may lie before this
        // one's.
        span_at_ = -1;
        ++changes;
    }
    return false;
}

std::vector<TBlocketteRun> make_blockette_runs(const TDataSelection& sel) {
    std::vector<TBlocketteRun> runs;
    for (TStreamRow* row : sel.row_table) {
        if (!row->counted) continue;
        int first = -1, last = -1;
        for (size_t k = 0; k < row->days.size(); ++k)
            for (int h = 0; h < 24; ++h)
                if (row->days[k].hours[size_t(h)].selected) {
                    // Hours are numbered through the days. Hour 22 of day 0 and hour 1 of day 1
                    // are 22 and 25, giving first_day 0, first_hour 22 and hour_count 4.
                    const int at = int(k) * 24 + h;
                    if (first < 0) first = at;
                    last = at;
                }
        if (first < 0) continue;
        TBlocketteRun r;
        // Numbered from the runs made so far, so rows left out leave no gaps.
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
    // The span may contain unselected hours, which are dropped here: from 22 to 25 with only the
    // ends selected, the result is (0, 22) and (1, 1).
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
                // The first hour's cell is in column 2, so hour 3 of day 1 is in column 24 + 3 + 2
                // = 29.
                const int column = int(k) * 24 + h + 2;
                // Written for every cell, so marks from an earlier selection vanish. The active
                // cell counts even outside the selection, but a cell without data never does.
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
    // `only` is the last counted row and may be null; testing for exactly one stream first makes
    // it valid before it is used.
    s.decode = s.streams == 1 && only->stream_type == kBlkCamera && camera_windows < 4;
    return s;
}

} // namespace tess

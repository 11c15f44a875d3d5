// The opaque-blockette streams of the selected days and their hours: the
// station-library hour file of a stream, the stream's kind from its first
// record, the rows found in a library's day folders, and the runs of
// selected hours that the opaque and camera windows read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessival/data/selection.h"
#include "tessival/plots/hoursel.h"

namespace tess {

// Stream types of a blockette row.
enum : uint8_t { kBlkConfiguration = 1, kBlkCnp = 2, kBlkCamera = 3 };
// "Configuration", "CNP Blockettes", "Camera Blockettes"; empty otherwise.
std::string blockette_type_text(uint8_t type);

// The hour file of a stream: "Dyymmdd/" + "C", month, day and hour as
// base-36 digits, "00" and the file suffix ("0_.LOG"), below data_dir.
// Empty when the hour is outside 0..23 or the month or day cannot name a
// day, so no file of another hour or day is ever opened.
std::string format_hour_file_name(const std::string& data_dir, const TPackedDate& day, int hour,
                                  std::string_view location, std::string_view channel);

struct THourFileName {
    int hour = 0;
    std::string location; // "", "0" or "00"
    std::string channel;
};
// A day folder's file name (any case) as an hour file of that month and
// day; nothing for other names and for hour, month or day characters that
// name no hour or day.
std::optional<THourFileName> parse_hour_file_name(std::string_view name, const TPackedDate& day);

// The type of an opaque stream from its first record: the last header field
// of the blockette at 56 decides ("CNPB": camera when the second data byte is
// 20, else CNP; anything else configuration). 0 when the record holds no
// readable blockette there.
uint8_t classify_opaque_stream(const uint8_t* record, size_t size);

struct TViewerGlobals;

// Builds the rows of the selected days, from a station library's day folders
// or the opaque channels of the active DataSets, and sorts them by name. In
// a library a stream whose first hour file holds samples is left out of the
// whole scan, and the first header read names the station and network when
// the viewer does not know them yet.
void scan_blockette_streams(TViewerGlobals& g, TDataSelection& sel);

// One row's span of selected hours.
struct TBlocketteRun {
    int32_t sequence = 0; // 1-based
    int32_t first_hour = 0;
    int32_t hour_count = 0; // first to last selected hour, both included
    int32_t first_day = 0;  // ordinal of the selected day of the first hour
    TStreamRow* row = nullptr;
};
// A run per counted row in row-table order.
std::vector<TBlocketteRun> make_blockette_runs(const TDataSelection& sel);
// The (day ordinal, hour) pairs of a run that are selected, in time order:
// only these are read.
std::vector<std::pair<int, int>> run_hours(const TBlocketteRun& run);

// Reads the selected hours of every run in order and hands each record (the
// current record length) to `add`: a library's hour files of 512-byte
// records (a missing one passed over), or a DataSet's record references of
// the hour. False when a DataSet record could not be fetched; the records
// handed on so far stay.
bool load_opaque_runs(TViewerGlobals& g, const std::vector<TBlocketteRun>& runs,
                      const std::function<void(const uint8_t*, size_t)>& add);

// The records of a camera run, read one at a time where the last call
// stopped: a library's selected hour files (512-byte records) or a DataSet's
// record references of each selected hour. close() lets go of the open files
// between pictures; the next call opens them again at the same place.
class TCameraSource {
  public:
    TCameraSource(TViewerGlobals& g, const TBlocketteRun& run);
    ~TCameraSource();
    TCameraSource(const TCameraSource&) = delete;
    TCameraSource& operator=(const TCameraSource&) = delete;

    // The next record (the current record length); false when the run's
    // hours are used up or a file cannot be opened or read.
    bool next(std::vector<uint8_t>& record);
    void close();
    // Back to the run's first hour.
    void restart();
    int64_t records_read() const { return records_; }

  private:
    bool next_library(std::vector<uint8_t>& record);
    bool next_dataset(std::vector<uint8_t>& record);

    TViewerGlobals& g_;
    TBlocketteRun run_;
    std::vector<std::pair<int, int>> hours_; // the selected (day, hour) pairs
    size_t hour_at_ = 0;
    int64_t record_at_ = 0; // library: record position in the hour file
    FILE* file_ = nullptr;  // the hour file, or the DataSet index file
    int span_at_ = -1;      // DataSet: span entry searched up to; -1 before the first
    std::vector<uint8_t> refs_;
    size_t ref_at_ = 0;
    int64_t records_ = 0;
};

struct TBlocketteSummary {
    int streams = 0, hours = 0;
    std::string text; // "1 Unique Streams, 2 Cumulative Hours"
    bool decode = false;
};
// Marks the selected hours and counted rows from the grid's selection and
// its active cell. Decode needs exactly one counted row, a camera row, and
// fewer than four camera windows open.
TBlocketteSummary count_selected_hours(TDataSelection& sel, const TCellPredicate& is_selected,
                                       int active_row, int active_column, int camera_windows);

} // namespace tess

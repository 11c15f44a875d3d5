// DataSet index files: an index over up to 64 miniSEED files of one station
// listing, per channel and hour, references to the source records, plus an
// event list and a calibration list. Building, writing and reading back.
//
// File layout (all integers little-endian, times whole seconds since 2000):
// 1200-byte header, name block (256 bytes per source path), channel area
// (per channel a 28-byte channel record followed by its 16-byte hour
// entries), event list, calibration list (16-byte entries), reference runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessival/data/datasetstore.h"

namespace tess {

struct TViewerGlobals;

constexpr uint8_t kIndexVersion = 7;
constexpr int kIndexChannelSize = 28;
constexpr int kIndexSpanSize = 16;
constexpr int kSourceEntrySize = 14;
constexpr int kNameSlotSize = 256;

// Header field offsets.
namespace hdr {
constexpr int version = 1, station = 2, network = 8, channel_area_size = 12, start = 16, end = 20,
              event_offset = 24, event_size = 28, cal_offset = 32, cal_size = 36,
              name_block_size = 40, source_count = 44, description = 48, sources = 304;
}

struct TSourceEntry {
    uint32_t age = 0;    // DOS date and time
    uint32_t blocks = 0; // file size in 64-byte blocks
    uint16_t name_offset = 0;
    uint16_t exponent = 0; // record length 2^exponent
    uint8_t volume_header = 0;
};
TSourceEntry load_source_entry(const uint8_t* header, int index);
void store_source_entry(uint8_t* header, int index, const TSourceEntry& e);

enum TChannelFlag : uint8_t {
    kChannelEventStream = 1, // bit 7 of byte 62 of a waveform channel's first record
    kChannelTiming = 2,
    kChannelLog = 4,
    kChannelOpaque = 8,
    kChannelWaveform = 16,
};

struct TIndexChannel {
    char location[2] = {' ', ' '};
    char channel[3] = {' ', ' ', ' '};
    uint8_t flags = 0;
    int32_t rate_code = 0;
    uint32_t first_entry = 0; // file offset of its first hour entry
    uint32_t entries_size = 0;
    uint32_t first_time = 0, last_time = 0;
};
TIndexChannel load_index_channel(const uint8_t* p);
void store_index_channel(uint8_t* p, const TIndexChannel& c);

// An hour entry of a channel (TIndexSpan) or of the event and calibration
// lists (TIndexMark): the same 16 bytes.
struct TIndexSpan {
    uint16_t year = 0;
    uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
    uint32_t run_offset = 0, run_size = 0;
};
TIndexSpan load_index_span(const uint8_t* p);
void store_index_span(uint8_t* p, const TIndexSpan& s);

// A record reference: source-file index in bits 31-26, record number below.
inline uint32_t make_record_ref(int file, uint32_t record) {
    return uint32_t(file) << 26 | (record & 0x03FFFFFF);
}
inline int ref_file(uint32_t ref) {
    return int(ref >> 26);
}
inline uint32_t ref_record(uint32_t ref) {
    return ref & 0x03FFFFFF;
}

// Source path of a DataSet's source file (empty when out of range).
std::string source_path(const TDataSetNode& node, int file_index);
// File offset at which the node's body (channel area onwards) begins.
uint32_t body_file_offset(const TDataSetNode& node);
// Offsets (in the body) of every channel record of a loaded body.
std::vector<uint32_t> body_channels(const TDataSetNode& node);
// The hour entries of the channel record at body offset `channel`, bounded by
// the body; empty when the record or its entries lie outside it.
std::vector<TIndexSpan> channel_spans(const TDataSetNode& node, uint32_t channel);
// The entries of the event (calibration = false) or calibration list.
std::vector<TIndexSpan> mark_spans(const TDataSetNode& node, bool calibration);

// The DOS date and time of a file's modification time (0 when it has none).
uint32_t file_age(const std::string& path);
uint32_t dos_date_time(int64_t unix_seconds);

// Builds the DataSet `name` from the source paths (1 to 64, the first has
// the highest priority), writes it to the data directory and, with
// auto_dataset on, makes it the only selected DataSet. True when written.
bool build_dataset(TViewerGlobals& g, const std::string& name,
                   const std::vector<std::string>& sources);
// Builds a DataSet named after a single file.
bool index_single_file(TViewerGlobals& g, const std::string& path);

void load_dataset_header(TViewerGlobals& g, const std::string& name, bool checked);
bool load_dataset_body(TViewerGlobals& g, TDataSetNode& node, bool refresh_title);
void scan_dataset_directory(TViewerGlobals& g);
void apply_dataset_selection(TViewerGlobals& g);
void leave_dataset_mode(TViewerGlobals& g);
void free_dataset_bodies(TViewerGlobals& g);
std::string quote_date_format(const std::string& format);

} // namespace tess

// Retrieval set-up and index search: a retrieval request's parameters (times,
// record limit, station filter, SEED names) are read and resolved against the
// station's index files into a table of streams, each with the data files and
// index entries that the time window covers; the selected records (or index
// entries) are then fed stream by stream, in time order, through queues of
// buffers lent from the station's retrieval pool. Also the windowed reader of
// index files that the web server's readers share.
//
// Everything here runs on the station's web server thread and reads the
// archive's files only under the station's archive lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mirva2/archive/archformat.h"
#include "mirva2/archive/files.h"

namespace mirva2 {

struct TWebContext;

// What a retrieval selects.
enum class TRetrievalKind : uint8_t {
    messages = 0,
    timing = 1,
    detections = 2,
    calibrations = 3,
    listing = 4,
    download = 5,     // whole data records (miniSEED download)
    availability = 6, // index entries (binary availability file)
};

constexpr uint32_t kNoEndTime = 2147483647u;
constexpr int64_t kNoRecordLimit = 2000000000;
constexpr size_t kMaxRetrievalStreams = 64;
constexpr int kMaxSeedNames = 50;
constexpr uint32_t kEntriesPerBuffer = kArchiveRecordSize / kIndexEntrySize; // 512

// A windowed reader of one index file of 8-byte entries: at most 4,096
// entries are held, and the file is opened only to load them (and closed at
// once). The caller holds the archive lock.
class TIndexReader {
  public:
    static constexpr uint32_t kWindow = 4096;
    // Entry count, or -1 when the file cannot be opened.
    int64_t open(const std::string& path);
    uint32_t count() const { return count_; }
    // Entry `index`; `backward` loads the window that ends there. False when
    // the entry is past the end or the file could not be read.
    bool entry(uint32_t index, TIndexEntry& out, bool backward = false);

  private:
    bool load(uint32_t first, uint32_t n);
    std::string path_;
    uint32_t count_ = 0;
    uint32_t first_ = 0;
    std::vector<TIndexEntry> window_;
};

// The retrieval header of a lent buffer: the time of its record (or of its
// first entry), and for buffers of index entries the next entry to take and
// how many the buffer holds.
uint32_t buffer_time(const TRecordBuffer* b);
void set_buffer_time(TRecordBuffer* b, uint32_t t);
uint32_t buffer_entry_index(const TRecordBuffer* b);
void set_buffer_entry_index(TRecordBuffer* b, uint32_t i);
uint32_t buffer_entry_count(const TRecordBuffer* b);
void set_buffer_entry_count(TRecordBuffer* b, uint32_t n);
// Entry `i` of a buffer of index entries.
TIndexEntry buffer_entry(const TRecordBuffer* b, uint32_t i);

// One stream of a retrieval.
struct TRetrievalStream {
    std::string name; // "LL.CCC"
    uint32_t first_file = 0;
    uint32_t last_file = 0;
    uint32_t current_file = 0;
    int32_t rate_value = 0; // word 0 of the MI header: samples per second, 1 when slower, 0 none
    uint32_t start_index = 0;
    uint32_t last_index = 0; // in the last file: the last entry counted
    uint32_t current_index = 0;
    uint32_t counted = 0;
    // Event and calibration fills: the record the last entry named, so that a
    // record with several blockettes is queued once (-1: none in this file).
    int64_t last_record = -1;
    TRecordBuffer* queue_head = nullptr;
    TRecordBuffer* queue_tail = nullptr;
    bool done = false;
};

// A retrieval request with its times resolved: what a prepared download
// keeps, so that the download searches the archive again as it starts and
// announces exactly what it sends.
struct TRetrievalRequest {
    TRetrievalKind kind = TRetrievalKind::download;
    uint32_t begin = 0;
    uint32_t end = kNoEndTime;
    int64_t max_records = kNoRecordLimit;
    std::string station_filter; // five characters; empty: records of any station
    std::string seed_list;      // upper case
    bool operator==(const TRetrievalRequest&) const = default;
};

struct TRetrievalState {
    TRetrievalRequest request;
    uint32_t counted_total = 0;
    uint32_t gathered_total = 0;
    uint32_t buffers_lent = 0;
    double share = 1.0;
    uint32_t first_data_time = 0;  // start of the first DI entry found (0: none)
    std::string first_stream_name; // of the first SEED name that is no exclusion
    std::vector<TRetrievalStream> streams;
    bool max_exceeded = false;
};

// Reads the request's parameters into the retrieval request and searches the
// archive (search_retrieval). An error text, or empty on success (the table
// may still be empty).
std::string setup_retrieval(TWebContext& ctx, TRetrievalKind kind);
// Builds the stream table of the request kept in the context (its queues
// released first). An error text, or empty.
std::string search_retrieval(TWebContext& ctx);

// Fills `s` for one stream; true when the stream has nothing in the window.
bool locate_stream_range(TWebContext& ctx, TRetrievalStream& s, const std::string& stream_name);

void prime_stream_queues(TWebContext& ctx);
void fill_stream_queue(TWebContext& ctx, TRetrievalStream& s);
void release_stream_queues(TWebContext& ctx);
// The merge order: every empty queue of a stream that is not done is filled
// first, then the stream whose head has the lowest time (for buffers of
// entries: the time of the head's next entry); on equal times the earlier
// stream. -1 when no queue is left.
int next_merge_stream(TWebContext& ctx);
// The head buffer of a stream leaves its queue and goes back to the pool.
void drop_queue_head(TWebContext& ctx, TRetrievalStream& s);

// Request times. `now` is the current time in seconds since 2000. Returns
// seconds since 2000; `absent` when the year field is empty, `error` when the
// text is not a time (then the result means nothing).
struct TTimeParse {
    uint32_t value = 0;
    bool absent = false;
    bool error = false;
};
TTimeParse parse_request_time(const std::string& text, bool after_begin_allowed, uint32_t& base,
                              uint32_t now);

// "00-BHZ" -> "00.BHZ", "BHZ" -> "__.BHZ", "1-LHZ" -> "1_.LHZ"; and back.
std::string seed_name_to_stream_name(const std::string& name);
std::string stream_name_to_seed_name(const std::string& stream_name);

// "2008-08-03 00:00:07 " of a 10-byte SEED time, "2008-08-03 00:00:07.123 "
// with milliseconds (its ten-thousandths divided by 10).
std::string format_record_time(const uint8_t* seed_time, bool milliseconds);

// The host clock as seconds since 2000 (UTC).
uint32_t current_archive_seconds(const TWebContext& ctx);

} // namespace mirva2

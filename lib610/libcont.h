// Continuity files: a station resumes where it stopped. The thread file
// (the continuity name + "t") keeps station-level state (codes, times, the
// statistics history) and the queues the library makes itself; the queue
// file (+ "q") keeps the data-stream position and every token queue's state
// (record counters, filters, detectors, pre-event records). Both are the
// library's own little-endian format, every record protected by the packet
// CRC.
//
// A file is always written whole to a temporary file beside it, synced and
// renamed over the old one, so that a crash leaves either the old file or the
// new one. Every length and count read from a file is checked against the
// file and its record; a bad file is reported and not used.
//
// Station thread only (the thread header is read when the context is made).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lib610 {

struct TStationContext;

constexpr uint8_t kContinuityVersion = 100;
constexpr uint16_t kExpiredRecord = 86;
constexpr size_t kThreadHeaderSize = 6752;

// Record types.
enum : uint16_t {
    kContThreadHeader = 0,
    kContStation = 1,
    kContIir = 2,
    kContFir = 3,
    kContBlock = 4,
    kContQueue = 5,
    kContBuffered = 6,
    kContMurdockHutt = 7,
    kContThreshold = 8,
    kContLibraryQueue = 9,
};

struct TContinuityState {
    std::vector<std::vector<uint8_t>> records; // the queue file's records in memory
    bool pending = false;                      // a built queue file waits for its write
    double last_write = 0;                     // station clock of the last queue file write
    bool failed = false;                       // a file could not be read or written
    bool restored = false;                     // the queue file was applied
    bool header_read = false;
    // From the thread header, for the library queues read when the station registers.
    double header_time = 0;
};

// A record's head: CRC over bytes 4 to the end, type, length.
void seal_record(std::vector<uint8_t>& record);
// Splits a file into records: stops (and says why in `problem`) at a record
// whose length does not fit, whose CRC fails (message 410), or that is
// expired (message 413). At most `max_records`.
enum class TReadStop { end, bad_length, bad_crc, expired, too_many };
TReadStop split_records(const std::vector<uint8_t>& file, size_t first,
                        std::vector<std::vector<uint8_t>>& records, size_t max_records);

// The thread file: its header at context creation (part 1), its library
// queues when the station leaves state 0 (part 0, then expired on disk), and
// the whole file when the station ends.
void read_thread_header(TStationContext& ctx);
void read_thread_queues(TStationContext& ctx);
void write_thread_continuity(TStationContext& ctx);

// The queue file: built when the acquisition structures are removed (and
// written at once or, within the continuity interval, when it allows),
// checked and applied when the tokens are decoded, expired in memory when the
// data starts.
void build_queue_continuity(TStationContext& ctx);
void write_pending_continuity(TStationContext& ctx);
// True when the file's station record may be used; restores the data-stream
// position and the comm events, then every queue it matches.
bool restore_queue_continuity(TStationContext& ctx);
void expire_queue_continuity(TStationContext& ctx);
bool queue_file_exists(TStationContext& ctx);

// The file names of a station ("" when continuity is off).
std::string thread_file(const TStationContext& ctx);
std::string queue_file(const TStationContext& ctx);

} // namespace lib610

// The archive writer of a station: queues every 4096-byte archive record that
// the library hands over in the slot of its stream, writes the queued records
// to the stream's data file at each flush, then their index, event and
// calibration entries, and in circular mode gives the oldest data file back
// as an empty file when free files run low. File names and layouts are those
// of archive/archformat.h.
//
// How the application uses it (the station record holds one TStationArchive
// by value; "station lock" is the station record's lock, re-entrant):
//   add_station / settings reload  read_archive_settings into .settings
//                                  (then count_archive_files when recounting)
//   Start                          create_record_pool, reset_all_streams,
//                                  count_archive_files (it also repairs what an
//                                  interrupted run left, and warns through
//                                  `report`: count once the library context
//                                  exists, before registering, so the warning
//                                  reaches the station's messages)
//   library archive callback       find the station by context, take the
//                                  station lock, archive_record_callback
//   reaching state 9 (running)     set_stream_reserves with the session's LCQ
//                                  words, recycle_oldest_file
//   every UI tick in state 10      tick_flush_counter; every 10th tick
//                                  recycle_oldest_file (it does nothing when
//                                  the archive is not circular)
//   state 0, 13 or tokens re-read  flush_all_streams(false), reset_numbered_streams
//   teardown after state 1         flush_all_streams(false), free_record_pool
//   Seed page / web flush page     flush_all_streams(true)
//   web server start / stop        data_map := its data map / nullptr
// Every call above is made with the station lock held and the archive lock not
// held. The writer takes the archive lock (files_lock) around its file work;
// the web server's readers take it around theirs. Failures are reported
// through `report` (the application adds them as library message 800) once the
// archive lock has been released.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mirva2/archive/archformat.h"
#include "platform/fd.h"

namespace lib610 {
struct TRecordDescriptor;
}

namespace platform {
class TIniFile;
}

namespace mirva2 {

constexpr int kStreamSlotCount = 128;
constexpr int kNamedSlotCount = 32; // slots 0..31 by name, 32..127 by LCQ number
constexpr uint32_t kMaxQueuedRecords = 1024;
constexpr uint32_t kMaxBlocketteEntries = 128;

// The station's archive lock: re-entrant, and it knows whether the calling
// thread holds it, so that no message is ever added under it.
class TFilesLock {
  public:
    void lock();
    void unlock();
    bool try_lock();
    bool held_by_this_thread() const { return owner_.load() == std::this_thread::get_id(); }

  private:
    std::recursive_mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;
};

// A record buffer of the archive and retrieval pools; the 20-byte header is
// the retrieval's (web server), the writer leaves it alone.
struct TRecordBuffer {
    TRecordBuffer* next = nullptr;
    uint8_t header[20] = {};
    uint8_t record[kArchiveRecordSize] = {};
};

// A singly linked free list; `buffers` owns every buffer of the pool, on the
// list or lent out.
struct TRecordPool {
    TRecordBuffer* head = nullptr;
    uint16_t free_count = 0;
    std::vector<std::unique_ptr<TRecordBuffer>> buffers;
};
// Pops a buffer (nullptr when none is free); pushes one back.
TRecordBuffer* take_pool_buffer(TRecordPool& pool);
void return_pool_buffer(TRecordPool& pool, TRecordBuffer* buffer);

// An index file of a stream's current data file, open, and how many whole
// entries it holds.
struct TOpenIndex {
    platform::Fd fd;
    uint64_t entries = 0;
};

// The current data file of a stream and its index files, opened by the
// flush that first needs them and kept open until the stream moves to its
// next file: a flush then costs its writes and its sync, not opens and
// look-ups. What they hold is what the writer wrote through them; anything
// that may have changed the files behind them (a failed write, the start-up
// repair) closes them.
struct TStreamFiles {
    uint32_t number = 0; // the file number they belong to (0: none)
    platform::Fd data;   // DT
    TOpenIndex di, ei, ci;
};

// One stream of the station (zero-filled when taken).
struct TStreamSlot {
    std::string location;    // at most 2 characters
    std::string channel;     // at most 3
    std::string stream_name; // "LL.CCC"
    uint8_t kind = 0;        // record kind of the stream's first record
    TRecordBuffer* queue_head = nullptr;
    TRecordBuffer* queue_tail = nullptr;
    uint32_t accepted = 0;     // new records queued
    uint32_t written = 0;      // records written that replaced none
    uint32_t newest_start = 0; // whole seconds since 2000
    uint32_t file_bytes = 0;   // of the current data file, queued records included
    uint32_t reserve = 0;      // bytes that must still fit before a fresh file is needed
    uint32_t file_number = 0;  // current data file (first file 1)
    uint32_t queued = 0;       // records in the queue (at most 1024)
    int32_t rate = 0;          // > 0 samples per second, < 0 seconds per sample, 0 none
    uint32_t scanned_frames = 0;
    int32_t data_map_index = -1;
    bool in_use = false;
    // The stream could not be stored (no empty file, a file that would not
    // open or write): its records are dropped and counted until the next
    // flush of all streams tries again.
    bool suspended = false;
    bool new_file_needed = false;
    bool replace_last_record = false;
    bool replace_last_di_entry = false;
    bool flush_on_next_record = false;
    uint32_t dropped = 0;        // records not archived since they were last reported
    std::vector<TIndexEntry> di; // DI entries of the queued records, in queue order
    std::vector<TIndexEntry> ei; // queued event entries (at most 128)
    std::vector<TIndexEntry> ci; // queued calibration entries (at most 128)
    TStreamFiles files;
    platform::Fd master; // the stream's MI file, once the writer has opened it
};

// The archive's settings from station.ini.
struct TArchiveSettings {
    std::string data_dir;               // [directories] data, ending in "/"
    std::string index_dir;              // [directories] idx, ending in "/"
    uint32_t file_size = 0;             // [comlink] filemax: bytes per data file
    uint32_t records_per_file = 0;      // file_size / 4096
    uint32_t archive_pool_size = 200;   // [comlink] bufmax
    uint32_t retrieval_pool_size = 200; // [comlink] retmax
    uint32_t flush_interval = 6000;     // UI ticks: [comlink] flush minutes x 600
    bool circular = true;               // [comlink] noncirc = 0
    double total_disk = 0;              // [comlink] totaldisk x 1,048,576 bytes
};

// Reads the archive's keys (defaults as station set-up uses them); the
// directories default to the station directory + "DATA" and + "IDX".
void read_archive_settings(const platform::TIniFile& ini, const std::string& station_dir,
                           TArchiveSettings& out);

// The web server's data map as the writer marks it (maps 0 data, 1 events,
// 2 calibrations; days since 2000-01-01).
class TDataMapHooks {
  public:
    virtual ~TDataMapHooks() = default;
    // The stream's index in the data map (added when missing), or -1.
    virtual int find_stream(const std::string& stream_name) = 0;
    virtual bool test_day(int stream, int map, uint32_t day) = 0;
    virtual void mark_day(int stream, int map, uint32_t day) = 0;
    // Slides the stream's maps so that they begin at `day`.
    virtual void set_base_day(int stream, uint32_t day) = 0;
};

// Everything the writer keeps of one station.
struct TStationArchive {
    TArchiveSettings settings;
    TFilesLock files_lock;      // the archive lock
    uint32_t total_files = 0;   // EF and DT files counted
    uint32_t free_files = 0;    // EF files
    uint32_t highest_empty = 0; // highest EF number counted or given back since
    TRecordPool archive_pool;
    TRecordPool retrieval_pool;
    uint32_t named_slots = 0;  // slots 0..31 taken
    uint8_t highest_slot = 32; // highest slot index that may be in use
    uint32_t flush_ticks = 0;  // UI ticks since the last flush of all streams
    std::array<TStreamSlot, kStreamSlotCount> slots;
    // What the writer knows of its directories, so that neither a flush nor
    // recycling has to list one: the empty files (number and name), and the
    // master index of every stream. count_archive_files fills both; an empty
    // file found gone, or a master index write that failed, sends the writer
    // back to the directory once.
    std::set<std::pair<uint32_t, std::string>> empty_files;
    bool empty_files_known = false;
    std::map<std::string, std::vector<TIndexEntry>> masters; // by stream name
    bool masters_known = false;
    std::function<void(const std::string& text)> report; // message 800
    TDataMapHooks* data_map = nullptr;                   // set while the station's web server runs
    std::vector<std::string> pending_reports;
};

void create_record_pool(TStationArchive& st);
void free_record_pool(TStationArchive& st);

// The library's archive callback for this station (station thread): actions
// 1 and 2 queue a new record, 3 and 4 replace the newest one, 5 asks for the
// stream's last archived record (answered with action 6).
void archive_record_callback(TStationArchive& st, lib610::TRecordDescriptor* d);

// Writes every stream's queued records and entries; `flush_next` makes each
// stream flush again at its next record.
void flush_all_streams(TStationArchive& st, bool flush_next);
// One UI tick of a running station: flushes all streams every flush interval.
void tick_flush_counter(TStationArchive& st);

// Empties slots 32 and up (LCQ numbers may change with a new configuration).
void reset_numbered_streams(TStationArchive& st);
// Empties every slot (a station set up again).
void reset_all_streams(TStationArchive& st);

// Repairs what an interrupted run left in the station's directories, then
// counts the data directory's files.
void count_archive_files(TStationArchive& st);

// Reserves of the streams in use once the station runs: data file size / 4 +
// 1,536 bytes for a stream by name, data file size / 4 + (the session's word
// of its LCQ + 2) x 512 for a numbered one.
void set_stream_reserves(TStationArchive& st, const std::vector<uint16_t>& lcq_words);

// Circular archive: gives the oldest data files back as empty files until the
// streams' needs are covered.
void recycle_oldest_file(TStationArchive& st);

} // namespace mirva2

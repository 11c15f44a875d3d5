// The data map and its machine interface ORVANTA.XML.
//
// The data map is the web server's summary of which days of every archived
// stream hold data (map 0), event detections (map 1) and calibrations (map
// 2). The archive writer marks the days of the entries it writes; the map is
// saved to "ovtcont.bin" in the index directory and restored from it when the
// station keeps continuity, and otherwise (or on REBUILD.HTM) rebuilt from
// the index files one stream per UI tick. ORVANTA.XML answers from it the day
// map and the stream map, and from the archive the records of one stream and
// the configuration (opaque) records near an hour.
//
// Threads: the writer marks days on the station thread (and the UI thread
// when it flushes or recycles), the UI timer steps the rebuild and saves the
// file, the web thread reads and resets. The map's own lock makes each call
// whole; it is taken before the archive lock, never under it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mirva2/archive/files.h"

namespace mirva2 {

struct TWebContext;

constexpr size_t kMaxMapStreams = 128;
constexpr uint32_t kMapDays = 528;
constexpr size_t kMapEntrySize = 236;
constexpr uint16_t kMapFileFormat = 10;
constexpr size_t kMaxDayList = 500;

// Stream type bits.
enum : uint16_t {
    kTypeData = 1,
    kTypeMessages = 2,
    kTypeTiming = 4,
    kTypeEvents = 8,
    kTypeCalibrations = 16,
    kTypeOpaque = 32,
};

// One day map: word 0 the base (first day of the window / 16; 0 an empty
// map), words 1..33 the bits of 528 days. Days count from 2000-01-01.
using TDayMap = std::array<uint16_t, 34>;

bool test_map_day(const TDayMap& m, uint32_t day);
void mark_map_day(TDayMap& m, uint32_t day);
void slide_map(TDayMap& m, uint32_t new_base);
// Clears the days before `day` and moves the base past leading empty words.
void set_map_base_day(TDayMap& m, uint32_t day);

struct TDataMapStream {
    std::string name;        // "LL.CCC"
    std::string description; // at most 17 characters
    uint32_t last_file = 0;  // from the MI file (the file keeps 16 bits)
    uint32_t first_to_scan = 0;
    uint16_t type_bits = 0;
    std::array<TDayMap, 3> maps{};
};

// The type, description and last file number of a stream from its files
// (the caller holds the archive lock).
void classify_data_map_stream(const std::string& index_dir, const std::string& data_dir,
                              TDataMapStream& s);

// "ovtcont.bin": format 10, stream count, the 236-byte entries, CRC.
std::vector<uint8_t> encode_data_map(const std::vector<TDataMapStream>& streams);
// The text of message 712 when the file is not used, or empty.
std::string decode_data_map(const std::vector<uint8_t>& bytes,
                            std::vector<TDataMapStream>& streams);

struct TDayEntry {
    uint32_t start = 0; // seconds since 2000
    uint16_t year = 0;
    uint8_t month = 0, day = 0;
    uint16_t flags = 0;
};

// The station's data map (one per web context). Every call takes the map's
// lock; messages (712) go out through `report` after it is released.
class TDataMap final : public TDataMapHooks {
  public:
    struct TSettings {
        std::string index_dir, data_dir;
        TFilesLock* files_lock = nullptr;
        bool continuity = false;
        std::function<void(const std::string& text)> report; // message 712
    };
    explicit TDataMap(TSettings settings) : settings_(std::move(settings)) {}

    // TDataMapHooks (the archive writer).
    int find_stream(const std::string& stream_name) override;
    bool test_day(int stream, int map, uint32_t day) override;
    void mark_day(int stream, int map, uint32_t day) override;
    void set_base_day(int stream, uint32_t day) override;

    void reset();
    // Reset by REBUILD.HTM: the rebuild scans the index files.
    void reset_for_rebuild();
    void save();
    // One UI tick: the day-list cache ages, and one stream is rebuilt.
    void step();
    bool built() const;
    std::vector<TDataMapStream> streams() const;
    // The table, its streams listed from the index directory first when it
    // is empty (it may be before the map is built).
    std::vector<TDataMapStream> listed_streams();
    std::optional<TDataMapStream> stream(const std::string& name) const;
    // The days marked in any map of any stream, oldest first (cached).
    std::vector<TDayEntry> day_list();

  private:
    void list_streams();
    int add_stream(const std::string& name);
    void rebuild_stream(size_t index);
    void load();
    void deliver();
    TSettings settings_;
    mutable std::mutex lock_;
    std::vector<TDataMapStream> streams_;
    size_t rebuild_position_ = 0;
    bool built_ = false;
    bool rebuild_pending_ = true;
    bool skip_restore_ = false;
    bool listed_ = false; // the table was restored or scanned since the reset
    std::vector<TDayEntry> days_;
    bool days_valid_ = false;
    uint32_t days_age_ = 0;
    std::vector<std::string> pending_;
};

// ORVANTA.XML and its continuation (transfer kind 7).
void send_datamap_xml(TWebContext& ctx);
void continue_datamap_xml(TWebContext& ctx);
// REBUILD.HTM.
void send_rebuild_page(TWebContext& ctx);
// Gives back the buffers queued for SEE and TOK.
void release_xml_queue(TWebContext& ctx);

// State of an ORVANTA.XML request between slices.
struct TXmlState {
    std::string request; // "DAY", "STR", "SEE", "TOK"
    uint16_t type_bits = 0;
    uint32_t begin = 0, end = 0;
    // Stream map: the streams, the current one, the scan position, the open day line.
    std::vector<TDataMapStream> streams;
    size_t current = 0;
    bool stream_started = false;
    uint32_t file = 0, entry = 0;
    uint32_t last_file = 0;
    int32_t open_day = -1;
    std::string day_line;
    int last_hour = -1, run_start = -1;
    // SEE and TOK.
    TDataMapStream stream;
    uint32_t first_valid = 0;
    bool previous_wanted = false;
    bool have_previous = false;
    uint32_t previous_file = 0, previous_index = 0;
    bool output_started = false;
    bool finished = false;
    TRecordBuffer* queue_head = nullptr;
    TRecordBuffer* queue_tail = nullptr;
    uint32_t queued = 0;
};

} // namespace mirva2

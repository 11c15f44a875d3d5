// The viewer's global record: the values the data-access units share (record
// length, decoder and reading state, DataSets, the record-fetch cache), the
// shell's state (library, settings, modes, message list and log file, the
// deferred action) and the hooks through which they reach the windows
// (message list, event loop, memory watch, export, the callback timer) and
// the Parts built beside the shell (TViewServices). The program owns one
// instance and passes it by reference; a test builds a fresh one.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "data/decoderstate.h"
#include "data/selection.h"
#include "data/tokenread.h"
#include "data/viewservices.h"
#include "platform/clock.h"

namespace tess {

constexpr int kMaxSourceFiles = 64;
constexpr int kMaxActiveDataSets = 5000;
constexpr int kDataSetHeaderSize = 1200;

// Runs a task at most once per interval, so that a loop over
// records can offer the event loop and the memory watch a turn without
// paying for them on every record. An interval of 0 runs every time.
class TTimeSlice {
  public:
    using Clock = int64_t (*)();
    explicit TTimeSlice(int64_t interval_ms = 50) : interval_us_(interval_ms * 1000) {}
    void set_interval_ms(int64_t ms) { interval_us_ = ms * 1000; }
    void set_clock(Clock c) { clock_ = c; }
    // True when the slice has run out (and starts the next one). The clock
    // is read on the first call and then on every eighth: a reading loop
    // asks once per record, and a clock read costs more than a small record's
    // decoding; the slice's end is noticed at most seven records late.
    bool due() {
        if (interval_us_ <= 0) return true;
        if (--countdown_ > 0) return false;
        countdown_ = kCallsPerClockRead;
        const int64_t now = clock_();
        if (now - last_us_ < interval_us_) return false;
        last_us_ = now;
        return true;
    }
    // The process's replaceable clock, in microseconds.
    static int64_t clock_us() { return platform::clock().monotonic_ms() * 1000; }

  private:
    static constexpr int kCallsPerClockRead = 8;
    int64_t interval_us_;
    int64_t last_us_ = 0;
    int countdown_ = 1;
    Clock clock_ = &clock_us;
};

// What the memory watch reads of the system (percentages 0..100).
struct TMemoryStatus {
    int memory_load = 0;    // memory in use, % of physical memory
    int64_t heap_bytes = 0; // the program's allocated heap
    int64_t physical_bytes = 0;
    int64_t page_file_total = 0; // memory plus swap that can back allocations
    int64_t page_file_free = 0;
};

// Colour of the status panel's text after the memory watch.
enum class TStatusColour : uint8_t { WindowText = 0, Yellow = 1, Red = 2 };

// A DataSet loaded from its index file.
struct TDataSetNode {
    int list_line = -1;
    uint32_t age = 0;
    std::array<uint8_t, kDataSetHeaderSize> header{};
    std::vector<uint8_t> names; // the name block
    std::vector<uint8_t> body;  // channel area, event list and calibration list
    bool body_loaded = false;
    bool checked = false, checked_kept = false;
    std::vector<uint32_t> references; // scratch: one run of record references
    std::string file_name;
    // Body offsets of its first message-log and timing-log channels (-1:
    // none), remembered by the main window's log check for the viewers.
    int32_t message_channel = -1, timing_channel = -1;
    TTokenState tokens; // the tokens read for it (node 0's outside DataSet mode)
};

struct TFileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using TFilePtr = std::unique_ptr<std::FILE, TFileCloser>;

// One slot of the record fetch's cache of open source files.
struct TFetchSlot {
    int file_index = -1;
    int dataset = -1;
    int age = -1;
    TFilePtr file;
};

struct TFetchCache {
    std::array<TFetchSlot, 4> slots;
    int last_file = -1, last_slot = -1, last_dataset = -1;
};

struct TSearchPath {
    std::string path; // no trailing "/"
    bool active = true;
};

// A miniSEED file found by the search.
struct TFileNode {
    int list_line = -1;
    std::string station, network; // blanks left out
    std::string path;
    int exponent = 0; // record-length exponent of its first data record
    uint32_t blocks = 0;
    uint32_t age = 0; // DOS date and time
};

// The plot colours (0x00BBGGRR), in this order.
enum class TPlotColor : uint8_t {
    GapMarker = 0,
    EventMarker = 1,
    CalibrationMarker = 2,
    EventTraces = 3,
    CalibrationTraces = 4,
    NormalTraces = 5,
    BadTimingTraces = 6,
    Background = 7,
    Lines = 8,
    NormalText = 9,
    NonAlignedText = 10,
    TimeDistortedText = 11,
};
using TPlotColors = std::array<uint32_t, 12>;
// The defaults of the settings, also "Light Background Defaults".
constexpr TPlotColors kLightPlotColors = {0x808080, 0x0000FF, 0xFF00FF, 0x0000FF,
                                          0xFF00FF, 0xFF0000, 0x000080, 0xFFFFFF,
                                          0x000000, 0x000000, 0x800080, 0x0000FF};
constexpr TPlotColors kDarkPlotColors = {0x0080FF, 0x0000FF, 0xFF80FF, 0x80FF80,
                                         0xFFFF80, 0x80FFFF, 0x000080, 0xA00000,
                                         0x000000, 0xD0FDFB, 0x800080, 0x0000FF};

// The bytes of plot_defaults: flags, and the plot size percent at index 5.
enum class TPlotDefault : uint8_t {
    FastZoom = 0,
    SnapToTicks = 1,
    LockVerticalScale = 2,
    ZeroOffset = 3,
    CursorLimits = 4,
    PlotPercent = 5,
    OmitAslHeader = 6,
    PrintBlackWhite = 7,
    LockLowestRate = 8, // 1 "Lock to Lowest Rate", 0 "Lock to Highest Rate"
    PreserveTiming = 9,
    ShowPicks = 10,
    OverlayInOnePanel = 11,
    ExtendToPlotWidth = 12,
};
constexpr int kPlotDefaultCount = 13;

// A device station of the library: a storage device or an acquisition
// client's web server reached for data.
struct TRetrievalStation {
    int box_index = -1; // its line in the device station box
    int limit = 1500;   // days the device's day map shows
    std::string name;   // station id, "_" and the data port digit (at most 7)
    std::string serial; // at most 17
    std::string auth;   // the saved authorization code, kept as stored (at most 17)
    std::string ip, port;
    std::string crell; // storage-device URL without "/RETRIEVE.HTM"
};

// A phrase of the message highlighter.
struct TSearchPhrase {
    std::string phrase; // at most 250 characters
    bool checked = false;
};

// A storage device's day map of one view kind: the days it holds data of,
// packed as year in bits 0-15, month in bits 16-23 and day in bits 24-31,
// in the order received.
struct TDeviceDayMap {
    static constexpr size_t kMaxDays = 1500;
    std::vector<uint32_t> days;
    double fetched = 0; // seconds since 2000 of the fetch, 0 when not fetched
};

// Codes of the deferred actions (what the dispatcher runs on its next tick).
enum class TDeferredCode : uint8_t {
    None = 0,
    SelectDay = 1,          // select_day(1, deferred_kind) after a day-map transfer
    SelectHours = 2,        // kind 0 select_hours(1), kind 1 select_blockette_hours(1)
    NextStreamMap = 4,      // start_transfer kind 2
    NextToken = 6,          // start_transfer kind 5
    NextRecords = 7,        // start_transfer kind 3
    NextLog = 9,            // start_transfer kind 8
    ShowData = 10,          // kind 0 open_plot_window; else camera or opaque viewer
    SelectHoursAfresh = 11, // select_hours(0)
    RetrieveReply = 14,     // the download's reply
};

struct TViewerGlobals {
    // Hooks to the windows; each may be left empty.
    std::function<void(const std::string&)> on_log_line; // the main message list
    std::function<void()> process_messages;              // let the event loop run
    std::function<TMemoryStatus()> read_memory_status;   // replaces the system's
    std::function<void(const std::string&, TStatusColour)> on_memory_status;
    std::function<void(const uint8_t*, int)> write_export_record;
    std::function<void()> close_export_file;
    std::function<void(int kind, const std::string& caption)> start_transfer;
    // Foreign station during a build: true includes its records.
    std::function<bool(const std::string& network, const std::string& station,
                       const std::string& dataset_network, const std::string& dataset_station)>
        ask_foreign_station;
    std::function<void(const std::string&)> show_percent; // empty text hides the label
    std::function<void()> update_title;

    // The event loop and the memory watch run once per slice, not per record.
    TTimeSlice pump_slice{50};
    TTimeSlice memory_slice{250};

    // Settings and modes.
    bool show_record_times = false;
    bool auto_dataset = true;
    bool dataset_mode = false, halvenor_mode = false, device_mode = false;
    bool abort_flag = false;
    bool decode_flag = true, export_flag = false;
    std::string data_dir; // with a trailing "/"
    std::string date_format = "yyyy-mm-dd", time_format = "hh:nn:ss";
    std::string description_text; // the description box of the index dialog
    std::string transfer_stream;

    // The current record length and the record buffer.
    int record_length = 512;
    int record_blocks = 8, record_blocks_copy = 8;
    std::array<uint8_t, kMaxRecordLength> record{};

    TDecoderState decoder;
    TDataSelection* selection = nullptr;

    // DataSets.
    std::list<TDataSetNode> dataset_list;
    std::vector<TDataSetNode*> active_datasets;
    TDataSetNode empty_dataset;
    std::string station, network; // of the last DataSet body read
    bool body_read = false;

    TFetchCache fetch;
    TTokenReader tokens;
    std::vector<TSearchPath> search_paths;
    std::vector<TFileNode> files;
    bool indexing = false;

    // ---- The shell.
    TViewServices views;
    // Switches the main window's callback timer on or off.
    std::function<void(bool on)> enable_callback_timer;

    int message_count = 0;       // lines in the message list
    int scroll_countdown = 0;    // list timer ticks until the list scrolls to its end
    int data_port = 0;           // 0..4 of the open library or device station (0: none)
    int library_count = 0;       // libraries the chooser listed; 0: nothing is saved at close
    bool library_opened = false; // start-up read the library's settings
    bool log_open = false, open_log = false;
    TFilePtr log_file;
    bool expert_timing = false, expert_delete = false; // -X; -X or -D
    bool highlight_on = false;
    bool decode_descriptions = true;
    bool settings_changed = false;
    double epoch = 0; // 2000-01-01 00:00:00 in days of the time base

    std::string base_dir;  // program directory, no trailing "/"
    std::string logs_dir;  // library log folder, trailing "/"
    std::string asl_dir;   // no trailing "/"
    std::string fourk_dir; // download folder
    std::string library_section, library_name;
    std::string library_dir; // trailing "/"
    std::bitset<104> detlog_numbers, msglog_numbers, timlog_numbers, callog_numbers;

    std::array<uint8_t, kPlotDefaultCount> plot_defaults{};
    TPlotColors plot_colors = kLightPlotColors;
    std::string export_template = "C*D*T_*S.*C", download_template = "C*D*T_*S.*C";
    int cascade_x = 0, cascade_y = 0;
    int data_days = 30, log_days = 30;

    uint8_t deferred_kind = 0;
    TDeferredCode deferred_code = TDeferredCode::None;
    bool deferred_pending = false;

    std::string device_address = "0.0.0.0", device_web_port = "5380", crell_address;
    std::string token_stream = "__.OCF";
    std::string date_time_format = "yyyy-mm-dd hh:nn:ss";
    std::vector<TSearchPhrase> search_phrases;
    std::list<TRetrievalStation> device_stations;
    TRetrievalStation* current_device_station = nullptr;
    // The device's day maps, one per view kind, and whether the last device
    // transfer was cancelled or failed (the link search and download read it).
    std::array<TDeviceDayMap, 6> device_day_maps;
    bool retrieval_cancelled = false;
    std::string orvanta_id, download_id;

    // Values of windows the settings keep: the main window's place and
    // hints, the chunk fields of the hour and DataSet selections.
    int window_top = 10, window_left = 10;
    bool show_hints = true;
    std::string hoursel_chunk = "15", datasetsel_chunk = "100";
};

// Appends a line to the main window's message list, and first to the log
// file while logging is on. Writers add their own time stamps.
inline void add_log_line(TViewerGlobals& g, const std::string& text) {
    if (g.log_open && g.log_file) {
        std::fputs(text.c_str(), g.log_file.get());
        std::fputs("\r\n", g.log_file.get());
        std::fflush(g.log_file.get());
    }
    ++g.message_count;
    g.scroll_countdown = 3;
    if (g.on_log_line) g.on_log_line(text);
}

// Lets the event loop run when its slice has run out.
inline void pump_events(TViewerGlobals& g) {
    if (g.process_messages && g.pump_slice.due()) g.process_messages();
}

} // namespace tess

// The shell's settings and state: modes, folders, the open library, the
// message list and log file, the plot defaults and colours, the deferred
// action, the device stations and the values the settings keep of windows.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "tessival/data/fileptr.h"

namespace tess {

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

struct TShellSettings {
    // Settings and modes.
    bool show_record_times = false;
    bool auto_dataset = true;
    bool dataset_mode = false, halvenor_mode = false, device_mode = false;
    std::string data_dir; // with a trailing "/"
    std::string date_format = "yyyy-mm-dd", time_format = "hh:nn:ss";
    std::string description_text; // the description box of the index dialog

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

} // namespace tess

// The station record and the station table. Mirva2 runs up to 32 stations;
// each is one TStationRecord, made when the station is added from the station
// list and freed when it is removed or the program closes. The record holds
// the station's names, directories and settings, the two blocks handed to
// the library (create and register parameters), the handle of its library
// context, its locks, the news that the library callbacks file, its message
// ring, its NetServ servers, its archive, the place of the web
// server, and the copies of the datalogger's blocks that the pages show.
//
// Threads: the record's existence and the table change only on the UI thread,
// and a record is removed only while no station has a context. The library's
// callbacks (station thread, NetServ threads, any thread that adds a message)
// touch the news fields, the message ring and the NetServ servers only under
// the station lock; the UI thread holds that lock only while it reads or
// changes those fields, never across a call into the library that takes the
// context lock and never while it waits for a server thread to end.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib610/libnetserv.h"
#include "lib610/libtypes.h"
#include "mirva2/archive/files.h"

constexpr int kMaxStations = 32;
constexpr int kPageCount = 9;
// Pages of the station notebook.
enum : int {
    kPageConnection = 0,
    kPageOverview = 1,
    kPageClock = 2,
    kPageConfiguration = 3,
    kPageMiscStatus = 4,
    kPageInterface = 5,
    kPageData = 6,
    kPageSeed = 7,
    kPageEnvProc = 8,
};

// "Not available" of the statistics' latencies.
constexpr int32_t kNotAvailable = -66666666;
constexpr int kConfigTypes = 7;
constexpr int kStatusTypes = 22;
constexpr size_t kConfigSizes[kConfigTypes] = {160, 188, 52, 288, 484, 404, 32};
constexpr size_t kStatusCopySize = 480;
constexpr size_t kSessionInfoSize = 332;
// The NetServ ring unit: [netserver] bufsize counts in these.
constexpr uint32_t kNetServRingUnit = 100352;

// What the Overview page reads of the library's operating statistics.
struct TStatisticsSummary {
    std::string station_name;
    uint32_t property_tag = 0;
    uint64_t system_serial = 0;
    uint32_t boot_time = 0; // seconds since 2000, 0: not known
    int32_t host_bias = 0;
    // Per statistic: last minute, accumulated minutes, accumulated hours (-1: none).
    std::array<std::array<int32_t, 3>, 18> values;
    uint16_t minutes = 0, hours = 0;
    int32_t data_latency = kNotAvailable;
    int32_t status_latency = kNotAvailable;
    int32_t connection_time = 0; // negative: disconnected for that long
    uint32_t total_gaps = 0;
    std::array<int32_t, 6> mass_positions{};
    uint8_t calibration_errors = 0; // bit n: channel n + 1
    int32_t temperature = 0;        // degrees C
    float voltage = 0;              // V
    float current = 0;              // A
    int32_t gps_age = -1;           // seconds, -1: none
    uint8_t gps_power = 0, gps_fix = 0, pll_state = 0;

    TStatisticsSummary() {
        for (auto& v : values)
            v = {-1, -1, -1};
    }
};

struct TPingResult {
    uint16_t kind = 0;
    uint16_t spare = 0;
    int32_t round_trip_ms = 0; // negative: no response
};

// One NetServ record server of the station: its parameters (built from the
// first), its ring (allocated at Start, freed at the teardown) and the server.
struct TNetServSlot {
    lib610::TNetServParams params;
    std::vector<uint8_t> ring;
    std::unique_ptr<lib610::TNetServ> server;
};

// The Data page's sliding window as it was painted last (UI thread).
struct TSlidingWindow {
    bool repaint_all = true;
    int last_marker = -1; // cell of the marker, -1: none
    uint16_t last_start = 0;
    std::bitset<256> painted; // cells painted lime
};

// A serial sensor's status entry and its values in units (0 when not valid).
struct TSerialSensorValue {
    std::array<uint8_t, 32> entry{};
    double pressure = 0, internal_temperature = 0, humidity = 0, external_temperature = 0;
};

// The web server's per-station state; its module (web/webserver.h) defines it.
namespace mirva2 {
struct TWebContext;
}

struct TStationRecord {
    // The library context; written only by the UI thread, read by others.
    std::atomic<lib610::TStationContext*> context{nullptr};
    mutable std::recursive_mutex station_lock;

    // ---- News, under the station lock.
    uint32_t newest_message_shown = 0;
    uint32_t newest_message_filed = 0;
    uint32_t config_news_bits = 0; // replaced by each news
    bool statistics_news = false;
    bool config_news = false;
    uint8_t library_state = 0;
    uint8_t handled_state = 0;
    // Bit n: the library reported state n since the UI timer last looked, so
    // a state left and reached again between two ticks (0, 2, 0 of a quick
    // ping) is still a change.
    uint32_t states_seen = 0;
    bool reconfiguration = false; // the library reported state 7
    bool status_news = false;
    bool command_news = false;
    bool command_in_progress = false;
    bool ping_news = false;
    bool data_time_news = false;
    bool page_refresh = false;
    bool ping_only = false;
    uint32_t status_news_bits = 0; // ORed by each news, cleared by the teardown
    uint32_t newest_data_time = 0; // seconds since 2000
    int32_t newest_data_microseconds = 0;
    TPingResult ping;

    // ---- Identity and settings (UI thread).
    uint16_t datalogger_interface = 3; // 0 serial 1, 1 serial 2, 2 serial 3, 3 ethernet
    uint16_t com_port = 0;             // 1..31 serial, 0 network
    std::string network_station;       // network "-" station code, at most 9
    std::string tab_name;              // the station list's section, e.g. ABCDE_1
    std::string station_dir;           // ends in "/"
    int32_t web_port_setting = 80;     // -1: the system chooses ("OS")
    bool web_only = false;
    bool web_port_for_all = false;
    bool name_taken = false;
    bool stop_requested = false;
    bool tcp_tunnel = false;
    bool newer_model = false;
    uint16_t netserv_base_port = 0; // 0: no NetServ servers
    uint16_t web_server_port = 0;   // 0: no web server
    uint16_t visible_page = 0;
    uint16_t coordinate_format = 0; // the Clock page's: 0 raw, 1 decimal, 2 degrees/minutes/seconds
    uint32_t zero_hz_threshold = 600;
    std::string webserv_ip;
    std::string webserv_port_text;
    std::array<std::string, 4> interface_addresses; // by datalogger interface
    uint16_t status_interval = 10;
    uint16_t second_counter = 0;
    lib610::TCreateParameters create;
    lib610::TRegisterParameters reg;
    std::array<uint8_t, 16> clock_processing{};
    uint32_t message_lines_shown = 0;
    // Depth entries; a message's slot is (sequence - 1) AND (size - 1). The
    // ring and its size change together under the station lock.
    std::vector<lib610::TClientMessage> message_ring;

    // ---- NetServ servers.
    uint32_t netserv_count = 1;
    uint32_t netserv_ring_size = kNetServRingUnit;
    std::array<TNetServSlot, 4> netserv;

    // ---- The archive: its settings (directories, file size, pools, flush
    // interval, circular), its stream slots, record pools and its lock (the
    // archive lock), all guarded by the station lock.
    mirva2::TStationArchive archive;

    // ---- The web server (its module's state; nil while none runs).
    mirva2::TWebContext* web_context = nullptr;

    // ---- Copies of the datalogger's blocks (UI thread).
    uint32_t config_present = 0; // bit n: configuration block n copied since Start
    uint32_t status_present = 0; // bit n: status block n copied since Start
    lib610::TOperatingStatistics statistics_raw{};
    TStatisticsSummary statistics;
    std::array<std::array<uint8_t, 484>, kConfigTypes> config_copy{};
    std::array<uint8_t, 52> edited_logical_port{};
    std::array<std::array<uint8_t, kStatusCopySize>, kStatusTypes> status_copy{};

    // ---- One-second values: stored by the station thread without the
    // station lock, each value before its page's refresh flag, and read by
    // the UI thread after it saw the flag.
    std::array<std::atomic<int32_t>, 8> one_hertz{};
    std::array<std::atomic<int32_t>, 256> envproc_values{};
    std::array<std::atomic<uint8_t>, 256> envproc_arrived{};

    // ---- The Data page (UI thread).
    std::array<TSerialSensorValue, 2> serial_sensors{};
    TSlidingWindow sliding_window;

    // ---- The trailing block, zeroed together when the library reaches
    // state 0 or 13.
    std::atomic<bool> data_page_refresh{false};
    std::atomic<bool> envproc_page_refresh{false};
    std::array<uint8_t, kSessionInfoSize> session_info{};
    lib610::TPingRequest ping_request;
    uint32_t recycle_countdown = 0;

    // When the station last reached or left the running state (seconds since
    // 2000, UI thread; 0: it has not run since Start): the Overview's
    // connection time.
    double running_changed_at = 0;

    bool has_context() const { return context.load() != nullptr; }
    // The data port 0..3.
    int data_port() const { return create.data_port; }
    void clear_trailing_block() {
        data_page_refresh.store(false);
        envproc_page_refresh.store(false);
        session_info.fill(0);
        ping_request = {};
        recycle_countdown = 0;
    }
};

// The station table: records at 0 .. count - 1 without gaps.
struct TStationTable {
    std::array<std::unique_ptr<TStationRecord>, kMaxStations> records;
    int count = 0;
    // Guards the table against readers on library threads (the lookup by
    // context); the UI thread takes it only to change the table.
    mutable std::mutex lock;

    TStationRecord* at(int i) const {
        return i >= 0 && i < count ? records[size_t(i)].get() : nullptr;
    }
};

// ---- The station's settings files (UI thread).

// Adds the station whose section of the station list is `name` (upper case).
// Adds nothing, without a message, when the section is not a Mirva2 station,
// its name is not a station code, "_" and a data port digit 1..4, or its
// serial number is not hexadecimal. The index of the new station, or -1.
int add_station(const std::string& name);
// station.ini identity keys; false when the serial number is not hexadecimal
// (then nothing else is read).
bool read_station_identity(TStationRecord& station);
// Every other key of station.ini that the record and its library blocks take.
void read_station_settings(TStationRecord& station);
// The local control port a station registers from when station.ini names
// none: the same for every run of the same station (serial number and data
// port), so the datalogger takes a restarted Mirva2 for the client whose
// session is still open instead of refusing it as a second one. It lies
// below the system's ephemeral range and away from the datalogger's ports.
// When another program holds it, the station takes the next attempt's port.
inline constexpr unsigned kDerivedControlPortChoices = 8;
uint16_t derived_control_port(uint64_t serial_number, uint16_t data_port, unsigned attempt = 0);
// A [netclients] range: "first-last" or one address; false when skipped.
bool add_client_range(TStationRecord& station, const std::string& text);
void write_connection_settings(const TStationRecord& station);
void write_station_ports(const TStationRecord& station);
void write_status_interval(const TStationRecord& station);
// The station of that tab name, or -1.
int find_station_by_name(const std::string& tab_name);
// The station whose library context this is (any thread), or nullptr.
TStationRecord* find_station_by_context(const lib610::TStationContext* context);
// Frees the record at `index` and closes the gap. Only while no station has
// a library context.
void free_station(int index);
// The directory of the station.ini files and the station list.
std::string station_ini_of(const TStationRecord& station);

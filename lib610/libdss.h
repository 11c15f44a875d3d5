// The data subscription server (DSS): a small UDP server per station. Clients
// register with one of three passwords, subscribe to periodic reports about
// the station (latest sample values, GPS position, dead channels, detection
// and record counts, time since the datalogger's boot, windowed
// minimum/maximum/average and mean-square values) and receive the reports
// that are due once a second in data packets. It runs on the station thread:
// the thread's socket wait includes the server's socket and its 0.1-s tick
// drives the server's second.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/sockets.h"

namespace lib610 {

struct TStationContext;
struct TLogicalChannelQueue;
struct TDetectorInstance;

// The server's parameters, from the 40-byte block of token 4.
struct TDssParameters {
    std::array<std::string, 3> passwords; // access levels 3, 2, 1; upper-cased
    uint32_t timeout = 0;                 // seconds without a keep-alive
    uint32_t bandwidth = 0;               // bytes per second
    uint8_t verbosity = 0;                // 0 to 4
    uint16_t port = 0;                    // 0: no server; 0xFFFF: the system chooses
    uint16_t memory_kib = 0;              // memory for clients and reports
};
TDssParameters dss_parameters(const uint8_t block[40]);

struct TDssReport {
    uint16_t id = 0, order = 0;
    uint32_t interval = 0;
    uint8_t type = 0;
    uint8_t nodata_count = 0;
    std::string station; // 5 characters
    std::string location, channel;
    uint8_t format = 0;
    uint32_t averaging = 0;
    std::string detector_name;
    uint8_t level = 0;
    // flags: 1 periodic, 2 accumulating, 4 send no-data notices, 8 data was
    // lost, 16 data is valid
    uint8_t flags = 0;
    int countdown = 0;
    int nodata_left = 0;
    TLogicalChannelQueue* queue = nullptr;
    const TDetectorInstance* detector = nullptr;
    // Counts at the previous report (types 4 and 5).
    uint64_t last_count = 0;
    // Windowed reports (7 and 8): seconds waited, seconds gathered, and the
    // accumulators.
    uint32_t waited = 0, gathered = 0;
    double minimum = 0, maximum = 0, sum = 0, squares = 0;
    uint64_t values = 0;
    double first_time = 0;
    size_t memory = 0;
};

struct TDssClient {
    uint32_t address = 0; // host order
    uint16_t port = 0;
    uint8_t version = 2;
    std::string name;
    uint32_t timeout_counter = 0;
    uint8_t level = 1;
    std::vector<TDssReport> reports; // in order-key order
    std::vector<uint8_t> pending;    // windowed entries of this second
};

struct TDssServer {
    TDssParameters params;
    platform::Fd socket;
    uint16_t bound_port = 0;
    // Clients by level: index 0 level 1 ... index 2 level 3.
    std::array<std::vector<TDssClient>, 3> levels;
    size_t memory_used = 0;
    uint16_t sequence = 0;
    int ticks = 0;
    int window_seconds = 0;
    uint64_t window_bytes = 0;
    // The latest second of each queue (types 1): its time and first sample.
    struct Latest {
        double time = 0;
        int32_t first = 0;
        bool known = false;
    };
    std::map<const TLogicalChannelQueue*, Latest> latest;
    uint32_t reports_sent = 0; // entries written into data packets
};

// Starts the server when the tokens give it a port (station thread, on
// entering state 10); its state text and message 700, 701 or 702 tell how.
void start_dss(TStationContext& ctx);
// Closes the socket (the structures are removed); clients get no notice.
void stop_dss(TStationContext& ctx);
// The datagrams waiting on the server's socket.
void dss_receive(TStationContext& ctx);
// One datagram from a client (address in host order).
void dss_take_datagram(TStationContext& ctx, uint32_t address, uint16_t port, const uint8_t* data,
                       size_t size);
// Every 0.1-s tick while the server runs.
void dss_tick(TStationContext& ctx);
// Ticks until `dss_tick` next does its once-a-second work; 0 without a server.
int dss_ticks_to_second(TStationContext& ctx);
// A second of a queue's samples (the windowed reports and the latest values).
void dss_queue_second(TStationContext& ctx, const TLogicalChannelQueue& q, double time,
                      const int32_t* samples, int count);
// The server's socket, -1 without a server.
int dss_socket(TStationContext& ctx);

// The 6-bit station code of an add-report request (a negative station word).
std::string dss_station_text(uint32_t word);

} // namespace lib610

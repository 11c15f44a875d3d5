// The datalogger discovery's table and the steps it shares with the ping:
// the polled units (serial number, tags, matched station), the station
// matching against stations.ini, and the link set-up that both open without
// registering.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "brannox/core/engine.h"

struct TPolledUnit {
    uint64_t serial = 0;
    bool has_tags = false;
    uint32_t property_tag = 0;
    uint32_t user_tag = 0;
    std::string station;
};

constexpr size_t kMaxPolledUnits = 100;

struct TPollTable {
    std::vector<TPolledUnit> units;
    size_t next_match = 0;
};

// A reply 163: the 8-byte serial number, then (16 bytes) the property and user
// tags. False when it is shorter than a serial number or the table is full.
bool add_poll_reply(TPollTable& t, const uint8_t* data, size_t length);

// The grid's texts of a unit: 16 upper-case hex digits, the tags in decimal
// or "None".
std::string unit_serial_text(const TPolledUnit& u);
std::string unit_tag_text(const TPolledUnit& u, bool property);

// Matches the next unmatched unit against the datalogger stations of
// stations.ini (section lines of at most 7 characters without "_", source
// V610, serial number from the station's station.ini). False when every
// unit was matched already.
bool match_polled_station(TPollTable& t, const std::string& working_dir);

// "n:ss.zzz" (minutes, seconds, milliseconds).
std::string format_round_trip(double seconds);

// The transport a discovery or ping window describes.
struct TProbeTransport {
    int com_port = 0; // 0 network
    bool rts = false, cts = false, infrared = false;
    int baud = 19200;
    int interface_index = 3; // 0 serial 1, 1 serial 2, 3 ethernet; -1 the station's own
};

// Takes a station's link values from its station.ini for a poll or a ping:
// the base port, the serial-line address and the interface addresses. An
// empty text when it worked, else the box text.
std::string load_probe_station(TEngine& e, const std::string& working_dir,
                               const std::string& station_id);

// Opens a link of its own for a poll (command 20) and queues it. `broadcast`
// addresses 255.255.255.255:65535; otherwise the station loaded with
// load_probe_station at its chosen interface. `single` polls one round.
// Returns false when the link did not open (logged).
bool start_poll(TEngine& e, const TProbeTransport& t, bool broadcast, bool single);

// Opens a link of its own to the station's chosen interface at the base port
// plus `port_offset` and queues the ping (command 56). The box text when the
// interface has no address, else empty; `opened` tells whether a link opened.
std::string start_ping(TEngine& e, const TProbeTransport& t, int port_offset, bool& opened);

// Ends a poll or ping link: the link closed, the ring emptied, the poll flag cleared.
void stop_probe(TEngine& e);

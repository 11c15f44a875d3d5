// The datalogger's threads (status bit 4, TThreadStatus, with the names of
// reply 171), its routing table (reply 170) and its ARP cache (status bit 7,
// TArpStatus) as the three grid windows show them, and the grids'
// comma-separated clipboard text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kThreadHead = 12, kThreadEntry = 16, kMaxThreadEntries = 30;
constexpr size_t kThreadNameLength = 12;
constexpr size_t kRouteEntry = 12, kMaxRouteEntries = 40;
constexpr size_t kArpHead = 4, kArpEntry = 12, kMaxArpEntries = 16;

using TGridRow = std::vector<std::string>;

struct TThreadView {
    bool total_zero = false;    // nothing shown: "Threads total time = 0" is logged
    std::vector<TGridRow> rows; // "Thread Name" .. "Total Time", by falling priority
    std::string seconds_since_boot, total_percentage;
};
// `record` holds the last entries of every thread (30), `names` the reply's
// names; `name_count` names arrived.
TThreadView thread_view(const uint8_t* record, const uint8_t* names, size_t name_count);

// Routing rows: "IP Address", "Interface", "Port", "Last Heard", most
// recently heard first; `base_port` is the station's base port.
std::string route_port_text(uint16_t port, int base_port);
std::vector<TGridRow> routing_rows(const uint8_t* entries, size_t count, int base_port);

// ARP rows: "IP Address", "MAC Address", "Timeout", most recently heard
// first. The count is bounded by the block's length word and the record.
size_t arp_count(const uint8_t* block);
std::vector<TGridRow> arp_rows(const uint8_t* block);

// The grid as the clipboard gets it: the header and every row, cells joined
// with ",", each line ended by CR LF.
std::string grid_csv(const TGridRow& header, const std::vector<TGridRow>& rows);

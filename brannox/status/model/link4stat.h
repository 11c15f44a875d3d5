// A data port's status block (status bits 8-11, TLogicalPortStatus, 32
// bytes) as one column of the Data Port Status window shows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kLogicalPortStatusLength = 32;

// "Serial 1", "Serial 2", "Serial 3", "Ethernet" for 0..3, else "None".
std::string data_port_interface_text(uint16_t interface_number);

// The packet-buffer gauge: x + 0.5 rounded to the nearest integer with a half
// going to the even neighbour, x = bytes used × 100 / packet memory.
int packet_buffer_percent(uint32_t used, uint32_t packet_memory);

struct TDataPortColumn {
    std::string sent, flood, resent, sequence_errors, buffer_used, retransmission, interface_;
    bool gauge_changes = false; // false: the port has no packet memory, the gauge stays as it was
    int gauge_percent = 0;
    std::string flags;           // "Stay Connected", "Shutdown Requested", both joined with ", "
    bool reduced_memory = false; // "Reduced Packet Memory" shows
};
// `packet_memory` is the port's packet-buffer size from the fixed values.
TDataPortColumn data_port_column(const uint8_t* block, uint32_t packet_memory);

// The port's packet memory: the fixed values' 32-bit word at 100 + 4 × port.
uint32_t data_port_packet_memory(const uint8_t* fixed, int port);

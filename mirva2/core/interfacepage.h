// The Interface page's logic: the interface counters, the ARP and routing
// grids' rows and the ARP table as clipboard text, from the host-order
// blocks the station record keeps.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// At most this many entries are read, whatever count a block claims.
constexpr size_t kMaxArpEntries = 16;
constexpr size_t kMaxRoutes = 40;

// The status group's value texts. Ethernet (block 15): checksum, I/O,
// unreachable, quench, echo, redirect, runt, CRC, broadcast, unicast, total
// good, jabber, out of window, transmit OK, missed, collisions, link. Serial
// (block 12 or 13): the first eight counters, overrun and framing in the
// runt and CRC places.
struct TInterfaceTexts {
    std::array<std::string, 17> values;
    // The dynamic address line: shown when the interface has one.
    bool address_shown = false;
    std::string address;
};
TInterfaceTexts ethernet_texts(const uint8_t* ethernet, const uint8_t* dynamic_ip);
TInterfaceTexts serial_texts(const uint8_t* serial, const uint8_t* dynamic_ip);
// "ON/OK", "OFF/REV".
std::string link_text(uint16_t link);

// IP address, MAC address, time-out; the longest time-outs first, ties in
// block order.
std::vector<std::array<std::string, 3>> arp_rows(const uint8_t* arp);
// IP address, interface, port, last heard; the least last-heard first, ties
// in block order. `base_port` is the datalogger's base port.
std::vector<std::array<std::string, 4>> route_rows(const uint8_t* routes, uint16_t base_port);
// "Data Port 2 (5614/5615)".
std::string route_port_text(uint16_t kind, uint16_t base_port);
// The ARP grid as comma-separated lines under their heading, each ended by
// CR LF.
std::string arp_clipboard_text(const std::vector<std::array<std::string, 3>>& rows);

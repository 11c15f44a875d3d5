// Numbered messages of a station and the library's text tables: message
// texts, error-code texts, command names, IPv4 text, GPS and PLL state texts.
// A message is a code, an optional data time and a suffix; it is numbered
// per station, kept as a line for the station's message-log records and
// handed to the application's message callback.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lib610 {

struct TStationContext;

// Message options (the word of set_message_options).
enum : uint16_t {
    kMsgVerbose = 0x01,
    kMsgReportResends = 0x02,
    kMsgAnnounce = 0x04,
    kMsgQueueDetails = 0x08,
    kMsgServices = 0x10,
    kMsgPacketLog = 0x20,
};

std::string message_text(int code);
std::string error_text(int code);
std::string command_name(int code);
// Host-order address (first octet in the high byte) as dotted text.
std::string format_ip(uint32_t address);
std::string byte_text(uint8_t value);
std::string gps_power_text(int state);
std::string gps_fix_text(int state);
std::string pll_state_text(int state);

// The line kept for the message log: "{code}" then "[time] " or " ", then
// the message's text and the suffix.
std::string message_line(int code, uint32_t data_time, const std::string& suffix);

// Adds a numbered message (the suffix is cut to 95 characters).
void add_message(TStationContext& ctx, uint16_t code, uint32_t data_time, bool from_client,
                 const std::string& suffix);
inline void add_station_message(TStationContext& ctx, uint16_t code,
                                const std::string& suffix = {}) {
    add_message(ctx, code, 0, false, suffix);
}
// Station thread: moves pending lines into message-log records.
// True when lines wait for the next tick to go into a message-log record.
bool log_lines_waiting(TStationContext& ctx);
void flush_pending_messages(TStationContext& ctx);
// Takes the pending lines out of the ring (the station ends: they go into
// the last message record).
std::vector<std::string> take_pending_lines(TStationContext& ctx);
// Now, in seconds since 2000 plus the station's time-zone bias.
double host_seconds(const TStationContext& ctx);

} // namespace lib610

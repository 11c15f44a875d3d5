// The environmental processor's special channels (queues of source 252): the
// filter delays it reports for them, and the channel map through which the
// datalogger routes them to this data port. Station thread only.
//
// Two records come from the datalogger:
// - the configuration (reply 209 to command 113, sent back with command 114):
//   four 32-bit words, the map's entry count (16-bit), a spare word and 128
//   map entries of a channel byte and a byte of data-port bits (bit n: data
//   port index n records that channel);
// - the channel list (reply 208): two 32-bit words, a 16-bit count, a spare
//   word and count 32-bit entries, the channel in the top byte and the
//   channel's filter delay in the low 24 bits in units of 20 microseconds.
//   The datalogger sends it as an answer to command 113.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lib610/v610cvrt.h"

namespace lib610 {

struct TStationContext;
struct TLogicalChannelQueue;

// Configuration record, host form (fields at their wire offsets).
using TEnvProcConfig = THostBlock<276>;
enum : size_t {
    kEpcMapCount = 16, // 16-bit entry count
    kEpcMap = 20,      // entries: channel byte, data-port bits byte
    kEpcMapEntries = 128,
};
extern const char* const kEnvProcConfigLayout;

// The environmental-processor state of a registration (part of the session area).
struct TEnvProcArea {
    bool config_held = false; // a configuration arrived in this registration
    TEnvProcConfig received;
    TEnvProcConfig to_send;
    bool list_held = false;
    std::vector<uint32_t> channels; // channel << 24 | delay in 20-us units
    int countdown = 0;              // seconds until the delays are taken again (0: none)
};

// Takes the channel list's filter delays for the special channels. A changed
// delay first flushes the queue's record (once the data path runs the
// queues) and, with report and message option 0x08, adds message 106. With
// request, a queue whose channel is not in the list asks for the
// configuration again (command 113).
void update_ep_delays(TStationContext& ctx, bool report, bool request);
// Adds every special channel with this data port's bit to the received
// configuration's map (at most 128 entries) and sends it (command 114) when
// that changed anything.
void request_ep_channels(TStationContext& ctx);

// After the queues are built: when the fixed values announce an
// environmental processor, the delays are taken (after new tokens without
// asking, and again with asking 120 s later) and the channels requested.
void setup_ep_channels(TStationContext& ctx);
// Once a second: the countdown of setup_ep_channels.
void ep_delay_second(TStationContext& ctx);

// Queues command 113 when the fixed values announce an environmental processor.
void request_ep_config(TStationContext& ctx);
// The command 114 body: the configuration to send (276 bytes); its length.
size_t store_ep_config(TStationContext& ctx, uint8_t* body);
// Replies to command 113 (208 the channel list, 209 the configuration) and
// the acknowledgement (160) of command 114; each completes the command.
void take_ep_reply(TStationContext& ctx, uint8_t response, const uint8_t* data, size_t len);
void take_ep_config_sent(TStationContext& ctx, size_t len);

// Message 106 of a main-channel queue (message option 0x08): name, ":",
// channel number, "@", rate, ",", the linear-phase text, "=", delay.
void report_main_channel_delay(TStationContext& ctx, const TLogicalChannelQueue& q);
// A decimated queue (linked to its source, its delay known): with message
// option 0x08, message 106: name, ":", the source's name, "@", rate, "=", delay.
void add_decimation_delay(TStationContext& ctx, TLogicalChannelQueue& q);
// A rate as the delay reports show it: the integer, or 1/|r| with 4 decimals
// for seconds per sample.
std::string delay_rate_text(int32_t rate);

} // namespace lib610

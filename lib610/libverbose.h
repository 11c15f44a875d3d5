// Human-readable reports of a station's datalogger as numbered messages: the
// full station report once registration and configuration are complete, and
// the records written when the acquisition structures are removed. Each line
// is one message (600 to 610, 126) whose own text is empty, so the line is
// the whole message. Station thread only; the copies of the datalogger's
// records are read under the context lock.
#pragma once

#include <cstdint>
#include <string>

namespace lib610 {

struct TStationContext;

// The full report (message option bit 0).
void report_station(TStationContext& ctx);
// The records-written lines (message 126 "written:"); returns their sum.
uint64_t report_records_written(TStationContext& ctx);
// The last two sections of the full report.
void report_channels(TStationContext& ctx);
void report_digitizer_calibration(TStationContext& ctx);

// 16 hexadecimal digits, the high 32 bits first.
std::string serial_text(uint64_t serial);
// Message 601 with the text, when it is not empty.
void report_line_if_set(TStationContext& ctx, const std::string& text);
// 1, 2, 4 or 8: two bits per channel (0..5) of the newer model's channel
// configuration word.
int channel_gain_factor(TStationContext& ctx, int channel);
// The digitizer calibration's gain error of a channel, or "Disabled".
std::string gain_error_text(TStationContext& ctx, int channel);

} // namespace lib610

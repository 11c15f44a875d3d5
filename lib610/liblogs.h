// Records besides the waveform data: the station's numbered messages as ASCII
// message records on the message queue ("LOG"), clock events as timing records
// with blockette 500 on the timing queue ("ACE"), detections as message lines
// and blockettes 200/201, and the calibrations reported in the data stream as
// blockettes 300, 310, 320 and 395. All records are 512 bytes, delivered to
// NetServ and the archive like the data records. Station thread only (the
// numbered messages reach the message record through the message module,
// which hands the lines over on the station thread).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib610/libblockettes.h"
#include "lib610/libseed.h"

namespace lib610 {

struct TStationContext;
struct TLogicalChannelQueue;

struct TLogState {
    // The message record in progress and its text length (from byte 56).
    TLogicalChannelQueue* message_queue = nullptr;
    uint8_t message_record[512] = {};
    TSeedHeader message_header;
    int held = 0;
    int countdown = 0; // seconds until an idle record is sent
    // The timing record waiting for the satellites, and the clock exceptions
    // counted since the last one.
    TLogicalChannelQueue* timing_queue = nullptr;
    bool timing_pending = false;
    TTimingBlockette pending;
    double pending_time = 0;
    uint32_t clock_exceptions = 0;
};

// Fills `field` characters: the text's first characters, then blanks.
std::string pad_field(const std::string& text, size_t field);
// Prefixes `fill` until the text has `width` characters.
std::string pad_left(const std::string& text, size_t width, char fill = ' ');
// Year-month-day hour:minute:second of seconds since 2000.
std::string date_time_text(double seconds);

// The message queue is ready for lines (the tokens were decoded).
bool message_log_ready(TStationContext& ctx);
// The message queue when its record holds text not yet sent, else null.
const TLogicalChannelQueue* message_record_held(TStationContext& ctx);
// Message lines into message records, in order.
void write_log_lines(TStationContext& ctx, const std::vector<std::string>& lines);
// Sends the message record when it holds text, then flushes the message
// queue's archive record.
void flush_message_record(TStationContext& ctx);
// Once a second in state 10: an idle message record goes out after 120 s.
void message_log_second(TStationContext& ctx);

// A timing record of kind 0 (valid time mark), 1 (daily) or 2 (unexpected,
// with the jump as text): kind 2 goes out at once, the others wait for the
// satellites.
void log_timing_record(TStationContext& ctx, TTimingEntry kind, const std::string& text);
// The satellite status arrived (or the station ends): a waiting timing record
// goes out with the signal-to-noise values.
void send_pending_timing_record(TStationContext& ctx);
bool timing_record_waiting(TStationContext& ctx);

// One detection of a detector on a queue: message 122 when the detector
// asks for it, and the detection blockette where the queue wants it.
void log_detection(TStationContext& ctx, TLogicalChannelQueue& q, const TDetectorDef& def,
                   uint8_t detector_options, const TDetectionReport& r);
// A calibration start (kind 0xF8) or abort (0xF9) of the data stream.
void log_calibration(TStationContext& ctx, const uint8_t* blk, size_t length);

// The detection text of steps 2 to 4 (flags, pick, onset, amplitude, period,
// background) for a detection.
std::string detection_text(const TDetectorDef& def, const TDetectionReport& r);

} // namespace lib610

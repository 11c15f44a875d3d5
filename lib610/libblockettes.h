// The data blockettes of a data record: the data clock (the record's time
// stamp, clock quality, time jumps and timing-log entries), the status events
// and their messages, the single-value kinds and how each queue picks its
// value, the 32-bit sample with its own rate, and the hand-off of compressed
// main-channel data to the channel processing.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib610/liblcq.h"
#include "lib610/libslider.h"

namespace lib610 {

// The clock parameters of the data port's tokens.
struct TClockParams {
    int32_t zone_offset = 0;  // seconds
    uint16_t degradation = 0; // minutes per percent
    uint8_t locked = 0, tracking = 0, holding = 0, off = 0;
    uint8_t highest = 0, lowest = 0, never = 0;
    uint16_t filter = 0; // seconds between "Valid Timemark" entries
};

// Percent clock quality of a quality byte and minutes since the last lock.
uint16_t clock_quality(const TClockParams& c, uint8_t p, uint16_t minutes);

enum class TTimingEntry { valid = 0, daily = 1, unexpected = 2 };

struct TDataDecoder {
    TChannelStation* st = nullptr;
    TDataWindow* window = nullptr;
    TDataRecordState* records = nullptr; // shared with the window
    uint32_t* counters = nullptr;        // station counters (kCounterCount entries)
    TClockParams clock;
    uint16_t jump_threshold_us = 0;
    std::function<uint16_t()> jump_threshold; // read under the context lock when set

    // Dispatch lists, built from the channels by build_dispatch.
    std::array<std::vector<TLogicalChannelQueue*>, 128> by_source;
    std::array<std::array<std::vector<TLogicalChannelQueue*>, 8>, 6> main;
    std::array<std::vector<TLogicalChannelQueue*>, 256> special;
    std::array<std::vector<TLogicalChannelQueue*>, 32> aux; // source 253, by value index

    // Neighbours: state news kind 5, continuity start, timing log, configuration records.
    std::function<void(double seconds, uint32_t microseconds)> clock_news;
    std::function<void()> data_started;
    std::function<void(TTimingEntry, const std::string&)> timing_log;
    // Every record's time stamp (first: no earlier time is known): the
    // configuration records follow it.
    std::function<void(double time, bool first)> time_stamp;
    std::function<void(int)> gps_power_state;
    // Special kinds 0 and 1: a calibration start or abort; 2 and 3: an opaque
    // block of the data stream and a configuration record.
    std::function<void(const uint8_t* blk, size_t length)> calibration;
    std::function<void(const uint8_t* blk, size_t length)> stream_opaque;
    std::function<void(const uint8_t* blk, size_t length)> config_record;

    // Clock state.
    bool first_record = true;
    uint16_t logged_quality = 999;
    double last_valid_timemark = 0;
    bool daily_done = false;
    uint32_t record_count = 0;
    double last_data_time = 0;
    uint32_t last_data_seconds = 0;
};

void build_dispatch(TDataDecoder& d);

// The blockette handler the data window calls for every blockette of a data
// record; false drops the rest of the record.
bool handle_blockette(TDataDecoder& d, uint8_t c, uint8_t p, uint16_t w, const uint8_t* blk,
                      size_t length);

// A schedule ended: every queue is flushed, the decoders forget their last
// sample and every detector is suppressed again.
void reset_after_schedule(TDataDecoder& d);

} // namespace lib610

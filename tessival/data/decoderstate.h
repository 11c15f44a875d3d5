// The decoder's working values while one trace is read, and the sizes they
// are built for.
#pragma once

#include <array>
#include <cstdint>

#include "common/steimdecode.h"

namespace tess {

constexpr int kMaxRecordLength = 16384;
constexpr int kStagingWords = 8192;

struct TDecoderState {
    // Record context.
    int first_frame = 0, last_frame = 0;
    double record_start = 0, record_end = 0;
    double rate = 0, previous_rate = 0;
    bool rate_known = false;
    int64_t record_total = 0;
    uint8_t previous_activity = 0;
    uint8_t io_flags = 0; // OR of byte 37 over the trace's records
    bool event_on = false, calibration_on = false;
    bool time_questionable = false;
    int timing_lines = 0;
    bool calibration_error_reported = false;
    bool first_record = true; // suppresses the gap test and the carrying of seeds
    // Integration seeds: the sample before last and the last sample.
    int32_t seed[2] = {0, 0};
    // Trace totals. Levels 1 and 2 keep theirs over the staging block being
    // filled in block_stats, folded in when the block closes.
    int64_t running_count = 0; // staged plus moved samples
    double sum = 0;
    int32_t maximum = -2147483647, minimum = 2147483647;
    TSampleStats block_stats;
    int64_t unfolded = 0;    // samples in block_stats not yet folded in
    bool trace_first = true; // the next record is the trace's first
    // The last decoded record (for closing the trace).
    double last_start = 0;
    int64_t last_total = 0;
    // Records decoded since the caller last cleared it.
    int64_t records_decoded = 0;
    // The differences (or, on the general path, the samples) of the record
    // being decoded: at most 143 per frame, and the spare lanes the fast
    // kernels write behind a frame.
    std::array<int32_t, kMaxRecordLength / 64 * 143 + kFrameDiffRoom> record_diffs{};
    // Reading state: the staging area is the window of kStagingWords just
    // past the trace buffer's count; `staged` words of it are in use.
    int staged = 0;
    int64_t file_records = 0;
};

} // namespace tess

// Event and threshold detectors: the Murdock-Hutt event detector and the
// threshold detector, run on every second of a queue's samples (or on their
// IIR-filtered values), with their detection reports and the start-up
// suppression of the value that control detectors read.
#pragma once

#include <cstdint>
#include <string>

namespace lib610 {

enum class TDetectorKind : uint8_t { murdock_hutt = 0, threshold = 1 };

// A detector definition as the tokens give it.
struct TDetectorDef {
    uint8_t number = 0;
    uint8_t iir = 255; // 255: none
    int32_t filhi = 0; // threshold: high threshold
    int32_t fillo = 0; // threshold: low threshold
    uint8_t iwin = 0;  // threshold: hysteresis
    uint8_t n_hits = 0;
    uint8_t xth1 = 0, xth2 = 0, xth3 = 0, xthx = 0;
    uint16_t def_tc = 0; // milliseconds
    uint16_t wait_blk = 0;
    uint8_t val_avg = 0;
    std::string name;
    TDetectorKind kind = TDetectorKind::murdock_hutt;
};

// The detection report, shared with the detection record writer.
struct TDetectionReport {
    float amplitude = 0;
    float period = 0;     // seconds
    float background = 0; // the threshold for a threshold detector
    uint8_t flags = 0;    // 1: first motion down
    double onset = 0;     // seconds since 2000
    uint8_t snr[6] = {};
    uint8_t lookback = 0;
    uint8_t pick = 0; // 0: the window held a strong hit
};

struct THalfCycle {
    int32_t length = 0;
    int64_t amplitude = 0;
    int32_t end_pos = 0;
    int32_t end_block = 0;
};

struct THistoryEntry {
    uint8_t mark = 0; // 0 no hit, 1 hit, 2 strong hit
    int64_t cumulative = 0;
    int64_t amplitude = 0;
    int32_t end_pos = 0;
    int32_t end_block = 0;
};

struct TMurdockState {
    enum Direction : int8_t { unknown = 0, falling = 1, rising = 2 };
    int64_t extreme = 0;
    int32_t extreme_pos = 0, extreme_block = 0;
    int64_t start_extreme = 0;
    Direction direction = unknown;
    int32_t since_reversal = 0;
    THalfCycle recent[4];
    int recent_index = 0;
    THistoryEntry history[204];
    int history_pos = 0;
    int64_t cumulative = 0;
    int s = 0, h = 0;
    bool candidate = false, hold = false, reported = false;
    int hits = 0;
    bool strong = false;
    int background_count = 0;
    int64_t background_max = 0;
    int64_t background[16] = {};
    int background_index = 0;
    int64_t b = 0;
    int64_t t1 = 0, t2 = 0, t3 = 0, tx = 0;
    int hold_counter = 0, hold_sub = 0;
    int block_counter = 0;
};

struct TThresholdState {
    int64_t maximum = -2147483647;
    int64_t minimum = 2147483647;
    int high_hits = 0, low_hits = 0;
    bool high = false, low = false;
    int back_inside = 0;
};

struct TDetectorState {
    const TDetectorDef* def = nullptr;
    TDetectorDef params; // a copy of the definition's parameters
    uint8_t number = 0;  // instance number
    uint8_t options = 0; // bit 0 enabled at start, bit 1 write detection records
    bool float_input = false;
    int block_size = 1;
    int per_call = 1;
    bool accumulate = false;
    double rate = 1; // samples per second
    int block_pos = 0;
    // state head
    bool detecting = false;
    bool active = false;
    bool startup = false;
    bool enabled = false;
    bool new_report = false;
    uint32_t detection_count = 0;
    double block_start = 0;
    TDetectionReport report;
    TMurdockState mh;
    TThresholdState th;
};

// Sets up an instance on a queue of rate `queue_rate` (negative: seconds per
// sample); `float_input` when it reads filtered values.
void init_detector_instance(TDetectorState& inst, const TDetectorDef& def, uint8_t number,
                            uint8_t options, int queue_rate, bool float_input);

// Runs one call's input: `count` samples (integers or, for floating input,
// `values`), the first at time `t0`. Returns whether the detector reports
// detecting; a report of this call sets `new_report` and `report`, its onset
// already corrected by `filter_delay`.
bool run_detector(TDetectorState& inst, const int32_t* samples, const double* values, int count,
                  double t0, double filter_delay);

// run_detector and the flags the control detectors read: active = detecting
// and not in start-up suppression, which ends with the first stretch of
// detection.
bool run_and_flag_detector(TDetectorState& inst, const int32_t* samples, const double* values,
                           int count, double t0, double filter_delay);

// After a recording schedule ends every instance is suppressed again.
inline void suppress_detector(TDetectorState& inst) {
    inst.startup = true;
}

// The Murdock-Hutt threshold of background `b` for multiplier `m`.
int64_t mh_threshold(int64_t b, unsigned m);

} // namespace lib610

// Decoding of one miniSEED data record (Steim 1, 2 and 3) into a trace. The
// decoder reads the record where the caller holds it, changes only the
// decoder state and the trace it is given, and returns what it found; the
// caller decides what becomes of the findings (the viewer logs them).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "tessival/data/decoderstate.h"
#include "tessival/data/selection.h"

namespace tess {

// Rate (samples per second) and start time (seconds since 2000) of a record.
void record_rate_and_start(const uint8_t* record, double& rate, double& start);
// Rate as an integer: 0 without a rate, minus the rounded seconds per sample
// below 0.99 Hz, else the rounded samples per second.
int32_t get_rate_code(const uint8_t* record);

// Appends a mark to a trace.
TTraceMark& add_trace_mark(TTrace& trace, TMarkKind kind, double time);

// What the decoder found in a record, in the order it found it.
enum class TDecodeFinding : uint8_t {
    // The record as a whole.
    InvalidLength,            // a length the decoder does not take
    InvalidFrames,            // the frame range lies outside the record
    OutsideHours,             // stamped beyond what the trace may hold
    MemoryShort,              // the memory watch stopped a gap fill
    SampleCountMismatch,      // decoded samples differ from the header's count
    DecompressionDiscrepancy, // the reverse constant is not the last sample
    // The header.
    RateChanged, // ends the reading
    RecordTimes, // "Show Record Times"
    GapBetweenEvents,
    PossibleGap,
    TimedInaccurately,
    TimingMessagesDefeated,
    CalibrationError,
    Resynchronization,
    EventDetector,     // shown with picks
    CalibrationStatus, // shown with picks
    // The frames.
    InvalidEncoding, // "Show Record Times"
    TwoBlockAtEnd,
    TwoBlockSubcode,
    FlagWordSubcode,
    ExpansionDiscrepancy,
    ClippedTrailingSamples, // "Show Record Times"
};

struct TDecodeNote {
    TDecodeFinding code;
    std::string text; // the message line
    bool operator==(const TDecodeNote&) const = default;
};

struct TDecodeOptions {
    bool show_record_times = false; // the per-record lines
    bool show_picks = false;        // the event detector and calibration status lines
    // A cancel is already pending: the header is checked, nothing decoded.
    bool stop_after_header = false;
    // Asked after every 1,000 words of a gap fill; true stops the fill
    // because memory runs short. Empty: never.
    std::function<bool()> memory_short;
};

struct TDecodeResult {
    std::vector<TDecodeNote> notes;
    int64_t samples = 0;   // the record's samples staged in the trace
    int64_t gap_words = 0; // gap fillers staged before them
    bool decoded = false;  // the record's data were read
    bool cancel = false;   // the reading must end (a changed rate or short memory)
    // The trace's storage grew past its first allocation (a moment the
    // caller may give the event loop a turn).
    bool grew = false;
};

// Decodes `record` (its length is the record length) into `trace`, carrying
// the integration seeds, gap and overlap handling and the trace totals in
// `state`.
TDecodeResult decode_record(std::span<const uint8_t> record, TDecoderState& state, TTrace& trace,
                            const TDecodeOptions& options);

// Moves the totals the fast kernels keep over the staging block being
// filled into the state's sum, maximum and minimum (done when a staging
// block closes; the trace's end does it for the last one).
void fold_sample_totals(TDecoderState& state);

// Stages one sample word of `trace`; true when the trace's storage grew past
// its first allocation.
bool stage_trace_word(TDecoderState& state, TTrace& trace, uint32_t word);

} // namespace tess

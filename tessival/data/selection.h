// The selection records a view works on: the selected days, the streams found
// on them with their hours, and the decoded traces with their time marks.
// Only the fields the data access reads or writes live here; the plot code
// adds its own state beside them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tess {

// A 32-bit sample word of a trace: bit 31 marks a gap filler; bits 29-30 are
// the quality marker; bits 0-28 hold the value as a signed 29-bit integer.
constexpr uint32_t kGapWord = 0x80000000u;
constexpr uint32_t kValueMask = 0x1FFFFFFFu;
constexpr uint32_t kMarkerTimeQuestionable = 0x20000000u;
constexpr uint32_t kMarkerCalibration = 0x40000000u;
constexpr uint32_t kMarkerEvent = 0x60000000u;
constexpr uint32_t kMarkerMask = 0x60000000u;

// The value of a sample word (bit 28 sign-extended).
inline int32_t sample_value(uint32_t word) { return int32_t(word << 3) >> 3; }
inline bool is_gap_word(uint32_t word) { return (word & kGapWord) != 0; }

enum class TMarkKind : uint8_t { EventOnset = 0, CalibrationStart = 1, Gap = 2, Overlap = 3 };

// One entry of a trace's time-mark chain.
struct TTraceMark {
    double time = 0;     // seconds since 2000-01-01
    double residual = 0; // gap marks: the part of the gap not filled by whole samples
    int32_t column = 0, end_column = 0;
    double cumulative = 0, segment_end = 0;
    TMarkKind kind = TMarkKind::EventOnset;
};

struct TPackedDate {
    uint16_t year = 0;
    uint8_t month = 0, day = 0;
};

struct TDayEntry {
    int32_t key = 0; // (year - 2000) * 512 + month * 32 + day
    TPackedDate date;
    bool selected = false;
};

struct THourCell {
    uint8_t has_data = 0;
    uint8_t selected = 0;
    uint64_t event_files = 0; // bit n: event file (or starting minute) n of the hour
};

struct TDayBlock {
    TPackedDate date;
    std::array<THourCell, 24> hours{};
};

struct TStreamRow {
    std::string channel;  // 3 characters
    std::string location; // 0 to 2 characters
    std::string name;
    uint8_t event_stream = 0;
    int32_t rate_code = 1;
    int32_t index_channel = -1; // offset of its channel record in the DataSet body
    int32_t dataset = 0;        // position in the active DataSet table
    int64_t expected_samples = 0;
    std::vector<TDayBlock> days; // block k belongs to the k-th selected day
};

struct TTrace {
    TStreamRow* row = nullptr;
    int32_t first_day = 0; // index into the row's day blocks
    int32_t first_hour = 0;
    int32_t hour_count = 0;
    uint8_t event_stream = 0;
    int64_t decoded_total = 0;
    int64_t points = 0; // decoded samples, gap fill excluded
    std::vector<TTraceMark> marks;
    double start_time = 0, end_time = 0, reference_time = 0, sample_rate = 0;
    std::string network, station;
    int64_t reference_count = 0;
    // The sample buffer: `samples.size()` is the capacity, `sample_count` the
    // words in use.
    std::vector<uint32_t> samples;
    int64_t sample_count = 0;
    int64_t capacity() const { return int64_t(samples.size()); }
};

struct TDataSelection {
    std::vector<TDayEntry> days;
    std::vector<std::unique_ptr<TStreamRow>> rows;
    std::vector<std::unique_ptr<TTrace>> traces;
    TTrace* current_trace = nullptr;
    bool show_picks = false; // "Show Event/Cal Picks"
};

// Frees a trace's mark chain.
void free_chain(std::vector<TTraceMark>& marks);
// Releases every trace of the selection; afterwards it holds none.
void free_traces(TDataSelection& selection);

} // namespace tess

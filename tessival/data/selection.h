// The selection records a view works on: the days the source holds, the days
// the user picked, the streams found on them with their hours, and, for
// waveforms, the decoded traces with their time marks and the state of the
// plot window that shows them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tess {

struct TIirFilter;
struct TTokenChannel; // a channel of the token reader's list (none until tokens are read)

// A 32-bit sample word of a trace: bit 31 marks a gap filler; bits 29-30 are
// the quality marker; bits 0-28 hold the value as a signed 29-bit integer.
// Of the two marker bits, bit 29 alone marks questionable timing, bit 30
// alone a sample inside an event detection and both a sample inside a
// calibration: the plot draws the flags it reads from these bits (0x20,
// 0x40, 0x60 after shifting right by 24) in those colours.
constexpr uint32_t kGapWord = 0x80000000u;
constexpr uint32_t kValueMask = 0x1FFFFFFFu;
constexpr uint32_t kMarkerTimeQuestionable = 0x20000000u;
constexpr uint32_t kMarkerEvent = 0x40000000u;
constexpr uint32_t kMarkerCalibration = 0x60000000u;
constexpr uint32_t kMarkerMask = 0x60000000u;

// The value of a sample word (bit 28 sign-extended).
inline int32_t sample_value(uint32_t word) {
    return int32_t(word << 3) >> 3;
}
inline bool is_gap_word(uint32_t word) {
    return (word & kGapWord) != 0;
}

enum class TMarkKind : uint8_t { EventOnset = 0, CalibrationStart = 1, Gap = 2, Overlap = 3 };

// One entry of a trace's time-mark chain.
struct TTraceMark {
    double time = 0;     // seconds since 2000-01-01
    double residual = 0; // gap marks: the part of the gap not filled by whole samples
    int32_t column = 0, end_column = 0; // set when drawn
    double cumulative = 0;              // running sum of the gap residuals, set when drawn
    double segment_end = 0;
    TMarkKind kind = TMarkKind::EventOnset;
};

struct TPackedDate {
    uint16_t year = 0;
    uint8_t month = 0, day = 0;
    bool operator==(const TPackedDate&) const = default;
};

constexpr int kMaxDays = 1500;
constexpr int kMaxRows = 10000;

struct TDayEntry {
    int32_t key = 0; // (year - 2000) * 512 + month * 32 + day
    TPackedDate date;
    std::string label;        // "2024-03-07": the day grid's cell text
    std::string day_of_month; // " 07": the hour grid's column heading
    bool selected = false;
};

struct THourCell {
    uint8_t has_data = 0;
    uint8_t selected = 0;
    uint64_t event_files = 0; // bit m: an event file (or span) starts at minute m of the hour
};

struct TDayBlock {
    TPackedDate date;
    std::array<THourCell, 24> hours{};
};

struct TStreamRow {
    std::string channel;  // 3 characters
    std::string location; // 0 to 2 characters
    std::string name;     // display name
    std::string description, label_text;
    uint8_t event_stream = 0;
    uint8_t preamp_on = 0;
    uint8_t counted = 0;     // at least one hour is selected in the hour grid
    uint8_t stream_type = 0; // blockette selections only
    int32_t rate_code = 1;
    int32_t index_channel = -1; // offset of its channel record in the DataSet body
    int32_t dataset = 0;        // position in the active DataSet table
    float gain = 1.0f;          // counts per engineering unit
    // Samples in the selected hours (the memory estimate); the reader sizes
    // the first sample buffer from it.
    int64_t expected_samples = 0;
    std::vector<TDayBlock> days; // block k belongs to the k-th selected day
    const TTokenChannel* token_channel = nullptr;
};

// One pixel column of a trace's plot.
struct TColumn {
    double largest = 0, smallest = 0;
    // The extremes its pixel rows show: largest and smallest, except in the
    // fast mode, where those hold the one sample read for the column and
    // these the extremes of every sample the column covers, so that the
    // overview is not aliased.
    double shown_largest = 0, shown_smallest = 0;
    uint16_t row_largest = 0, row_smallest = 0;
    // Bit 7: a sample of the column was valid; bits 5-6: the OR of its
    // samples' quality flags; bit 3: the column has no sample of its own.
    uint8_t flags = 0;
};
constexpr uint8_t kColumnValid = 0x80;
constexpr uint8_t kColumnQuality = 0x60;
constexpr uint8_t kColumnEmpty = 0x08;

// The sample words of a trace. Growing leaves the new words unwritten: the
// decoder writes every word up to the trace's count (a sample or a gap
// filler), so clearing them first would only touch a day of memory twice.
// Large buffers are mapped from the system on their own, in large pages where
// it offers them; they grow in place or by moving the mapping rather than by
// copying, and go back to the system when released.
class TSampleBuffer {
  public:
    TSampleBuffer() = default;
    TSampleBuffer(const TSampleBuffer& other);
    TSampleBuffer(TSampleBuffer&& other) noexcept;
    TSampleBuffer& operator=(const TSampleBuffer& other);
    TSampleBuffer& operator=(TSampleBuffer&& other) noexcept;
    ~TSampleBuffer();

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Words the storage holds without growing.
    size_t capacity() const { return capacity_; }
    uint32_t* data() { return data_; }
    const uint32_t* data() const { return data_; }
    uint32_t& operator[](size_t k) { return data_[k]; }
    const uint32_t& operator[](size_t k) const { return data_[k]; }
    uint32_t* begin() { return data_; }
    uint32_t* end() { return data_ + size_; }
    const uint32_t* begin() const { return data_; }
    const uint32_t* end() const { return data_ + size_; }

    // `n` words; words past the old size hold whatever the storage held.
    void resize_unwritten(size_t n);
    // `n` words; words past the old size become `value`.
    void resize(size_t n, uint32_t value = 0);
    void assign(size_t n, uint32_t value);
    void assign(const uint32_t* first, const uint32_t* last);
    // Empty, the storage returned.
    void release();

  private:
    void reserve_exactly(size_t words);
    uint32_t* data_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
    size_t mapped_bytes_ = 0; // 0: the storage is from the heap
};

struct TTrace {
    TStreamRow* row = nullptr;
    int32_t first_day = 0; // ordinal of the selected day holding the first selected hour
    int32_t first_hour = 0;
    int32_t hour_count = 0; // hours spanned, first and last selected included
    uint8_t event_stream = 0;
    int64_t decoded_total = 0;
    int64_t points = 0; // decoded samples, gap fill excluded; 0 means no data
    std::vector<TTraceMark> marks;
    double start_time = 0, end_time = 0, reference_time = 0, sample_rate = 0;
    std::string network, station;
    int64_t reference_count = 0;
    // The sample buffer: `samples.size()` is the capacity, `sample_count` the
    // words in use.
    TSampleBuffer samples;
    int64_t sample_count = 0;
    int64_t capacity() const { return int64_t(samples.size()); }

    // The plot's side of the trace.
    int32_t panel_left = 0, panel_top = 0, panel_right = 0, panel_bottom = 0;
    int32_t order = 0; // 1-based position in the plot
    uint8_t fractional = 0;
    int32_t rate_code = 0;
    uint8_t filter_primed = 0;
    double minimum = 0, maximum = 0, mean = 0;
    double scale = 0, amplitude = 0;
    double current_value = 0;
    int64_t first_sample_index = 0, leading_gap = 0;
    int32_t plotted_columns = 0;
    int64_t view_offset = 0;
    int64_t skip_count = 0;
    int64_t step = 0; // samples per column, or minus the columns per sample
    int64_t pre_roll = 0;
    int64_t samples_per_column = 1;
    double aligned_start = 0;
    double rate_fraction = 0, fraction_accumulator = 0;
    std::vector<TColumn> columns; // one per pixel column of the plot width
    int32_t computed_columns = 0; // columns filled by the last computation
    const TIirFilter* trace_filter = nullptr;
};

// Indexes of the plot option bytes.
enum TPlotOption : int {
    kOptFastZoom = 0,
    kOptSnap = 1,
    kOptLock = 2,
    kOptZero = 3,
    kOptCursorLimits = 4,
    kOptPlotPercent = 5,
    kOptOmitHeader = 6,
    kOptBlackWhite = 7,
    kOptLockLowest = 8,
    kOptPreserveTiming = 9,
    kOptShowPicks = 10,
    kOptOverlay = 11,
    kOptExtendWidth = 12,
};
using TPlotOptions = std::array<uint8_t, 13>;

constexpr int kMaxZoom = 50;
constexpr int kMaxPlotFilters = 48;

struct TZoomEntry {
    double t1 = 0, t2 = 0, view_start = 0, view_end = 0;
};

// The plot window's state, kept in its selection.
struct TPlotState {
    double view_start = 0, view_end = 0;
    double previous_start = 0, previous_end = 0;
    double overall_start = 0, overall_end = 0;
    double snapped_start = 0;
    double reference_samples = 0;
    double seconds_per_column = 0;
    int32_t columns = 0;
    int32_t plot_width = 0, plot_height = 0;
    int32_t line_height = 0, char_width = 0;
    int32_t trace_area_height = 0, panel_height = 0, panel_mid = 0;
    int32_t bottom_line = 0;
    TTrace* highest = nullptr;
    TTrace* lowest = nullptr;
    TTrace* reference = nullptr;
    bool new_layout = true, keep_step = false, drawn = false, printing = false;
    int32_t zoom_level = 1;
    std::array<TZoomEntry, kMaxZoom> zoom_stack{}; // entries 1..49 used
    int32_t left_cursor = 0, right_cursor = 0;
    double cursor_t1 = 0, cursor_t2 = 0;
    int32_t dragging = 0; // 0 none, 1 left, 2 right
    int32_t arming = 0;
    TTrace* under_mouse = nullptr;
    TPlotOptions options{};
    const TIirFilter* global_filter = nullptr;
    // Entries 1..48 point into the shell's filter list; entry 0 is none.
    std::array<const TIirFilter*, kMaxPlotFilters + 1> filter_table{};
    int32_t filter_count = 1; // the entries placed plus one
    int32_t plot_index = 0;
    std::string tick_label;
    std::string status_text;       // status line 2 of the last drawing
    std::vector<uint8_t> tick_map; // 1 where the first trace has a tick
    // The sample reader's place.
    int64_t sample_index = 0;
    bool end_flag = false;
};

struct TDataSelection {
    bool rows_built = false;
    bool back_to_days = false;
    int32_t days_selected = 0;
    TPackedDate first_selected_day;
    int32_t first_selected_index = -1;
    int64_t memory_at_read_start = 0;
    std::vector<TDayEntry> days; // sorted by key; at most 1500
    // Every row in creation order (the owner), and the row table in display order.
    std::vector<std::unique_ptr<TStreamRow>> rows;
    std::vector<TStreamRow*> row_table;
    std::vector<std::unique_ptr<TTrace>> traces; // in selection order
    TTrace* current_trace = nullptr;
    bool show_picks = false; // "Show Event/Cal Picks" while reading
    TPlotState plot;
};

// Frees a trace's mark chain.
void free_chain(std::vector<TTraceMark>& marks);
// Releases every trace of the selection; afterwards it holds none.
void free_traces(TDataSelection& selection);
// Releases every row (and the traces, which point to them).
void free_rows(TDataSelection& selection);

} // namespace tess

/*
 * Reads the waveform records of the selected trace and turns them into samples, marks and log
 * lines. read_waveform_data resets the decoder, then either starts a device transfer or plans the
 * hours to read and takes their records from a data set, event files or hour files. Each record
 * fetched here may be exported, decoded into the current trace, or both, and abort_flag is tested
 * after it. The decoder state in the globals carries seeds and totals from one record to the next,
 * so hours must be read in time order and finish_trace must run before the trace is used or freed.
 */
#include "tessival/data/decompress.h"

#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>

#include "common/byteorder.h"
#include "common/mseedhdr.h"
#include "tessival/data/IndexFile.h"
#include "tessival/data/merged.h"
#include "tessival/data/tessglobals.h"

namespace tess {

// ---------------------------------------------------------------------------
// Record decoding for the viewer

TTraceMark& add_trace_mark(TViewerGlobals& g, TMarkKind kind, double time) {
    // The pointers are followed without a test, so a selection with a current trace must exist.
    return add_trace_mark(*g.selection->current_trace, kind, time);
}

// Event handlers get a turn only after a word that made the storage grow, and not in device mode.
// The selection and its current trace must exist.
void stage_sample(TViewerGlobals& g, uint32_t word) {
    if (stage_trace_word(g.decoder, *g.selection->current_trace, word) && !g.device_mode)
        pump_events(g);
}

// Decodes the record held in the shared record buffer; the other overload takes a record from
// wherever it was read.
void decode_and_log(TViewerGlobals& g) {
    decode_and_log(g, g.record.data());
}

void decode_and_log(TViewerGlobals& g, const uint8_t* record) {
    if (!g.selection || !g.selection->current_trace) return;
    // Events are handled before abort_flag is copied into the options below, so a cancel raised by
    // a handler already holds for this record: its header is checked and nothing is decoded.
    if (!g.device_mode) pump_events(g);
    // Built in place: moving the memory watch into a finished record costs
    // more than a small record's header.
    const TDecodeOptions options{.show_record_times = g.show_record_times,
                                 .show_picks = g.selection->show_picks,
                                 .stop_after_header = g.abort_flag,
                                 .memory_short = [&g] { return watch_memory(g); }};
    // A length the buffer cannot hold reaches the decoder as no record, which
    // it refuses as it refuses any length it does not take.
    const size_t length =
        g.record_length >= 0 && g.record_length <= kMaxRecordLength ? size_t(g.record_length) : 0;
    // The span only views the caller's bytes, so `record` must hold at least record_length of them
    // until the call returns.
    const TDecodeResult res = decode_record(std::span<const uint8_t>(record, length), g.decoder,
                                            *g.selection->current_trace, options);
    for (const TDecodeNote& note : res.notes)
        add_log_line(g, note.text);
    // A cancel asked for by the decoder is only noted here, after its messages are logged.
    // take_record tests the flag next and does the closing work.
    if (res.cancel) g.abort_flag = true;
    // The event loop's turn when the trace's storage grew.
    if (res.grew && !g.device_mode) pump_events(g);
}

// ---------------------------------------------------------------------------
// Reading into traces

void reset_decoder(TViewerGlobals& g) {
    // The seeds and the rate keep their old values. Setting first_record keeps the old seeds from
    // being carried into the new trace, and clearing rate_known marks the rate as not yet
    // established.
    TDecoderState& d = g.decoder;
    d.first_record = true;
    d.trace_first = true;
    d.previous_activity = 0;
    d.io_flags = 0;
    // The limits start at opposite ends of the range so that the first samples replace them.
    d.maximum = -2147483647;
    d.minimum = 2147483647;
    d.sum = 0;
    // The block totals and their unfolded count go together: clearing only one would let samples
    // of the former trace leak into the new sum or leave the count wrong.
    d.block_stats = TSampleStats{};
    d.unfolded = 0;
    d.staged = 0;
    d.file_records = 0;
    d.event_on = d.calibration_on = false;
    d.running_count = 0;
    d.timing_lines = 0;
    d.calibration_error_reported = false;
    d.rate_known = false;
    d.last_start = 0;
    d.last_total = 0;
    d.records_decoded = 0;
    // The decoder can be reset without a trace; the trace's own counters are cleared only when
    // there is one.
    if (g.selection && g.selection->current_trace) {
        TTrace& tr = *g.selection->current_trace;
        tr.decoded_total = 0;
        tr.points = 0;
        tr.reference_count = 0;
    }
}

// Closes the current trace after its last record: adds what is still staged, completes the totals
// and trims the buffer, or empties the trace if it has no points.
void finish_trace(TViewerGlobals& g) {
    TDecoderState& d = g.decoder;
    if (!g.selection || !g.selection->current_trace) return;
    TTrace& tr = *g.selection->current_trace;
    if (tr.points > 0) {
        // The end lies one sample interval past the last sample. A last record starting at 1000 s
        // with 412 samples at 20 per second gives 1000 + 20.6 = 1020.6 s. Without a positive rate
        // the end is that record's start.
        tr.end_time = d.last_start + (d.rate > 0 ? double(d.last_total) / d.rate : 0.0);
        tr.sample_rate = d.rate;
        // The staged words already lie in place past the count.
        tr.sample_count += d.staged;
        // These words are now part of sample_count; leaving staged set would count them again on
        // another call.
        d.staged = 0;
        // The last block was not closed by filling up, so its totals are still outside the sum,
        // maximum and minimum.
        fold_sample_totals(d);
        // The buffer ends at the count; its spare room (at most the growth
        // step) is kept rather than copied away: a copy of a day of samples
        // costs more than the room.
        tr.samples.resize_unwritten(size_t(tr.sample_count));
        // io_flags is the OR over the trace's records, so one record with this bit set is enough
        // to suppress the message.
        if (!(d.io_flags & 0x20))
            add_log_line(g, "...there was no external time reference pulse within the file");
    } else {
        add_log_line(g, "No data points found");
        // Marks can exist without samples, so they are freed along with the buffer, and both
        // counts return to zero.
        free_chain(tr.marks);
        tr.samples.release();
        tr.sample_count = 0;
        d.staged = 0;
    }
}

// Gathers the figures from the kernel's memory table and the C library's heap statistics. A figure
// that cannot be read stays zero, which the percentages here and in check_memory allow for.
TMemoryStatus system_memory_status() {
    TMemoryStatus s;
    int64_t total = 0, avail = 0, swap_total = 0, swap_free = 0;
    if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            long long kb = 0;
            // The literal text must match from the start of the line, so a line sets at most one
            // figure. The table counts in units of 1024 bytes.
            if (std::sscanf(line, "MemTotal: %lld", &kb) == 1)
                total = kb * 1024;
            else if (std::sscanf(line, "MemAvailable: %lld", &kb) == 1)
                avail = kb * 1024;
            else if (std::sscanf(line, "SwapTotal: %lld", &kb) == 1)
                swap_total = kb * 1024;
            else if (std::sscanf(line, "SwapFree: %lld", &kb) == 1)
                swap_free = kb * 1024;
        }
        std::fclose(f);
    }
    const struct mallinfo2 mi = mallinfo2();
    // Large allocations are mapped separately and are missing from uordblks, so hblkhd is added to
    // include them.
    s.heap_bytes = int64_t(mi.uordblks + mi.hblkhd);
    s.physical_bytes = total;
    // With 16 GB in total and 4 GB available this is 100 - 25 = 75. The test avoids dividing by
    // zero when the total was not read.
    s.memory_load = total > 0 ? int(100 - avail * 100 / total) : 0;
    // Physical memory and swap are counted together, so the remaining share falls low only when
    // both are nearly used up.
    s.page_file_total = total + swap_total;
    s.page_file_free = avail + swap_free;
    return s;
}

// Shows the memory state and returns true when memory is too short to go on. A reader set in
// read_memory_status replaces the system's figures.
bool check_memory(TViewerGlobals& g) {
    const TMemoryStatus s = g.read_memory_status ? g.read_memory_status() : system_memory_status();
    const double p =
        s.physical_bytes > 0 ? 100.0 * double(s.heap_bytes) / double(s.physical_bytes) : 0.0;
    // An unknown total counts as 100% free, so missing figures do not stop a reading.
    const double v = s.page_file_total > 0
                         ? 100.0 * double(s.page_file_free) / double(s.page_file_total)
                         : 100.0;
    char b[160];
    std::snprintf(b, sizeof b,
                  " virtual mem status: memload=%d%%  mb=%lld  physmem=%2.0f%%  vremain=%2.0f%%",
                  s.memory_load, static_cast<long long>(s.heap_bytes >> 20), p, v);
    // Red is tested first and wins when the heap also exceeds physical memory.
    const TStatusColour colour = v < 20    ? TStatusColour::Red
                                 : p > 100 ? TStatusColour::Yellow
                                           : TStatusColour::WindowText;
    if (g.on_memory_status) g.on_memory_status(b, colour);
    // The stop comes later than the warning: 12% left shows red and reading goes on, while 4% left
    // returns true.
    return v < 5;
}

// The memory is examined only when the time slice is due, which keeps calls after each record
// cheap. False therefore means either "not due" or "enough left".
bool watch_memory(TViewerGlobals& g) {
    return g.memory_slice.due() && check_memory(g);
}

// For 7 March 2005, 9 hours, the folder is "D050307" and the file is "C37900" followed by the
// suffix. The year is counted from 2000; month, day and hour take one digit each in the file name.
void day_file_names(const TCalendarFields& h, const std::string& suffix, std::string& folder,
                    std::string& file) {
    folder = "D" + pad_text_left(2, '0', std::to_string(h.year - 2000)) + pad_two_digits(h.month) +
             pad_two_digits(h.day);
    file = std::string("C") + to_hex_digit(h.month) + to_hex_digit(h.day) + to_hex_digit(h.hour) +
           "00" + suffix;
}

namespace {

// What a reading step takes from an hour.
enum class THourPart { All, LastRecord, FirstDecoded };

// `when` names the files and is matched against index spans, while `block` and `hour` lead back to
// the row's day table, where event streams find their file set.
struct THourStep {
    TCalendarFields when;
    int block = 0; // day block of the row
    int hour = 0;
    THourPart part = THourPart::All;
};

// The stream text of "Decompressing ".
std::string decompressing_name(const TViewerGlobals& g, const TStreamRow& row) {
    if (!row.location.empty()) return row.location + "-" + row.channel;
    if (g.device_mode) return row.channel;
    return g.network + "-" + g.station + "/" + row.channel;
}

// The date of a row's day block; past the last block the calendar goes on.
std::optional<TCalendarFields> block_date(const TStreamRow& row, int block, int hour) {
    if (row.days.empty() || block < 0) return std::nullopt;
    TCalendarFields f;
    const size_t last = row.days.size() - 1;
    const TPackedDate& pd = row.days[std::min(size_t(block), last)].date;
    f.year = pd.year;
    f.month = pd.month;
    f.day = pd.day;
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31) return std::nullopt;
    // This serves the hour after a trace that ends with the last day block. With last = 2 and
    // block = 3 the date of block 2 is moved on by 24 hours.
    if (size_t(block) > last) step_hours(int(24 * (size_t(block) - last)), f);
    f.hour = uint8_t(hour);
    return f;
}

// Blocks outside the row count as not selected. The hour is not tested and must be 0 to 23.
bool hour_selected(const TStreamRow& row, int block, int hour) {
    return block >= 0 && size_t(block) < row.days.size() &&
           row.days[size_t(block)].hours[size_t(hour)].selected;
}

// The hours to read for a trace: its selected hours and, for a continuous
// stream, the hour before (its last record) and the hour after (its first
// decoded record), so that seeds and record ends join the neighbours.
std::vector<THourStep> plan_hours(const TTrace& tr) {
    std::vector<THourStep> plan;
    const TStreamRow& row = *tr.row;
    if (tr.first_hour < 0 || tr.first_hour > 23 || tr.first_day < 0 || tr.hour_count < 0)
        return plan;
    // This condition governs both neighbours: a trace that starts at hour 0 gets neither the hour
    // before nor the hour after.
    const bool neighbours = !tr.event_stream && tr.first_hour > 0;
    // An hour whose block has no valid date is left out of the plan.
    auto add = [&](int block, int hour, THourPart part) {
        if (auto f = block_date(row, block, hour)) plan.push_back({*f, block, hour, part});
    };
    // With first_hour 22 and hour_count 3, all selected, the plan is hour 21 (last record), 22,
    // 23, hour 0 of the next block, and then hour 1 (first decoded record).
    int block = tr.first_day, hour = tr.first_hour;
    if (neighbours) add(block, hour - 1, THourPart::LastRecord);
    for (int k = 0; k < tr.hour_count; ++k) {
        // An hour that is not selected is skipped but still uses up one of hour_count.
        if (hour_selected(row, block, hour)) add(block, hour, THourPart::All);
        if (++hour > 23) {
            hour = 0;
            ++block;
        }
    }
    if (neighbours) add(block, hour, THourPart::FirstDecoded);
    return plan;
}

// Carries out the plan for one trace. The hour readers return false only after fail() or cancel()
// has closed everything, so their callers must return at once without finishing the trace again.
class TWaveformReader {
  public:
    TWaveformReader(TViewerGlobals& g, TTrace& tr) : g_(g), tr_(tr), row_(*tr.row) {}

    void run() {
        const std::vector<THourStep> plan = plan_hours(tr_);
        if (g_.dataset_mode) {
            node_ = dataset_node();
            // The index file stays open for the whole run, and its size is taken once so that
            // read_run can check each span against it.
            if (node_) index_.reset(std::fopen((g_.data_dir + node_->file_name).c_str(), "rb"));
            if (index_ && std::fseek(index_.get(), 0, SEEK_END) == 0)
                index_size_ = uint64_t(std::max(0L, std::ftell(index_.get())));
            if (!node_ || !index_) {
                add_log_line(g_,
                             "Cannot open DataSet " + (node_ ? node_->file_name : std::string()));
                fail();
                return;
            }
        }
        for (const THourStep& h : plan) {
            bool ok;
            if (g_.dataset_mode)
                ok = read_dataset_hour(h);
            else if (tr_.event_stream)
                ok = read_event_files(h);
            else
                ok = read_library_hour(h);
            if (!ok) return;
        }
        index_.reset();
        if (g_.decode_flag) finish_trace(g_);
    }

  private:
    TDataSetNode* dataset_node() {
        if (row_.dataset < 0 || size_t(row_.dataset) >= g_.active_datasets.size()) return nullptr;
        TDataSetNode* n = g_.active_datasets[size_t(row_.dataset)];
        return n && n->body_loaded ? n : nullptr;
    }

    // A failed fetch ends the reading without the cancel message.
    void fail() {
        // The trace is finished before free_traces, because finish_trace still writes to it.
        index_.reset();
        if (g_.dataset_mode) close_source_files(g_);
        if (g_.decode_flag) finish_trace(g_);
        if (g_.export_flag && g_.close_export_file) g_.close_export_file();
        if (g_.selection) free_traces(*g_.selection);
    }

    void cancel() {
        index_.reset();
        if (g_.dataset_mode) close_source_files(g_);
        if (g_.decode_flag) {
            finish_trace(g_);
            add_log_line(g_, "Decompression Cancelled");
        }
        if (g_.export_flag && g_.close_export_file) g_.close_export_file();
        if (g_.selection) free_traces(*g_.selection);
    }

    // Hands a record on from where it was read; false when the reading must
    // stop.
    bool take_record(const uint8_t* rec, bool watch) {
        // Export comes first and gets the record as read, whatever the decoder makes of it.
        if (g_.export_flag && g_.write_export_record) g_.write_export_record(rec, g_.record_length);
        if (g_.decode_flag) decode_and_log(g_, rec);
        if (watch && watch_memory(g_)) {
            add_log_line(g_, "...virtual memory saturation - select less data");
            g_.abort_flag = true;
        }
        // One flag gathers the reasons to stop: a cancel by the user, a changed rate, or short
        // memory. It is tested after the record has been handed on, so that record is already
        // exported.
        if (g_.abort_flag) {
            cancel();
            return false;
        }
        return true;
    }

    bool read_dataset_hour(const THourStep& h) {
        const std::vector<TIndexSpan> spans = channel_spans(*node_, uint32_t(row_.index_channel));
        const TIndexSpan* span = nullptr;
        for (const TIndexSpan& s : spans)
            if (s.year == h.when.year && s.month == h.when.month && s.day == h.when.day &&
                s.hour == h.when.hour) {
                span = &s;
                break;
            }
        // An hour that the index does not list is passed over and does not end the reading.
        if (!span) return true;
        std::vector<uint32_t>& refs = node_->references;
        if (!read_run(*span, refs)) {
            add_log_line(g_, "Cannot read DataSet " + node_->file_name);
            fail();
            return false;
        }
        size_t from = 0;
        // With 10 references reading starts at index 9. An empty run is excluded because size() -
        // 1 would wrap.
        if (h.part == THourPart::LastRecord && !refs.empty()) from = refs.size() - 1;
        for (size_t k = from; k < refs.size(); ++k) {
            const int64_t before = g_.decoder.records_decoded;
            // A true result means the record could not be read.
            if (read_dataset_record(g_, row_.dataset, refs[k], g_.record.data())) {
                fail();
                return false;
            }
            if (!take_record(g_.record.data(), true)) return false;
            // Reading goes on past records that leave records_decoded unchanged, until one raises
            // it.
            if (h.part == THourPart::FirstDecoded && g_.decoder.records_decoded > before) break;
        }
        return true;
    }

    // Go asks for the next record, Done ends this file while the reading continues, and Stop ends
    // the whole reading.
    enum class TNext : uint8_t { Go, Done, Stop };

    // Reads the file's whole records of the current length a run at a time
    // into the read buffer and hands each to `take` where it lies, so that no
    // record is copied on its way to the decoder. False when `take` stopped
    // the reading; a partial record at the end is left.
    template <class Take> bool read_records(std::FILE* f, Take take) {
        const size_t len = size_t(g_.record_length);
        if (len == 0) return true;
        // Records of 512 bytes are read 128 at a time, those of 16384 bytes 4 at a time. The
        // minimum of 1 keeps the buffer from being empty for longer records.
        const size_t per_run = std::max<size_t>(1, kReadRunBytes / len);
        read_buffer_.resize(per_run * len);
        for (;;) {
            // The division drops an incomplete record at the end. The next read overwrites the
            // buffer, so `take` must not keep its pointer.
            const size_t got = std::fread(read_buffer_.data(), 1, read_buffer_.size(), f) / len;
            for (size_t k = 0; k < got; ++k) {
                const TNext next = take(read_buffer_.data() + k * len);
                if (next != TNext::Go) return next == TNext::Done;
            }
            // A short run means the end of the file or a read error; both end the file without
            // ending the reading.
            if (got < per_run) return true;
        }
    }

    // Loads a span's record references, stored as little-endian 32-bit words. The end of the run
    // is computed in 64 bits so that a large offset cannot wrap round and pass the size test.
    bool read_run(const TIndexSpan& s, std::vector<uint32_t>& refs) {
        refs.clear();
        // A run must lie inside the index file.
        if (s.run_size % 4 != 0 || uint64_t(s.run_offset) + s.run_size > index_size_ ||
            std::fseek(index_.get(), long(s.run_offset), SEEK_SET) != 0)
            return false;
        std::vector<uint8_t> raw(s.run_size);
        if (!raw.empty() && std::fread(raw.data(), 1, raw.size(), index_.get()) != raw.size())
            return false;
        refs.resize(raw.size() / 4);
        for (size_t k = 0; k < refs.size(); ++k)
            refs[k] = le32(raw.data() + 4 * k);
        return true;
    }

    std::string hour_path(const THourStep& h, const std::string& file) {
        std::string folder, unused;
        day_file_names(h.when, suffix(), folder, unused);
        return g_.data_dir + folder + "/" + file;
    }
    std::string suffix() const { return format_file_suffix(row_.location, row_.channel); }

    bool read_library_hour(const THourStep& h) {
        std::string folder, file;
        day_file_names(h.when, suffix(), folder, file);
        const std::string path = g_.data_dir + folder + "/" + file;
        TFilePtr f(std::fopen(path.c_str(), "rb"));
        if (!f) return true; // a missing hour file is passed over
        // The record length must be set before the seek below and before read_records, which both
        // depend on it.
        if (!take_record_length(f.get(), path)) return true;
        if (h.part == THourPart::LastRecord) {
            std::fseek(f.get(), 0, SEEK_END);
            // Positions are counted in blocks of 64 bytes. A file of 40960 bytes has 640 blocks;
            // with 8 blocks to a record, reading starts at block 632, byte 40448. A file shorter
            // than one record is read from its start.
            const long blocks = std::ftell(f.get()) / 64;
            const long first = std::max(0L, blocks - g_.record_blocks);
            std::fseek(f.get(), first * 64, SEEK_SET);
        }
        return read_records(f.get(), [&](const uint8_t* rec) {
            const int64_t before = g_.decoder.records_decoded;
            if (!take_record(rec, true)) return TNext::Stop;
            if (h.part == THourPart::FirstDecoded && g_.decoder.records_decoded > before)
                return TNext::Done;
            return TNext::Go;
        });
    }

    // Each hour file is read with its own record length.
    bool take_record_length(std::FILE* f, const std::string& path) {
        // An exponent of 0 stands for no usable length; the file is then logged and skipped, and
        // the reading goes on.
        const int exponent = file_record_exponent(f);
        if (exponent == 0) {
            add_log_line(g_, "File " + path + " has an Invalid Record Length");
            return false;
        }
        set_record_size(g_, exponent);
        return true;
    }

    bool read_event_files(const THourStep& h) {
        // The indexes need no test: event streams get no neighbour steps, and hour_selected has
        // already checked the block of the others.
        const uint64_t set = row_.days[size_t(h.block)].hours[size_t(h.hour)].event_files;
        for (int n = 0; n < 60; ++n) {
            // Bit n stands for the file whose name carries n as two digits, so a set of 5 (bits 0
            // and 2) reads files 00 and 02.
            if (!(set >> n & 1)) continue;
            const std::string file = std::string("E") + to_hex_digit(h.when.month) +
                                     to_hex_digit(h.when.day) + to_hex_digit(h.when.hour) +
                                     pad_two_digits(n) + suffix();
            TFilePtr f(std::fopen(hour_path(h, file).c_str(), "rb"));
            if (!f) {
                add_log_line(g_, "File not found");
                continue;
            }
            if (!take_record_length(f.get(), hour_path(h, file))) continue;
            // Event files do not continue one another, so each starts without the gap test and
            // without the seeds of the file before.
            g_.decoder.first_record = true;
            if (!read_records(f.get(), [&](const uint8_t* rec) {
                    // The memory watch is off here, so for event files memory is checked only
                    // during gap fills.
                    return take_record(rec, false) ? TNext::Go : TNext::Stop;
                }))
                return false;
        }
        return true;
    }

    TViewerGlobals& g_;
    TTrace& tr_;
    TStreamRow& row_;
    // Not owned; it points into the active data sets and stays null outside data set mode.
    TDataSetNode* node_ = nullptr;
    TFilePtr index_;
    uint64_t index_size_ = 0;
    // Records are read a run of about this many bytes at a time.
    static constexpr size_t kReadRunBytes = 65536;
    // Kept between files so that its storage can be used again.
    std::vector<uint8_t> read_buffer_;
};

} // namespace

void read_waveform_data(TViewerGlobals& g) {
    if (!g.selection || !g.selection->current_trace || !g.selection->current_trace->row) return;
    TTrace& tr = *g.selection->current_trace;
    // The reset must come before any record, or totals and staged words of the former trace would
    // enter this one.
    reset_decoder(g);
    if (g.decode_flag) add_log_line(g, "Decompressing " + decompressing_name(g, *tr.row));
    // In device mode this only starts the transfer and returns, so the trace is not yet finished
    // when the caller goes on. The stream name is set first so that it is in place when the
    // transfer starts.
    if (g.device_mode) {
        g.transfer_stream = format_file_suffix(tr.row->location, tr.row->channel);
        if (g.start_transfer) g.start_transfer(3, "Reading Waveform Data");
        return;
    }
    TWaveformReader(g, tr).run();
}

} // namespace tess

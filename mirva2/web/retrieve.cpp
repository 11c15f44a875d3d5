/*
 * Turns a web query for archived data into per-stream queues of buffers that can be merged in time
 * order. The query is parsed into ctx.retrieval.request, the seed names are matched against the
 * streams that have an MI file, and each match is narrowed to a range of files and a start index.
 * Priming then divides the buffer pool among the streams and fills their queues, after which
 * next_merge_stream picks the queue with the earliest head and refills empty ones. Download and
 * availability requests are counted during the search and need prime_stream_queues called
 * separately before merging. Index and data files are searched and read under the archive's files
 * lock, and a buffer taken from the pool stays counted in buffers_lent until drop_queue_head gives
 * it back.
 */
#include "mirva2/web/retrieve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/byteorder.h"
#include "common/textutil.h"
#include "common/timebase.h"
#include "mirva2/web/webmain.h"
#include "mirva2/web/webserver.h"
#include "platform/fd.h"

namespace mirva2 {

namespace {

using textutil::upper;

// Index entries store times as signed 32-bit values; callers cast them to unsigned first, so that
// times above 0x7FFFFFFF still sort after earlier ones instead of turning negative.
bool later(uint32_t a, uint32_t b) {
    return a > b;
}

// 2050-01-01 00:00:00: message and timing entries from here on come from a
// clock that was not set, and are listed whatever END says.
constexpr uint32_t kUnsetClockTime = 1577923200u;

bool blockette_kind(TRetrievalKind k) {
    return k == TRetrievalKind::detections || k == TRetrievalKind::calibrations;
}

const char* blockette_index_prefix(TRetrievalKind k) {
    return k == TRetrievalKind::detections ? "EI" : "CI";
}

// The query's whole numbers: an optional sign, then digits worth at most 15
// nines.
constexpr int64_t kMaxQueryNumber = 999999999999999;

// These kinds have their records counted during the search, so the record limit already applies
// while streams are being chosen.
bool is_download_kind(TRetrievalKind k) {
    return k == TRetrievalKind::download || k == TRetrievalKind::availability;
}

// For these kinds a buffer carries packed index entries, up to kEntriesPerBuffer of them, instead
// of one archive record. Quotas still count buffers, while the record limit counts entries.
bool holds_entries(TRetrievalKind k) {
    return k == TRetrievalKind::listing || k == TRetrievalKind::availability;
}

std::string index_path(TWebContext& ctx, const char* prefix, uint32_t n, const std::string& s) {
    return ctx.archive().settings.index_dir + build_archive_file_name(prefix, n, s);
}

std::string data_path(TWebContext& ctx, uint32_t n, const std::string& s) {
    return ctx.archive().settings.data_dir + build_archive_file_name("DT", n, s);
}

// A stream-name pattern ("?" matches any one character) against a stream name.
bool stream_matches(const std::string& pattern, const std::string& name) {
    // "?" stands for exactly one character and nothing matches a run, so names of different length
    // can be rejected at once.
    if (pattern.size() != name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (pattern[i] != '?' && pattern[i] != name[i]) return false;
    return true;
}

std::vector<std::string> master_streams(const std::string& dir) {
    std::vector<std::string> names;
    // The MI file is what makes a stream known here: a stream that has data files but no MI file
    // is not found.
    for (const TListedArchiveFile& f : list_archive_files(dir, "MI"))
        names.push_back(f.parsed.stream);
    // Sorting fixes the order in which a wildcard adds streams, which decides who gets in before
    // the stream or record limit is reached.
    std::sort(names.begin(), names.end());
    return names;
}

// Faster streams get a larger part of the pool, within bounds: a rate of 100 weighs 8, a rate of 4
// weighs 4, and a zero or negative rate weighs 1, so the sum over a non-empty list is never zero.
int64_t weight_of(const TRetrievalStream& s) {
    if (s.rate_value <= 0) return 1;
    return std::min<int64_t>(s.rate_value, 8);
}

// Holds five buffers of the configured pool size back from the queues: a size of 100 allows 95 to
// be lent. A size of 6 or less still allows one, so that a retrieval can advance.
uint32_t lent_limit(TWebContext& ctx) {
    const uint32_t retmax = ctx.archive().settings.retrieval_pool_size;
    return retmax > 6 ? retmax - 5 : 1;
}

// Links the buffer in but does not count it; callers raise buffers_lent themselves, and
// drop_queue_head lowers it again.
void append_buffer(TRetrievalStream& s, TRecordBuffer* b) {
    b->next = nullptr;
    if (s.queue_tail)
        s.queue_tail->next = b;
    else
        s.queue_head = b;
    s.queue_tail = b;
}

// Leaves last_record alone, so the blockette fill has to reset that itself when it changes files.
void next_file(TRetrievalStream& s) {
    ++s.current_file;
    s.current_index = 0;
}

// Kind 6: the file's entries from the current index, in buffers of at most 512.
void fill_entries(TWebContext& ctx, TRetrievalStream& s, uint32_t quota, uint32_t& taken) {
    TRetrievalState& r = ctx.retrieval;
    TIndexReader reader;
    while (!s.done && taken < quota && r.buffers_lent < lent_limit(ctx)) {
        if (s.current_file > s.last_file) {
            s.done = true;
            break;
        }
        const int64_t n = reader.open(index_path(ctx, "DI", s.current_file, s.name));
        // A number whose index cannot be opened is passed over like a file that is used up, so
        // gaps left by deleted files do not end the stream.
        if (n < 0 || s.current_index >= uint32_t(n)) {
            next_file(s);
            continue;
        }
        // The limit may fall inside a buffer: with MAX 1000 and 900 entries gathered, a piece of
        // 512 shrinks to 100. The piece becomes 0 only when nothing is left of the limit, since
        // the index is known to hold at least one more entry here.
        const int64_t left = r.request.max_records - int64_t(r.gathered_total);
        uint32_t piece = std::min<uint32_t>(kEntriesPerBuffer, uint32_t(n) - s.current_index);
        if (left < int64_t(piece)) piece = uint32_t(std::max<int64_t>(left, 0));
        if (piece == 0) {
            s.done = true;
            r.max_exceeded = true;
            break;
        }
        TRecordBuffer* b = take_retrieval_buffer(ctx);
        // With no buffer to be had the stream is not marked done and its position is unchanged, so
        // a later fill resumes at the same entry.
        if (!b) break;
        uint32_t count = 0;
        bool cut = false;
        for (; count < piece; ++count) {
            TIndexEntry e;
            if (!reader.entry(s.current_index + count, e)) break;
            // The test is on the entry's second time, its end, so an entry that reaches past END
            // is left out and closes the stream.
            if (later(uint32_t(e.second), r.request.end)) {
                cut = true;
                break;
            }
            // Eight bytes per entry, little-endian, first time then second. buffer_entry reads the
            // same layout back.
            put_le32(b->record + 8 * count, uint32_t(e.first));
            put_le32(b->record + 8 * count + 4, uint32_t(e.second));
        }
        if (count == 0) {
            return_retrieval_buffer(ctx, b);
        } else {
            // The entry index is a cursor within the buffer. next_merge_stream compares streams by
            // the entry it points at, so it has to start at 0.
            set_buffer_entry_index(b, 0);
            set_buffer_entry_count(b, count);
            set_buffer_time(b, uint32_t(buffer_entry(b, 0).first));
            append_buffer(s, b);
            ++r.buffers_lent;
            ++taken;
            r.gathered_total += count;
        }
        s.current_index += count;
        // A short count also arises when an entry could not be read; that ends the stream as well,
        // rather than leaving a gap in the list.
        if (cut || count < piece) {
            s.done = true;
            break;
        }
        // Reaching the limit exactly also sets max_exceeded, whether or not more entries follow.
        if (int64_t(r.gathered_total) >= r.request.max_records) {
            s.done = true;
            r.max_exceeded = true;
        }
    }
}

// Kind 5: whole records, read in one run per file from the data file.
void fill_records(TWebContext& ctx, TRetrievalStream& s, uint32_t quota, uint32_t& taken) {
    TRetrievalState& r = ctx.retrieval;
    TIndexReader reader;
    std::vector<TRecordBuffer*> run;
    std::vector<iovec> iov;
    while (!s.done && taken < quota && r.buffers_lent < lent_limit(ctx)) {
        // A download stops at the exact last index that count_stream stored. Messages and timing
        // have no such index and are stopped by the END test further down.
        const bool download = r.request.kind == TRetrievalKind::download;
        if (s.current_file > s.last_file ||
            (download && s.current_file == s.last_file && s.current_index > s.last_index)) {
            s.done = true;
            break;
        }
        const int64_t n = reader.open(index_path(ctx, "DI", s.current_file, s.name));
        uint32_t end = n < 0 ? 0 : uint32_t(n);
        // last_index is inclusive, hence the added one: a last index of 41 makes 42 the end, and
        // the record at 41 is still sent.
        if (download && s.current_file == s.last_file) end = std::min(end, s.last_index + 1);
        if (s.current_index >= end) {
            next_file(s);
            continue;
        }
        platform::Fd f(open_archive_file(data_path(ctx, s.current_file, s.name), O_RDONLY));
        if (f.get() < 0) {
            next_file(s);
            continue;
        }
        // The run is bounded by four things: the stream's quota, the entries left in this file,
        // the buffers that may still be lent, and what remains of the record limit.
        uint32_t want = std::min(quota - taken, end - s.current_index);
        want = std::min(want, lent_limit(ctx) - r.buffers_lent);
        const int64_t left = r.request.max_records - int64_t(r.gathered_total);
        if (left < int64_t(want)) want = uint32_t(std::max<int64_t>(left, 0));
        // Messages and timing: the first entry that starts after END ends the
        // stream, unless its time is past 2050 (a clock not yet set), which
        // is taken like any other.
        bool ends_here = false;
        if (!download)
            for (uint32_t k = 0; k < want; ++k) {
                TIndexEntry e;
                if (!reader.entry(s.current_index + k, e)) break;
                if (later(uint32_t(e.first), r.request.end) &&
                    uint32_t(e.first) < kUnsetClockTime) {
                    // Entries before k are still taken. If the third entry of the run is the late
                    // one, k is 2, two records are read and the stream ends after them.
                    want = k;
                    ends_here = true;
                    break;
                }
            }
        if (want == 0 && ends_here) {
            s.done = true;
            break;
        }
        run.clear();
        iov.clear();
        for (uint32_t k = 0; k < want; ++k) {
            TRecordBuffer* b = take_retrieval_buffer(ctx);
            if (!b) break;
            run.push_back(b);
            iov.push_back({b->record, kArchiveRecordSize});
        }
        // Not marked done: the pool gave nothing this time, and the next fill tries again from the
        // same index.
        if (run.empty()) break;
        // One read for the run: consecutive entries are consecutive records.
        size_t got = 0;
        off_t at = off_t(s.current_index) * kArchiveRecordSize;
        size_t done_iov = 0;
        // preadv may return fewer bytes than asked and takes at most IOV_MAX vectors per call, so
        // the loop goes on from where the last read stopped. End of file or an error leaves it
        // with a short total.
        while (done_iov < iov.size()) {
            const ssize_t rd = ::preadv(f.get(), iov.data() + done_iov,
                                        int(std::min<size_t>(iov.size() - done_iov, IOV_MAX)), at);
            if (rd < 0 && errno == EINTR) continue;
            if (rd <= 0) break;
            got += size_t(rd);
            at += rd;
            // Advance over whole buffers; a part-read buffer is read again.
            size_t bytes = size_t(rd);
            // Consumes the vectors by the bytes received. A read worth one and a half records
            // finishes the first vector and moves the second one's base half a record on. The
            // bases are altered here, which is why the buffers themselves are kept in run.
            while (bytes > 0 && done_iov < iov.size()) {
                const size_t take = std::min(bytes, iov[done_iov].iov_len);
                iov[done_iov].iov_base = static_cast<uint8_t*>(iov[done_iov].iov_base) + take;
                iov[done_iov].iov_len -= take;
                bytes -= take;
                if (iov[done_iov].iov_len == 0) ++done_iov;
            }
        }
        // Integer division drops a partly read record at the tail. Its buffer, and those after it,
        // go back to the pool below without being counted as lent.
        const size_t whole = got / kArchiveRecordSize;
        for (size_t k = 0; k < run.size(); ++k) {
            TRecordBuffer* b = run[k];
            TIndexEntry e;
            if (k >= whole || !reader.entry(s.current_index, e)) {
                return_retrieval_buffer(ctx, b);
                continue;
            }
            // The merge time comes from the index entry, so the record's own header need not be
            // decoded. Entry and record share the same number within their files.
            set_buffer_time(b, uint32_t(e.first));
            append_buffer(s, b);
            ++r.buffers_lent;
            ++taken;
            ++r.gathered_total;
            ++s.current_index;
        }
        // A record that cannot be read whole ends that file.
        if (whole < run.size())
            next_file(s);
        else if (ends_here)
            s.done = true;
        if (int64_t(r.gathered_total) >= r.request.max_records) {
            s.done = true;
            r.max_exceeded = true;
        }
    }
}

// Kinds 2 and 3: the records that the EI or CI entries name, each once.
void fill_blockette_records(TWebContext& ctx, TRetrievalStream& s, uint32_t quota,
                            uint32_t& taken) {
    TRetrievalState& r = ctx.retrieval;
    TIndexReader reader;
    const char* prefix = blockette_index_prefix(r.request.kind);
    while (!s.done && taken < quota && r.buffers_lent < lent_limit(ctx)) {
        if (s.current_file > s.last_file) {
            s.done = true;
            break;
        }
        const int64_t n = reader.open(index_path(ctx, prefix, s.current_file, s.name));
        // The data file is opened only when the index has entries, which spares an open for files
        // without events or calibrations.
        platform::Fd f(n > 0 ? open_archive_file(data_path(ctx, s.current_file, s.name), O_RDONLY)
                             : -1);
        if (n <= 0 || f.get() < 0 || s.current_index >= uint32_t(n)) {
            next_file(s);
            // Record numbers start again in each data file. Without the reset, record 7 of the
            // next file would be taken for a repeat if the previous file ended on its own record
            // 7.
            s.last_record = -1;
            continue;
        }
        // Stays true unless the quota or the pool stops the loop. In that case the file is kept,
        // and the next fill goes on from current_index with last_record still valid.
        bool file_ended = true;
        while (s.current_index < uint32_t(n)) {
            if (taken >= quota || r.buffers_lent >= lent_limit(ctx)) {
                file_ended = false;
                break;
            }
            TIndexEntry e;
            if (!reader.entry(s.current_index, e)) break;
            if (later(uint32_t(e.first), r.request.end)) {
                s.done = true;
                s.last_file = s.current_file;
                s.last_index = s.current_index;
                return;
            }
            // Several entries may name one record, for instance when it holds more than one event.
            // Second values 4, 4, 9 send records 4 and 9. Only the record sent last is remembered,
            // so this catches repeats that follow one another. A negative value names no record.
            if (e.second < 0 || e.second == s.last_record) {
                ++s.current_index;
                continue;
            }
            TRecordBuffer* b = take_retrieval_buffer(ctx);
            // The index has not moved yet, so this entry is tried again on the next fill.
            if (!b) return;
            // Records are read singly because those named by successive entries need not lie next
            // to each other in the data file.
            if (::pread(f.get(), b->record, kArchiveRecordSize,
                        off_t(e.second) * kArchiveRecordSize) != ssize_t(kArchiveRecordSize)) {
                // An entry that points past the file's end ends that file.
                return_retrieval_buffer(ctx, b);
                break;
            }
            ++s.current_index;
            s.last_record = e.second;
            set_buffer_time(b, uint32_t(e.first));
            append_buffer(s, b);
            ++r.buffers_lent;
            ++taken;
            ++r.gathered_total;
            if (int64_t(r.gathered_total) >= r.request.max_records) {
                s.done = true;
                r.max_exceeded = true;
                return;
            }
        }
        if (file_ended) {
            next_file(s);
            s.last_record = -1;
        }
    }
}

// Whole records a data file holds (0 when it cannot be opened).
uint32_t whole_records(const std::string& path) {
    platform::Fd f(open_archive_file(path, O_RDONLY));
    struct stat st;
    if (f.get() < 0 || ::fstat(f.get(), &st) != 0) return 0;
    // A part record at the end is not counted. The cap keeps the result within 31 bits for very
    // large files.
    return uint32_t(std::min<off_t>(st.st_size / off_t(kArchiveRecordSize), 0x7FFFFFFF));
}

// Exact record count of a located stream (kinds 5 and 6): from the start
// index to the last entry that starts at or before the end, every file in
// between counted by its index, so that a download announces exactly what it
// sends. The stream's last file and index become those of the last record.
void count_stream(TWebContext& ctx, TRetrievalStream& s, const std::vector<TIndexEntry>& mi) {
    TRetrievalState& r = ctx.retrieval;
    // What earlier streams have left of the limit. Because streams are counted in the order they
    // are found, a later one may be cut short.
    const int64_t remaining = r.request.max_records - int64_t(r.counted_total);
    uint32_t counted = 0, last_file = s.first_file, last_index = s.start_index;
    TIndexReader reader;
    for (uint32_t f = s.first_file; f <= s.last_file && int64_t(counted) < remaining; ++f) {
        if (f >= mi.size() || is_deleted(mi[f])) continue;
        int64_t n = reader.open(index_path(ctx, "DI", f, s.name));
        if (n <= 0) continue;
        // A data file shorter than its index (damaged outside the archive) is
        // sent as far as it holds whole records, and that is what is counted.
        const uint32_t held = whole_records(data_path(ctx, f, s.name));
        // Applies only to downloads, which send records from the data file. An availability
        // request sends index entries, so the data file's length does not matter to it.
        if (r.request.kind == TRetrievalKind::download && held < uint64_t(n)) {
            note_web_message(ctx, 800,
                             "Warning: " + build_archive_file_name("DT", f, s.name) + " holds " +
                                 std::to_string(held) + " of the " + std::to_string(n) +
                                 " records its index names");
            n = held;
        }
        // Only the first file starts part of the way in. With start index 10 in a file of 50
        // entries and 45 records left of the limit, 40 come from this file and 5 from the next,
        // whose index 4 becomes last_index.
        const uint32_t from = f == s.first_file ? s.start_index : 0;
        for (uint32_t i = from; i < uint32_t(n); ++i) {
            TIndexEntry e;
            if (!reader.entry(i, e)) break;
            // Files before the last are taken whole, as the fill takes them.
            if (f == s.last_file && later(uint32_t(e.first), r.request.end)) break;
            ++counted;
            last_file = f;
            last_index = i;
            if (int64_t(counted) >= remaining) {
                r.max_exceeded = true;
                break;
            }
        }
    }
    s.counted = counted;
    if (counted > 0) {
        // Narrowing the range here is what lets fill_records stop at the same record. With nothing
        // counted the range is left as it was, and locate_stream_range rejects the stream.
        s.last_file = last_file;
        s.last_index = last_index;
    }
}

} // namespace

// ---- Index reader ---------------------------------------------------------------

int64_t TIndexReader::open(const std::string& path) {
    // Keeps the path and the entry count but no descriptor; load opens the file again when it
    // needs entries. Returns -1 when the file cannot be opened and 0 when it is empty. Entries
    // appended later are not seen until the next open.
    path_ = path;
    // entry() checks the window by index alone, so a window left from the previous file would be
    // served as if it belonged to this one.
    window_.clear();
    first_ = 0;
    count_ = 0;
    platform::Fd f(open_archive_file(path, O_RDONLY));
    struct stat st;
    if (f.get() < 0 || ::fstat(f.get(), &st) != 0) return -1;
    count_ = uint32_t(std::min<off_t>(st.st_size / off_t(kIndexEntrySize), 0x7FFFFFFF));
    return count_;
}

// Reads all n entries or fails. The window and its first index change only after a full read, so
// the two stay in step.
bool TIndexReader::load(uint32_t first, uint32_t n) {
    platform::Fd f(open_archive_file(path_, O_RDONLY));
    if (f.get() < 0) return false;
    std::vector<uint8_t> bytes(size_t(n) * kIndexEntrySize);
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t r = ::pread(f.get(), bytes.data() + got, bytes.size() - got,
                                  off_t(first) * kIndexEntrySize + off_t(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += size_t(r);
    }
    window_.resize(n);
    for (uint32_t i = 0; i < n; ++i)
        window_[i] = {int32_t(le32(&bytes[8 * i])), int32_t(le32(&bytes[8 * i + 4]))};
    first_ = first;
    return true;
}

// Returns one entry, loading a window around it when needed, so that a scan costs one read per
// window. Fails for an index past the count taken at open, or when the read fails.
bool TIndexReader::entry(uint32_t index, TIndexEntry& out, bool backward) {
    if (index >= count_) return false;
    if (index < first_ || index >= first_ + window_.size()) {
        uint32_t start = index, n = std::min(kWindow, count_ - index);
        if (backward) {
            // Going backward, the window ends at the wanted entry, so the ones before it are ready
            // next. With a window of 4, index 10 loads entries 7 to 10, and index 2 loads 0 to 2.
            start = index + 1 >= kWindow ? index + 1 - kWindow : 0;
            n = index + 1 - start;
        }
        if (!load(start, n)) {
            // An empty window makes the next call load again instead of using what was there
            // before the failure.
            window_.clear();
            return false;
        }
    }
    out = window_[index - first_];
    return true;
}

// ---- Buffer header ----------------------------------------------------------------

uint32_t buffer_time(const TRecordBuffer* b) {
    // The header holds three little-endian 32-bit values: the merge time at byte 0, the entry
    // index at byte 4 and the entry count at byte 8. The last two are set only for buffers of
    // entries.
    return le32(b->header);
}
void set_buffer_time(TRecordBuffer* b, uint32_t t) {
    put_le32(b->header, t);
}
uint32_t buffer_entry_index(const TRecordBuffer* b) {
    return le32(b->header + 4);
}
void set_buffer_entry_index(TRecordBuffer* b, uint32_t i) {
    put_le32(b->header + 4, i);
}
uint32_t buffer_entry_count(const TRecordBuffer* b) {
    return le32(b->header + 8);
}
void set_buffer_entry_count(TRecordBuffer* b, uint32_t n) {
    put_le32(b->header + 8, n);
}
// Does not compare i with the buffer's entry count; the caller must stay below it, or it reads
// leftover bytes.
TIndexEntry buffer_entry(const TRecordBuffer* b, uint32_t i) {
    return {int32_t(le32(b->record + 8 * i)), int32_t(le32(b->record + 8 * i + 4))};
}

// ---- Times and names ----------------------------------------------------------------

TTimeParse parse_request_time(const std::string& text, bool after_begin_allowed, uint32_t& base,
                              uint32_t now) {
    TTimeParse r;
    // Dashes become slashes from the second character on, so "2024-03-05" splits into fields while
    // the leading sign of "-3600" survives.
    std::string t = text;
    for (size_t i = 1; i < t.size(); ++i)
        if (t[i] == '-') t[i] = '/';
    std::string fields[6];
    int n = 0;
    size_t i = 0;
    auto separator = [](char c) { return c == ' ' || c == ',' || c == '/' || c == ':'; };
    while (n < 6) {
        while (i < t.size() && separator(t[i]))
            ++i;
        if (i >= t.size()) break;
        const size_t start = i;
        while (i < t.size() && !separator(t[i]))
            ++i;
        // Fields are cut to 15 characters, and anything after the sixth field is ignored.
        fields[n++] = upper(t.substr(start, std::min<size_t>(i - start, 15)));
    }
    if (fields[0].empty()) {
        r.absent = true;
        return r;
    }
    const std::string& year = fields[0];
    // A signed first field is an offset in seconds and must stand alone. A positive one counts
    // from base, zero or a negative one from now. With now at 10000, BEG "-3600" gives 6400, and
    // END "+600" then gives 7000.
    if (year.size() >= 2 && (year[0] == '+' || year[0] == '-')) {
        int64_t v = 0;
        if (!fields[1].empty() || !textutil::parse_integer_at_most(year, kMaxQueryNumber, v)) {
            r.error = true;
            return r;
        }
        int64_t result;
        if (v > 0) {
            if (!after_begin_allowed) {
                r.error = true;
                return r;
            }
            result = int64_t(base) + v;
        } else {
            result = int64_t(now) + v;
            // Passes the moment used back through the reference, since a now-relative time moves
            // the base to now.
            base = now;
        }
        if (result < 0 || result > int64_t(0xFFFFFFFFu)) {
            r.error = true;
            return r;
        }
        r.value = uint32_t(result);
        return r;
    }
    // Missing trailing fields fall back to the start of the period: "2024,6" means 2024-06-01
    // 00:00:00.
    int64_t v[6] = {0, 1, 1, 0, 0, 0};
    for (int k = 0; k < 6; ++k) {
        if (fields[k].empty()) continue;
        if (!std::all_of(fields[k].begin(), fields[k].end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
            !textutil::parse_integer_at_most(fields[k], kMaxQueryNumber, v[k])) {
            r.error = true;
            return r;
        }
    }
    // Short years are taken as offsets from 2000, so 24 becomes 2024. A year such as 1999 becomes
    // 3999 and fails the range check below.
    if (v[0] < 2000) v[0] += 2000;
    if (v[0] > 2136 || v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 || v[4] > 59 ||
        v[5] > 59) {
        r.error = true;
        return r;
    }
    TDateRec d;
    d.year = int(v[0]);
    d.month = int(v[1]);
    d.day = int(v[2]);
    d.hour = int(v[3]);
    d.minute = int(v[4]);
    d.second = int(v[5]);
    // Unsigned 32-bit seconds counted from 2000 run out early in 2136, so the year check alone is
    // not enough and the result is checked too.
    const int64_t s = date_to_seconds(d);
    if (s < 0 || s > int64_t(0xFFFFFFFFu)) {
        r.error = true;
        return r;
    }
    r.value = uint32_t(s);
    return r;
}

// Builds the fixed form of two location characters, a dot and the channel, filling with
// underscores: "00-BHZ" gives "00.BHZ", "1-LHZ" gives "1_.LHZ" and "BHZ" gives "__.BHZ". "?"
// passes through, so the result can serve as a pattern.
std::string seed_name_to_stream_name(const std::string& name) {
    const size_t dash = name.find('-');
    std::string loc = dash == std::string::npos ? std::string() : name.substr(0, dash);
    const std::string chan = dash == std::string::npos ? name : name.substr(dash + 1, 3);
    if (loc.empty()) loc = "__";
    if (loc.size() == 1) loc += '_';
    return (loc + "." + chan).substr(0, 7);
}

// Reverses seed_name_to_stream_name: "__.BHZ" gives "BHZ" and "1_.LHZ" gives "1-LHZ". A name
// without a dot in third place gives an empty string.
std::string stream_name_to_seed_name(const std::string& sn) {
    if (sn.size() < 3 || sn[2] != '.') return {};
    const std::string chan = sn.substr(3);
    if (sn[0] == '_') return chan;
    if (sn[1] == '_') return sn.substr(0, 1) + "-" + chan;
    return sn.substr(0, 2) + "-" + chan;
}

// Reads the big-endian SEED time: year, day of the year, then hour, minute and second as single
// bytes, with ten-thousandths of a second at byte 8. A fraction of 1234 prints as 123, cut and not
// rounded. The text ends in a space.
std::string format_record_time(const uint8_t* t, bool milliseconds) {
    const int year = be16(t);
    int month = 1, day = 1;
    split_day_of_year(year, be16(t + 2), month, day);
    char text[48];
    if (milliseconds)
        std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d.%03d ", year, month, day,
                      t[4], t[5], t[6], be16(t + 8) / 10);
    else
        std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d ", year, month, day, t[4],
                      t[5], t[6]);
    return text;
}

uint32_t current_archive_seconds(const TWebContext& ctx) {
    const double now = std::nearbyint(web_now(ctx));
    // Clamped before the cast, because converting a double outside the range of uint32_t is
    // undefined.
    return now <= 0 ? 0 : now >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(now);
}

// ---- Set-up and search ------------------------------------------------------------

std::string setup_retrieval(TWebContext& ctx, TRetrievalKind kind) {
    release_stream_queues(ctx);
    TRetrievalRequest& q = ctx.retrieval.request;
    q = TRetrievalRequest{};
    q.kind = kind;
    const std::string max = upper(query_param(ctx, "MAX", 10));
    int64_t m = 0;
    // A missing or unreadable MAX means no limit. A MAX of 0 is accepted and selects nothing,
    // since the limit then counts as reached before the first name.
    q.max_records = !max.empty() && textutil::parse_integer_at_most(max, kMaxQueryNumber, m)
                        ? m
                        : kNoRecordLimit;
    std::string stn = upper(query_param(ctx, "STN", 5));
    if (!stn.empty()) {
        // Padded with spaces to five characters, so "ABC" becomes "ABC" and two blanks.
        stn.resize(5, ' ');
        q.station_filter = stn;
    }
    const uint32_t now = current_archive_seconds(ctx);
    uint32_t base = 0;
    // BEG may not be a positive offset, as there is nothing yet to count from. A time that is
    // absent or in error leaves the request's default in place.
    const TTimeParse beg = parse_request_time(query_param(ctx, "BEG", 20), false, base, now);
    if (!beg.absent && !beg.error) q.begin = beg.value;
    // Overrides any base set while parsing BEG, so a positive END offset is a length measured from
    // the begin time.
    base = beg.error || beg.absent ? 0 : beg.value;
    const TTimeParse end = parse_request_time(query_param(ctx, "END", 20), !beg.absent, base, now);
    if (!end.absent && !end.error) q.end = end.value;
    q.seed_list = upper(query_param(ctx, "SEED", 199));
    return search_retrieval(ctx);
}

std::string search_retrieval(TWebContext& ctx) {
    // Queued buffers must go back to the pool before the stream list that points at them is
    // cleared.
    release_stream_queues(ctx);
    TRetrievalState& r = ctx.retrieval;
    r.counted_total = r.gathered_total = r.buffers_lent = 0;
    r.first_data_time = 0;
    r.first_stream_name.clear();
    r.max_exceeded = false;
    r.streams.clear();
    std::string list = r.request.seed_list;
    const bool wildcard = list.find('?') != std::string::npos;
    switch (r.request.kind) {
    case TRetrievalKind::messages:
        if (list.empty()) list = "LOG";
        if (wildcard) return "ERROR: Wildcard in Seed name not allowed for message records";
        break;
    case TRetrievalKind::timing:
        if (list.empty()) list = "ACE";
        if (wildcard) return "ERROR: Wildcard in Seed name not allowed for timing records";
        break;
    default:
        if (list.empty()) return "ERROR: SEED Name(s) required";
    }
    const std::vector<std::string> streams = master_streams(ctx.archive().settings.index_dir);
    const bool counting = is_download_kind(r.request.kind);
    // counted_total rises only for download and availability, so for the other kinds this is true
    // only when MAX is zero or less. Their limit is applied while filling.
    auto limit_reached = [&] { return int64_t(r.counted_total) >= r.request.max_records; };
    for (int k = 1; k <= kMaxSeedNames; ++k) {
        // Seven characters are enough for "~" and a full name such as "00-BHZ". Names are handled
        // in order, so an exclusion removes what earlier names brought in: "BH?" followed by
        // "~BHZ" leaves the other BH channels.
        const std::string token = nth_word(list, k).substr(0, 7);
        if (token.empty() || limit_reached()) break;
        const bool exclusion = token[0] == '~';
        const std::string name = exclusion ? token.substr(1) : token;
        const std::string pattern = seed_name_to_stream_name(name);
        // Keeps the first name asked for, as a pattern. It may contain "?" and is set even when no
        // stream matches it.
        if (!exclusion && r.first_stream_name.empty()) r.first_stream_name = pattern;
        for (const std::string& stream : streams) {
            if (r.streams.size() >= kMaxRetrievalStreams) break;
            if (!stream_matches(pattern, stream)) continue;
            auto it = std::find_if(r.streams.begin(), r.streams.end(),
                                   [&](const TRetrievalStream& s) { return s.name == stream; });
            if (exclusion) {
                if (it != r.streams.end()) {
                    // Gives the excluded stream's records back to the limit, so later names can
                    // use them.
                    r.counted_total -= it->counted;
                    r.streams.erase(it);
                }
            } else if (it == r.streams.end()) {
                TRetrievalStream s;
                // locate_stream_range returns true when the stream has nothing in range; such a
                // stream is not listed.
                if (!locate_stream_range(ctx, s, stream)) r.streams.push_back(s);
            }
            if (counting && limit_reached()) break;
        }
    }
    if (!r.streams.empty() && !counting) prime_stream_queues(ctx);
    return {};
}

// Works out the files and the start index that cover the request for one stream. Returns true when
// there is nothing to send, false when s is ready for use.
bool locate_stream_range(TWebContext& ctx, TRetrievalStream& s, const std::string& stream_name) {
    TRetrievalState& r = ctx.retrieval;
    const uint32_t beg = r.request.begin, end = r.request.end;
    s = TRetrievalStream{};
    s.name = stream_name;
    // Held to the end of the function, including count_stream, so the file list and the indexes
    // read from it stay consistent.
    std::lock_guard<TFilesLock> g(ctx.archive().files_lock);
    const auto mi_read = read_index_file(index_path(ctx, "MI", 1, stream_name));
    // Entry 0 carries the stream's rate, and file numbers start at entry 1, so fewer than two
    // entries means no files.
    if (!mi_read || mi_read->size() < 2) return true;
    const std::vector<TIndexEntry>& mi = *mi_read;
    s.rate_value = mi[0].first;
    const uint32_t count = uint32_t(mi.size());
    auto valid = [&](uint32_t k) { return k >= 1 && k < count && !is_deleted(mi[k]); };
    // The nearest usable file number below k, or 0 when there is none.
    auto previous_valid = [&](uint32_t k) {
        while (k > 1 && !valid(k - 1))
            --k;
        return k > 1 ? k - 1 : 0;
    };
    uint32_t first_valid = 0, last_valid = 0;
    for (uint32_t k = 1; k < count; ++k)
        if (valid(k)) {
            if (!first_valid) first_valid = k;
            last_valid = k;
        }
    if (!first_valid) return true;
    // The first file: the one that holds BEG (the file before the first that
    // starts at or after it), or the newest when none starts after it.
    // Numbers that were skipped or recycled are passed over.
    uint32_t stop = 0;
    // With files 1 to 4 starting at 100, 200, 300 and 400, BEG 250 stops at 3 and file 2 is taken,
    // because it may run on past 250. BEG 300 matches file 3 exactly and takes it. BEG 500 finds
    // no stop and takes file 4.
    for (uint32_t k = first_valid; k < count; ++k)
        if (valid(k) && uint32_t(mi[k].first) >= beg) {
            stop = k;
            break;
        }
    if (stop) {
        s.first_file = later(uint32_t(mi[stop].first), beg) && stop > first_valid
                           ? previous_valid(stop)
                           : stop;
        // The oldest file already starts after END, so no file can hold the range.
        if (stop == first_valid && later(uint32_t(mi[stop].first), end)) return true;
    } else {
        s.first_file = last_valid;
    }
    // The last file: the one before the first file that starts after END.
    s.last_file = last_valid;
    // In the same example END 350 stops at file 4 and makes 3 the last file. The maximum below
    // keeps the last file from falling before the first.
    for (uint32_t k = stop ? stop : last_valid; k < count; ++k)
        if (valid(k) && later(uint32_t(mi[k].first), end)) {
            const uint32_t p = k > first_valid ? previous_valid(k) : k;
            s.last_file = std::max(p, s.first_file);
            break;
        }
    bool found = false;
    TIndexReader reader;
    if (blockette_kind(r.request.kind)) {
        // The start index: the first event or calibration entry at or after BEG.
        const char* prefix = blockette_index_prefix(r.request.kind);
        for (uint32_t f = s.first_file; f <= s.last_file && !found; ++f) {
            if (!valid(f)) continue;
            const int64_t n = reader.open(index_path(ctx, prefix, f, stream_name));
            for (uint32_t i = 0; n > 0 && i < uint32_t(n); ++i) {
                TIndexEntry e;
                if (!reader.entry(i, e)) break;
                // Compares the entry's time alone, as its second value is a record number here and
                // not an end time.
                if (uint32_t(e.first) >= beg) {
                    s.start_index = i;
                    s.first_file = f;
                    found = true;
                    break;
                }
            }
        }
        return !found;
    }
    // The start index: the first entry that does not lie wholly before BEG.
    for (uint32_t f = s.first_file; f <= s.last_file && !found; ++f) {
        if (!valid(f)) continue;
        const int64_t n = reader.open(index_path(ctx, "DI", f, stream_name));
        for (uint32_t i = 0; n > 0 && i < uint32_t(n); ++i) {
            TIndexEntry e;
            if (!reader.entry(i, e)) break;
            // An entry that starts before BEG but reaches it is included: one running from 90 to
            // 110 is taken for BEG 100.
            if (uint32_t(e.first) >= beg || uint32_t(e.second) >= beg) {
                s.start_index = i;
                s.first_file = f;
                found = true;
                break;
            }
        }
    }
    if (!found) return true;
    if (is_download_kind(r.request.kind)) {
        count_stream(ctx, s, mi);
        // The entry found may start after END, in which case nothing is counted and the stream is
        // dropped.
        if (s.counted == 0) return true;
        r.counted_total += s.counted;
    }
    // Set by the first stream located with a non-zero start time; later streams leave it alone,
    // even if their data is older.
    if (r.first_data_time == 0) {
        TIndexEntry e;
        if (read_index_entry(index_path(ctx, "DI", s.first_file, stream_name), s.start_index, e))
            r.first_data_time = uint32_t(e.first);
    }
    return false;
}

// ---- Queues ---------------------------------------------------------------------------

void prime_stream_queues(TWebContext& ctx) {
    TRetrievalState& r = ctx.retrieval;
    int64_t sum = 0;
    for (const TRetrievalStream& s : r.streams)
        sum += weight_of(s);
    // Seventy percent of the pool is shared by weight. With 100 buffers and weights 8 and 2, the
    // share is 7 and the quotas come to 56 and 14.
    r.share = sum > 0 ? ctx.archive().settings.retrieval_pool_size * 0.7 / double(sum) : 1.0;
    // Every stream is rewound before any is filled, so buffers from an earlier pass are back in
    // the pool by then.
    for (TRetrievalStream& s : r.streams) {
        while (s.queue_head)
            drop_queue_head(ctx, s);
        s.done = false;
        s.current_file = s.first_file;
        s.current_index = s.start_index;
        s.last_record = -1;
    }
    r.buffers_lent = 0;
    for (TRetrievalStream& s : r.streams)
        fill_stream_queue(ctx, s);
}

void fill_stream_queue(TWebContext& ctx, TRetrievalStream& s) {
    TRetrievalState& r = ctx.retrieval;
    // At least one buffer, so that a stream of small weight still advances when there are many
    // streams.
    const uint32_t quota =
        uint32_t(std::clamp<double>(std::nearbyint(double(weight_of(s)) * r.share), 1.0, 4096.0));
    if (s.current_file > s.last_file) {
        s.done = true;
        return;
    }
    // The limit is shared by all streams, so another stream may have used it up since this one was
    // last filled.
    if (int64_t(r.gathered_total) >= r.request.max_records) {
        s.done = true;
        r.max_exceeded = true;
        return;
    }
    uint32_t taken = 0;
    {
        // The lock covers the file reads and is released at the end of this block, so messages are
        // delivered without holding it.
        std::lock_guard<TFilesLock> g(ctx.archive().files_lock);
        if (holds_entries(r.request.kind))
            fill_entries(ctx, s, quota, taken);
        else if (blockette_kind(r.request.kind))
            fill_blockette_records(ctx, s, quota, taken);
        else
            fill_records(ctx, s, quota, taken);
    }
    deliver_web_messages(ctx);
}

void release_stream_queues(TWebContext& ctx) {
    TRetrievalState& r = ctx.retrieval;
    for (TRetrievalStream& s : r.streams)
        while (s.queue_head)
            drop_queue_head(ctx, s);
    r.streams.clear();
    r.buffers_lent = 0;
}

// Returns the head to the pool, so the caller must have finished with its contents. Does nothing
// on an empty queue.
void drop_queue_head(TWebContext& ctx, TRetrievalStream& s) {
    TRecordBuffer* b = s.queue_head;
    if (!b) return;
    s.queue_head = b->next;
    if (!s.queue_head) s.queue_tail = nullptr;
    return_retrieval_buffer(ctx, b);
    if (ctx.retrieval.buffers_lent > 0) --ctx.retrieval.buffers_lent;
}

// Gives the index of the stream whose head is earliest, or -1 when no queue holds a buffer. The
// head is not removed: the caller has to drop it or move its entry index on, otherwise the same
// position is chosen again.
int next_merge_stream(TWebContext& ctx) {
    TRetrievalState& r = ctx.retrieval;
    const bool entries = holds_entries(r.request.kind);
    int best = -1;
    uint32_t best_time = 0;
    for (size_t i = 0; i < r.streams.size(); ++i) {
        TRetrievalStream& s = r.streams[i];
        // Empty queues are refilled before comparing, because the stream that ran dry may hold the
        // earliest record.
        if (!s.queue_head && !s.done) fill_stream_queue(ctx, s);
        if (!s.queue_head) continue;
        const uint32_t t =
            entries ? uint32_t(buffer_entry(s.queue_head, buffer_entry_index(s.queue_head)).first)
                    : buffer_time(s.queue_head);
        // The strict comparison gives equal times to the stream listed first, so the order of ties
        // is stable.
        if (best < 0 || t < best_time) {
            best = int(i);
            best_time = t;
        }
    }
    return best;
}

} // namespace mirva2

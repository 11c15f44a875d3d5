#include "mirva2/archive/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "common/byteorder.h"
#include "common/mseedhdr.h"
#include "common/stationini.h"
#include "lib610/libseed.h"
#include "platform/fd.h"
#include "platform/inifile.h"

namespace si = stationini;

namespace mirva2 {

using lib610::TRecordAction;
using lib610::TRecordDescriptor;

// ---------------------------------------------------------------------------
// Locks, pools, settings

void TFilesLock::lock() {
    mutex_.lock();
    if (depth_++ == 0) owner_.store(std::this_thread::get_id());
}

bool TFilesLock::try_lock() {
    if (!mutex_.try_lock()) return false;
    if (depth_++ == 0) owner_.store(std::this_thread::get_id());
    return true;
}

void TFilesLock::unlock() {
    if (--depth_ == 0) owner_.store(std::thread::id());
    mutex_.unlock();
}

TRecordBuffer* take_pool_buffer(TRecordPool& pool) {
    TRecordBuffer* b = pool.head;
    if (!b) return nullptr;
    pool.head = b->next;
    b->next = nullptr;
    --pool.free_count;
    return b;
}

void return_pool_buffer(TRecordPool& pool, TRecordBuffer* buffer) {
    buffer->next = pool.head;
    pool.head = buffer;
    ++pool.free_count;
}

namespace {

std::string with_slash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

void fill_pool(TRecordPool& pool, uint32_t count) {
    // At least one buffer: the first is always made.
    count = std::clamp<uint32_t>(count, 1, 0xFFFF);
    for (uint32_t i = 0; i < count; ++i) {
        pool.buffers.push_back(std::make_unique<TRecordBuffer>());
        return_pool_buffer(pool, pool.buffers.back().get());
    }
}

void clear_pool(TRecordPool& pool) {
    pool.head = nullptr;
    pool.free_count = 0;
    pool.buffers.clear();
}

} // namespace

void read_archive_settings(const platform::TIniFile& ini, const std::string& station_dir,
                           TArchiveSettings& out) {
    const std::string dir = with_slash(station_dir);
    out.data_dir = with_slash(si::read_text(ini, si::kDataDirectory, dir + si::kDataDirectory.def));
    out.index_dir =
        with_slash(si::read_text(ini, si::kIndexDirectory, dir + si::kIndexDirectory.def));
    const long filemax = si::read_integer(ini, si::kFileMax);
    out.file_size = filemax > 0 && filemax <= long(UINT32_MAX) ? uint32_t(filemax) : 0;
    out.records_per_file = out.file_size / kArchiveRecordSize;
    const long flush = si::read_integer(ini, si::kFlush);
    out.flush_interval = uint32_t(si::kFlush.clamp(flush) * 600);
    const long totaldisk = si::read_integer(ini, si::kTotalDisk);
    out.total_disk = double(totaldisk) * 1048576.0;
    out.archive_pool_size = uint32_t(si::kBufferMax.clamp(si::read_integer(ini, si::kBufferMax)));
    out.retrieval_pool_size =
        uint32_t(si::kRetrieveMax.clamp(si::read_integer(ini, si::kRetrieveMax)));
    out.circular = si::read_integer(ini, si::kNonCircular) == 0;
}

void create_record_pool(TStationArchive& st) {
    clear_pool(st.archive_pool);
    clear_pool(st.retrieval_pool);
    fill_pool(st.archive_pool, st.settings.archive_pool_size);
    fill_pool(st.retrieval_pool, st.settings.retrieval_pool_size);
}

// ---------------------------------------------------------------------------
// The writer

namespace {

platform::Fd open_file(const std::string& path, int flags, mode_t mode = 0644) {
    return platform::Fd(open_archive_file(path, flags, mode));
}

bool pwrite_all(int fd, const uint8_t* p, size_t n, off_t at) {
    while (n > 0) {
        ssize_t w = ::pwrite(fd, p, n, at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w, n -= size_t(w), at += w;
    }
    return true;
}

bool pread_all(int fd, uint8_t* p, size_t n, off_t at) {
    while (n > 0) {
        ssize_t r = ::pread(fd, p, n, at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r, n -= size_t(r), at += r;
    }
    return true;
}

bool sync_data(int fd) {
    int r;
    do {
        r = ::fdatasync(fd);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

// Starts writing a range of a file back to the disk without waiting, so that
// the writes of every file of a flush are under way together before the first
// sync waits. A hint only: the sync that follows is what counts.
void start_writeback(int fd, off_t at, off_t length) {
    ::sync_file_range(fd, at, length, SYNC_FILE_RANGE_WRITE);
}

std::vector<uint8_t> encode_entries(const std::vector<TIndexEntry>& entries) {
    std::vector<uint8_t> b(entries.size() * kIndexEntrySize);
    for (size_t i = 0; i < entries.size(); ++i) {
        put_le32(&b[8 * i], uint32_t(entries[i].first));
        put_le32(&b[8 * i + 4], uint32_t(entries[i].second));
    }
    return b;
}

// Names of the regular files of a directory, sorted.
std::vector<std::string> list_files(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
        if (e->d_type == DT_UNKNOWN) {
            struct stat s;
            if (::lstat((dir + e->d_name).c_str(), &s) != 0 || !S_ISREG(s.st_mode)) continue;
        }
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool file_size_of(const std::string& path, off_t& size) {
    struct stat s;
    if (::lstat(path.c_str(), &s) != 0 || !S_ISREG(s.st_mode)) return false;
    size = s.st_size;
    return true;
}

std::string data_path(const TStationArchive& st, const std::string& name) {
    return st.settings.data_dir + name;
}
std::string index_path(const TStationArchive& st, const std::string& name) {
    return st.settings.index_dir + name;
}
std::string file_name(const TStreamSlot& s, const char* prefix) {
    return build_archive_file_name(prefix, s.file_number, s.stream_name);
}

void note(TStationArchive& st, std::string text) {
    st.pending_reports.push_back(std::move(text));
}

// Reports go out once the archive lock is released: the message callback
// takes the station lock, which no thread may wait for under the archive lock.
void deliver_reports(TStationArchive& st) {
    assert(!st.files_lock.held_by_this_thread());
    if (st.pending_reports.empty()) return;
    std::vector<std::string> reports;
    reports.swap(st.pending_reports);
    for (const std::string& r : reports)
        if (st.report) st.report(r);
}

std::string display(const TStreamSlot& s) {
    return stream_display_text(s.location, s.channel);
}

void count_dropped(TStreamSlot& s, uint32_t n) {
    s.dropped += n;
}

void report_dropped(TStationArchive& st, TStreamSlot& s) {
    if (s.dropped == 0) return;
    note(st, "Records dropped for " + display(s) + ": " + std::to_string(s.dropped));
    s.dropped = 0;
}

// Gives every queued buffer back to the pool; returns how many records went.
uint32_t release_queue(TStationArchive& st, TStreamSlot& s) {
    uint32_t n = 0;
    TRecordBuffer* b = s.queue_head;
    while (b) {
        TRecordBuffer* next = b->next;
        return_pool_buffer(st.archive_pool, b);
        b = next;
        ++n;
    }
    s.queue_head = s.queue_tail = nullptr;
    s.queued = 0;
    s.di.clear();
    return n;
}

// Records of the queue that are new (an update of the last written record is not).
uint32_t new_records_queued(const TStreamSlot& s) {
    return s.queued - (s.replace_last_record && s.queued > 0 ? 1 : 0);
}

void flush_all(TStationArchive& st, bool flush_next);

// ---- Data map -------------------------------------------------------------

struct TDayMarks {
    TStreamSlot* slot;
    int map;
    std::vector<TIndexEntry> entries;
};

void mark_days(TStationArchive& st, std::vector<TDayMarks>& marks) {
    if (!st.data_map) return;
    for (TDayMarks& m : marks) {
        const int index = st.data_map->find_stream(m.slot->stream_name);
        m.slot->data_map_index = index;
        if (index < 0) continue;
        uint32_t previous = 0;
        for (const TIndexEntry& e : m.entries) {
            const uint32_t day = uint32_t(e.first) / 86400u;
            if (day != previous && !st.data_map->test_day(index, m.map, day))
                st.data_map->mark_day(index, m.map, day);
            previous = day;
        }
    }
}

// ---- Files of a flush (archive lock held) ---------------------------------

// The empty files of the data directory, as the writer then knows them.
void list_empty_files(TStationArchive& st) {
    st.empty_files.clear();
    for (const std::string& name : list_files(st.settings.data_dir))
        if (is_empty_file_name(name)) st.empty_files.insert({parse_file_number(name), name});
    st.empty_files_known = true;
}

// Renames the lowest-numbered empty file to `path`. The directory is listed
// only when the writer knows of no empty file, or when the one it knew of has
// gone: empty files made meanwhile (a disk allocation) are found then.
bool take_empty_file(TStationArchive& st, const TStreamSlot& s, const std::string& path) {
    bool listed = false;
    for (;;) {
        if (st.empty_files.empty() || !st.empty_files_known) {
            if (listed) break;
            list_empty_files(st);
            listed = true;
            continue;
        }
        const auto first = st.empty_files.begin();
        const auto taken = *first;
        st.empty_files.erase(first);
        if (::rename(data_path(st, taken.second).c_str(), path.c_str()) == 0) return true;
        if (errno != ENOENT) {
            st.empty_files.insert(taken);
            note(st, "Could not open file " + path);
            return false;
        }
        st.empty_files_known = false; // another one may have gone too
    }
    note(st, "No empty files available to store " + display(s));
    return false;
}

// The stream's files of its current file number: those of another number
// are closed first.
TStreamFiles& current_files(TStreamSlot& s) {
    if (s.files.number != s.file_number) {
        s.files = TStreamFiles{};
        s.files.number = s.file_number;
    }
    return s.files;
}

void close_stream_files(TStationArchive& st) {
    for (TStreamSlot& s : st.slots) {
        s.files = TStreamFiles{};
        s.master.reset();
    }
}

// Appends (or, with replace_last, first replaces the last entry of) an index
// file, opened (and made) when it is not open yet. Whole entries only: a torn
// tail left by a crash is written over.
bool append_index_entries(TStationArchive& st, TOpenIndex& f, const std::string& path,
                          const std::vector<TIndexEntry>& entries, bool replace_last) {
    std::lock_guard<TFilesLock> g(st.files_lock);
    if (!f.fd.valid()) {
        f.fd = open_file(path, O_RDWR | O_CREAT);
        struct stat s;
        if (!f.fd.valid() || ::fstat(f.fd.get(), &s) != 0) {
            f = TOpenIndex{};
            note(st, "Could not open file " + path);
            return false;
        }
        f.entries = uint64_t(s.st_size) / kIndexEntrySize;
    }
    uint64_t at = f.entries;
    if (replace_last && at >= 1) --at;
    const std::vector<uint8_t> bytes = encode_entries(entries);
    if (!pwrite_all(f.fd.get(), bytes.data(), bytes.size(), off_t(at * kIndexEntrySize))) {
        f = TOpenIndex{}; // what the file holds now is read again next time
        note(st, "Could not write file " + path);
        return false;
    }
    f.entries = at + entries.size();
    return true;
}

bool append_stream_index(TStationArchive& st, TStreamSlot& s, const char* prefix,
                         const std::vector<TIndexEntry>& entries, bool replace_last) {
    TStreamFiles& f = current_files(s);
    TOpenIndex& index = prefix[0] == 'D' ? f.di : prefix[0] == 'E' ? f.ei : f.ci;
    return append_index_entries(st, index, index_path(st, file_name(s, prefix)), entries,
                                replace_last);
}

// The MI entry of the slot's current file: the MI file (with its header) is
// made when missing, and numbers skipped are marked deleted.
bool add_master_index_entry(TStationArchive& st, TStreamSlot& s) {
    std::lock_guard<TFilesLock> g(st.files_lock);
    const std::string path = index_path(st, build_archive_file_name("MI", 1, s.stream_name));
    if (!s.master.valid()) s.master = open_file(path, O_RDWR | O_CREAT);
    platform::Fd& f = s.master;
    struct stat fs;
    if (!f.valid() || ::fstat(f.get(), &fs) != 0) {
        f.reset();
        st.masters_known = false;
        note(st, "Could not open file " + path);
        return false;
    }
    uint32_t have = uint32_t(fs.st_size / kIndexEntrySize);
    std::vector<TIndexEntry> header;
    if (have == 0) header.push_back({s.rate >= 0 ? s.rate : 1, 1}), have = 1;
    std::vector<TIndexEntry> entries;
    uint32_t from = s.file_number;
    if (s.file_number >= have) {
        from = have;
        entries.assign(s.file_number - have, TIndexEntry{int32_t(kDeletedMark), 0});
    }
    // A file taken before whose index was lost or never written gets its entry again.
    entries.push_back({s.di.empty() ? int32_t(s.newest_start) : s.di.front().first, 0});
    const std::vector<uint8_t> h = encode_entries(header);
    const std::vector<uint8_t> e = encode_entries(entries);
    if ((!h.empty() && !pwrite_all(f.get(), h.data(), h.size(), 0)) ||
        !pwrite_all(f.get(), e.data(), e.size(), off_t(from) * kIndexEntrySize)) {
        f.reset();
        st.masters_known = false;
        note(st, "Could not write file " + path);
        return false;
    }
    // The writer's copy follows, as long as it agreed with the file before.
    if (st.masters_known) {
        std::vector<TIndexEntry>& m = st.masters[s.stream_name];
        if (m.size() != uint32_t(fs.st_size / kIndexEntrySize)) {
            st.masters_known = false;
        } else {
            if (!header.empty()) m = header;
            if (m.size() < from + entries.size()) m.resize(from + entries.size());
            std::copy(entries.begin(), entries.end(), m.begin() + from);
        }
    }
    return true;
}

struct TOpenData {
    TStreamSlot* slot = nullptr;
    int file = -1; // the slot's data file, which the slot keeps open
    std::string path;
    off_t offset = 0;
    uint32_t records_on_disk = 0; // DI entries before this flush
    bool failed = false;
};

// Opens the slot's current data file for the flush (unless it is open from
// the flush before), taking an empty file when the stream needs a new one.
// False (and reported) when that cannot be done.
bool open_next_data_file(TStationArchive& st, TStreamSlot& s, TOpenData& od) {
    od.slot = &s;
    od.path = data_path(st, file_name(s, "DT"));
    TStreamFiles& f = current_files(s);
    if (!f.data.valid()) {
        f.di = TOpenIndex{};
        platform::Fd di = open_file(index_path(st, file_name(s, "DI")), O_RDWR);
        struct stat ds;
        const bool indexed = di.valid() && ::fstat(di.get(), &ds) == 0;
        if (indexed) f.di = {std::move(di), uint64_t(ds.st_size) / kIndexEntrySize};
        platform::Fd data = open_file(od.path, O_RDWR);
        // A data file that exists without its index was taken by a run that
        // ended before it indexed a record: it is used again, not replaced.
        if (!data.valid() && !indexed && errno == ENOENT) {
            if (!take_empty_file(st, s, od.path)) return false;
            if (st.free_files > 0) --st.free_files;
            data = open_file(od.path, O_RDWR);
            // What the empty file held is never read again. Its pages left in
            // the cache (it was a data file, or read whole) may be large
            // ones, and a flush that writes part of one dirties all of it:
            // with the old files cached as 2 MiB pages, the writer's benchmark
            // ran a tenth to a fifth slower than with them dropped here.
            // Without them, a flush's writes go into pages of their own size.
            if (data.valid()) ::posix_fadvise(data.get(), 0, 0, POSIX_FADV_DONTNEED);
        }
        if (!data.valid()) {
            note(st, "Could not open file " + od.path);
            return false;
        }
        // The MI entry only once the data file is there and open.
        if (!indexed && !add_master_index_entry(st, s)) return false;
        f.data = std::move(data);
    }
    od.file = f.data.get();
    const uint32_t n = f.di.fd.valid() ? uint32_t(f.di.entries) : 0;
    od.records_on_disk = n;
    uint32_t at = n;
    if (s.replace_last_record && n >= 1) at = n - 1;
    od.offset = off_t(at) * kArchiveRecordSize;
    s.new_file_needed = false;
    return true;
}

// Writes the queued records at the data file's position in one call where it can.
bool write_queue(TStreamSlot& s, TOpenData& od) {
    std::vector<iovec> iov;
    iov.reserve(s.queued);
    for (TRecordBuffer* b = s.queue_head; b; b = b->next)
        iov.push_back({b->record, kArchiveRecordSize});
    size_t done = 0;
    off_t at = od.offset;
    while (done < iov.size()) {
        const int count = int(std::min<size_t>(iov.size() - done, IOV_MAX));
        ssize_t w = ::pwritev(od.file, iov.data() + done, count, at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        // A short write: finish the record it stopped in, go on with the next.
        size_t whole = size_t(w) / kArchiveRecordSize;
        const size_t part = size_t(w) % kArchiveRecordSize;
        if (part != 0) {
            const uint8_t* rest = static_cast<const uint8_t*>(iov[done + whole].iov_base) + part;
            if (!pwrite_all(od.file, rest, kArchiveRecordSize - part, at + w)) return false;
            ++whole;
        }
        done += whole;
        at += off_t(whole * kArchiveRecordSize);
    }
    return true;
}

// After a failed flush the slot's byte count follows what its index holds.
void resync_file_bytes(TStationArchive& st, TStreamSlot& s) {
    off_t di_size = 0;
    if (file_size_of(index_path(st, file_name(s, "DI")), di_size)) {
        s.file_bytes = uint32_t(di_size / kIndexEntrySize) * kArchiveRecordSize;
    } else {
        s.file_bytes = 0;
        s.new_file_needed = true;
    }
}

void fail_slot(TStationArchive& st, TStreamSlot& s) {
    s.files = TStreamFiles{};
    count_dropped(s, new_records_queued(s));
    release_queue(st, s);
    s.ei.clear();
    s.ci.clear();
    s.replace_last_record = s.replace_last_di_entry = false;
    s.suspended = true;
    resync_file_bytes(st, s);
}

// One sync per data file of a flush, each waiting for writes that were all
// started before. (A file-system-wide sync would also wait for whatever else
// is being written on that file system.) They run one after the other: run
// side by side (threads, or the kernel's asynchronous syncs) they made the
// disk's writes smaller and its cache flushes more, and the writer less than
// half as fast, in the writer's benchmark.
void sync_data_files(TStationArchive& st, std::vector<TOpenData>& open) {
    for (TOpenData& od : open)
        if (!sync_data(od.file)) {
            note(st, "Could not write file " + od.path);
            od.failed = true;
        }
}

// Flushes the queued records and entries of the given slots: every record is
// written and synced to its data file before any index entry names it.
void flush_slots(TStationArchive& st, const std::vector<TStreamSlot*>& slots) {
    std::vector<TDayMarks> marks;
    {
        std::lock_guard<TFilesLock> g(st.files_lock);
        std::vector<TOpenData> open;
        open.reserve(slots.size());
        for (TStreamSlot* s : slots) {
            if (s->queued == 0) continue;
            TOpenData od;
            if (!open_next_data_file(st, *s, od)) {
                fail_slot(st, *s);
                continue;
            }
            if (!write_queue(*s, od)) {
                note(st, "Could not write file " + od.path);
                fail_slot(st, *s);
                continue;
            }
            start_writeback(od.file, od.offset, off_t(s->queued) * kArchiveRecordSize);
            open.push_back(std::move(od));
        }
        sync_data_files(st, open);
        for (TOpenData& od : open) {
            TStreamSlot& s = *od.slot;
            if (od.failed) {
                fail_slot(st, s);
                continue;
            }
            s.written += new_records_queued(s);
            const std::vector<TIndexEntry> di = std::move(s.di);
            const bool replace = s.replace_last_di_entry && od.records_on_disk > 0;
            release_queue(st, s);
            s.replace_last_record = s.replace_last_di_entry = false;
            if (append_stream_index(st, s, "DI", di, replace)) marks.push_back({&s, 0, di});
        }
        for (TStreamSlot* s : slots) {
            if (s->suspended) continue;
            if (!s->ei.empty()) {
                if (append_stream_index(st, *s, "EI", s->ei, false)) marks.push_back({s, 1, s->ei});
                s->ei.clear();
            }
            if (!s->ci.empty()) {
                if (append_stream_index(st, *s, "CI", s->ci, false)) marks.push_back({s, 2, s->ci});
                s->ci.clear();
            }
        }
    }
    mark_days(st, marks);
    for (TStreamSlot* s : slots)
        s->flush_on_next_record = false;
}

bool pending(const TStreamSlot& s) {
    return s.queued > 0 || !s.ei.empty() || !s.ci.empty();
}

void flush_stream_if_pending(TStationArchive& st, TStreamSlot& s) {
    if (pending(s)) flush_slots(st, {&s});
}

void flush_all(TStationArchive& st, bool flush_next) {
    st.flush_ticks = 0;
    std::vector<TStreamSlot*> list;
    for (int i = 0; i <= st.highest_slot && i < kStreamSlotCount; ++i) {
        TStreamSlot& s = st.slots[size_t(i)];
        if (!s.in_use) continue;
        // A stream that could not be stored is tried again from now on; what
        // it dropped meanwhile is reported.
        s.suspended = false;
        report_dropped(st, s);
        if (pending(s)) list.push_back(&s);
    }
    if (!list.empty()) flush_slots(st, list);
    for (int i = 0; i <= st.highest_slot && i < kStreamSlotCount; ++i)
        if (st.slots[size_t(i)].in_use) st.slots[size_t(i)].flush_on_next_record = flush_next;
}

TRecordBuffer* take_archive_buffer(TStationArchive& st) {
    if (!st.archive_pool.head) flush_all(st, false);
    return take_pool_buffer(st.archive_pool);
}

void append_archive_buffer(TStreamSlot& s, TRecordBuffer* b) {
    b->next = nullptr;
    if (s.queue_tail)
        s.queue_tail->next = b;
    else
        s.queue_head = b;
    s.queue_tail = b;
}

// ---- Resume ---------------------------------------------------------------

void resume_stream_files(TStationArchive& st, TStreamSlot& s) {
    std::lock_guard<TFilesLock> g(st.files_lock);
    s.file_number = 1;
    s.file_bytes = 0;
    s.new_file_needed = true;
    auto mi = read_master_index(st.settings.index_dir, s.stream_name);
    if (!mi || mi->entries.size() < 2) return;
    const uint32_t n = mi->current_file();
    if (is_deleted(mi->entries[n])) {
        // The newest number was given up: the stream goes on with the next.
        s.file_number = n + 1;
        return;
    }
    s.file_number = n;
    off_t di_size = 0;
    if (file_size_of(index_path(st, file_name(s, "DI")), di_size)) {
        s.file_bytes = uint32_t(di_size / kIndexEntrySize) * kArchiveRecordSize;
        s.new_file_needed = di_size < off_t(kIndexEntrySize);
    }
}

// The resume query: the stream's last archived record. When its current file
// holds no record yet (a run that ended as it took the file), the newest record
// is the last one of the file before.
bool read_last_archived_record(TStationArchive& st, TStreamSlot& s, TRecordDescriptor& d) {
    if (!d.data || d.size < kArchiveRecordSize) return false;
    std::lock_guard<TFilesLock> g(st.files_lock);
    auto read_last = [&](uint32_t number, uint8_t* record) {
        off_t di_size = 0;
        const std::string di = build_archive_file_name("DI", number, s.stream_name);
        if (!file_size_of(index_path(st, di), di_size)) return false;
        const uint32_t n = uint32_t(di_size / kIndexEntrySize);
        if (n == 0) return false;
        platform::Fd f = open_file(
            data_path(st, build_archive_file_name("DT", number, s.stream_name)), O_RDONLY);
        return f.valid() &&
               pread_all(f.get(), record, kArchiveRecordSize, off_t(n - 1) * kArchiveRecordSize);
    };
    uint8_t record[kArchiveRecordSize];
    bool found = read_last(s.file_number, record);
    if (!found && s.file_bytes == 0) {
        const auto mi = read_master_index(st.settings.index_dir, s.stream_name);
        const std::vector<uint32_t> present = mi ? mi->present_files() : std::vector<uint32_t>{};
        for (auto it = present.rbegin(); it != present.rend() && !found; ++it)
            if (*it < s.file_number) found = read_last(*it, record);
    }
    if (!found) return false;
    std::memcpy(d.data, record, kArchiveRecordSize);
    s.scanned_frames = std::max(1, int(mseed::THeader(record).blockette_count()) - 1);
    return true;
}

// ---- Storing --------------------------------------------------------------

// Event and calibration blockettes of the newest queued record from the first
// frame not yet searched. A full table flushes the stream, so that an entry is
// never written before the record it names.
void scan_blockettes(TStationArchive& st, TStreamSlot& s, const uint8_t* rec) {
    const int blockettes = mseed::THeader(rec).blockette_count();
    const int last = std::min(blockettes - 2, int(kArchiveRecordSize / 64) - 1);
    for (int f = int(std::max<uint32_t>(s.scanned_frames, 1)); f <= last; ++f) {
        const uint8_t* frame = rec + 64 * f;
        const uint16_t type = be16(frame + mseed::kBlocketteType);
        const bool calibration = type >= 300 && type <= 320;
        const bool event = type >= 200 && type <= 201;
        if (!calibration && !event) continue;
        const uint8_t* p = frame + (calibration ? 4 : 18);
        const double t = lib610::load_seed_time(p);
        const int32_t index = int32_t(std::max<uint32_t>(s.file_bytes / kArchiveRecordSize, 1) - 1);
        std::vector<TIndexEntry>& table = calibration ? s.ci : s.ei;
        if (table.size() >= kMaxBlocketteEntries) {
            flush_stream_if_pending(st, s);
            if (s.suspended) return; // the record went with its queue
        }
        table.push_back({round_index_time(t), index});
    }
    s.scanned_frames = uint32_t(std::max(blockettes - 1, 1));
    if (s.ei.size() >= kMaxBlocketteEntries || s.ci.size() >= kMaxBlocketteEntries)
        flush_stream_if_pending(st, s);
}

void store_archive_record(TStationArchive& st, TStreamSlot& s, TRecordDescriptor& d) {
    if (!d.data || d.size != kArchiveRecordSize) return;
    const bool is_new =
        d.action == TRecordAction::archive_new || d.action == TRecordAction::archive_open;
    if (s.suspended) {
        if (is_new) count_dropped(s, 1);
        return;
    }
    if (st.settings.records_per_file == 0) {
        // Nothing was allocated for the archive.
        note(st, "No empty files available to store " + display(s));
        s.suspended = true;
        if (is_new) count_dropped(s, 1);
        return;
    }
    const uint8_t* rec = d.data;
    const uint32_t samples = mseed::THeader(rec).sample_count();
    double end = d.start_time;
    if (s.rate > 0) end = d.start_time + double(samples) / s.rate;
    if (s.rate < 0) end = d.start_time + double(samples) * -double(s.rate);
    const int32_t start_s = round_index_time(d.start_time);
    const int32_t end_s = round_index_time(end);

    TRecordBuffer* b = nullptr;
    bool append = is_new;
    if (!is_new) {
        if (s.queued > 0) {
            if (std::memcmp(s.queue_tail->record, rec, 6) == 0)
                b = s.queue_tail; // the newest queued record, updated in place
            else
                append = true; // another record: kept as a new one, nothing is overwritten
        } else if (s.file_bytes == 0) {
            append = true; // no record written to replace
        } else {
            // The last record already written is replaced at the next flush.
            b = take_archive_buffer(st);
            if (!b || s.suspended) {
                if (b) return_pool_buffer(st.archive_pool, b);
                return;
            }
            s.replace_last_record = s.replace_last_di_entry = true;
            append_archive_buffer(s, b);
            ++s.queued;
            s.di.push_back({});
            s.scanned_frames = 1;
        }
    }
    if (append) {
        if (s.file_bytes >= st.settings.file_size || s.queued >= kMaxQueuedRecords) {
            flush_stream_if_pending(st, s);
            // A failed flush leaves the file as its index says; the stream
            // stays with it until it is tried again.
            if (!s.suspended) {
                ++s.file_number;
                s.file_bytes = 0;
                s.new_file_needed = true;
            }
        }
        b = s.suspended ? nullptr : take_archive_buffer(st);
        if (!b || s.suspended) {
            if (b) return_pool_buffer(st.archive_pool, b);
            count_dropped(s, 1);
            return;
        }
        append_archive_buffer(s, b);
        ++s.queued;
        s.di.push_back({});
        s.scanned_frames = 1;
        s.file_bytes += kArchiveRecordSize;
        ++s.accepted;
    }
    std::memcpy(b->record, rec, kArchiveRecordSize);
    s.newest_start = uint32_t(start_s);
    s.di.back() = {start_s, end_s};
    if (s.kind == uint8_t(lib610::TRecordKind::data)) scan_blockettes(st, s, b->record);
    if (s.flush_on_next_record) flush_stream_if_pending(st, s);
}

// ---- Slots ----------------------------------------------------------------

bool same_codes(const TStreamSlot& s, const TRecordDescriptor& d) {
    return s.location == d.location && s.channel == d.channel;
}

void clear_slot(TStationArchive& st, TStreamSlot& s) {
    report_dropped(st, s);
    release_queue(st, s);
    s = TStreamSlot{};
}

void handle_record(TStationArchive& st, TRecordDescriptor& d) {
    const bool query = d.action == TRecordAction::resume_query;
    TStreamSlot* slot = nullptr;
    if (d.lcq != 255) {
        // Numbers 96 and up are not archived.
        if (32 + int(d.lcq) >= kStreamSlotCount) return;
        slot = &st.slots[size_t(32 + d.lcq)];
        if (slot->in_use && !same_codes(*slot, d)) {
            // Another stream has this number now: only its resume query takes the slot.
            if (!query) return;
            flush_stream_if_pending(st, *slot);
            clear_slot(st, *slot);
        }
    } else {
        for (uint32_t i = 0; i < st.named_slots && i < uint32_t(kNamedSlotCount); ++i)
            if (st.slots[i].in_use && same_codes(st.slots[i], d)) slot = &st.slots[i];
        if (!slot) {
            // A slot is taken only for the stream's resume query; a 33rd stream
            // by name is not archived.
            if (!query || st.named_slots >= uint32_t(kNamedSlotCount)) return;
            slot = &st.slots[st.named_slots];
        }
    }
    TStreamSlot& s = *slot;
    if (!s.in_use) {
        if (!query) return;
        if (!valid_stream_codes(d.location, d.channel)) {
            note(st, "Invalid stream name not archived: " +
                         stream_display_text(d.location.substr(0, 2), d.channel.substr(0, 3)));
            return;
        }
        const std::string name = build_stream_name(d.location, d.channel);
        // The stream moved to another queue (a new configuration read before
        // the numbered slots were reset): one slot writes its files, never two.
        for (int i = 0; i <= st.highest_slot && i < kStreamSlotCount; ++i) {
            TStreamSlot& other = st.slots[size_t(i)];
            if (&other == &s || !other.in_use || other.stream_name != name) continue;
            flush_stream_if_pending(st, other);
            clear_slot(st, other);
        }
        s = TStreamSlot{};
        s.location = d.location;
        s.channel = d.channel;
        s.rate = d.rate;
        s.kind = uint8_t(d.kind);
        s.scanned_frames = 1;
        s.data_map_index = -1;
        s.in_use = true;
        s.stream_name = name;
        if (d.lcq == 255)
            ++st.named_slots;
        else
            st.highest_slot = uint8_t(std::max<int>(st.highest_slot, 32 + d.lcq));
        resume_stream_files(st, s);
    }
    switch (d.action) {
    case TRecordAction::archive_new:
    case TRecordAction::archive_open:
    case TRecordAction::archive_more:
    case TRecordAction::archive_close:
        store_archive_record(st, s, d);
        break;
    case TRecordAction::resume_query:
        // Records still queued are written first: the answer is the newest.
        flush_stream_if_pending(st, s);
        if (read_last_archived_record(st, s, d)) d.action = TRecordAction::resume_answer;
        break;
    default:
        break;
    }
}

// ---- Start-up repair and counting -----------------------------------------

// Whether record `k` of a data file is the record that a DI entry names: a
// record of this stream whose start is the entry's start.
bool record_matches(int fd, uint32_t k, const std::string& stream, const TIndexEntry& e) {
    uint8_t head[64];
    if (!pread_all(fd, head, sizeof head, off_t(k) * kArchiveRecordSize)) return false;
    const mseed::THeader h(head, sizeof head);
    std::string loc(h.location());
    std::string chan(h.channel());
    while (!loc.empty() && loc.back() == ' ')
        loc.pop_back();
    while (!chan.empty() && chan.back() == ' ')
        chan.pop_back();
    if (build_stream_name(loc, chan) != stream) return false;
    const mseed::TStartTime start = h.start_time();
    if (start.year < 1900 || start.year > 2200 || start.day < 1 || start.day > 366) return false;
    lib610::TSeedHeader seed;
    const uint8_t* p = head;
    lib610::load_data_header(p, seed, false);
    const int64_t t = round_index_time(seed.start_time);
    return std::llabs(t - int64_t(e.first)) <= 1;
}

std::string missing_file_warning(uint32_t number, const std::string& stream) {
    return "Warning: " + build_archive_file_name("DT", number, stream) +
           " Doesn't Exist, marking as deleted";
}

bool truncate_to(const std::string& path, off_t size) {
    const platform::Fd f = open_file(path, O_WRONLY);
    return f.valid() && ::ftruncate(f.get(), size) == 0;
}

// Cuts an index file back to at most `limit` whole entries, then back to its
// last entry that `keep` (index, entry) accepts, reading it from the end in
// blocks. The count kept; nullopt when the file cannot be opened or read.
std::optional<uint64_t>
kept_entries(const std::string& path, uint64_t limit,
             const std::function<bool(uint64_t, const TIndexEntry&)>& keep) {
    const platform::Fd f = open_file(path, O_RDONLY);
    struct stat s;
    if (!f.valid() || ::fstat(f.get(), &s) != 0) return std::nullopt;
    uint64_t n = std::min<uint64_t>(uint64_t(s.st_size) / kIndexEntrySize, limit);
    std::vector<TIndexEntry> block;
    uint64_t block_first = 0;
    while (n > 0) {
        if (n - 1 < block_first || n - 1 >= block_first + block.size()) {
            block_first = n > kIndexBlockEntries ? n - kIndexBlockEntries : 0;
            if (!read_index_block(f.get(), block_first, size_t(n - block_first), block) ||
                block.size() != n - block_first)
                return std::nullopt;
        }
        if (keep(n - 1, block[size_t(n - 1 - block_first)])) break;
        --n;
    }
    if (uint64_t(s.st_size) != n * kIndexEntrySize) truncate_to(path, off_t(n * kIndexEntrySize));
    return n;
}

// The current file of a stream after an interrupted run: its DI file is cut
// back to whole entries whose records are in the data file, its EI and CI
// files to whole entries that point at those records.
void repair_current_file(TStationArchive& st, const std::string& stream, uint32_t number) {
    const std::string di_path = index_path(st, build_archive_file_name("DI", number, stream));
    const std::string dt_path = data_path(st, build_archive_file_name("DT", number, stream));
    uint32_t valid = 0;
    off_t dt_size = 0;
    file_size_of(dt_path, dt_size);
    const platform::Fd dt = open_file(dt_path, O_RDONLY);
    // An index never names more records than its data file holds: past that
    // it is damaged and is not read at all.
    if (auto n = kept_entries(
            di_path, uint64_t(dt_size / kArchiveRecordSize), [&](uint64_t i, const TIndexEntry& e) {
                return dt.valid() && record_matches(dt.get(), uint32_t(i), stream, e);
            }))
        valid = uint32_t(*n);
    for (const char* prefix : {"EI", "CI"})
        kept_entries(index_path(st, build_archive_file_name(prefix, number, stream)), UINT64_MAX,
                     [&](uint64_t, const TIndexEntry& e) { return uint32_t(e.second) < valid; });
}

void write_entry(int fd, uint32_t index, const TIndexEntry& e) {
    const std::vector<uint8_t> b = encode_entries({e});
    pwrite_all(fd, b.data(), b.size(), off_t(index) * kIndexEntrySize);
}

void write_entry(const std::string& path, uint32_t index, const TIndexEntry& e) {
    const platform::Fd f = open_file(path, O_RDWR);
    if (f.valid()) write_entry(f.get(), index, e);
}

void recover_archive(TStationArchive& st) {
    std::lock_guard<TFilesLock> g(st.files_lock);
    const std::vector<std::string> index_files = list_files(st.settings.index_dir);
    const std::vector<std::string> data_files = list_files(st.settings.data_dir);
    std::set<std::pair<std::string, uint32_t>> data_present;
    uint32_t highest_empty = 0;
    for (const std::string& name : data_files) {
        if (is_empty_file_name(name))
            highest_empty = std::max(highest_empty, parse_file_number(name));
        auto p = parse_archive_file_name(name);
        if (p && p->prefix == "DT") data_present.insert({p->stream, p->number});
    }
    // Master indexes: whole entries; an entry whose data file is gone is
    // marked deleted; the newest file of each stream is repaired.
    std::map<std::string, std::vector<TIndexEntry>> masters;
    for (const std::string& name : index_files) {
        auto p = parse_archive_file_name(name);
        if (!p || p->prefix != "MI") continue;
        const std::string path = index_path(st, name);
        off_t size = 0;
        if (!file_size_of(path, size)) continue;
        if (size < off_t(kIndexEntrySize)) {
            ::unlink(path.c_str()); // no header: the stream never stored a record
            continue;
        }
        if (size % kIndexEntrySize) truncate_to(path, size / kIndexEntrySize * kIndexEntrySize);
        auto entries = read_index_file(path);
        if (!entries) continue;
        // One warning per MI file: a damaged one (a tail of zeros, say) may
        // name thousands of files that were never there.
        uint32_t missing = 0, first_missing = 0;
        platform::Fd mi;
        for (uint32_t n = 1; n < entries->size(); ++n) {
            if (is_deleted((*entries)[n]) || data_present.count({p->stream, n})) continue;
            if (missing++ == 0) {
                first_missing = n;
                mi = open_file(path, O_RDWR);
            }
            (*entries)[n] = {int32_t(kDeletedMark), 0};
            if (mi.valid()) {
                const std::vector<uint8_t> b = encode_entries({(*entries)[n]});
                pwrite_all(mi.get(), b.data(), b.size(), off_t(n) * kIndexEntrySize);
            }
        }
        if (missing == 1)
            note(st, missing_file_warning(first_missing, p->stream));
        else if (missing > 1)
            note(st, "Warning: " + name + " names " + std::to_string(missing) +
                         " data files that Don't Exist, marking them as deleted");
        const uint32_t current = uint32_t(entries->size() - 1);
        if (current >= 1 && !is_deleted((*entries)[current]))
            repair_current_file(st, p->stream, current);
        masters[p->stream] = std::move(*entries);
    }
    auto listed = [&](const TArchiveFileName& p) {
        auto it = masters.find(p.stream);
        return it != masters.end() && p.number < it->second.size() &&
               !is_deleted(it->second[p.number]);
    };
    // Data files that no MI entry names (taken, or given back, when the run
    // ended) become empty files again; their index files go.
    for (const std::string& name : data_files) {
        auto p = parse_archive_file_name(name);
        if (!p || p->prefix != "DT" || listed(*p)) continue;
        if (::rename(data_path(st, name).c_str(),
                     data_path(st, empty_file_name(highest_empty + 1)).c_str()) == 0)
            ++highest_empty;
    }
    // Index files of files no entry names go; every other one holds whole entries.
    for (const std::string& name : index_files) {
        auto p = parse_archive_file_name(name);
        if (!p || p->prefix == "MI") continue;
        const std::string path = index_path(st, name);
        off_t size = 0;
        if (!listed(*p))
            ::unlink(path.c_str());
        else if (file_size_of(path, size) && size % kIndexEntrySize)
            truncate_to(path, size / kIndexEntrySize * kIndexEntrySize);
    }
    st.masters = std::move(masters);
    st.masters_known = true;
}

// ---- Recycling --------------------------------------------------------------

uint32_t files_needed(const TStationArchive& st) {
    const uint64_t size = st.settings.file_size;
    if (size == 0) return 0;
    uint32_t needed = 0;
    for (int i = 0; i <= st.highest_slot && i < kStreamSlotCount; ++i) {
        const TStreamSlot& s = st.slots[size_t(i)];
        if (!s.in_use) continue;
        // A stream that needs a new file needs one for the records it has
        // queued, and one more once they and its reserve fill that file.
        needed +=
            uint32_t((s.new_file_needed ? 1 : 0) + (s.file_bytes + uint64_t(s.reserve)) / size);
    }
    return needed;
}

struct TCandidate {
    std::string stream;
    uint32_t number = 0;
    uint32_t key = 0;
};

// The master indexes of the index directory, as the writer then knows them.
void list_master_indexes(TStationArchive& st) {
    st.masters.clear();
    for (const std::string& name : list_files(st.settings.index_dir)) {
        auto p = parse_archive_file_name(name);
        if (!p || p->prefix != "MI") continue;
        if (auto entries = read_index_file(index_path(st, name)))
            st.masters[p->stream] = std::move(*entries);
    }
    st.masters_known = true;
}

// The oldest present data file that is not its stream's newest: the one whose
// stream's next file began first (ties: the first stream by name).
bool find_oldest_file(const TStationArchive& st, TCandidate& out) {
    bool found = false;
    for (const auto& [stream, entries] : st.masters) {
        for (uint32_t c = 1; c + 1 < entries.size(); ++c) {
            if (is_deleted(entries[c])) continue;
            bool current = false; // never the file a stream writes now
            for (const TStreamSlot& s : st.slots)
                if (s.in_use && s.stream_name == stream && s.file_number == c) current = true;
            if (current) break;
            const uint32_t key = uint32_t(entries[c + 1].first);
            if (!found || key < out.key) out = {stream, c, key}, found = true;
            break;
        }
    }
    return found;
}

} // namespace

// ---------------------------------------------------------------------------
// Interface

void free_record_pool(TStationArchive& st) {
    {
        std::lock_guard<TFilesLock> g(st.files_lock);
        close_stream_files(st);
    }
    for (TStreamSlot& s : st.slots) {
        count_dropped(s, new_records_queued(s));
        release_queue(st, s);
        report_dropped(st, s);
    }
    clear_pool(st.archive_pool);
    clear_pool(st.retrieval_pool);
    deliver_reports(st);
}

void archive_record_callback(TStationArchive& st, TRecordDescriptor* d) {
    if (!d) return;
    handle_record(st, *d);
    deliver_reports(st);
}

void flush_all_streams(TStationArchive& st, bool flush_next) {
    flush_all(st, flush_next);
    deliver_reports(st);
}

void tick_flush_counter(TStationArchive& st) {
    if (++st.flush_ticks >= st.settings.flush_interval) flush_all_streams(st, true);
}

void reset_numbered_streams(TStationArchive& st) {
    for (int i = kNamedSlotCount; i <= st.highest_slot && i < kStreamSlotCount; ++i) {
        TStreamSlot& s = st.slots[size_t(i)];
        count_dropped(s, new_records_queued(s));
        clear_slot(st, s);
    }
    st.highest_slot = kNamedSlotCount;
    deliver_reports(st);
}

void reset_all_streams(TStationArchive& st) {
    for (TStreamSlot& s : st.slots) {
        count_dropped(s, new_records_queued(s));
        clear_slot(st, s);
    }
    st.named_slots = 0;
    st.highest_slot = kNamedSlotCount;
    deliver_reports(st);
}

void count_archive_files(TStationArchive& st) {
    {
        // The repair below may cut or rename what the streams hold open.
        std::lock_guard<TFilesLock> g(st.files_lock);
        close_stream_files(st);
    }
    recover_archive(st);
    {
        std::lock_guard<TFilesLock> g(st.files_lock);
        st.total_files = st.free_files = st.highest_empty = 0;
        st.empty_files.clear();
        for (const std::string& name : list_files(st.settings.data_dir)) {
            auto p = parse_archive_file_name(name);
            if (p && p->prefix == "DT") {
                ++st.total_files;
            } else if (is_empty_file_name(name)) {
                ++st.total_files;
                ++st.free_files;
                const uint32_t number = parse_file_number(name);
                st.highest_empty = std::max(st.highest_empty, number);
                st.empty_files.insert({number, name});
            }
        }
        st.empty_files_known = true;
    }
    deliver_reports(st);
}

void set_stream_reserves(TStationArchive& st, const std::vector<uint16_t>& lcq_words) {
    const uint32_t base = st.settings.file_size / 4;
    for (int i = 0; i <= st.highest_slot && i < kStreamSlotCount; ++i) {
        TStreamSlot& s = st.slots[size_t(i)];
        if (!s.in_use) continue;
        if (i < kNamedSlotCount) {
            s.reserve = base + 1536;
        } else {
            const size_t lcq = size_t(i - kNamedSlotCount);
            const uint32_t word = lcq < lcq_words.size() ? lcq_words[lcq] : 0;
            s.reserve = base + (word + 2) * 512;
        }
    }
}

void recycle_oldest_file(TStationArchive& st) {
    if (!st.settings.circular) return; // nothing is given back from a station that keeps all
    struct TSlide {
        TStreamSlot* slot;
        uint32_t day;
    };
    std::vector<TSlide> slides;
    {
        std::lock_guard<TFilesLock> g(st.files_lock);
        for (int round = 0; round < 1001; ++round) {
            if (st.free_files >= files_needed(st)) break;
            // The index directory is read only when the writer's own copy of
            // the master indexes may be wrong.
            if (!st.masters_known) list_master_indexes(st);
            TCandidate c;
            if (!find_oldest_file(st, c)) break;
            TStreamSlot* slot = nullptr;
            for (TStreamSlot& s : st.slots)
                if (s.in_use && s.stream_name == c.stream) slot = &s;
            if (slot) flush_stream_if_pending(st, *slot);
            ++st.highest_empty;
            const std::string dt = data_path(st, build_archive_file_name("DT", c.number, c.stream));
            const std::string mi = index_path(st, build_archive_file_name("MI", 1, c.stream));
            // The MI entry is marked first: a run that ends in between leaves a
            // data file no entry names, which the next start gives back as an
            // empty file, never an entry without its file.
            const TIndexEntry deleted{int32_t(kDeletedMark), 0};
            if (slot && slot->master.valid())
                write_entry(slot->master.get(), c.number, deleted);
            else
                write_entry(mi, c.number, deleted);
            st.masters[c.stream][c.number] = deleted;
            if (slot && slot->files.number == c.number) slot->files = TStreamFiles{};
            const std::string empty = empty_file_name(st.highest_empty);
            const bool renamed = ::rename(dt.c_str(), data_path(st, empty).c_str()) == 0;
            for (const char* prefix : {"DI", "EI", "CI"})
                ::unlink(
                    index_path(st, build_archive_file_name(prefix, c.number, c.stream)).c_str());
            if (renamed) {
                ++st.free_files;
                st.empty_files.insert({st.highest_empty, empty});
                TIndexEntry next;
                if (slot && st.data_map &&
                    read_index_entry(
                        index_path(st, build_archive_file_name("DI", c.number + 1, c.stream)), 0,
                        next))
                    slides.push_back({slot, uint32_t(next.first) / 86400u});
            } else {
                note(st, missing_file_warning(c.number, c.stream));
            }
        }
    }
    if (st.data_map)
        for (const TSlide& s : slides) {
            const int index = st.data_map->find_stream(s.slot->stream_name);
            s.slot->data_map_index = index;
            if (index >= 0) st.data_map->set_base_day(index, s.day);
        }
    deliver_reports(st);
}

} // namespace mirva2

/*
 * Carries a station's state over a restart in two files of CRC-sealed records: the thread file,
 * with a header and the special queues, and the queue file, with a station record and the
 * processing state of the data queues. Saving turns live structures into byte records at fixed
 * offsets, joins them and replaces the file whole; restoring splits the file, checks each record
 * and copies it into the queue that it names. The queue records also stay in memory between
 * building and restoring, and are preferred there to the file. The queues must already be set up
 * from the configuration when their state is restored. Once a file has been used its first record
 * is marked expired, so that the same state is not taken twice.
 */
#include "lib610/libcont.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "common/crc32.h"
#include "lib610/libdatalink.h"
#include "lib610/libmsgs.h"
#include "lib610/libstrucs.h"
#include "lib610/libsupport.h"

namespace lib610 {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr size_t kMaxFile = 16u << 20; // no continuity file of ours comes near it
// At this count split_records stops with too_many; the records read so far are kept and used, and
// neither caller reports it.
constexpr size_t kMaxRecords = 10000;
// The sizes here are those of whole records, including the 8 bytes of CRC, type and length. The
// last field of the queue record is two bytes at 624, hence 626. The readers compare the size
// before using the offsets, so a new field needs a new size here.
constexpr size_t kQueueRecord = 626;
constexpr size_t kStationRecord = 48;
constexpr size_t kLibraryQueueRecord = 64;
constexpr size_t kBufferedRecord = 530;
constexpr size_t kBlockRecord = 56;
// Stands at the start of the processing block of a queue record; with another value there,
// apply_queue_record leaves the block's fields as they are.
constexpr uint32_t kProcessingMagic = 1;

// Little-endian fields at offsets of a record.
template <typename T> void put(std::vector<uint8_t>& r, size_t off, T v) {
    // The value is copied byte by byte because the offsets need not suit its alignment, such as a
    // double at 32 of a byte vector. The offset is not checked: off plus the size of T must lie
    // within the record.
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(r.data() + off, &v, sizeof v);
}
template <typename T> T get(const std::vector<uint8_t>& r, size_t off) {
    T v;
    std::memcpy(&v, r.data() + off, sizeof v);
    return v;
}
// A name takes 32 bytes: one for its length and up to 31 characters, the rest staying zero. The
// layouts count on this: the filter name at 24 of a FIR record ends just before the samples at 56.
void put_name(std::vector<uint8_t>& r, size_t off, const std::string& s) {
    const std::string n = s.substr(0, 31);
    r[off] = uint8_t(n.size());
    std::memcpy(r.data() + off + 1, n.data(), n.size());
}
std::string get_name(const std::vector<uint8_t>& r, size_t off) {
    // The length byte comes from a file, so it is held to the 31 characters the field has room
    // for.
    const size_t n = std::min<size_t>(r[off], 31);
    return std::string(reinterpret_cast<const char*>(r.data() + off + 1), n);
}

uint16_t record_type(const std::vector<uint8_t>& r) {
    return get<uint16_t>(r, 4);
}

std::vector<uint8_t> new_record(uint16_t type, size_t length) {
    // Zero filling gives the gaps between fields a definite value, so equal state makes equal
    // bytes. The length is stored in 16 bits and has to fit them. The CRC at 0 stays zero until
    // seal_record, which must come after the last field.
    std::vector<uint8_t> r(length, 0);
    put<uint16_t>(r, 4, type);
    put<uint16_t>(r, 6, uint16_t(length));
    return r;
}

// The queue's location and channel, as the records name it (offsets 8 and 10).
void put_queue_name(std::vector<uint8_t>& r, const TLogicalChannelQueue& q) {
    std::memcpy(r.data() + 8, q.location, 2);
    std::memcpy(r.data() + 10, q.channel, 3);
}
// Location and channel are compared as five raw bytes without a terminator, so blanks count. The
// record must have at least 13 bytes; restore_queue_continuity asks for 16 before it calls this.
bool names_queue(const std::vector<uint8_t>& r, const TLogicalChannelQueue& q) {
    return std::memcmp(r.data() + 8, q.location, 2) == 0 &&
           std::memcmp(r.data() + 10, q.channel, 3) == 0;
}

// The two failures are kept apart because read_thread_header notes a missing file in cont.failed,
// but not one that is too large. A file that cannot be opened for whatever reason counts as
// missing.
enum class TFileRead { ok, missing, too_large };

// A file larger than any continuity file of ours is not one: it is reported
// (message 408 at the next tick) and not used at all, rather than used up to
// where the reading stopped.
TFileRead read_file(TStationContext& ctx, const std::string& path, std::vector<uint8_t>& out) {
    const TFileAccessCallback& cb = ctx.create.file_access_callback;
    const int64_t h = file_open(cb, path, kFileRead);
    if (h < 0) return TFileRead::missing;
    out.clear();
    uint8_t buf[8192];
    for (;;) {
        const int64_t n = file_read_some(cb, h, buf, sizeof buf);
        // The end of the file and a read error both end the loop, and what was read until then
        // counts as ok. It is left to the length and CRC checks of the records to decide how much
        // of it is used.
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
        // Tested inside the loop too, so that memory grows at most one buffer past the limit
        // however large the file is.
        if (out.size() > kMaxFile) break;
    }
    file_close(cb, h);
    if (out.size() > kMaxFile) {
        out.clear();
        ctx.pending_continuity_text = path + " larger than 16 MiB, not used";
        return TFileRead::too_large;
    }
    return TFileRead::ok;
}

// Writes the file whole beside the old one, syncs it and renames it over
// the old one: a crash leaves the old file or the new one, never a part.
bool write_file(TStationContext& ctx, const std::string& path, const std::vector<uint8_t>& bytes) {
    const TFileAccessCallback& cb = ctx.create.file_access_callback;
    const std::string temp = path + ".new";
    const int64_t h = file_open(cb, temp, kFileCreate | kFileWrite);
    if (h < 0) return false;
    // The sync has to come before the rename: otherwise a power loss could leave the new name on a
    // file whose bytes never reached the disk. A failed write skips the sync.
    const bool bad = file_write(cb, h, bytes.data(), int64_t(bytes.size())) || file_sync(cb, h);
    file_close(cb, h);
    // The rename is not tried after a bad write, so the old file stays in place; in either case of
    // failure only the temporary file is removed.
    if (bad || file_rename(cb, temp, path)) {
        file_delete(cb, temp);
        return false;
    }
    return true;
}

void write_failed(TStationContext& ctx, const std::string& path) {
    // Only the first failure is reported. A full disk would otherwise give a message at each
    // write; while the flag stands, later failures are silent.
    if (!ctx.cont.failed) add_station_message(ctx, 408, "cannot write " + path);
    ctx.cont.failed = true;
}

// ---- the thread file

std::vector<uint8_t> library_queue_record(const TLogicalChannelQueue& q) {
    std::vector<uint8_t> r = new_record(kContLibraryQueue, kLibraryQueueRecord);
    put_queue_name(r, q);
    // This byte tells the two kinds of special queue apart when the file is read: 127 is the
    // message log, other values are the source parameter itself.
    r[16] = q.record_kind == kRecordMessageLog ? 127 : q.source_parameter;
    put<uint32_t>(r, 20, q.options);
    put<uint32_t>(r, 24, q.max_frames);
    put<float>(r, 28, q.gap_threshold);
    put<uint32_t>(r, 32, q.record_counter);
    put<uint32_t>(r, 36, q.stream.archive.counter);
    put<int32_t>(r, 40, q.writer.previous);
    put<double>(r, 48, q.next_expected_time);
    put<double>(r, 56, q.previous_data_time);
    seal_record(r);
    return r;
}

std::vector<uint8_t> thread_header(TStationContext& ctx) {
    std::vector<uint8_t> h = new_record(kContThreadHeader, kThreadHeaderSize);
    // Held to the end, so that the codes, the fixed values and the counters in one header belong
    // to the same moment.
    Lock g(ctx.context_lock);
    h[8] = kContinuityVersion;
    // Padding first and cutting afterwards gives exactly two bytes for the fixed-length copy
    // below, whatever the length of the code: "N" becomes "N" and a blank. The station code gets
    // five bytes in the same way.
    const std::string net = (ctx.network_code + "  ").substr(0, 2);
    std::memcpy(h.data() + 9, net.data(), 2);
    const std::string sta =
        ((ctx.sampling ? ctx.sampling->station_code : std::string()) + "     ").substr(0, 5);
    std::memcpy(h.data() + 11, sta.data(), 5);
    h[16] = ctx.create.timezone_adjust ? 1 : 0;
    put<int32_t>(h, 20, ctx.timezone_bias);
    put<uint32_t>(h, 24, 65536);
    put<uint32_t>(h, 28, 65536);
    // The time of writing. take_thread_header subtracts it from the clock to learn how long the
    // station was away.
    put<int32_t>(h, 32, int32_t(std::lround(now_seconds(ctx))));
    const TStatistics& s = ctx.stats;
    put<int32_t>(h, 36, s.minute_index);
    put<int32_t>(h, 40, s.hour_index);
    put<int32_t>(h, 44, int32_t(std::min<uint32_t>(s.minutes_elapsed, 1440)));
    put<double>(h, 48, s.last_data_time);
    put<double>(h, 56, s.last_status_time);
    const TFixedValues& fv = ctx.session.fixed_values;
    put<uint32_t>(h, 64, fv.u32(4));
    put<uint32_t>(h, 68, fv.u32(kFvPropertyTag));
    put<uint32_t>(h, 72, fv.u32(kFvSerial));
    put<uint32_t>(h, 76, fv.u32(0));
    // Called before the copy so that the 408 bytes at 80 hold current figures. They end at 488,
    // where the counter histories begin.
    compute_statistics(ctx);
    std::memcpy(h.data() + 80, ctx.operating_statistics.data(), 408);
    std::memcpy(h.data() + 488, s.counter.data(), 18 * sizeof(TCounterHistory));
    seal_record(h);
    return h;
}

void take_thread_header(TStationContext& ctx, const std::vector<uint8_t>& h) {
    // Expects a header whose type, length, version and CRC read_thread_header has already checked;
    // nothing is checked again here except the values used as indexes or lengths.
    Lock g(ctx.context_lock);
    ctx.network_code = std::string(reinterpret_cast<const char*>(h.data() + 9), 2);
    const double written = double(get<int32_t>(h, 32));
    ctx.cont.header_time = written;
    // The bias is taken only if the station that wrote the file was adjusting its time zone;
    // otherwise the present one stays.
    if (h[16]) ctx.timezone_bias = get<int32_t>(h, 20);
    TStatistics& s = ctx.stats;
    s.last_data_time = get<double>(h, 48);
    s.last_status_time = get<double>(h, 56);
    TFixedValues& fv = ctx.session.fixed_values;
    fv.set32(4, get<uint32_t>(h, 64));
    fv.set32(kFvPropertyTag, get<uint32_t>(h, 68));
    fv.set32(kFvSerial, get<uint32_t>(h, 72));
    fv.set32(0, get<uint32_t>(h, 76));
    // The statistics history, unless a day or more went by since.
    const double minutes = std::floor((now_seconds(ctx) - written) / 60.0);
    // Rounding down makes a header from even one second in the future give -1, so a clock that was
    // set back drops the history as a gap of a day does. The station name at the end is not taken
    // either in these cases.
    if (minutes < 0 || minutes >= 1440) return;
    const int m = int(minutes);
    std::memcpy(s.counter.data(), h.data() + 488, 18 * sizeof(TCounterHistory));
    // These values index the 60 minutes and 24 hours of the histories, so they are forced into
    // range whatever the file says.
    const int file_minute = std::clamp(get<int32_t>(h, 36), 0, 59);
    const int file_hour = std::clamp(get<int32_t>(h, 40), 0, 23);
    const int counted = std::clamp(get<int32_t>(h, 44), 0, 1440);
    // The minutes and hours that went by without the station have no values.
    for (TCounterHistory& c : s.counter) {
        // The index wraps round the hour: with file minute 58 and 3 minutes gone, slots 58, 59 and
        // 0 are emptied. At most 60 slots are visited, since a longer gap empties them all.
        for (int i = 0; i < std::min(m, 60); ++i)
            c.minutes[(file_minute + i) % 60] = -1;
        // Only whole hours count, and the hour being counted when the file was written keeps its
        // value: with file hour 22 and 130 minutes gone, slots 23 and 0 are emptied.
        for (int i = 1; i <= std::min(m / 60, 24); ++i)
            c.hours[(file_hour + i) % 24] = -1;
        c.queue = -1;
    }
    // The time away counts as elapsed, up to a day. With 1430 minutes counted and 20 gone the sum
    // is held at 1440, which gives minute 0 and, as 24 is past the last hour, hour 0.
    s.minutes_elapsed = uint32_t(std::min(counted + m, 1440));
    s.minute_index = int(s.minutes_elapsed % 60);
    s.hour_index = s.minutes_elapsed / 60 > 23 ? 0 : int(s.minutes_elapsed / 60);
    // The 408 statistics bytes copied to offset 80 begin with a length byte and the station name,
    // of which at most 9 characters are used.
    const uint8_t n = std::min<uint8_t>(h[80], 9);
    ctx.station_name = std::string(reinterpret_cast<const char*>(h.data() + 81), n);
}

// ---- the queue file

std::vector<uint8_t> station_record(TStationContext& ctx) {
    std::vector<uint8_t> r = new_record(kContStation, kStationRecord);
    // The data path state must exist; build_queue_continuity returns before this call when it does
    // not.
    TDataPathState& s = *ctx.data;
    Lock g(ctx.context_lock);
    r[8] = kContinuityVersion;
    r[9] = ctx.session.fixed_values.u8(kFvRateCodes);
    put<uint32_t>(r, 12, ctx.create.serial_number[0]);
    put<uint32_t>(r, 16, ctx.create.serial_number[1]);
    put<double>(r, 24, s.dec.last_data_time);
    put<uint16_t>(r, 32, s.records.clock_quality);
    put<uint32_t>(r, 36, s.records.last_sequence);
    // The 32 communication events are packed one to a bit: events 0 and 3 on give 1 + 8 = 9.
    // Without a sampling state the mask stays 0.
    uint32_t events = 0;
    if (ctx.sampling)
        for (int i = 0; i < 32; ++i)
            if (ctx.sampling->comm_events[size_t(i)].state) events |= 1u << i;
    put<uint32_t>(r, 40, events);
    // The reboot count of the datalogger. On restore a different count means that the datalogger
    // restarted in between, and the file is refused.
    put<uint32_t>(r, 44, ctx.session.fixed_values.u32(4));
    seal_record(r);
    return r;
}

std::vector<uint8_t> queue_record(const TLogicalChannelQueue& q) {
    std::vector<uint8_t> r = new_record(kContQueue, kQueueRecord);
    put_queue_name(r, q);
    put<uint32_t>(r, 16, q.last_sequence);
    // The processing block: what the channel processing carries from one
    // second to the next.
    const size_t b = 20;
    // apply_queue_record reads this block at absolute offsets, b + 12 here being 32 there, so a
    // field moved on one side has to be moved on the other.
    put<uint32_t>(r, b, kProcessingMagic);
    put<int32_t>(r, b + 4, q.last_decoded);
    put<int32_t>(r, b + 8, q.blockette_previous);
    put<double>(r, b + 12, q.last_filtered);
    r[b + 20] = q.event_sent;
    put<uint32_t>(r, b + 24, q.last_sent);
    put<uint16_t>(r, b + 28, q.calibration_off);
    put<int32_t>(r, 560, q.rate);
    put<double>(r, 568, q.filter_delay);
    r[576] = q.event_active;
    r[577] = q.calibration_on;
    r[578] = q.calibration_status;
    r[579] = q.waiting_alignment;
    put<uint16_t>(r, 582, q.seconds_since_calibration);
    put<uint32_t>(r, 584, q.record_counter);
    put<uint32_t>(r, 588, q.stream.archive.counter);
    put<int32_t>(r, 592, q.current);
    put<int32_t>(r, 596, q.writer.previous);
    put<double>(r, 600, q.next_expected_time);
    put<double>(r, 608, q.previous_data_time);
    put<double>(r, 616, q.next_expected_time);
    put<uint16_t>(r, 624, q.previous_quality);
    seal_record(r);
    return r;
}

// Copied to the file byte for byte, so the order and sizes of the members are part of the file
// format. The spare word fills the structure up to the alignment of the double, which leaves no
// padding with undefined content.
struct DetectorHead {
    uint8_t detecting, active, startup, enabled;
    int32_t block_pos;
    double block_start;
    uint32_t detection_count;
    uint32_t spare;
};
static_assert(sizeof(DetectorHead) == 24);

// The size follows the state structures of this build. When one of them changes size, older
// detector records no longer match and apply_record passes over them.
size_t detector_record_size(bool murdock_hutt) {
    return 48 + sizeof(DetectorHead) +
           (murdock_hutt ? sizeof(TMurdockState) : sizeof(TThresholdState));
}

void add_queue_records(std::vector<std::vector<uint8_t>>& out, const TLogicalChannelQueue& q) {
    // The queue record goes first because applying it sets the current ring slot, from which the
    // buffered records, added last, are put back.
    out.push_back(queue_record(q));
    if (q.fir) {
        const int taps = int(q.fir_state.input.size());
        std::vector<uint8_t> r = new_record(kContFir, size_t(56 + 8 * taps));
        put_queue_name(r, q);
        put<uint16_t>(r, 16, uint16_t(q.fir_state.count));
        // The write position is stored in bytes, not samples: sample 5 is stored as 40, and the
        // reader divides by 8 again.
        put<uint32_t>(r, 20, uint32_t(8 * q.fir_state.write));
        put_name(r, 24, q.fir->name);
        std::memcpy(r.data() + 56, q.fir_state.input.data(), size_t(8 * taps));
        seal_record(r);
        out.push_back(r);
    }
    if (q.averaging_count > 0) {
        std::vector<uint8_t> r = new_record(kContBlock, kBlockRecord);
        put_queue_name(r, q);
        put<double>(r, 16, q.averaging.mean);
        put<double>(r, 24, q.averaging.sum);
        put<double>(r, 32, q.averaging.sum_squares);
        put<double>(r, 40, q.averaging.peak);
        put<int32_t>(r, 48, q.averaging.count);
        seal_record(r);
        out.push_back(r);
    }
    for (const TIirInstance& f : q.iirs) {
        if (!f.filter) continue;
        // A filter that keeps no output still gets room for one value, so its record has 632
        // bytes; apply_record works out the size in the same way and the two must agree.
        const size_t n = std::max<size_t>(f.output.size(), 1);
        std::vector<uint8_t> r = new_record(kContIir, 624 + 8 * n);
        put_queue_name(r, q);
        put_name(r, 16, f.filter->name);
        // There is room for four sections of 144 bytes, 72 of inputs and 72 of outputs each: 48 +
        // 4 * 144 = 624, where the filter's output begins.
        for (int k = 0; k < f.section_count && k < 4; ++k) {
            std::memcpy(r.data() + 48 + 144 * k, f.sections[k].x, 72);
            std::memcpy(r.data() + 120 + 144 * k, f.sections[k].y, 72);
        }
        std::memcpy(r.data() + 624, f.output.data(), 8 * f.output.size());
        seal_record(r);
        out.push_back(r);
    }
    for (const TDetectorInstance& d : q.detectors) {
        if (!d.definition) continue;
        const bool mh = d.definition->kind == TDetectorKind::murdock_hutt;
        std::vector<uint8_t> r =
            new_record(mh ? kContMurdockHutt : kContThreshold, detector_record_size(mh));
        put_queue_name(r, q);
        put_name(r, 16, d.definition->name);
        const TDetectorState& st = d.state;
        DetectorHead head{
            uint8_t(st.detecting), uint8_t(st.active), uint8_t(st.startup), uint8_t(st.enabled),
            st.block_pos,          st.block_start,     st.detection_count,  0};
        std::memcpy(r.data() + 48, &head, sizeof head);
        if (mh)
            std::memcpy(r.data() + 48 + sizeof head, &st.mh, sizeof st.mh);
        else
            std::memcpy(r.data() + 48 + sizeof head, &st.th, sizeof st.th);
        seal_record(r);
        out.push_back(r);
    }
    for (const TRecordSlot& slot : q.ring) {
        // Only full slots are saved, and only from rings of two or more, as a buffered record is
        // put back only into such a ring.
        if (!slot.full || q.ring.size() < 2) continue;
        std::vector<uint8_t> r = new_record(kContBuffered, kBufferedRecord);
        put_queue_name(r, q);
        std::memcpy(r.data() + 18, slot.bytes, 512);
        seal_record(r);
        out.push_back(r);
    }
}

void apply_queue_record(TLogicalChannelQueue& q, const std::vector<uint8_t>& r) {
    // A rate of 0 means that the present configuration has not set one. Only then are rate and
    // filter delay taken from the file; a configured rate wins over the stored one.
    if (q.rate == 0) {
        q.rate = get<int32_t>(r, 560);
        q.filter_delay = get<double>(r, 568);
    }
    q.last_sequence = get<uint32_t>(r, 16);
    if (get<uint32_t>(r, 20) == kProcessingMagic) {
        q.last_decoded = get<int32_t>(r, 24);
        q.blockette_previous = get<int32_t>(r, 28);
        q.last_filtered = get<double>(r, 32);
        q.event_sent = r[40] != 0;
        q.last_sent = get<uint32_t>(r, 44);
        q.calibration_off = get<uint16_t>(r, 48);
    }
    q.event_active = r[576] != 0;
    q.calibration_on = r[577] != 0;
    q.calibration_status = r[578] != 0;
    // A queue that is no longer aligned must not come back waiting for an alignment.
    q.waiting_alignment = r[579] != 0 && q.aligned;
    q.seconds_since_calibration = get<uint16_t>(r, 582);
    q.record_counter = get<uint32_t>(r, 584);
    q.stream.archive.counter = get<uint32_t>(r, 588);
    const int32_t current = get<int32_t>(r, 592);
    // The ring may have another size now than when the file was written; an index outside it is
    // ignored and the present slot stays.
    if (current >= 0 && size_t(current) < q.ring.size()) q.current = current;
    q.writer.previous = get<int32_t>(r, 596);
    q.next_expected_time = get<double>(r, 600);
    q.previous_data_time = get<double>(r, 608);
    q.previous_quality = get<uint16_t>(r, 624);
    // The sequence and times just restored are what the next data follow on from, so these do not
    // count as the first after a break.
    q.first_after_break = false;
}

// Puts one record into the queue it names. The configuration may have changed since the file was
// written, so filters and detectors are found by name and sizes are compared with those of today.
// A record that does not fit is dropped without a message, and that part of the queue keeps its
// fresh state.
void apply_record(TLogicalChannelQueue& q, const std::vector<uint8_t>& r) {
    const uint16_t type = record_type(r);
    const size_t n = r.size();
    switch (type) {
    case kContQueue:
        if (n == kQueueRecord) apply_queue_record(q, r);
        break;
    case kContFir: {
        if (!q.fir || !same_text(get_name(r, 24), q.fir->name)) break;
        const size_t taps = q.fir_state.input.size();
        if (n != 56 + 8 * taps) break;
        const int count = get<uint16_t>(r, 16);
        const uint32_t position = get<uint32_t>(r, 20);
        // Count and position come from the file and are used with the sample buffer, so they are
        // tested before anything is copied. The position must be a whole number of samples: 40 is
        // sample 5, 42 is refused.
        if (count < 0 || size_t(count) > taps || position % 8 || position / 8 > taps) break;
        std::memcpy(q.fir_state.input.data(), r.data() + 56, 8 * taps);
        q.fir_state.count = count;
        q.fir_state.write = int(position / 8);
        break;
    }
    case kContBlock:
        if (n != kBlockRecord) break;
        q.averaging.mean = get<double>(r, 16);
        q.averaging.sum = get<double>(r, 24);
        q.averaging.sum_squares = get<double>(r, 32);
        q.averaging.peak = get<double>(r, 40);
        q.averaging.count = get<int32_t>(r, 48);
        break;
    case kContIir:
        for (TIirInstance& f : q.iirs) {
            if (!f.filter || !same_text(f.filter->name, get_name(r, 16))) continue;
            const size_t outputs = std::max<size_t>(f.output.size(), 1);
            // Leaves the loop over the filters: the first one with the right name decides, and if
            // its size differs the record is dropped.
            if (n != 624 + 8 * outputs) break;
            for (int k = 0; k < f.section_count && k < 4; ++k) {
                std::memcpy(f.sections[k].x, r.data() + 48 + 144 * k, 72);
                std::memcpy(f.sections[k].y, r.data() + 120 + 144 * k, 72);
            }
            std::memcpy(f.output.data(), r.data() + 624, 8 * f.output.size());
            break;
        }
        break;
    case kContMurdockHutt:
    case kContThreshold:
        for (TDetectorInstance& d : q.detectors) {
            if (!d.definition || !same_text(d.definition->name, get_name(r, 16))) continue;
            const bool mh = d.definition->kind == TDetectorKind::murdock_hutt;
            // A detector may have kept its name and changed its kind. Its old state would then be
            // read as the wrong structure, so type, kind and size must all agree.
            if ((type == kContMurdockHutt) != mh || n != detector_record_size(mh)) break;
            DetectorHead head;
            std::memcpy(&head, r.data() + 48, sizeof head);
            TDetectorState& st = d.state;
            st.detecting = head.detecting != 0;
            st.active = head.active != 0;
            st.startup = head.startup != 0;
            st.block_pos = head.block_pos;
            st.block_start = head.block_start;
            st.detection_count = head.detection_count;
            if (mh)
                std::memcpy(&st.mh, r.data() + 48 + sizeof head, sizeof st.mh);
            else
                std::memcpy(&st.th, r.data() + 48 + sizeof head, sizeof st.th);
            st.enabled = d.enabled; // the enable state as it is set now
            break;
        }
        break;
    case kContBuffered: {
        if (n != kBufferedRecord || q.ring.size() < 2) break;
        TRecordSlot& slot = q.ring[size_t(q.current)];
        std::memcpy(slot.bytes, r.data() + 18, 512);
        const uint8_t* p = slot.bytes;
        // Only the 512 bytes of the slot are stored, so its header is worked out from them again.
        load_data_header(p, slot.header, true);
        slot.full = true;
        // Moves on to the next slot and marks it empty, so that the current slot is free to be
        // filled. In a ring of two, a record put into slot 1 makes slot 0 current.
        q.current = (q.current + 1) % int(q.ring.size());
        q.ring[size_t(q.current)].full = false;
        break;
    }
    default:
        break;
    }
}

} // namespace

// The CRC covers everything after its own four bytes, type and length included. Any change to a
// record afterwards needs another call, or split_records takes the record for damaged.
void seal_record(std::vector<uint8_t>& r) {
    const uint32_t crc = compute_crc32(r.data() + 4, long(r.size() - 4));
    std::memcpy(r.data(), &crc, 4);
}

// Appends the records from offset `first` on, until the end or the first one that cannot be used,
// and returns why it stopped. Records before that point stay in `records`, so a file damaged near
// its end still gives its beginning. Lengths are not looked for beyond a damaged record, since the
// start of the next one is no longer certain.
TReadStop split_records(const std::vector<uint8_t>& file, size_t first,
                        std::vector<std::vector<uint8_t>>& records, size_t max_records) {
    size_t at = first;
    while (at < file.size()) {
        if (records.size() >= max_records) return TReadStop::too_many;
        if (file.size() - at < 8) return TReadStop::bad_length;
        uint16_t length;
        std::memcpy(&length, file.data() + at + 6, 2);
        // A length under 8 cannot hold the record's own head, and 0 would keep the loop at the
        // same place for ever; one beyond the end of the file would read past it.
        if (length < 8 || length > file.size() - at) return TReadStop::bad_length;
        std::vector<uint8_t> r(file.begin() + long(at), file.begin() + long(at + length));
        uint32_t crc;
        std::memcpy(&crc, r.data(), 4);
        if (crc != compute_crc32(r.data() + 4, long(length - 4))) return TReadStop::bad_crc;
        // Tested after the CRC, so only an intact record can count as expired. It ends the whole
        // reading, which is why marking the first record is enough to retire a file.
        if (record_type(r) == kExpiredRecord) return TReadStop::expired;
        records.push_back(std::move(r));
        at += length;
    }
    return TReadStop::end;
}

std::string thread_file(const TStationContext& ctx) {
    // An empty continuity name switches the files off: the path is empty and the callers return or
    // skip the file. Otherwise "abc" gives "abct" here and "abcq" for the queue file.
    return ctx.create.continuity_name.empty() ? std::string() : ctx.create.continuity_name + "t";
}
std::string queue_file(const TStationContext& ctx) {
    return ctx.create.continuity_name.empty() ? std::string() : ctx.create.continuity_name + "q";
}

// Takes only the header; the queues behind it are left to read_thread_queues, which reads the file
// again. Problems go into pending_continuity_text instead of being added as messages at once.
void read_thread_header(TStationContext& ctx) {
    const std::string path = thread_file(ctx);
    if (path.empty()) return;
    std::vector<uint8_t> file;
    const TFileRead read = read_file(ctx, path, file);
    if (read == TFileRead::missing) ctx.cont.failed = true;
    if (read != TFileRead::ok) return;
    const TFileAccessCallback& cb = ctx.create.file_access_callback;
    std::string problem;
    // The size is tested first, as the other tests read at fixed offsets. The version comes before
    // the CRC, so a file in another format version is reported as that and not as damage.
    if (file.size() < kThreadHeaderSize || get<uint16_t>(file, 4) != kContThreadHeader ||
        get<uint16_t>(file, 6) != kThreadHeaderSize) {
        problem = "Thread Continuity Format Mis-match";
    } else if (file[8] != kContinuityVersion) {
        problem = "Thread Continuity Version Mis-match, Got=" + std::to_string(file[8]) +
                  ", Expected=" + std::to_string(kContinuityVersion);
    } else if (get<uint32_t>(file, 0) !=
               compute_crc32(file.data() + 4, long(kThreadHeaderSize - 4))) {
        problem = "Thread Continuity CRC Error, Ignoring rest of file";
    }
    if (!problem.empty()) {
        ctx.pending_continuity_text = problem;
        // With the file gone, read_thread_queues finds no queues behind a header that was refused.
        file_delete(cb, path);
        return;
    }
    ctx.cont.header_read = true;
    take_thread_header(ctx, std::vector<uint8_t>(file.begin(), file.begin() + kThreadHeaderSize));
}

// Makes the special queues from the thread file and sees to it that there is a message log among
// them. The sampling state must exist. Records in front of a damaged one are still used.
void read_thread_queues(TStationContext& ctx) {
    const std::string path = thread_file(ctx);
    std::vector<std::vector<uint8_t>> records;
    std::vector<uint8_t> file;
    if (!path.empty() && read_file(ctx, path, file) == TFileRead::ok &&
        file.size() >= kThreadHeaderSize) {
        const TReadStop stop = split_records(file, kThreadHeaderSize, records, kMaxRecords);
        if (stop == TReadStop::bad_crc || stop == TReadStop::bad_length)
            add_station_message(ctx, 410, "Thread");
        else if (stop == TReadStop::expired)
            add_station_message(ctx, 413, "Thread");
    }
    TSamplingState& s = *ctx.sampling;
    bool message_queue = false;
    {
        Lock g(ctx.context_lock);
        for (const auto& r : records) {
            if (record_type(r) != kContLibraryQueue || r.size() != kLibraryQueueRecord) continue;
            const std::string loc(reinterpret_cast<const char*>(r.data() + 8), 2);
            const std::string chan(reinterpret_cast<const char*>(r.data() + 10), 3);
            // A queue with the same location and channel is left as it is, so neither a repeated
            // record nor a second call makes a duplicate.
            bool exists = false;
            for (auto& q : s.special_queues)
                exists |= std::string(q->location, 2) == loc && std::string(q->channel, 3) == chan;
            if (exists) continue;
            auto q = std::make_unique<TLogicalChannelQueue>();
            set_queue_names(*q, loc, chan);
            q->number = 255;
            if (r[16] == 127) {
                q->source = 1;
                q->record_kind = kRecordMessageLog;
                message_queue = true;
            } else {
                q->source = 127;
                q->source_parameter = r[16];
                q->rate = -10;
                // Parameters 0 to 19 are kept as the statistic's number; from 20 on it is -1.
                q->statistic = r[16] <= 19 ? r[16] : -1;
            }
            q->options = get<uint32_t>(r, 20);
            // The file holds 32 bits and the queue one byte. Without the limit a value of 300
            // would wrap to 44; with it the result is 255.
            q->max_frames = uint8_t(std::min<uint32_t>(get<uint32_t>(r, 24), 255));
            const float tolerance = get<float>(r, 28);
            // Zero, negative, infinite and not-a-number values all give 0.5 samples; the
            // comparison with 0 is already false for not-a-number.
            q->gap_threshold = tolerance > 0 && std::isfinite(tolerance) ? tolerance : 0.5f;
            q->stream.tolerance_samples = q->gap_threshold;
            q->record_counter = get<uint32_t>(r, 32);
            q->stream.archive.counter = get<uint32_t>(r, 36);
            q->writer.previous = get<int32_t>(r, 40);
            q->next_expected_time = get<double>(r, 48);
            q->previous_data_time = get<double>(r, 56);
            s.special_queues.push_back(std::move(q));
        }
        // Looks through the whole list, so a log queue that was there before the file was read
        // also counts and no second one is made.
        for (auto& q : s.special_queues)
            message_queue |= q->record_kind == kRecordMessageLog;
        if (!message_queue) {
            auto q = std::make_unique<TLogicalChannelQueue>();
            set_queue_names(*q, "  ", "LOG");
            q->number = 255;
            q->source = 1;
            q->record_kind = kRecordMessageLog;
            s.special_queues.push_back(std::move(q));
        }
    }
    // So that a crash before the next proper write does not use the queues
    // again: the first queue record is stored expired.
    if (!records.empty() && !file.empty()) {
        // A record was split off, so the file is known to hold the header and one complete record,
        // and the fixed offsets and the stored length are within it.
        std::vector<uint8_t> expired = file;
        put<uint16_t>(expired, kThreadHeaderSize + 4, kExpiredRecord);
        const uint16_t length = get<uint16_t>(expired, kThreadHeaderSize + 6);
        // The changed type needs a new CRC. With the old one the next start would report a damaged
        // file (410) instead of an expired one (413).
        const uint32_t crc =
            compute_crc32(expired.data() + kThreadHeaderSize + 4, long(length - 4));
        std::memcpy(expired.data() + kThreadHeaderSize, &crc, 4);
        if (!write_file(ctx, path, expired)) write_failed(ctx, path);
    }
}

void write_thread_continuity(TStationContext& ctx) {
    const std::string path = thread_file(ctx);
    if (path.empty()) return;
    // Here the interval is not waited for, unlike in write_pending_continuity.
    if (ctx.cont.pending) {
        // A queue file waiting for its interval is written first.
        if (!write_file(ctx, queue_file(ctx), [&] {
                std::vector<uint8_t> all;
                for (auto& r : ctx.cont.records)
                    all.insert(all.end(), r.begin(), r.end());
                return all;
            }()))
            write_failed(ctx, queue_file(ctx));
        ctx.cont.pending = false;
    }
    // The special queues follow the header directly, at kThreadHeaderSize, where
    // read_thread_queues starts to split. Without a sampling state the file is the header alone.
    std::vector<uint8_t> file = thread_header(ctx);
    if (ctx.sampling)
        for (auto& q : ctx.sampling->special_queues) {
            const std::vector<uint8_t> r = library_queue_record(*q);
            file.insert(file.end(), r.begin(), r.end());
        }
    if (!write_file(ctx, path, file)) write_failed(ctx, path);
}

void build_queue_continuity(TStationContext& ctx) {
    const std::string path = queue_file(ctx);
    // Nothing built from tokens: nothing to continue (and no file to replace).
    if (path.empty() || !ctx.sampling || !ctx.data || ctx.sampling->data_queues.empty()) return;
    add_station_message(ctx, 211, "V610");
    TContinuityState& c = ctx.cont;
    c.records.clear();
    // Has to be the first record: restoring takes the front one as the station record, and
    // expiring marks that one.
    c.records.push_back(station_record(ctx));
    {
        const TDataPathState& s = *ctx.data;
        // A negative time becomes 0, since converting a negative floating-point number to an
        // unsigned one is undefined.
        add_message(ctx, 121, uint32_t(std::max(0.0, std::round(s.dec.last_data_time))), false,
                    std::to_string(s.records.last_sequence) + " " +
                        seconds_to_text(int64_t(std::llround(s.dec.last_data_time))));
    }
    for (auto& q : ctx.sampling->data_queues)
        add_queue_records(c.records, *q);
    // Set before the call, which does nothing without it. If the interval has not passed, the
    // records wait in memory and a later call writes them.
    c.pending = true;
    write_pending_continuity(ctx);
}

// Writes the built records when the interval allows and otherwise leaves them pending. After a
// failed write they stay pending as well, and the time of the last write is not moved, so the next
// call tries again.
void write_pending_continuity(TStationContext& ctx) {
    TContinuityState& c = ctx.cont;
    if (!c.pending) return;
    const double now = now_seconds(ctx);
    const double interval = double(ctx.reg.continuity_interval) * 60.0;
    // The interval is set in minutes: 60 gives 3600 seconds between writes. An interval of 0, or
    // no write so far, lets the file be written at once.
    if (interval > 0 && c.last_write > 0 && now - c.last_write <= interval) return;
    std::vector<uint8_t> all;
    for (auto& r : c.records)
        all.insert(all.end(), r.begin(), r.end());
    const std::string path = queue_file(ctx);
    if (!write_file(ctx, path, all)) {
        write_failed(ctx, path);
        return;
    }
    c.last_write = now;
    c.pending = false;
}

// Returns true only if the state was taken over. All tests of the station record come before the
// first assignment to the data path, so a refused file leaves it as it was.
bool restore_queue_continuity(TStationContext& ctx) {
    TContinuityState& c = ctx.cont;
    c.restored = false;
    const std::string path = queue_file(ctx);
    if (path.empty() || !ctx.data || !ctx.sampling) return false;
    // Records still in memory are used before the file, which may be older when a write is waiting
    // for its interval.
    if (c.records.empty()) {
        std::vector<uint8_t> file;
        if (read_file(ctx, path, file) != TFileRead::ok) return false;
        // The station record is checked on its own first, so that a damaged
        // file says why it is not used.
        if (file.size() >= kStationRecord && get<uint16_t>(file, 6) == kStationRecord &&
            file[8] != kContinuityVersion) {
            add_station_message(ctx, 408,
                                "Version Mis-match, Got=" + std::to_string(file[8]) +
                                    ", Expected=" + std::to_string(kContinuityVersion));
            return false;
        }
        const TReadStop stop = split_records(file, 0, c.records, kMaxRecords);
        if (stop == TReadStop::bad_crc || stop == TReadStop::bad_length)
            add_station_message(ctx, 410, "V610");
        else if (stop == TReadStop::expired)
            add_station_message(ctx, 413, "V610");
    }
    if (c.records.empty()) return false;
    const std::vector<uint8_t>& st = c.records.front();
    // This also turns away records in memory that expire_queue_continuity has marked, because
    // their type is no longer that of a station record.
    if (record_type(st) != kContStation || st.size() != kStationRecord) return false;
    if (st[8] != kContinuityVersion) {
        add_station_message(ctx, 408,
                            "Version Mis-match, Got=" + std::to_string(st[8]) +
                                ", Expected=" + std::to_string(kContinuityVersion));
        return false;
    }
    uint32_t reboots, serial_low, serial_high;
    uint8_t high_frequency;
    {
        Lock g(ctx.context_lock);
        serial_low = ctx.create.serial_number[0];
        serial_high = ctx.create.serial_number[1];
        reboots = ctx.session.fixed_values.u32(4);
        high_frequency = ctx.session.fixed_values.u8(kFvRateCodes);
    }
    if (get<uint32_t>(st, 12) != serial_low || get<uint32_t>(st, 16) != serial_high)
        return false; // another datalogger's file: not a word
    const uint32_t file_reboots = get<uint32_t>(st, 44);
    // After a restart of the datalogger its data no longer follow on from the saved state. The
    // difference is reported and counted: 5 in the file and 7 now give 2 reboots.
    if (file_reboots != reboots) {
        add_station_message(ctx, 113, std::to_string(reboots - file_reboots) + " V610 Reboot(s)");
        ctx.counters[kStatBoots] += reboots - file_reboots;
        return false;
    }
    if (st[9] != high_frequency) {
        add_station_message(ctx, 113, "change in high frequency configuration");
        return false;
    }
    TDataPathState& s = *ctx.data;
    s.records.clock_quality = get<uint16_t>(st, 32);
    s.records.last_sequence = get<uint32_t>(st, 36);
    s.dec.last_data_time = get<double>(st, 24);
    add_message(ctx, 114, uint32_t(std::max(0.0, std::round(s.dec.last_data_time))), false,
                std::to_string(s.records.last_sequence) + " " +
                    seconds_to_text(int64_t(std::llround(s.dec.last_data_time))) +
                    "  Q=" + std::to_string(s.records.clock_quality));
    add_message(ctx, 119, uint32_t(std::max(0.0, std::round(s.dec.last_data_time))), false, "");
    const uint32_t events = get<uint32_t>(st, 40);
    {
        Lock g(ctx.context_lock);
        // Unpacks the mask of station_record: 9 switches on events 0 and 3 and switches off the
        // other 30.
        for (int i = 0; i < 32; ++i)
            ctx.sampling->comm_events[size_t(i)].state = (events >> i) & 1;
        ctx.sampling->last_data_sequence = s.records.last_sequence;
    }
    // Starts behind the station record. The order of the file is kept, so each queue gets its
    // queue record before its filters, detectors and buffered records.
    for (size_t i = 1; i < c.records.size() && i < kMaxRecords; ++i) {
        const std::vector<uint8_t>& r = c.records[i];
        // The queue name ends at byte 13, so a shorter record could not be compared. Records of
        // queues that are no longer configured match none and are dropped.
        if (r.size() < 16) continue;
        for (auto& q : ctx.sampling->data_queues)
            if (names_queue(r, *q)) {
                apply_record(*q, r);
                break;
            }
    }
    // The records are used up, so a second restore reads the file again. The flag tells
    // expire_queue_continuity that the file on disk has served.
    c.records.clear();
    c.restored = true;
    return true;
}

// Only tries to open the file for reading; a damaged or expired one also counts as existing.
bool queue_file_exists(TStationContext& ctx) {
    const std::string path = queue_file(ctx);
    if (path.empty()) return false;
    const TFileAccessCallback& cb = ctx.create.file_access_callback;
    const int64_t h = file_open(cb, path, kFileRead);
    if (h < 0) return false;
    file_close(cb, h);
    return true;
}

void expire_queue_continuity(TStationContext& ctx) {
    TContinuityState& c = ctx.cont;
    if (!c.records.empty()) {
        // Records in memory are marked too, as restore_queue_continuity prefers them to the file.
        std::vector<uint8_t>& st = c.records.front();
        put<uint16_t>(st, 4, kExpiredRecord);
        seal_record(st);
    }
    // The file on disk describes the station as it stopped; from now on it
    // would restore a state the data has left behind, so a crash before the
    // next proper write must not use it: it is stored expired.
    const std::string path = queue_file(ctx);
    // The file is rewritten once for each restore: the flag is cleared before the attempt, and
    // without a restore the file on disk is left alone.
    if (!c.restored || path.empty()) return;
    c.restored = false;
    std::vector<uint8_t> file;
    if (read_file(ctx, path, file) != TFileRead::ok || file.size() < kStationRecord ||
        get<uint16_t>(file, 6) != kStationRecord)
        return;
    put<uint16_t>(file, 4, kExpiredRecord);
    // Only the station record at the front changes, so the CRC is taken over its 48 bytes less the
    // first four; the records behind it keep theirs.
    const uint32_t crc = compute_crc32(file.data() + 4, long(kStationRecord - 4));
    std::memcpy(file.data(), &crc, 4);
    if (!write_file(ctx, path, file)) write_failed(ctx, path);
}

} // namespace lib610

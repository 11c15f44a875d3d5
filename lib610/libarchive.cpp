/*
 * Packs a queue's small records into larger archive records and hands both sizes to the
 * application's callbacks. deliver_record serves the network callback first, then
 * archive_512_record picks the routine for the queue's kind, which appends to q.archive;
 * flush_archive writes the header, calls back and empties the buffer. In q.archive, used counts
 * 64-byte frames for data queues but bytes for the other kinds. set_archive_exponent must precede
 * setup_record_stream, which sizes the buffer, and archive_resume_query belongs before the first
 * record. Each callback gets the station's one descriptor, which the next delivery overwrites.
 */
#include "lib610/libarchive.h"
#include "lib610/libjournal.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/byteorder.h"

namespace lib610 {

namespace {

// A positive rate is samples per second, a negative one seconds per sample: -10 gives 0.1. Zero
// would give infinity, so callers such as archive_data test for it first.
double samples_per_second(int32_t rate) {
    return rate > 0 ? double(rate) : 1.0 / std::abs(double(rate));
}

// Sets only what identifies the queue and the time; the caller still has to set output_mask,
// action, size and data.
void fill_descriptor(TRecordStation& st, const TRecordStream& q, double start) {
    TRecordDescriptor& d = st.descriptor;
    d.context = st.context;
    d.station = st.station;
    d.location = q.location;
    d.lcq = q.lcq;
    d.channel = q.channel;
    d.rate = q.rate;
    d.reserved[0] = d.reserved[1] = d.reserved[2] = 0;
    d.start_time = start;
    d.kind = q.kind;
}

// Rounds to the whole second before dividing, so 3599.6 already belongs to hour 1 while 3599.4 is
// still in hour 0.
int64_t hour_of(double t) {
    return int64_t(std::llround(t)) / 3600;
}

// The first difference of the first data word of a Steim 2 frame (the one that
// links the record to the sample before it); false when the frame has none.
bool first_difference(const uint8_t* frame, int32_t& d) {
    // The control word holds a two-bit code for each of the frame's 16 words. The search starts at
    // word 3 because words 1 and 2 of a first frame hold its first and last sample.
    uint32_t ctrl = be32(frame);
    for (int wi = 3; wi < 16; ++wi) {
        uint32_t code = ctrl >> (30 - 2 * wi) & 3;
        if (code == 0) continue;
        uint32_t w = be32(frame + 4 * wi);
        int bits, count;
        if (code == 1) {
            bits = 8, count = 4;
        } else if (code == 2) {
            // The top two bits of the word select the packing: one difference of 30 bits, two of
            // 15 or three of 10. Under code 3 they select five of 6, six of 5 or seven of 4.
            uint32_t t = w >> 30;
            if (t == 0) return false;
            count = int(t), bits = t == 1 ? 30 : t == 2 ? 15 : 10;
        } else {
            uint32_t t = w >> 30;
            if (t == 3) return false;
            count = 5 + int(t), bits = t == 0 ? 6 : t == 1 ? 5 : 4;
        }
        // The earliest difference sits highest, so with three of 10 bits the shift is 20. The
        // exclusive-or and subtraction extend the sign: 0x3FF becomes 0x1FF, less 0x200 is -1.
        uint32_t v = w >> (bits * (count - 1)) & ((1u << bits) - 1);
        uint32_t m = 1u << (bits - 1);
        d = int32_t((v ^ m) - m);
        return true;
    }
    return false;
}

// Walks a chain of blockettes 2000 from `first`: the end of the last one and
// their number. A blockette that would reach past the record, or a chain that
// does not move forward, is refused.
bool opaque_extent(const uint8_t* rec, size_t size, uint16_t first, size_t& end, int& count,
                   uint16_t* last = nullptr) {
    // An empty chain succeeds with end 56 and count 0. After a refusal, end still tells how far
    // the chain was good, which archive_opaque reports.
    end = 56;
    count = 0;
    size_t off = first;
    while (off != 0) {
        if (off < 56 || off + 8 > size || be16(rec + off) != 2000) return false;
        size_t len = be16(rec + off + 4);
        if (len < 8 || off + len > size) return false;
        end = std::max(end, off + len);
        ++count;
        // The caller needs the last blockette's offset to link more blockettes behind it.
        if (last) *last = uint16_t(off);
        size_t next = be16(rec + off + 2);
        if (next != 0 && next <= off) return false;
        off = next;
        if (count > 512) return false;
    }
    return true;
}

void archive_data(TRecordStation& st, TRecordStream& q, const uint8_t* rec) {
    if (q.rate == 0) return;
    const double r = samples_per_second(q.rate);
    TSeedHeader n;
    const uint8_t* p = rec;
    load_data_header(p, n, true);
    // Two blockettes share the header frame and each further one takes a frame of its own. With b
    // = 1 and f = 5, frame 0 is the header, frame 1 the blockette and frames 2 to 6 the data.
    const int b = int(n.blockette_count) - 2;
    const int f = n.frame_count;
    if (b < 0 || f < 1 || 1 + b + f > kNetworkRecordSize / 64) return; // not a record we build
    TArchivePart& a = q.archive;
    if (a.used > 1) {
        const int ab = int(a.header.blockette_count) - 2;
        // The new record's header frame is not copied, so only b + f frames need room. With 64
        // frames per record and 57 used, seven more just fit.
        if (st.frames_per_record < b + f + a.used) {
            flush_archive(st, q);
        } else if (std::fabs(n.start_time - (a.header.start_time + a.header.samples / r)) >
                   archive_tolerance(q)) {
            // The next record should start at the gathered start plus samples / r. With 1000
            // samples at 100 per second that is 10 s later, and the default tolerance of half a
            // sample allows 5 ms either way.
            flush_archive(st, q);
        } else {
            // Records join only when the new one's first difference leads from
            // the last sample gathered to its first sample; a record that
            // restarted its values begins a new archive record instead.
            int32_t d0;
            const uint8_t* nf = rec + 64 * (1 + b);
            // Word 2 of the first gathered data frame is the last sample so far. If it is 100 and
            // the new record's first difference is 5, that record must begin with 105. Unsigned
            // addition keeps a wrap-around well defined. A frame without a usable difference is
            // joined without this test.
            uint32_t xn = be32(a.buffer.data() + 64 * (1 + ab) + 8);
            if (first_difference(nf, d0) && uint32_t(xn + uint32_t(d0)) != be32(nf + 4))
                flush_archive(st, q);
        }
    }
    // A flush above leaves used at 0, so a refused join and an empty buffer both start a fresh
    // archive record here. The header stays in a.header until flush_archive stores it in frame 0.
    if (a.used < 2) {
        a.header = n;
        a.header.record_exponent = uint8_t(st.archive_exponent);
        // The counter survives reset_archive, so sequence numbers run on from one archive record
        // to the next.
        a.header.sequence = ++a.counter;
        std::memcpy(a.buffer.data() + 64, rec + 64, size_t(64 * (b + f)));
        a.used = b + f + 1;
        a.something_new = true;
        a.open_delivered = false;
    } else {
        const int ab = int(a.header.blockette_count) - 2;
        uint8_t* buf = a.buffer.data();
        const int ad = a.used - 1 - ab; // data frames gathered
        if (b > 0) {
            // Blockette frames must stay ahead of the data, so the gathered data moves up by b
            // frames to make room. The ranges can overlap, hence memmove.
            std::memmove(buf + 64 * (1 + ab + b), buf + 64 * (1 + ab), size_t(64 * ad));
            a.header.data_offset = uint16_t(a.header.data_offset + 64 * b);
            std::memcpy(buf + 64 * (1 + ab), rec + 64, size_t(64 * b));
            // The first gathered record may have had no extra blockettes, so the header's link is
            // set anew. The loop then relinks the whole chain: three blockettes get the next
            // offsets 128, 192 and 0.
            a.header.b1001_next = 64;
            const int total = ab + b;
            for (int k = 1; k <= total; ++k)
                put_be16(buf + 64 * k + 2, uint16_t(k < total ? 64 * (k + 1) : 0));
            a.used += b;
        }
        std::memcpy(buf + 64 * a.used, rec + 64 * (1 + b), size_t(64 * f));
        a.used += f;
        a.header.activity |= n.activity;
        a.header.io_flags |= n.io_flags;
        // The low seven bits add up, while the top bit stays only if both records have it: 0x81
        // joined with 0x02 gives 0x03.
        a.header.quality_flags = uint8_t((a.header.quality_flags | n.quality_flags) & 0x7F) |
                                 uint8_t(a.header.quality_flags & n.quality_flags & 0x80);
        if (n.timing_quality > a.header.timing_quality) {
            // The better-timed record dates the whole: if it starts at 50 s after 1000 samples at
            // 100 per second, the start becomes 40 s. This must run before the new samples are
            // added to the count.
            a.header.start_time = n.start_time - a.header.samples / r;
            a.header.timing_quality = n.timing_quality;
        }
        a.header.samples = uint16_t(a.header.samples + n.samples);
        a.header.blockette_count = uint8_t(a.header.blockette_count + b);
        a.header.frame_count = uint8_t(a.header.frame_count + f);
        const int first_data = 1 + ab + b;
        // The first data frame has to carry the last sample of the whole record, so the new
        // record's word replaces the old one. The next join test reads it from here.
        std::memcpy(buf + 64 * first_data + 8, rec + 64 * (1 + b) + 8, 4);
        a.something_new = true;
        if (a.used == st.frames_per_record) {
            flush_archive(st, q);
            return;
        }
    }
    // Queues marked immediate hand over the unfinished record after each addition; open_request
    // makes flush_archive keep the buffer so that it can grow further.
    if (q.immediate) {
        a.open_request = true;
        flush_archive(st, q);
    }
}

void archive_timing(TRecordStation& st, TRecordStream& q, const uint8_t* rec) {
    TSeedHeader n;
    const uint8_t* p = rec;
    load_data_header(p, n, false);
    TArchivePart& a = q.archive;
    // Each entry is a 200-byte blockette after the 56-byte start. A 512-byte archive record takes
    // two, ending at 456, and a third would need 656. A new hour also begins a new record.
    if (st.archive_size < uint32_t(a.used + 200)) flush_archive(st, q);
    if (a.used > 0 && hour_of(n.start_time) != hour_of(a.header.start_time)) flush_archive(st, q);
    if (a.used == 0) {
        a.header = n;
        a.header.record_exponent = uint8_t(st.archive_exponent);
        a.header.sequence = ++a.counter;
        std::memcpy(a.buffer.data() + 56, rec + 56, 200);
        a.used = 256;
        a.open_delivered = false;
    } else {
        std::memcpy(a.buffer.data() + a.used, rec + 56, 200);
        // The previous blockette began 200 bytes before used and its link lies 2 bytes in. With
        // used at 256, the value 256 goes to offset 58.
        put_be16(a.buffer.data() + a.used - 198, uint16_t(a.used));
        a.used += 200;
        ++a.header.blockette_count;
    }
    a.something_new = true;
    // A clock event is rare and wanted at once: the record goes to the
    // application still open with each entry, not only when it is full or
    // its hour ends, so the archive's flush finds it.
    if (q.immediate) {
        a.open_request = true;
        flush_archive(st, q);
    }
}

// A blockette 500's time of exception to the ten-thousandth, with the
// microseconds the record keeps beside it.
int64_t timing_entry_key(const uint8_t* blockette) {
    // The result is in microseconds: 1.2345 s with 67 microseconds gives 12345 * 100 + 67 =
    // 1234567. Integers let the callers compare times for equality.
    const uint8_t* p = blockette;
    TTimingBlockette b;
    load_timing_blockette(p, b);
    return std::llround(b.exception_time * 10000.0) * 100 + b.microseconds;
}

// Whether a timing record is one the archive's last stored record already
// holds: an entry before the newest stored one, or one of the entries stored
// at that very time, as a start that processes the packet journal again
// builds them anew.
bool timing_entry_archived(TRecordStream& q, const uint8_t* record) {
    if (q.archived_entry == 0) return false;
    const int64_t k = timing_entry_key(record + 56);
    if (k < q.archived_entry) return true;
    // If the archive holds two entries with the newest time, the first two arriving with it are
    // skipped and a third is stored. The first later entry ends the check by clearing
    // archived_entry.
    if (k == q.archived_entry && q.archived_entry_count > 0) {
        --q.archived_entry_count;
        return true;
    }
    if (k > q.archived_entry) q.archived_entry = 0;
    return false;
}

// The newest entry of a stored timing record and how many entries share its time.
void note_archived_entries(TRecordStream& q, const uint8_t* rec, size_t size,
                           const TSeedHeader& h) {
    q.archived_entry = 0;
    q.archived_entry_count = 0;
    size_t off = h.b1000_next;
    // The count includes the blockette in the header, so one fewer is walked. Times of 5, 7 and 7
    // leave 7 as the newest with a count of 2.
    for (int i = 0; i + 1 < int(h.blockette_count) && off >= 56 && off + 200 <= size; ++i) {
        if (be16(rec + off) != 500) break;
        const int64_t k = timing_entry_key(rec + off);
        if (k > q.archived_entry) {
            q.archived_entry = k;
            q.archived_entry_count = 0;
        }
        if (k == q.archived_entry) ++q.archived_entry_count;
        const size_t next = be16(rec + off + 2);
        if (next <= off) break;
        off = next;
    }
}

void archive_message(TRecordStation& st, TRecordStream& q, const uint8_t* rec) {
    TSeedHeader n;
    const uint8_t* p = rec;
    load_data_header(p, n, false);
    // In message records the sample count is the number of text bytes.
    const size_t len = n.samples;
    if (len == 0 || 56 + len > size_t(kNetworkRecordSize)) return;
    TArchivePart& a = q.archive;
    // Messages share an archive record while their text fits and they start within 60 s of its
    // first one. A 512-byte record has room for 456 bytes of text.
    if (a.header.samples > 0 &&
        (st.archive_size - 56 < a.text_bytes + len || n.start_time > a.header.start_time + 60))
        flush_archive(st, q);
    if (st.archive_size - 56 < len) return;
    if (a.header.samples == 0) {
        a.header = n;
        // The copied header already counts this message's bytes, which are added again below, so
        // it has to start from zero.
        a.header.samples = 0;
        a.header.record_exponent = uint8_t(st.archive_exponent);
        a.header.sequence = ++a.counter;
        a.text_bytes = 0;
        a.open_delivered = false;
    }
    std::memcpy(a.buffer.data() + 56 + a.text_bytes, rec + 56, len);
    a.text_bytes += len;
    a.header.samples = uint16_t(a.header.samples + len);
    a.used = int(56 + a.text_bytes);
    a.something_new = true;
}

void archive_opaque(TRecordStation& st, TRecordStream& q, const uint8_t* rec) {
    TSeedHeader n;
    const uint8_t* p = rec;
    load_data_header(p, n, false);
    if (n.b1000_next == 0) return;
    size_t end;
    int count;
    if (!opaque_extent(rec, kNetworkRecordSize, n.b1000_next, end, count)) {
        if (st.message) st.message(311, 0, std::to_string(end) + " " + q.name);
        return;
    }
    const size_t content = end - 56;
    TArchivePart& a = q.archive;
    // With the top option bit set, whatever is gathered goes out first, so each incoming record
    // gets an archive record of its own.
    if (a.used > 0 && (st.archive_size < a.used + content || (q.options & 0x80000000u)))
        flush_archive(st, q);
    if (a.used > 0 && hour_of(n.start_time) != hour_of(a.header.start_time)) flush_archive(st, q);
    if (st.archive_size < 56 + content) return;
    uint8_t* buf = a.buffer.data();
    if (a.used == 0) {
        a.header = n;
        a.header.record_exponent = uint8_t(st.archive_exponent);
        a.header.sequence = ++a.counter;
        std::memcpy(buf + 56, rec + 56, content);
        a.used = int(56 + content);
        a.open_delivered = false;
    } else {
        size_t aend;
        int acount;
        uint16_t last = 0;
        if (!opaque_extent(buf, size_t(a.used), a.header.b1000_next, aend, acount, &last) ||
            last == 0) {
            // If the gathered chain cannot be followed, there is nothing to link to. The flush
            // sets used to 0, so the repeated call takes the first branch and does not recurse
            // again.
            flush_archive(st, q);
            archive_opaque(st, q, rec);
            return;
        }
        const size_t at = size_t(a.used);
        std::memcpy(buf + at, rec + 56, content);
        put_be16(buf + last + 2, uint16_t(at));
        // Rebase the copied chain (each but the last keeps a forward link).
        size_t off = at;
        // Links count from the start of a record whose content began at 56, but here it begins at
        // `at`. With `at` = 300, a link of 120 becomes 364. The first copied blockette is taken to
        // be the one at 56.
        for (int i = 0; i < count; ++i) {
            uint16_t next = be16(buf + off + 2);
            if (next == 0) break;
            put_be16(buf + off + 2, uint16_t(next + at - 56));
            off = next + at - 56;
        }
        a.used = int(at + content);
        a.header.blockette_count = uint8_t(a.header.blockette_count + count);
    }
    a.something_new = true;
}

} // namespace

void set_archive_exponent(TRecordStation& st, int exponent) {
    st.archive_exponent = exponent;
    // Exponent 9 gives 512 bytes and 12 gives 4096, or 64 frames; one outside 9 to 16 gives size
    // 0, which turns archiving off. Buffers already set up keep their old size.
    st.archive_size = (exponent < 9 || exponent > 16) ? 0 : 512u << (exponent - 9);
    st.frames_per_record = int(st.archive_size / 64);
}

double archive_tolerance(const TRecordStream& q) {
    // The result is in seconds. Half a sample is 0.005 at rate 100 and 5 at rate -10, which is one
    // sample every ten seconds.
    double tol = q.tolerance_samples > 0 ? q.tolerance_samples : 0.5;
    if (q.rate > 0) return tol / q.rate;
    if (q.rate < 0) return tol * -double(q.rate);
    return tol;
}

void setup_record_stream(const TRecordStation& st, TRecordStream& q, uint16_t network_option,
                         uint16_t archive_option, bool netserv_requested, int32_t immediate_rate) {
    // A destination without a callback keeps a zero mask, and the later delivery code tests the
    // masks. Network bit 2 needs both the option and netserv_requested.
    q.network_mask = 0;
    if (st.record_callback) {
        q.network_mask = network_option & 1;
        if ((network_option & 2) && netserv_requested) q.network_mask |= 2;
    }
    q.archive_mask = 0;
    if (st.archive_size > 0 && st.archive_callback) q.archive_mask = archive_option & 1;
    // A queue without samples (rate 0) is below any immediate-archive rate.
    q.immediate = q.rate == 0 || samples_per_second(q.rate) <= immediate_rate;
    // Drops anything gathered so far, so a queue with an open archive record should be flushed
    // before it is set up again.
    reset_archive(q.archive, q.archive_mask ? st.archive_size : 0);
}

void reset_archive(TArchivePart& a, uint32_t size) {
    // Zero filling leaves the unused tail of a short archive record as zeros. The sequence counter
    // and the delivery counts are deliberately not reset here.
    a.buffer.assign(size, 0);
    a.header = TSeedHeader{};
    a.header.b1001_reserved = 0;
    a.used = 0;
    a.text_bytes = 0;
    a.something_new = a.open_delivered = a.open_request = false;
}

void deliver_record(TRecordStation& st, TRecordStream& q, uint8_t* record, uint8_t destinations) {
    deliver_record(st, q, record, destinations, q.kind);
}

void deliver_record(TRecordStation& st, TRecordStream& q, uint8_t* record, uint8_t destinations,
                    TRecordKind kind) {
    TSeedHeader h;
    const uint8_t* p = record;
    load_data_header(p, h, kind == TRecordKind::data);
    fill_descriptor(st, q, h.start_time);
    // The kind may differ from the queue's own, as the caller chooses it. Such a record can go to
    // the network but is kept out of the archive by the test on archivable.
    st.descriptor.kind = kind;
    if (!record_time_deliverable(h.start_time)) {
        // Not lost without a word: the queue says once that its times are out of range.
        if (!q.time_range_reported && st.message) {
            char t[32];
            std::snprintf(t, sizeof t, "%.4f", h.start_time);
            st.message(525, 0, q.name + " " + t);
        }
        q.time_range_reported = true;
        return;
    }
    TRecordDescriptor& d = st.descriptor;
    d.output_mask = q.network_mask;
    d.action = TRecordAction::network;
    d.size = kNetworkRecordSize;
    d.data = record;
    if ((destinations & kToNetServ) && q.network_mask && st.record_callback) st.record_callback(&d);
    const bool archivable =
        kind == q.kind && (q.kind == TRecordKind::data || q.kind == TRecordKind::timing ||
                           q.kind == TRecordKind::message || q.kind == TRecordKind::opaque);
    if ((destinations & kToArchive) && q.archive_mask && archivable && st.archive_callback)
        archive_512_record(st, q, record);
}

void archive_512_record(TRecordStation& st, TRecordStream& q, const uint8_t* record) {
    if (q.archive.buffer.size() < st.archive_size || st.archive_size == 0) return;
    uint8_t cut[kNetworkRecordSize];
    switch (q.kind) {
    case TRecordKind::data:
        if (q.archived_until > 0) {
            // The first records after a start that replayed the packet
            // journal: what the archive holds already is not stored again.
            const int r =
                trim_record_before(record, cut, q.archived_until, samples_per_second(q.rate));
            // A negative result means nothing here is newer than the archive, so the limit stays
            // for the next record. Otherwise the limit is lifted, and a positive result means the
            // shortened copy in cut is stored instead.
            if (r < 0) break;
            q.archived_until = 0;
            if (r > 0) record = cut;
        }
        archive_data(st, q, record);
        break;
    case TRecordKind::timing:
        if (timing_entry_archived(q, record)) break;
        archive_timing(st, q, record);
        break;
    case TRecordKind::message:
        archive_message(st, q, record);
        break;
    case TRecordKind::opaque:
        archive_opaque(st, q, record);
        break;
    default:
        break;
    }
}

void flush_archive(TRecordStation& st, TRecordStream& q) {
    TArchivePart& a = q.archive;
    const bool data = q.kind == TRecordKind::data;
    // Each kind shows emptiness differently: messages by their text length, data by having no
    // frame beyond the header, the others by bytes used.
    const bool empty = q.kind == TRecordKind::message ? a.header.samples == 0
                       : data                         ? a.used < 2
                                                      : a.used == 0;
    if (!record_time_deliverable(a.header.start_time) || empty || a.buffer.empty()) {
        reset_archive(a, uint32_t(a.buffer.size()));
        return;
    }
    uint8_t* p = a.buffer.data();
    store_data_header(p, a.header, data);
    TRecordAction action;
    if (a.open_delivered) {
        if (!a.something_new && a.open_request) {
            a.open_request = false;
            return; // still open, and nothing to add to what was delivered
        }
        // A record delivered open is always closed when it ends, even with
        // nothing new since: the application would otherwise keep it open.
        ++a.replacing_deliveries;
        // A record kept open goes out as archive_open, then archive_more for each addition and
        // archive_close at its end. One never delivered open goes out once, as archive_new.
        action = a.open_request ? TRecordAction::archive_more : TRecordAction::archive_close;
    } else {
        ++a.new_deliveries;
        action = a.open_request ? TRecordAction::archive_open : TRecordAction::archive_new;
    }
    fill_descriptor(st, q, a.header.start_time);
    TRecordDescriptor& d = st.descriptor;
    d.output_mask = q.archive_mask;
    d.action = action;
    d.size = uint16_t(st.archive_size);
    d.data = a.buffer.data();
    a.last_delivery = st.clock ? std::round(st.clock()) : 0;
    if (st.archive_callback) st.archive_callback(&d);
    // An open record keeps its buffer and fill level, so the next delivery repeats the whole
    // content with the additions. A closed one is emptied and the next starts afresh.
    if (a.open_request) {
        a.open_delivered = true;
    } else {
        reset_archive(a, uint32_t(a.buffer.size()));
    }
    a.open_request = false;
    a.something_new = false;
}

TResumeResult archive_resume_query(TRecordStation& st, TRecordStream& q) {
    if (!st.archive_callback || st.archive_size == 0 || !q.archive_mask) return TResumeResult::none;
    TArchivePart& a = q.archive;
    if (a.buffer.size() < st.archive_size) a.buffer.assign(st.archive_size, 0);
    fill_descriptor(st, q, 0);
    TRecordDescriptor& d = st.descriptor;
    d.output_mask = q.archive_mask;
    d.action = TRecordAction::resume_query;
    d.size = uint16_t(st.archive_size);
    d.data = a.buffer.data();
    st.archive_callback(&d);
    // The callback answers by filling the buffer with the last stored record and changing the
    // action; an unchanged action counts as a refusal.
    if (d.action != TRecordAction::resume_answer) return TResumeResult::refused;
    const bool data = q.kind == TRecordKind::data;
    TSeedHeader h;
    const uint8_t* p = a.buffer.data();
    load_data_header(p, h, data);
    // Time just after the last stored sample. archive_512_record uses it to drop or shorten
    // replayed records, even when the stored record is not continued.
    if (data && q.rate != 0)
        q.archived_until = h.start_time + h.samples / samples_per_second(q.rate);
    if (q.kind == TRecordKind::timing)
        note_archived_entries(q, a.buffer.data(), a.buffer.size(), h);
    // One header frame, the blockettes beyond two and the data frames: 7 data frames with 2
    // blockettes make 8. Continuing needs at least one frame still free.
    const int in_use = int(h.frame_count) + int(h.blockette_count) - 1;
    if (data && st.continuity_restored && h.blockette_count >= 2 && h.frame_count >= 1 &&
        in_use < st.frames_per_record) {
        a.header = h;
        a.counter = h.sequence;
        // The application already has this record, so marking it as delivered open makes the next
        // delivery replace it instead of adding a second one.
        a.open_delivered = true;
        a.something_new = false;
        a.used = in_use;
        return TResumeResult::continued;
    }
    reset_archive(a, st.archive_size);
    return TResumeResult::discarded;
}

} // namespace lib610

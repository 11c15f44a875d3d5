/*
 * Packs the datalogger's configuration and the opaque blocks of its data stream into 512-byte SEED
 * records as chains of blockettes 2000. Both paths meet in place, which starts a record at its
 * first blockette and links later ones to it, while send_record delivers a record and empties it
 * for reuse. Configuration blocks share one record that waits for more until it is full, idle for
 * 120 seconds or flushed; stream blocks collect in one record per queue, in a map keyed by the
 * queue's address. flush_opaque follows those addresses, so it has to run while the queues still
 * exist.
 */
#include "lib610/libopaque.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "common/byteorder.h"
#include "lib610/libdatalink.h"
#include "lib610/libmsgs.h"
#include "lib610/libstrucs.h"

namespace lib610 {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// The largest piece one record can hold: 15 bytes of blockette header, a 3-byte field and 436 data
// bytes make 454, padded to 456, which is 512 less the 56 bytes of the record header.
constexpr int kConfigPiece = 436;

// Runs when the first blockette arrives, so an empty record uses up no sequence number and the
// start time is the data time of that moment.
void start_record(TStationContext& ctx, TLogicalChannelQueue& q, TOpaqueRecord& r) {
    TDataPathState& s = *ctx.data;
    std::memset(r.bytes, 0, sizeof r.bytes);
    TSeedHeader h;
    h.sequence = ++q.record_counter;
    std::memcpy(h.station, s.st.station, 5);
    std::memcpy(h.location, q.location, 2);
    std::memcpy(h.channel, q.channel, 3);
    std::memcpy(h.network, s.st.network, 2);
    h.start_time = s.dec.last_data_time;
    h.rate_factor = 0;
    h.encoding = 0;
    // The fixed header takes 48 bytes and blockette 1000 another 8, so the first blockette 2000
    // lands at 56 and its link can be written in advance.
    h.b1000_next = 56;
    h.blockette_count = 1;
    uint8_t* p = r.bytes;
    store_data_header(p, h, false);
    r.write = 56;
    r.last = 48;
    r.count = 0;
}

// Sends the record when it holds a blockette and empties it.
void send_record(TStationContext& ctx, TLogicalChannelQueue& q, TOpaqueRecord& r) {
    // An unused record still has its write position at 56, so callers may send without checking
    // first.
    if (r.write > 56) {
        // Offset 39 is the count in the fixed header; the extra one is blockette 1000.
        r.bytes[39] = uint8_t(r.count + 1); // the number of blockettes
        ++q.records_built;
        deliver_record(ctx.data->st.records, q.stream, r.bytes, kToArchive | kToNetServ);
    }
    std::memset(r.bytes, 0, sizeof r.bytes);
    r.write = 56;
    r.last = 48;
    r.count = 0;
}

void flush_queue_archive(TStationContext& ctx, TLogicalChannelQueue& q) {
    if (q.stream.archive_mask && q.stream.archive.used > 0)
        flush_archive(ctx.data->st.records, q.stream);
}

// Places a blockette 2000 at the write position (the caller made room).
void place(TStationContext& ctx, TLogicalChannelQueue& q, TOpaqueRecord& r, const char* field,
           uint8_t field_length, const uint8_t* data, size_t n, uint8_t flags, uint32_t number,
           int step) {
    // At 56 the header's link already points here; a later blockette patches its own position into
    // the next field, 2 bytes into the blockette before it.
    if (r.write == 56)
        start_record(ctx, q, r);
    else
        put_be16(r.bytes + r.last + 2, uint16_t(r.write));
    TOpaqueBlockette b;
    b.record_number = number;
    b.word_order = 1;
    b.data_flags = flags;
    b.header_field_count = 1;
    b.header_fields.assign(field, field_length);
    uint8_t* p = r.bytes + r.write;
    store_opaque_blockette(p, b, data, int(n));
    r.last = r.write;
    // The step covers header, field, data and padding to a multiple of 4; the padding stays zero
    // from start_record.
    r.write += step;
    ++r.count;
}

} // namespace

std::vector<uint8_t> image_without_passwords(const uint8_t* image, size_t length) {
    std::vector<uint8_t> copy(image, image + length);
    // The token walk: types below 128 have fixed bodies, 128-191 a one-byte
    // length and 192-255 a two-byte length (each counting itself).
    static const uint8_t kFixed[10] = {0, 1, 7, 2, 40, 2, 16, 10, 8, 2};
    size_t pos = 0;
    while (pos < copy.size()) {
        const uint8_t type = copy[pos++];
        if (type < 128) {
            const size_t body = type < 10 ? kFixed[type] : 0;
            if (type == 4 && pos + 24 <= copy.size())
                std::memset(copy.data() + pos, 0, 24); // three passwords of 8 bytes
            pos += body;
        } else if (type < 192) {
            if (pos >= copy.size() || copy[pos] < 1) break;
            // The length counts its own byte: type 128 at offset 10 with length 5 at offset 11
            // puts the next token at 16.
            pos += copy[pos];
        } else {
            if (pos + 2 > copy.size() || be16(copy.data() + pos) < 2) break;
            pos += be16(copy.data() + pos);
        }
    }
    return copy;
}

void add_config_blockette(TStationContext& ctx, const std::string& tag, const uint8_t* data,
                          size_t length, uint8_t flags, uint32_t record_number) {
    if (!ctx.data || !ctx.data->opaque.config_queue) return;
    TOpaqueState& o = ctx.data->opaque;
    // Each added block restarts the wait, so blocks that arrive close together share a record.
    o.countdown = 120;
    const size_t n = std::min<size_t>(length, kConfigPiece);
    const int step = int((n + 23) & ~size_t(3));
    // Starting from an empty record, GL (180 bytes) and FX (208) move the write position to 444;
    // the port block's 72 would end at 516, so the record goes out first.
    if (o.config.write + step > 512) send_config_record(ctx, false);
    const char field[3] = {tag.size() > 0 ? tag[0] : ' ', tag.size() > 1 ? tag[1] : ' ', '~'};
    place(ctx, *o.config_queue, o.config, field, 3, data, n, flags, record_number, step);
}

void send_config_record(TStationContext& ctx, bool final) {
    if (!ctx.data || !ctx.data->opaque.config_queue) return;
    TOpaqueState& o = ctx.data->opaque;
    send_record(ctx, *o.config_queue, o.config);
    if (final) {
        o.countdown = 0;
        flush_queue_archive(ctx, *o.config_queue);
    }
}

void write_config_opaque(TStationContext& ctx) {
    if (!ctx.data || !ctx.data->opaque.config_queue) return;
    TOpaqueState& o = ctx.data->opaque;
    o.last_config_write = ctx.data->dec.last_data_time;
    uint8_t gl[160], fx[188], lp[52];
    std::vector<uint8_t> image;
    {
        // The blocks as the datalogger sent them (big-endian).
        Lock g(ctx.context_lock);
        uint8_t* p = gl;
        store_layout(kGlobalProgrammingLayout, ctx.session.global_programming.bytes.data(), p);
        p = fx;
        store_layout(kFixedValuesLayout, ctx.session.fixed_values.bytes.data(), p);
        p = lp;
        store_layout(kLogicalPortLayout, ctx.session.logical_port.bytes.data(), p);
        // The copy is made under the lock and cut into pieces after its release; a negative token
        // length counts as empty and gives no T blockettes.
        image = image_without_passwords(ctx.token_buffer.data(),
                                        size_t(std::max(0, ctx.cmd.token_length)));
    }
    const std::string port = std::to_string(ctx.create.data_port + 1);
    add_config_blockette(ctx, "GL", gl, sizeof gl, 0, 0);
    add_config_blockette(ctx, "FX", fx, sizeof fx, 0, 0);
    add_config_blockette(ctx, "L" + port, lp, sizeof lp, 0, 0);
    const size_t pieces = (image.size() + kConfigPiece - 1) / kConfigPiece;
    for (size_t i = 0; i < pieces; ++i) {
        const size_t at = i * kConfigPiece;
        const size_t n = std::min<size_t>(kConfigPiece, image.size() - at);
        // Bit 0 marks a piece, bit 2 a series, bit 3 all but its first piece: 1000 bytes give
        // pieces of 436, 436 and 128 with flags 5, 13 and 9.
        const uint8_t flags = pieces == 1 ? 1 : i == 0 ? 5 : i + 1 == pieces ? 9 : 13;
        add_config_blockette(ctx, "T" + port, image.data() + at, n, flags, uint32_t(i));
    }
}

void config_time_stamp(TStationContext& ctx, double time, bool first) {
    if (!ctx.data || !ctx.sampling) return;
    const TSamplingState& s = *ctx.sampling;
    if (first) {
        if (s.config_flags & 1) write_config_opaque(ctx);
        return;
    }
    const double last = ctx.data->opaque.last_config_write;
    // Whole minutes are compared, so an interval of 60 is reached at 3600 seconds but not at 3599;
    // an interval of 0 turns the repetition off.
    if ((s.config_flags & 4) && s.config_interval &&
        std::llround(time - last) / 60 >= s.config_interval)
        write_config_opaque(ctx);
}

void take_config_blockette(TStationContext& ctx, const uint8_t* blk, size_t length) {
    if (length < 4) return;
    static const char* const kTags[] = {"", "GL", "FX", "XA", "S1", "S2"};
    static const size_t kSizes[] = {0, 160, 188, 20, 0, 0};
    const uint8_t p = blk[1];
    if (p < 1 || p > 5) return;
    size_t n = length - 4;
    // A size of 0 sets no limit here; add_config_blockette still cuts at 436 bytes.
    if (kSizes[p]) n = std::min(n, kSizes[p]);
    add_config_blockette(ctx, kTags[p], blk + 4, n, 0, 0);
}

void add_stream_opaque(TStationContext& ctx, const uint8_t* blk, size_t length) {
    if (!ctx.data || !ctx.sampling || length < 5) return;
    TDataPathState& s = *ctx.data;
    if (s.dec.last_data_time < 1) return; // no data time yet
    const uint8_t port = blk[4];
    uint8_t flags = blk[1];
    // The block's length counts its 4-byte header and is capped by the bytes received; below 4,
    // total - 4 would wrap around.
    const size_t total = std::min<size_t>(be16(blk + 2), length);
    if (total < 4) return;
    const int step = int((total + 19) & ~size_t(3));
    for (auto& qp : ctx.sampling->data_queues) {
        TLogicalChannelQueue& q = *qp;
        if (q.source != 0xFA || q.source_parameter != port || q.record_kind != kRecordOpaque)
            continue;
        if (step > 456) {
            // No 512-byte record can hold it behind its header.
            s.st.message(311, s.dec.last_data_time, std::to_string(total) + " " + q.name);
            continue;
        }
        TOpaqueRecord& r = s.opaque.streams[&q];
        // A copy for each queue, because option bit 31 forces bit 1 for that queue alone; bit 1
        // makes the block begin a new record.
        uint8_t f = flags;
        if (q.options & 0x80000000u) f |= 2;
        if (r.write + step > 512 || (f & 2)) {
            send_record(ctx, q, r);
            flush_queue_archive(ctx, q);
        }
        // Numbering is kept per queue: flags 5, 13, 9 get numbers 0, 1, 2, and the last piece sets
        // the counter back to 0.
        if ((f & 13) == 5 || !(f & 1)) r.fragment = 0;
        const uint32_t number = (f & 1) ? r.fragment : 0;
        place(ctx, q, r, "CNPB~", 5, blk + 4, total - 4, f, number, step);
        r.write = (r.last + step + 3) & ~3;
        if ((f & 12) == 8)
            r.fragment = 0;
        else
            ++r.fragment;
    }
}

void opaque_second(TStationContext& ctx) {
    if (!ctx.data) return;
    TOpaqueState& o = ctx.data->opaque;
    // Testing for a positive count first makes the send happen once, when the count reaches 0, and
    // not every second after.
    if (o.countdown > 0 && --o.countdown == 0) send_config_record(ctx, true);
}

void flush_opaque(TStationContext& ctx) {
    if (!ctx.data) return;
    send_config_record(ctx, true);
    for (auto& [q, r] : ctx.data->opaque.streams) {
        send_record(ctx, *q, r);
        flush_queue_archive(ctx, *q);
    }
    ctx.data->opaque.streams.clear();
}

} // namespace lib610

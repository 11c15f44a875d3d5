/*
 * Fetches a station's configuration image piece by piece over the command queue, then turns it
 * into the queues, filters and detectors that the sampling state owns. start_token_read sends the
 * first memory request, and take_token_piece stores each reply and asks for the next until the
 * last piece moves the state to tokens_read. decode_tokens then rebuilds everything in a fixed
 * order: old queues out, image walked, built-in queues added, FIR list built, queues set up, state
 * configured. Objects refer to each other through raw pointers into lists of unique_ptr, so an
 * object may be used only until the next clear. The fill functions copy parts of the result out
 * for the interface.
 */
#include "lib610/libtokens.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/byteorder.h"
#include "common/v610cmds.h"
#include "lib610/libcmdq.h"
#include "lib610/libcvrt.h"
#include "lib610/libepdelay.h"
#include "lib610/liblcq.h"
#include "lib610/libmsgs.h"
#include "lib610/libstrucs.h"
#include "lib610/libverbose.h"

namespace lib610 {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// A bounded reader over one token body: every read checks the bytes left and
// marks the reader failed instead of reading past the end.
struct Reader {
    const uint8_t* p;
    const uint8_t* end;
    // Failure is sticky: after one short read, later reads return zero or an empty string and
    // leave p where it is. A parser can therefore read a run of fields and test ok once at the
    // end.
    bool ok = true;

    bool need(size_t n) {
        // Comparing the bytes left with n avoids forming p + n, which could point past the buffer
        // when n comes from the image.
        if (ok && size_t(end - p) >= n) return true;
        ok = false;
        return false;
    }
    uint8_t byte() { return need(1) ? *p++ : 0; }
    uint16_t word() {
        if (!need(2)) return 0;
        uint16_t v = be16(p);
        p += 2;
        return v;
    }
    uint32_t dword() {
        if (!need(4)) return 0;
        uint32_t v = be32(p);
        p += 4;
        return v;
    }
    float single() {
        if (!need(4)) return 0;
        // p is advanced separately from the scratch copy q, so the reader moves exactly four bytes
        // whatever load_single does with its argument.
        const uint8_t* q = p;
        p += 4;
        return load_single(q);
    }
    std::string chars(size_t n) {
        if (!need(n)) return {};
        std::string s(reinterpret_cast<const char*>(p), n);
        p += n;
        return s;
    }
    // Takes a length byte and then that many characters, and cuts only afterwards. With max 31 and
    // a length byte of 40, 41 bytes are consumed and 31 characters returned, so the next field is
    // still read from its proper place.
    std::string short_string(size_t max) {
        uint8_t n = byte();
        std::string s = chars(n);
        if (s.size() > max) s.resize(max);
        return s;
    }
};

// Drops blanks and NULs at every position, not just at the end: "A B " becomes "AB".
std::string strip_blanks(const std::string& s) {
    std::string r;
    for (char c : s)
        if (c != ' ' && c != '\0') r += c;
    return r;
}

// Maps the low seven bits of the rate code to samples per second, so 0x88 counts as 8 and gives
// 500; an unlisted code gives 0. decode_tokens already holds context_lock when this runs, which
// works only because the mutex is recursive.
int highest_main_rate(TStationContext& ctx) {
    Lock g(ctx.context_lock);
    switch (ctx.session.fixed_values.u8(kFvRateCodes) & 0x7F) {
    case 5:
        return 250;
    case 8:
        return 500;
    case 10:
        return 1000;
    default:
        return 0;
    }
}

// Compares the raw fixed-width fields, so loc must be exactly two characters and chan exactly
// three, blanks included. An unpadded "LOG" matches, but "LO" does not match a stored "LO ".
TLogicalChannelQueue* find_special(TSamplingState& s, const std::string& loc,
                                   const std::string& chan) {
    for (auto& q : s.special_queues)
        if (std::string(q->location, 2) == loc && std::string(q->channel, 3) == chan)
            return q.get();
    return nullptr;
}

// Reads one queue definition. The optional fields carry no tags of their own: the option bits tell
// which are present, and they follow in ascending bit order, so the reads below must keep that
// order.
void read_lcq(TStationContext& ctx, TSamplingState& s, Reader& r) {
    auto q = std::make_unique<TLogicalChannelQueue>();
    std::string loc = r.chars(2), chan = r.chars(3);
    set_queue_names(*q, loc, chan);
    q->number = r.byte();
    q->source = r.byte();
    q->source_parameter = r.byte();
    q->options = r.dword();
    // The rate is signed. A negative value is a sample interval in seconds: 0xFFF6 reads as -10,
    // one sample every ten seconds, and setup_lcqs relies on that sign.
    q->rate = int16_t(r.word());
    // Only the fixed part is mandatory. A body that ends among the optional fields still yields a
    // queue, with the missing values read as zero.
    if (!r.ok) return;
    // make_builtin numbers the built-in queues upwards from this maximum.
    s.highest_lcq = std::max<int>(s.highest_lcq, q->number);
    const uint32_t o = q->options;
    if (o & 0x8) q->pre_event_count = r.word();
    if (o & 0x10) q->gap_threshold = r.single();
    // A threshold of zero, whether sent or left unset, becomes half a sample interval.
    if (q->gap_threshold == 0) q->gap_threshold = 0.5f;
    if (o & 0x20) q->calibration_delay = r.word();
    if (o & 0x40) q->max_frames = r.byte();
    if (o & 0x80) q->fir_multiplier = r.single();
    if (o & 0x100) {
        // The filter is looked up among those read so far, and the first match wins. If its token
        // follows later in the image, the pointer stays null here and setup_lcqs fills it in from
        // the number.
        q->averaging_count = r.dword();
        q->averaging_iir_number = r.byte();
        for (auto& f : s.iir_filters)
            if (f->number == q->averaging_iir_number && !q->averaging_iir)
                q->averaging_iir = f.get();
    }
    if (o & 0x200) q->control_detector_number = r.byte();
    if (o & 0x400) {
        q->decimation_source_number = r.byte();
        q->decimation_fir_number = r.byte();
    }
    // Bits 12 to 19 each announce one three-byte detector entry, so a queue has at most eight. A
    // truncated entry ends the loop and is not added.
    for (int b = 12; b <= 19; ++b) {
        if (!(o & (1u << b))) continue;
        TDetectorInstance d;
        d.detector_number = r.byte();
        d.instance_number = r.byte();
        d.options = r.byte();
        if (!r.ok) break;
        for (auto& def : s.detectors)
            if (def->number == d.detector_number && !d.definition) d.definition = def.get();
        q->detectors.push_back(d);
    }
    // For these sources with parameter 7 the rate is taken from the station's fixed values, not
    // from the token. A difference is reported with both numbers before the token's rate is
    // overwritten.
    if (q->source >= 0xE0 && q->source <= 0xE7 && q->source_parameter == 7) {
        int actual = highest_main_rate(ctx);
        if (q->rate != actual) {
            add_station_message(ctx, 524,
                                "in Token:" + std::to_string(q->rate) +
                                    " Actual:" + std::to_string(actual) + " For " + queue_name(*q));
            q->rate = actual;
        }
    }
    // Only queues already in data_queues can be found, so a decimation source must come earlier in
    // the image than the queue that uses it; setup_lcqs does not repeat this lookup. It also means
    // a queue cannot become its own source, as it is not in the list yet.
    if (o & 0x400) {
        // The children are linked, and the FIR filter looked up, once the
        // whole image is read (token 130 may follow).
        for (auto& src : s.data_queues)
            if (src->number == q->decimation_source_number) q->decimation_source = src.get();
    }
    // The queue object stays at the same heap address when its unique_ptr moves into the list, so
    // raw remains valid for the detectors' back pointers.
    TLogicalChannelQueue* raw = q.get();
    s.data_queues.push_back(std::move(q));
    for (auto& d : raw->detectors)
        d.queue = raw;
}

// Special queues outlive a token read, so a token naming a known location and channel updates that
// object in place and pointers to it stay good. A new object joins the list only when its token
// was complete.
void read_special(TSamplingState& s, Reader& r) {
    std::string loc = r.chars(2), chan = r.chars(3);
    if (!r.ok) return;
    TLogicalChannelQueue* q = find_special(s, loc, chan);
    auto fresh = std::make_unique<TLogicalChannelQueue>();
    TLogicalChannelQueue& t = q ? *q : *fresh;
    set_queue_names(t, loc, chan);
    r.byte(); // the token's number is replaced
    t.number = 255;
    t.source = r.byte();
    t.source_parameter = r.byte();
    t.options = r.dword();
    t.rate = int16_t(r.word());
    if (t.options & 0x10) t.gap_threshold = r.single();
    if (t.gap_threshold == 0) t.gap_threshold = 0.5f;
    if (t.options & 0x40) t.max_frames = r.byte();
    if (!r.ok) return;
    // Set only after a complete read. decode_tokens takes the statistic away from special queues
    // left unseen.
    t.seen = true;
    if (!q) {
        s.special_queues.push_back(std::move(fresh));
        q = s.special_queues.back().get();
    }
    link_special_lcq(s, *q);
}

// Reads a filter as a run of five-byte sections, a ratio and a pole byte each. A truncated filter
// is dropped whole, so a listed filter has all the sections it kept filled in.
void read_iir(TSamplingState& s, Reader& r) {
    auto f = std::make_unique<TIirFilter>();
    f->number = r.byte();
    f->name = r.short_string(31);
    uint8_t sections = r.byte();
    f->gain = r.single();
    f->reference_rate = r.single();
    for (int i = 0; i < sections && r.ok; ++i) {
        TIirSection sec;
        sec.ratio = r.single();
        uint8_t poles = r.byte();
        // The top bit selects high-pass and the other seven hold the pole count: 0x84 is a
        // high-pass section with 4 poles.
        sec.high_pass = (poles & 0x80) != 0;
        sec.poles = poles & 0x7F;
        // Sections beyond kMaxIirSections are still read but not stored. The ratio and poles must
        // be set before fill_iir_coefficients, which gets only the section.
        if (r.ok && f->section_count < kMaxIirSections) {
            fill_iir_coefficients(sec);
            f->sections[f->section_count++] = sec;
        }
    }
    if (r.ok) s.iir_filters.push_back(std::move(f));
}

// Both detector kinds share the leading fields and the trailing name. The Murdock-Hutt kind has
// seven more bytes in between, so a wrong flag would shift the name.
void read_detector(TSamplingState& s, Reader& r, bool murdock_hutt) {
    auto d = std::make_unique<TDetectorDef>();
    d->kind = murdock_hutt ? TDetectorKind::murdock_hutt : TDetectorKind::threshold;
    d->number = r.byte();
    d->iir = r.byte();
    d->iwin = r.byte();
    d->n_hits = r.byte();
    d->filhi = int32_t(r.dword());
    d->fillo = int32_t(r.dword());
    d->wait_blk = r.word();
    // This word is read and discarded to keep the following fields aligned.
    r.word();
    if (murdock_hutt) {
        d->def_tc = r.word();
        d->xth1 = r.byte();
        d->xth2 = r.byte();
        d->xth3 = r.byte();
        d->xthx = r.byte();
        d->val_avg = r.byte();
    }
    d->name = r.short_string(31);
    if (r.ok) s.detectors.push_back(std::move(d));
}

void read_control_detector(TSamplingState& s, Reader& r) {
    auto c = std::make_unique<TControlDetector>();
    c->number = r.byte();
    c->options = r.byte();
    c->name = r.short_string(79);
    // The equation ends at its 255 terminator, at the end of the body or at 255 stored bytes,
    // whichever comes first. The terminator itself is kept in the equation.
    while (r.ok && r.p < r.end && c->equation.size() < 255) {
        uint8_t b = r.byte();
        c->equation.push_back(b);
        if (b == 255) break;
    }
    if (r.ok) s.control_detectors.push_back(std::move(c));
}

// Adds a queue that has no token of its own. It must run after the walk, when highest_lcq is
// final: with a highest number of 12, the first call gives 13 and the second 14.
TLogicalChannelQueue* make_builtin(TSamplingState& s, const std::string& loc,
                                   const std::string& chan, uint8_t source, uint8_t kind) {
    auto q = std::make_unique<TLogicalChannelQueue>();
    set_queue_names(*q, loc, chan);
    q->source = source;
    q->record_kind = kind;
    q->number = uint8_t(++s.highest_lcq);
    s.data_queues.push_back(std::move(q));
    return s.data_queues.back().get();
}

} // namespace

// Gives "00-BHZ" with a location and plain "BHZ" without one.
std::string queue_name(const TLogicalChannelQueue& q) {
    return q.location_text.empty() ? q.channel_text : q.location_text + "-" + q.channel_text;
}

// Sets every form of the name together. The raw fields are padded with blanks or cut to two and
// three characters, the form find_special compares; the text forms have blanks and NULs removed
// for display.
void set_queue_names(TLogicalChannelQueue& q, const std::string& loc, const std::string& chan) {
    for (size_t i = 0; i < 2; ++i)
        q.location[i] = i < loc.size() ? loc[i] : ' ';
    for (size_t i = 0; i < 3; ++i)
        q.channel[i] = i < chan.size() ? chan[i] : ' ';
    q.location_text = strip_blanks(std::string(q.location, 2));
    q.channel_text = strip_blanks(std::string(q.channel, 3));
    q.name = location_channel_text(q.location, q.channel);
}

std::unique_ptr<TSamplingState> create_sampling_state(const TStationContext& ctx) {
    auto s = std::make_unique<TSamplingState>();
    // Clearing comes first for the default COMM names; the sizes set below then survive later
    // clears.
    clear_sampling_state(*s);
    s->record_ring_size = std::max<int>(10, ctx.create.message_ring_depth);
    uint16_t e = ctx.create.archive_record_size;
    // The setting is a power of two: 9 gives 512 bytes, 10 gives 1024, 11 gives 2048, and 12 or
    // more gives 4096. Below 9 the size is 0, which setup_lcqs takes as no archiving.
    s->archive_record_size = e < 9 ? 0 : 512u << std::min<uint16_t>(uint16_t(e - 9), 3);
    // A frame is 64 bytes, so 512 bytes make 8 frames and 4096 make 64.
    s->archive_frames = s->archive_record_size / 64;
    return s;
}

// Resets all but the special queues and the sizes fixed at creation. The data queues, filters and
// detectors are destroyed here, so whatever holds pointers to them must let go first;
// decode_tokens and remove_lcqs call the data path's remove_queues hook for that.
void clear_sampling_state(TSamplingState& s) {
    auto specials = std::move(s.special_queues);
    uint32_t size = s.archive_record_size, frames = s.archive_frames;
    int ring = s.record_ring_size;
    s = TSamplingState{};
    s.special_queues = std::move(specials);
    s.archive_record_size = size;
    s.archive_frames = frames;
    s.record_ring_size = ring;
    // Default names run from COMM:1 at index 0 to COMM:32 at index 31. Token 192 may replace them,
    // and its numbers are the zero-based index.
    for (int i = 0; i < 32; ++i)
        s.comm_events[size_t(i)].name = "COMM:" + std::to_string(i + 1);
}

void start_token_read(TStationContext& ctx) {
    set_state(ctx, TStationState::reading_tokens);
    add_station_message(ctx, 207);
    ctx.seconds_without_data = 0;
    {
        Lock g(ctx.context_lock);
        // The last value, data_port + 1, is the memory type that take_token_piece expects to find
        // in each reply.
        ctx.session.memory_request = TMemoryRequest{0, 0, uint16_t(ctx.create.data_port + 1)};
    }
    ctx.cmd.token_offset = 0;
    ctx.cmd.token_length = 0;
    queue_station_command(ctx, TCommandCode::request_memory, kTokenPieceSize);
}

// Handles one reply: an eight-byte request header, the piece number, the piece total, then the
// token bytes. A good piece leads either to the next request or, if it is the last, to
// tokens_read; a malformed one puts the station into a wait with the invalid_tokens reason.
void take_token_piece(TStationContext& ctx, const uint8_t* data, size_t len) {
    if (ctx.state != TStationState::reading_tokens || len < 8) return;
    const uint8_t* p = data;
    TMemoryRequest h;
    // The load calls move p forward, so it stands on the piece number after the header and on the
    // token bytes after the two words.
    load_memory_request(p, h);
    if (h.memory_type != ctx.create.data_port + 1) return; // not ours: left to its resend
    // The command is marked done only once the reply is known to be for this data port. Doing so
    // earlier would let an unrelated reply stop the resend.
    station_command_done(ctx, len);
    // Twelve bytes are the header's eight plus the two words; the subtraction of 12 further down
    // depends on this test.
    if (len < 12) {
        add_station_message(ctx, 507);
        request_wait(ctx, uint8_t(TErrorCode::invalid_tokens), 30);
        return;
    }
    const uint16_t piece = load_word(p);
    const uint16_t total = load_word(p);
    // Piece 0 (or a count of 0) is an empty token memory: an empty image.
    if (piece == 0 || total == 0) {
        ctx.cmd.token_length = 0;
        add_station_message(ctx, 208, "0 bytes");
        set_state(ctx, TStationState::tokens_read);
        return;
    }
    // The piece's bytes: the byte count less the two words, and no more than the reply holds.
    size_t piece_length = h.count >= 4 ? size_t(h.count - 4) : 0;
    // A header count of 100 means 96 token bytes after the two words. If the reply is only 60
    // bytes long, 48 are taken instead.
    piece_length = std::min(piece_length, len - 12);
    // Piece numbers start at 1, so piece 1 lands at offset 0. The position comes from the number,
    // not from a running total, so a repeated piece overwrites its own bytes.
    const size_t offset = size_t(piece - 1) * kTokenPieceSize;
    if (piece > kTokenMaxPieces || piece > total ||
        offset + piece_length > size_t(kTokenBufferSize)) {
        add_station_message(ctx, 507,
                            ", piece " + std::to_string(piece) + " of " + std::to_string(total));
        request_wait(ctx, uint8_t(TErrorCode::invalid_tokens), 30);
        return;
    }
    std::memcpy(ctx.token_buffer.data() + offset, p, piece_length);
    // The length is the end of the latest piece, so a repeat is not counted twice and a short last
    // piece gives the exact image length.
    ctx.cmd.token_length = int(offset + piece_length);
    if (piece == total) {
        add_station_message(ctx, 208, std::to_string(ctx.cmd.token_length) + " bytes");
        set_state(ctx, TStationState::tokens_read);
        return;
    }
    {
        Lock g(ctx.context_lock);
        // The next address is the previous one plus the piece's bytes plus 10: after 430 bytes
        // from address 0 it is 440. token_offset and the session's request are kept equal.
        ctx.cmd.token_offset = uint16_t(ctx.session.memory_request.address + piece_length + 10);
        ctx.session.memory_request.address = ctx.cmd.token_offset;
    }
    queue_station_command(ctx, TCommandCode::request_memory, kTokenPieceSize);
}

// Goes through the image token by token. Types from 128 carry their length, so unknown ones can be
// skipped; lower types have fixed sizes, and each case must consume exactly its own bytes or the
// rest of the image is misread.
void walk_token_image(TStationContext& ctx, const uint8_t* image, size_t length) {
    TSamplingState& s = *ctx.sampling;
    // Special queues are carried over from the previous image, so their marks must be reset before
    // this one is read.
    for (auto& q : s.special_queues)
        q->seen = false;
    Reader top{image, image + length};
    std::string network, station;
    while (top.ok && top.p < top.end) {
        const uint8_t type = top.byte();
        if (type >= 128) {
            // Length-carrying tokens resume at the position their own length gives.
            size_t body_length;
            if (type < 192) {
                // The length includes its own byte: a value of 10 leaves 9 body bytes. For types
                // from 192 the length is a word that counts its own two bytes, so 10 leaves 8.
                uint8_t l = top.byte();
                if (!top.ok || l < 1) break;
                body_length = size_t(l) - 1;
            } else {
                uint16_t l = top.word();
                if (!top.ok || l < 2) break;
                body_length = size_t(l) - 2;
            }
            if (!top.need(body_length)) break;
            // Each body gets its own reader and top moves past it at once. A body that is too
            // short or only partly understood then fails alone, and the walk continues at the next
            // token.
            Reader r{top.p, top.p + body_length};
            top.p += body_length;
            switch (type) {
            case 128:
                read_lcq(ctx, s, r);
                break;
            case 129:
                read_iir(s, r);
                break;
            case 130: {
                uint8_t n = r.byte();
                std::string name = r.short_string(255);
                // Only the name and number are noted here; build_fir_list applies them once the
                // filters exist.
                if (r.ok) s.fir_numbers.emplace_back(name, n);
                break;
            }
            case 131:
                read_control_detector(s, r);
                break;
            case 132:
                read_detector(s, r, true);
                break;
            case 133:
                read_detector(s, r, false);
                break;
            case 134:
                s.keep_channel_rates = true;
                break;
            case 135:
                read_special(s, r);
                break;
            case 192:
                // The body is a series of number and name pairs. Numbers from 32 up are read but
                // ignored, and names are cut to 11 characters.
                while (r.ok && r.p < r.end) {
                    uint8_t n = r.byte();
                    std::string name = r.short_string(255);
                    if (r.ok && n < 32) s.comm_events[n].name = name.substr(0, 11);
                }
                break;
            case 194:
                s.opaque_block.assign(r.p, r.end);
                break;
            default:
                break;
            }
            continue;
        }
        switch (type) {
        case 0:
            break;
        case 1:
            // Anything but a zero byte ends the walk. The ok test is needed as well, because a
            // failed read also returns 0. Tokens read before this point keep their effect.
            if (top.byte() != 0 || !top.ok) {
                add_station_message(ctx, 512);
                top.ok = false;
            }
            break;
        case 2:
            network = top.chars(2);
            station = top.chars(5);
            break;
        case 3:
            s.netserv_port = top.word();
            break;
        case 5:
            s.webserver_port = top.word();
            break;
        case 9:
            s.dataserver_port = top.word();
            break;
        case 4:
            if (top.need(40)) {
                std::memcpy(s.dss_parameters.data(), top.p, 40);
                top.p += 40;
            }
            break;
        case 6:
            if (top.need(16)) {
                std::memcpy(s.clock_parameters.data(), top.p, 16);
                // The context gets its own copy, which is the one fill_session_info reports.
                std::memcpy(ctx.clock_quality.data(), top.p, 16);
                top.p += 16;
            }
            break;
        case 7:
            s.message_log_location = top.chars(2);
            s.message_log_channel = top.chars(3);
            s.timing_log_location = top.chars(2);
            s.timing_log_channel = top.chars(3);
            break;
        case 8:
            s.config_location = top.chars(2);
            s.config_channel = top.chars(3);
            s.config_flags = top.byte();
            s.config_interval = top.word();
            break;
        default:
            break; // other types below 128 are one byte
        }
    }

    // Network and station codes: blank or NUL codes are replaced.
    if (network.size() != 2 || network == "  " || network == std::string(2, '\0')) network = "XX";
    if (station.size() != 5 || station == "     " || station == std::string(5, '\0')) {
        uint32_t tag;
        {
            Lock g(ctx.context_lock);
            tag = ctx.session.fixed_values.u32(kFvPropertyTag);
        }
        std::string t = std::to_string(tag);
        // The property tag stands in for a station code: 42 becomes "0042" plus a blank, and a tag
        // of more than five digits becomes "99999".
        if (t.size() > 5) t = "99999";
        while (t.size() < 4)
            t = "0" + t;
        t.resize(5, ' ');
        station = t;
    }
    Lock g(ctx.context_lock);
    ctx.network_code = network;
    s.station_code = station;
    // The blanks that pad the codes are left out here: "XX" and "0042 " give "XX-0042".
    ctx.station_name = (strip_blanks(network) + "-" + strip_blanks(station)).substr(0, 9);
}

// Source 1 makes the queue a message log. Any other source makes it a data queue for the statistic
// named by its parameter, 0 to 19, with -1 for none.
void link_special_lcq(TSamplingState&, TLogicalChannelQueue& q) {
    if (q.source == 1) {
        q.record_kind = kRecordMessageLog;
        q.statistic = -1;
    } else {
        q.record_kind = kRecordData;
        q.statistic = q.source_parameter <= 19 ? q.source_parameter : -1;
    }
    q.event_destinations = 0;
    q.always_destinations = kDestArchive | kDestNetServ;
    q.max_frames = std::min<uint8_t>(q.max_frames, 7);
}

// Builds the list in three steps: built-ins, the application's filters, then the numbers from the
// image. Numbering must come last so that it reaches both groups; setup_lcqs looks filters up by
// these numbers.
void build_fir_list(TStationContext& ctx) {
    TSamplingState& s = *ctx.sampling;
    s.firs = create_builtin_firs();
    if (ctx.create.fir_list) append_fir_list(s.firs, *ctx.create.fir_list);
    for (const auto& named : s.fir_numbers)
        for (TFirFilter& f : s.firs)
            if (same_text(f.name, named.first)) {
                // Only the first filter with the name gets the number, so a built-in takes
                // precedence over an application filter of the same name. A name with no match is
                // ignored.
                f.number = named.second;
                break;
            }
}

// Completes each data queue from the parameters, the fixed values and the other definitions. It
// needs the whole image read and s.firs built.
void setup_lcqs(TStationContext& ctx) {
    TSamplingState& s = *ctx.sampling;
    const TCreateParameters& cp = ctx.create;
    const bool archiving = s.archive_record_size > 0 && cp.archive_callback;
    int32_t largest_archived_rate = int32_t(cp.immediate_archive_rate);
    for (auto& up : s.data_queues) {
        TLogicalChannelQueue& q = *up;
        q.last_sequence = 0;
        // A source comes before the queues that decimate from it, so its list is emptied before
        // any of them is linked to it in this loop.
        q.decimated_children.clear();
        // References by number, resolved once the whole image is read.
        // References by number: what the token's own reading could not yet
        // resolve (a definition that follows the queue in the image).
        for (auto& f : s.iir_filters)
            if (f->number == q.averaging_iir_number && !q.averaging_iir) q.averaging_iir = f.get();
        for (TDetectorInstance& d : q.detectors) {
            d.queue = &q;
            for (auto& def : s.detectors)
                if (def->number == d.detector_number && !d.definition) d.definition = def.get();
        }
        q.main_channel = q.source >= 0xE0 && q.source <= 0xE5 ? q.source & 7 : -1;
        if (cp.one_second_callback) {
            // Each bit needs the application's request, and all but bit 1 also need a property of
            // the queue: its own option bit for 2, a rate of one per second and a matching source
            // for 4 and 8.
            uint16_t o = cp.one_second_options;
            if (o & 1) q.one_second_options |= 1;
            if ((o & 2) && (q.options & 0x20000000u)) q.one_second_options |= 2;
            if ((o & 4) && q.rate == 1 && q.source >= 0xE0 && q.source <= 0xE5)
                q.one_second_options |= 4;
            if ((o & 8) && q.rate == 1 && q.source == 252) q.one_second_options |= 8;
        }
        // Sources 2 and 3 are the timing and configuration queues, whose options decode_tokens has
        // already set by other masks.
        if (cp.record_callback && q.source != 2 && q.source != 3) {
            if (cp.netserv_options & 1) q.netserv_options |= 1;
            if ((cp.netserv_options & 2) && (q.options & 0x40000000u)) q.netserv_options |= 2;
        }
        if (archiving && q.source != 2 && q.source != 3) {
            q.archive = (cp.archive_options & 1) != 0;
            // True for queues no faster than the limit: with a limit of 1, rates 1 and -10 qualify
            // and 100 does not.
            q.archive_rate = largest_archived_rate >= q.rate;
        }
        const uint8_t src = q.source;
        if (src >= 0xE0 && src <= 0xE7) {
            int ch = src & 7;
            int index = q.source_parameter & 7;
            Lock g(ctx.context_lock);
            const TFixedValues& fv = ctx.session.fixed_values;
            const TGlobalProgramming& gp = ctx.session.global_programming;
            if (ch < 6) {
                uint16_t w7 = gp.u16(12), w5 = gp.u16(8);
                // Channels 0 to 2 use bits 0, 2 and 4 of w7, and channels 3 to 5 use bits 8, 10
                // and 12, whereas w5 has no gap. For channel 3, w7 = 0x0200 gives 2, and w5 =
                // 0x0080 adds 4 for a setting of 6.
                int shift = ch < 3 ? 2 * ch : 2 * ch + 2;
                q.channel_setting = uint8_t((w7 >> shift) & 3);
                if (((w5 >> (2 * ch)) & 3) == 2) q.channel_setting = uint8_t(q.channel_setting + 4);
                size_t table = kFvFilterDelays + (ch < 3 ? 0 : 32);
                // The delays are stored in reverse order of the index and in microseconds: index 7
                // reads the first entry, index 0 the one at byte 28. Channels 3 to 5 have their
                // own table 32 bytes further on.
                q.filter_delay = fv.s32(table + 4 * size_t(7 - index)) * 1e-6;
                report_main_channel_delay(ctx, q);
            }
        } else if (src == 0xFA) {
            q.record_kind = kRecordOpaque;
        } else if (src == 0xFD) {
            q.filter_delay = q.source_parameter < 16 ? 0 : 1;
        } else if (src == 2) {
            q.record_kind = kRecordTiming;
        } else if (src == 3) {
            q.record_kind = kRecordOpaque;
        } else if (src == 0 && q.decimation_source) {
            // One lookup decides both the filter the queue decimates through
            // and whether its number is reported as unknown.
            const TFirFilter* fir = nullptr;
            // 255 means that no filter is named, so nothing is reported. Any other number without
            // a filter is reported, and the queue is still linked, with a null filter.
            if (q.decimation_fir_number != 255) {
                fir = find_fir(s.firs, q.decimation_fir_number);
                if (!fir) add_station_message(ctx, 105, queue_name(q));
            }
            // The source is earlier in the list, so its own setup, including filter_delay, is
            // already complete.
            link_decimation(*q.decimation_source, q, fir);
            add_decimation_delay(ctx, q);
        }
        q.max_frames = std::min<uint8_t>(q.max_frames, 7);
        // Every case below puts the archive and the network server each into exactly one of the
        // two sets, so neither is dropped or listed twice.
        const bool event_only = (q.options & 0x1) != 0;
        const bool netserv_waits = (q.options & 0x08000000u) != 0;
        if (event_only) {
            if (cp.netserv_event_only || netserv_waits) {
                q.event_destinations = kDestArchive | kDestNetServ;
                q.always_destinations = 0;
            } else {
                q.event_destinations = kDestArchive;
                q.always_destinations = kDestNetServ;
            }
        } else if (netserv_waits) {
            q.event_destinations = kDestNetServ;
            q.always_destinations = kDestArchive;
        } else {
            q.event_destinations = 0;
            q.always_destinations = kDestArchive | kDestNetServ;
        }
        if (q.rate < 1 && q.rate != 0) {
            // With a threshold of 0.5, a rate of -10 gives a limit of 5 seconds and a rate of 100
            // gives 0.005. A rate of 0 leaves both values as they are, and source 0 gets no
            // expected interval.
            q.gap_limit = std::abs(q.rate) * double(q.gap_threshold);
            if (src != 0) q.expected_interval = std::abs(q.rate);
        } else if (q.rate >= 1) {
            q.gap_limit = double(q.gap_threshold) / q.rate;
            if (src != 0) q.expected_interval = 1;
        }
    }
}

// Compares the channels the tokens use with those the logical port has enabled, and sends a new
// setting only if they differ. Source 0xE2 with parameter 3 sets bit 3 in the mask of channel 2.
void check_data_port_channels(TStationContext& ctx) {
    uint16_t masks[6] = {};
    for (auto& q : ctx.sampling->data_queues) {
        if (q->source < 0xE0 || q->source > 0xE5 || (q->options & 0x10000000u)) continue;
        masks[q->source - 0xE0] =
            uint16_t(masks[q->source - 0xE0] | (1u << (q->source_parameter & 15)));
    }
    bool differ = false;
    {
        Lock g(ctx.context_lock);
        for (int c = 0; c < 6; ++c)
            if (ctx.session.logical_port.u16(kLpChannelMasks + 2 * size_t(c)) != masks[c])
                differ = true;
        if (!differ) return;
        // The whole port setting is copied first, so everything but the six masks and the flag bit
        // goes back unchanged.
        ctx.session.logical_port_to_set = ctx.session.logical_port;
        for (int c = 0; c < 6; ++c)
            ctx.session.logical_port_to_set.set16(kLpChannelMasks + 2 * size_t(c), masks[c]);
        TLogicalPort& lp = ctx.session.logical_port_to_set;
        lp.set16(kLpFlags, lp.u16(kLpFlags) | 0x8000);
    }
    queue_station_command(ctx, TCommandCode::set_logical_port, 0);
}

// Builds the station from the stored image. The steps depend on each other: built-in queues need
// the highest number from the walk, setup needs the FIR list, and the data path is told only when
// every queue is complete.
void decode_tokens(TStationContext& ctx) {
    TSamplingState& s = *ctx.sampling;
    // Whatever the data path still holds of earlier queues goes out first.
    if (ctx.datapath.remove_queues) ctx.datapath.remove_queues(ctx);
    {
        // The list readers of the interface read these structures under the context lock.
        Lock g(ctx.context_lock);
        clear_sampling_state(s);
        walk_token_image(ctx, ctx.token_buffer.data(), size_t(std::max(0, ctx.cmd.token_length)));

        // The message log: a special queue found by name, or made.
        std::string loc = s.message_log_location, chan = s.message_log_channel;
        // Names missing from the image are empty, so they are padded to the widths find_special
        // compares.
        loc.resize(2, ' ');
        chan.resize(3, ' ');
        TLogicalChannelQueue* log = find_special(s, loc, chan);
        if (!log) {
            auto q = std::make_unique<TLogicalChannelQueue>();
            set_queue_names(*q, loc, chan);
            q->source = 1;
            s.special_queues.push_back(std::move(q));
            log = s.special_queues.back().get();
        }
        log->number = 255;
        log->seen = true;
        link_special_lcq(s, *log);

        // The timing log and the configuration records take the numbers after the highest.
        std::string tl = s.timing_log_location, tc = s.timing_log_channel;
        // The timing queue is made first and so gets the lower of the two numbers.
        TLogicalChannelQueue* timing = make_builtin(s, tl, tc, 2, kRecordTiming);
        TLogicalChannelQueue* config =
            make_builtin(s, s.config_location, s.config_channel, 3, kRecordOpaque);
        // Bit 1 covers both queues, while bit 8 selects only the timing log and bit 4 only the
        // configuration records. setup_lcqs leaves these settings alone.
        timing->netserv_options = ctx.create.netserv_options & 9;
        config->netserv_options = ctx.create.netserv_options & 5;
        timing->archive = (ctx.create.archive_options & 9) != 0;
        config->archive = (ctx.create.archive_options & 5) != 0;

        for (auto& q : s.data_queues) {
            q->control_detector = nullptr;
            // 255 stands for no control detector. An unknown number also leaves the pointer null.
            if (q->control_detector_number == 255) continue;
            for (auto& c : s.control_detectors)
                if (c->number == q->control_detector_number) q->control_detector = c.get();
        }
        // Special queues from an earlier image that this one does not name are kept, but no longer
        // collect a statistic. The message log is exempt, since it may have been made without a
        // token.
        for (auto& q : s.special_queues)
            if (!q->seen && q.get() != log) q->statistic = -1;

        build_fir_list(ctx);
        setup_lcqs(ctx);
    }
    setup_ep_channels(ctx);
    if (ctx.datapath.queues_built) ctx.datapath.queues_built(ctx);
    ctx.seconds_without_data = 0;
    ctx.cmd.seconds_since_status_reply = 0;
    if (!s.keep_channel_rates) check_data_port_channels(ctx);
    // The state changes last, because fill_session_info starts to hand out the results as soon as
    // it reads configured.
    set_state(ctx, TStationState::configured);
}

void remove_lcqs(TStationContext& ctx) {
    if (!ctx.sampling) return;
    // The data path must give up its queues before the clear below destroys them, and the totals
    // are reported in between, while last_data_sequence still exists.
    if (ctx.datapath.remove_queues) ctx.datapath.remove_queues(ctx);
    if (ctx.message_options & kMsgQueueDetails) {
        const uint64_t total = report_records_written(ctx);
        add_station_message(ctx, 126,
                            "Done: " + std::to_string(total) + " recs. seq end: " +
                                std::to_string(ctx.sampling->last_data_sequence));
    }
    Lock g(ctx.context_lock);
    clear_sampling_state(*ctx.sampling);
}

// Packs 10 bytes of name, 10 of ports and address, 40 of DSS parameters and 16 of clock quality,
// then 128 words, which makes 76 + 256 = 332. Numbers are little-endian.
int fill_session_info(TStationContext& ctx, uint8_t out[332]) {
    std::memset(out, 0, 332);
    const TStationState st = ctx.state;
    if (st != TStationState::configured && st != TStationState::running)
        return int(TErrorCode::config_not_available);
    const TSamplingState& s = *ctx.sampling;
    uint8_t* p = out;
    std::string name = ctx.station_name.substr(0, 9);
    p[0] = uint8_t(name.size());
    std::memcpy(p + 1, name.data(), name.size());
    p += 10;
    put_le16(p, s.webserver_port);
    put_le16(p + 2, s.netserv_port);
    put_le16(p + 4, s.dataserver_port);
    put_le32(p + 6, ctx.cmd.challenge.server_address);
    p += 10;
    std::memcpy(p, s.dss_parameters.data(), 40);
    p += 40;
    std::memcpy(p, ctx.clock_quality.data(), 16);
    p += 16;
    for (auto& q : s.data_queues)
        if (q->number < 128) put_le16(p + 2 * q->number, uint16_t(q->pre_event_count + 1));
    return 0;
}

// Data queues come first, so if there are more than 128 entries it is special queues that are cut
// off first. Entries are copies and do not refer to the queues.
std::vector<TLcqListEntry> fill_lcq_list(TStationContext& ctx) {
    std::vector<TLcqListEntry> list;
    if (!ctx.sampling) return list;
    auto add = [&](const TLogicalChannelQueue& q) {
        if (list.size() >= 128) return;
        TLcqListEntry e;
        e.location = q.location_text;
        e.number = q.number;
        e.channel = q.channel_text;
        list.push_back(e);
    };
    for (auto& q : ctx.sampling->data_queues)
        add(*q);
    for (auto& q : ctx.sampling->special_queues)
        add(*q);
    return list;
}

std::vector<TDetectorListEntry> fill_detector_list(TStationContext& ctx) {
    std::vector<TDetectorListEntry> list;
    if (!ctx.sampling) return list;
    for (auto& q : ctx.sampling->data_queues)
        for (auto& d : q->detectors) {
            if (list.size() >= 40) return list;
            TDetectorListEntry e;
            // This text, cut to 41 characters, is also the key by which enable_detector_by_name
            // finds the detector; both must build it the same way. A detector without a definition
            // shows only the queue name and the colon.
            e.name = (queue_name(*q) + ":" + (d.definition ? d.definition->name : std::string()))
                         .substr(0, 41);
            e.state[0] = d.enabled ? 1 : 0;
            list.push_back(e);
        }
    return list;
}

// Switches the first detector whose listed name matches, and returns false if there is none. If
// two names are equal after the cut, only the first can be reached.
bool enable_detector_by_name(TStationContext& ctx, const TDetectorListEntry& entry) {
    if (!ctx.sampling) return false;
    for (auto& q : ctx.sampling->data_queues)
        for (auto& d : q->detectors)
            if ((queue_name(*q) + ":" + (d.definition ? d.definition->name : std::string()))
                    .substr(0, 41) == entry.name) {
                d.enabled = entry.state[0] != 0;
                return true;
            }
    return false;
}

std::vector<TControlDetectorListEntry> fill_control_detector_list(TStationContext& ctx) {
    std::vector<TControlDetectorListEntry> list;
    if (!ctx.sampling) return list;
    for (auto& c : ctx.sampling->control_detectors) {
        if (list.size() >= 20) break;
        list.push_back({c->name.substr(0, 79), c->published});
    }
    return list;
}

} // namespace lib610

/*
 * Converts between a data port's token image and the header model, and moves the image to and from
 * the datalogger. Reading runs start_token_read, receive_token_segment for each answer, then
 * parse_token_image, which decodes into t.header. Writing runs build_token_image, which encodes
 * t.header into t.image, then start_token_write and send_next_token_segment for each
 * acknowledgement. The transfer counters sit in TTokenGlobals, so two transfers must not overlap.
 * Header objects point at each other with raw pointers while the image uses numbers: the encoder
 * numbers them afresh and the decoder looks the numbers up.
 */
#include "brannox/config/tokens.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "brannox/core/commands.h"
#include "common/addrtext.h"
#include "common/byteorder.h"
#include "common/crc32.h"
#include "common/textutil.h"
#include "common/tokenwalk.h"
#include "platform/msgbox.h"

namespace {

const char kEditorItem[] = "mn_rec"; // "DP Token Editor..."

using textutil::hex8;

// The arrays are fixed width with no ending zero, so the length has to be given; blanks are kept.
template <size_t N> std::string text_of(const std::array<char, N>& a) {
    return std::string(a.data(), N);
}

// ---------------------------------------------------------------- writing

// The image as it is built; its size is checked against the memory at the end.
struct Writer {
    std::vector<uint8_t> b;

    void u8(uint8_t v) { b.push_back(v); }
    // Multi-byte values go out high byte first: u16(0x1234) appends 0x12, then 0x34.
    void u16(uint16_t v) { u8(uint8_t(v >> 8)), u8(uint8_t(v)); }
    void u32(uint32_t v) { u16(uint16_t(v >> 16)), u16(uint16_t(v)); }
    void f32(float f) {
        uint8_t t[4];
        store_be_float(t, f);
        b.insert(b.end(), t, t + 4);
    }
    template <size_t N> void chars(const std::array<char, N>& a) {
        b.insert(b.end(), a.begin(), a.end());
    }
    template <size_t N> void bytes(const std::array<uint8_t, N>& a) {
        b.insert(b.end(), a.begin(), a.end());
    }
    // A length byte and at most `max` characters.
    void name(const std::string& s, size_t max) {
        // Cut before the length byte goes out, so the byte and the text agree. The limits passed
        // in, 11, 31 and 79, fit a byte.
        size_t n = std::min(s.size(), max);
        u8(uint8_t(n));
        b.insert(b.end(), s.begin(), s.begin() + long(n));
    }
    // Tokens 128..191: the length byte counts itself and the body.
    size_t begin_short(uint8_t type) {
        u8(type);
        u8(0);
        // An index is returned and not a pointer, since later appends may move the buffer. A token
        // 130 with the name AB ends with length 5: the length byte, the filter number, the name's
        // length byte and two characters.
        return b.size() - 1;
    }
    bool end_short(size_t at) {
        size_t n = b.size() - at;
        b[at] = uint8_t(n);
        // Past 255 the stored byte has lost its high bits and the image must not be used; false
        // tells the caller so.
        return n <= 255;
    }
    // Tokens 192..255: the 16-bit length counts its two bytes and the body.
    size_t begin_long(uint8_t type) {
        u8(type);
        u16(0);
        return b.size() - 2;
    }
    void end_long(size_t at) { put_be16(b.data() + at, uint16_t(b.size() - at)); }
};

// ---------------------------------------------------------------- reading

// The image walk and the bounded body reader are shared with Tessival's
// token reader.
using Reader = tokenimage::BodyReader;
using tokenimage::TokenView;
using tokenimage::walk_tokens;
using tokenimage::WalkEnd;

TTokenLcq* find_lcq_by_number(const TTokenHeader& h, uint8_t number) {
    for (const auto& q : h.lcqs)
        if (q->number == number) return q.get();
    return nullptr;
}

TTokenDetector* find_detector_by_number(const TTokenHeader& h, uint8_t number) {
    for (const auto& d : h.detectors)
        if (d->number == number) return d.get();
    return nullptr;
}

// Use numbers run on across the channels and do not restart in each, so the search covers the uses
// of all of them.
TTokenDetectorUse* find_use_by_number(const TTokenHeader& h, uint8_t number) {
    for (const auto& q : h.lcqs)
        for (const auto& u : q->detectors)
            if (u->number == number) return u.get();
    return nullptr;
}

// 255 is the image's number for no filter, so it is not looked up.
TTokenIirFilter* iir_by_number(const TTokenHeader& h, uint8_t id) {
    return id == 255 ? nullptr : find_iir_by_id(h.iir_filters, id);
}

// The fixed part shared by tokens 128 and 135.
std::unique_ptr<TTokenLcq> read_lcq_fixed(Reader& r) {
    // Fourteen bytes in image order: location 2, channel 3, number 1, source 2, options 4, rate 2.
    // The rate is signed, so 0xFFFF reads as -1.
    auto q = std::make_unique<TTokenLcq>();
    r.chars(q->location);
    r.chars(q->channel);
    q->number = r.u8();
    q->source[0] = r.u8();
    q->source[1] = r.u8();
    q->options = r.u32();
    q->rate = int16_t(r.u16());
    return q;
}

void decode_lcq(TTokenGlobals& t, Reader& r, const TLogSink& log) {
    TTokenHeader& h = t.header;
    std::unique_ptr<TTokenLcq> q = read_lcq_fixed(r);
    // The option bits alone say which fields follow, so the tests must stand in the order in which
    // the encoder writes the fields. Reading one too many or too few shifts the rest of the token.
    const uint32_t o = q->options;
    if (o & lcq_option::pre_event) q->pre_event_buffers = r.u16();
    if (o & lcq_option::gap_threshold) q->gap_threshold = r.f32();
    // A threshold of 0 is replaced by 0.5, even one that the token itself carried.
    if (q->gap_threshold == 0) q->gap_threshold = 0.5f;
    if (o & lcq_option::calibration_delay) q->calibration_delay = r.u16();
    if (o & lcq_option::max_frames) q->max_frames = r.u8();
    if (o & lcq_option::fir_multiplier) q->fir_multiplier = r.f32();
    if (o & lcq_option::averaging) {
        q->averaging_count = r.u32();
        q->averaging_filter = iir_by_number(h, r.u8());
    }
    // Only the number can be kept here, because control detectors come after the channels in the
    // image. decode_token_image turns it into a pointer once the walk is over.
    if (o & lcq_option::control_detector) q->control_detector_number = r.u8();
    if (o & lcq_option::decimation) {
        q->decimation_source = find_lcq_by_number(h, r.u8());
        // The source gets a pointer back to this channel. It stays good when q moves into h.lcqs
        // below, because the move passes on ownership and leaves the object where it is.
        if (q->decimation_source) q->decimation_source->decimating.push_back(q.get());
        const uint8_t fir_id = r.u8();
        if (fir_id != 255) {
            q->decimation_filter = find_fir_by_id(t.fir_filters, fir_id);
            if (!q->decimation_filter) {
                // Remembered so that encode_token_image can refuse: for a null filter it would
                // otherwise write number 0, which is DEC10's.
                q->decimation_filter_unknown = true;
                if (log) log("ERROR: Decimation filter not found for " + seed_channel_name(*q));
            }
        }
    }
    // Detector uses fill the bits from 12 up without gaps, three bytes each, so the first clear
    // bit ends the list. Options with 0x7000 set carry three uses in nine bytes.
    for (int bit = 12; bit <= 19 && (o & (1u << bit)); ++bit) {
        auto u = std::make_unique<TTokenDetectorUse>();
        u->detector = find_detector_by_number(h, r.u8());
        u->number = r.u8();
        u->options = r.u8();
        u->lcq = q.get();
        q->detectors.push_back(std::move(u));
    }
    h.lcqs.push_back(std::move(q));
}

void decode_statistics_lcq(TTokenHeader& h, Reader& r) {
    std::unique_ptr<TTokenLcq> q = read_lcq_fixed(r);
    // Token 135 has only these two optional fields, whatever other option bits are set; the
    // encoder keeps to the same pair.
    if (q->options & lcq_option::gap_threshold) q->gap_threshold = r.f32();
    if (q->gap_threshold == 0) q->gap_threshold = 0.5f;
    if (q->options & lcq_option::max_frames) q->max_frames = r.u8();
    h.statistics_lcqs.push_back(std::move(q));
}

void decode_iir(TTokenHeader& h, Reader& r, const TLogSink& log) {
    auto f = std::make_unique<TTokenIirFilter>();
    f->id = r.u8();
    f->name = r.name(31);
    const int count = r.u8();
    f->gain = r.f32();
    f->rate = r.f32();
    // Sections beyond those the model holds are left unread. The next token is not disturbed,
    // since the reader covers this token's body alone.
    f->sections = uint8_t(std::min(count, kMaxIirSections));
    for (int k = 0; k < f->sections; ++k) {
        TIirSection& s = f->section[size_t(k)];
        s.corner = r.f32();
        const uint8_t poles = r.u8();
        // The top bit is the high-pass flag and the other seven the pole count: 0x84 is a high
        // pass with 4 poles.
        s.high_pass = (poles & 0x80) ? 1 : 0;
        s.poles = poles & 0x7F;
        // A section that cannot be designed is logged but kept with its corner and poles, so the
        // filter keeps its section count and is written back as it was read.
        if (!fill_iir_coefficients(s) && log) {
            char corner[32];
            std::snprintf(corner, sizeof corner, "%g", double(s.corner));
            log("ERROR: IIR filter " + f->name + " section " + std::to_string(k + 1) + " (" +
                std::to_string(s.poles) + " poles, corner " + corner + ") cannot be designed");
        }
    }
    if (count > kMaxIirSections && log)
        log("ERROR: IIR filter " + f->name + " has " + std::to_string(count) +
            " sections, the first 4 kept");
    h.iir_filters.push_back(std::move(f));
}

void decode_detector(TTokenHeader& h, Reader& r, TDetectorKind kind) {
    auto d = std::make_unique<TTokenDetector>();
    d->kind = kind;
    d->number = r.u8();
    d->prefilter = iir_by_number(h, r.u8());
    d->params[kIwin] = r.u8();
    d->params[kNHits] = r.u8();
    d->params[kFilhi] = int32_t(r.u32());
    d->params[kFillo] = int32_t(r.u32());
    d->params[kWaitBlk] = r.u16();
    // Two bytes the model does not keep; the encoder writes them as 0. Without this read the
    // thresholds and the name would be taken from the wrong place.
    r.u16();
    if (kind == TDetectorKind::murdock_hutt) {
        d->params[kDefTc] = r.u16();
        // These three travel at half their value in one byte: 25 in the image is 50 here, and the
        // encoder divides by 2 again. What can be carried is therefore the even numbers from 0 to
        // 510. kXthx travels whole.
        d->params[kXth1] = 2 * r.u8();
        d->params[kXth2] = 2 * r.u8();
        d->params[kXth3] = 2 * r.u8();
        d->params[kXthx] = r.u8();
        d->val_avg = r.u8();
    }
    d->name = r.name(31);
    h.detectors.push_back(std::move(d));
}

void decode_control_detector(TTokenHeader& h, Reader& r) {
    auto c = std::make_unique<TTokenControlDetector>();
    c->number = r.u8();
    c->flags = r.u8() & 1;
    c->name = r.name(79);
    while (r.more()) {
        const uint8_t code = r.u8();
        if (code == kOperandEnd) break;
        TTokenOperand op;
        op.code = code;
        // The top two bits pick the kind and the low six the number, so the uses and channels must
        // have been decoded already. An operand of another kind keeps its bare code.
        if ((code & 0xC0) == kOperandDetectorUse)
            op.use = find_use_by_number(h, code & 0x3F);
        else if ((code & 0xC0) == kOperandChannel)
            op.lcq = find_lcq_by_number(h, code & 0x3F);
        c->operands.push_back(op);
    }
    h.control_detectors.push_back(std::move(c));
}

void decode_comm_events(TTokenGlobals& t, Reader& r) {
    while (r.more()) {
        const uint8_t index = r.u8();
        // The name is read before the index is judged, so an entry out of range is dropped and the
        // next one still starts at its own index byte.
        std::string name = r.name(11);
        if (index <= 31) t.comm_event_names[index] = name;
    }
}

} // namespace

// ---------------------------------------------------------------- model

TTokenGlobals::TTokenGlobals() {
    set_default_comm_event_names(*this);
}

// The index counts from 0 and the name from 1: index 31 is COMM:32. The encoder compares with this
// text to find the renamed events.
std::string default_comm_event_name(int n) {
    return "COMM:" + std::to_string(n + 1);
}

void set_default_comm_event_names(TTokenGlobals& t) {
    for (int i = 0; i < 32; ++i)
        t.comm_event_names[size_t(i)] = default_comm_event_name(i);
}

void reset_token_header(TTokenHeader& h) {
    // The header owns the channels, detectors and IIR filters that point at each other, so they go
    // together. The FIR filters belong to t.fir_filters and stay.
    h = TTokenHeader{};
}

std::string seed_channel_name(const std::array<char, 2>& location,
                              const std::array<char, 3>& channel) {
    std::string s;
    // A blank first character means no location, whatever the second holds. Location 00 with
    // channel BHZ gives 00-BHZ, a 1 followed by a blank gives 1-BHZ, and two blanks give BHZ
    // alone.
    if (location[0] != ' ') {
        s += location[0];
        if (location[1] != ' ') s += location[1];
        s += '-';
    }
    return s + text_of(channel);
}

std::string seed_channel_name(const TTokenLcq& lcq) {
    return seed_channel_name(lcq.location, lcq.channel);
}

// Empties the header and marks the session as not registered; then, if cont is set, the reason the
// session ended picks the next move. The state has to be set before that, because start_token_read
// moves it on to token_read.
void clear_token_model(TEngine& e, TTokenGlobals& t, bool cont) {
    TSessionGlobals& s = e.s;
    TDeviceGlobals& d = e.d;
    e.hooks.clear_serial_sensor_status();
    reset_token_header(t.header);
    if (!d.template_mode) e.log_message("Acquisition Structures Removed");
    d.session_state = SessionState::not_registered;
    if (!cont) return;
    switch (d.session_end_reason) {
    case EndReason::not_registered:
        close_tcp_link(e);
        break;
    case EndReason::token_editor_port:
    case EndReason::clone_port: {
        // The clamp keeps the port number within 1 to 4, a single digit that can replace the last
        // character of the directory name below. The index is stored before start_token_read,
        // which takes the port to read from it.
        const int index = std::clamp(t.chosen_port_index, 0, 3);
        s.data_port_index = uint16_t(index);
        d.data_port_number = uint16_t(index + 1);
        const std::string number = std::to_string(index + 1);
        e.hooks.set_titles("Brannox V610 Setup & Control - Station " +
                               s.station_name.substr(0, 46) + " (" + ip_to_text(s.target_address) +
                               ")",
                           s.station_name + "-" + s.port_short_name);
        t.token_window_caption = s.station_name + " - DP" + number + " -";
        // A station directory named like "ABCD_1" follows the data port.
        std::string dir = s.station_dir;
        const bool slash = !dir.empty() && dir.back() == '/';
        if (slash) dir.pop_back();
        const size_t start =
            dir.find_last_of('/') == std::string::npos ? 0 : dir.find_last_of('/') + 1;
        const size_t len = dir.size() - start;
        // With index 2, /data/ABCD_1/ becomes /data/ABCD_3/. The last part needs at least four
        // characters, two or more of them before the underscore. A closing slash was taken off for
        // the test and is put back.
        if (len > 3 && dir[dir.size() - 2] == '_') {
            dir.back() = number[0];
            s.station_dir = dir + (slash ? "/" : "");
        }
        start_token_read(e, t);
        break;
    }
    case EndReason::program_exit:
        e.begin_deregistration();
        break;
    default:
        break;
    }
}

void update_channel_maps(TEngine& e, TTokenGlobals& t) {
    TSessionGlobals& s = e.s;
    TDeviceGlobals& d = e.d;
    const size_t port = std::min<size_t>(s.data_port_index, 3);

    // Digitizer channels 1..6 (source 0xE0..0xE5), bit = frequency bit.
    std::array<uint16_t, 6> masks{};
    // Collects the frequency bits used on each digitizer channel, leaving out disabled channels.
    // Source 0xE1 with 3 sets bit 3 of masks[1], which belongs at bytes 22 and 23 of the record.
    for (const auto& q : t.header.lcqs) {
        const uint8_t src = q->source[0];
        if (src < kSourceDigitizer || src > kSourceDigitizer + 5) continue;
        if (q->options & lcq_option::disabled) continue;
        masks[size_t(src - kSourceDigitizer)] |= uint16_t(1u << (q->source[1] % 32));
    }
    auto& rec = d.data_ports[port];
    bool differ = false;
    // Compared with what the datalogger last reported, so a record that already agrees costs no
    // command. In template mode the edited record is filled in regardless and nothing is queued.
    for (size_t i = 0; i < 6; ++i)
        if (be16(rec.received.data() + 20 + 2 * i) != masks[i]) differ = true;
    if (differ || d.template_mode) {
        // The edited copy starts from the received one, so only the masks and the top bit of the
        // word at byte 2 differ from what the datalogger reported.
        if (!d.template_mode) rec.edited = rec.received;
        for (size_t i = 0; i < 6; ++i)
            put_be16(rec.edited.data() + 20 + 2 * i, masks[i]);
        put_be16(rec.edited.data() + 2, uint16_t(be16(rec.edited.data() + 2) | 0x8000));
        if (!d.template_mode) e.queue_keyed_command(23, uint16_t(port), 0);
    }

    if (!s.env_proc_config_read) return;
    const uint8_t bit = uint8_t(1u << port);
    const bool cloning = d.transfer_caller == 1;
    auto& ep = d.env_proc_config;
    // A clone goes on from the edited map it already has and returns before the comparison at the
    // end; otherwise the work starts from the map as received.
    if (!cloning) ep.edited = ep.received;
    uint8_t* map = ep.edited.data();
    size_t count = std::min<size_t>(be16(map + 16), kEnvProcMapEntries);
    auto entry = [&](size_t i) { return map + 20 + 2 * i; };
    // This port's bit is taken out of the entries first and set again only for channels still in
    // use; other ports' bits are untouched. For port index 1 the bit is 2: an entry with 0x03
    // falls to 0x01 and returns to 0x03 if its channel is still there.
    for (size_t i = 0; i < count; ++i)
        entry(i)[1] &= uint8_t(~bit);
    for (const auto& q : t.header.lcqs) {
        if (q->source[0] != kSourceEnvProc || (q->options & lcq_option::disabled)) continue;
        size_t i = 0;
        while (i < count && entry(i)[0] != q->source[1])
            ++i;
        if (i < count) {
            entry(i)[1] |= bit;
            continue;
        }
        if (count == kEnvProcMapEntries) {
            platform::message_box("Environmental Processor Channel Map is Full",
                                  platform::MsgKind::error);
            break;
        }
        entry(count)[0] = q->source[1];
        entry(count)[1] = bit;
        ++count;
    }
    // Entries that no port uses are squeezed out in place. kept never runs ahead of i, so no entry
    // is overwritten before it has been looked at. The freed tail is zeroed to leave no old
    // channels behind the count.
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i)
        if (entry(i)[1] != 0) {
            std::memmove(entry(kept), entry(i), 2);
            ++kept;
        }
    for (size_t i = kept; i < count; ++i)
        entry(i)[0] = entry(i)[1] = 0;
    put_be16(map + 16, uint16_t(kept));
    if (cloning) return;
    const uint8_t* old = ep.received.data();
    const size_t old_count = std::min<size_t>(be16(old + 16), kEnvProcMapEntries);
    // The counts are compared as well as the entries, since a shorter map can match the old one up
    // to its own end.
    const bool changed = std::memcmp(old, map, 16) != 0 || old_count != kept ||
                         std::memcmp(old + 20, map + 20, 2 * kept) != 0;
    if (changed) e.queue_command(114, 0);
}

// ---------------------------------------------------------------- encoding

TEncodeResult encode_token_image(TTokenGlobals& t) {
    TEncodeResult r;
    TTokenHeader& h = t.header;
    Writer w;
    // Keeps the first reason only. Encoding goes on after a refusal, but the result is then
    // dropped and t.image stays as it was.
    auto refuse = [&](const std::string& why) {
        if (r.refusal.empty()) r.refusal = why;
    };

    // Fixed tokens, in the order the datalogger's own writer keeps.
    w.u8(1), w.u8(0);
    w.u8(2), w.chars(h.network), w.chars(h.station);
    w.u8(3), w.u16(h.net_server_port);
    w.u8(4), w.bytes(h.dss);
    w.u8(5), w.u16(h.web_server_port);
    w.u8(9), w.u16(h.data_server_port);
    w.u8(6), w.bytes(h.clock_processing);
    w.u8(7), w.chars(h.message_log_location), w.chars(h.message_log_name);
    w.chars(h.timing_log_location), w.chars(h.timing_log_name);
    w.u8(8), w.chars(h.config_location), w.chars(h.config_name);
    w.u8(h.config_flags), w.u16(h.config_interval);
    // Length 1 covers just the length byte: the token has no body, and its presence is the flag.
    if (h.non_compliant) w.u8(134), w.u8(1);

    // Comm-event names that differ from their defaults (letter case counts).
    bool renamed = false;
    for (int i = 0; i < 32; ++i)
        if (t.comm_event_names[size_t(i)] != default_comm_event_name(i)) renamed = true;
    if (renamed) {
        size_t at = w.begin_long(192);
        for (int i = 0; i < 32; ++i)
            if (t.comm_event_names[size_t(i)] != default_comm_event_name(i)) {
                w.u8(uint8_t(i));
                w.name(t.comm_event_names[size_t(i)], 11);
            }
        w.end_long(at);
    }

    uint8_t n = 0;
    for (auto& f : h.iir_filters) {
        // Numbered by list position before the detectors and channels are written, because those
        // refer to a filter by this number.
        f->id = n++;
        size_t at = w.begin_short(129);
        w.u8(f->id);
        w.name(f->name, 31);
        const int sections = std::min<int>(f->sections, kMaxIirSections);
        w.u8(uint8_t(sections));
        w.f32(f->gain);
        w.f32(f->rate);
        for (int k = 0; k < sections; ++k) {
            const TIirSection& s = f->section[size_t(k)];
            w.f32(s.corner);
            w.u8(uint8_t((s.poles & 0x7F) | (s.high_pass ? 0x80 : 0)));
        }
        // The length cannot overflow: a full name and four sections take 1 + 1 + 32 + 1 + 8 + 20 =
        // 63 bytes.
        w.end_short(at);
    }

    // DEC10 is the datalogger's own filter: every other one is numbered from 1.
    for (size_t i = 1; i < t.fir_filters.size(); ++i) {
        TFirFilter& f = *t.fir_filters[i];
        // The number holds for this image alone. Token 130 pairs it with the name, and the decoder
        // finds its own filter by that name.
        f.id = uint8_t(i);
        size_t at = w.begin_short(130);
        w.u8(f.id);
        w.name(f.name, 31);
        w.end_short(at);
    }

    n = 0;
    for (auto& d : h.detectors) {
        d->number = n++;
        const bool mh = d->kind == TDetectorKind::murdock_hutt;
        size_t at = w.begin_short(mh ? 132 : 133);
        w.u8(d->number);
        // 255 means no prefilter, as iir_by_number reads it.
        w.u8(d->prefilter ? d->prefilter->id : 255);
        w.u8(uint8_t(d->params[kIwin]));
        w.u8(uint8_t(d->params[kNHits]));
        w.u32(uint32_t(d->params[kFilhi]));
        w.u32(uint32_t(d->params[kFillo]));
        w.u16(uint16_t(d->params[kWaitBlk]));
        w.u16(0);
        if (mh) {
            w.u16(uint16_t(d->params[kDefTc]));
            w.u8(uint8_t(d->params[kXth1] / 2));
            w.u8(uint8_t(d->params[kXth2] / 2));
            w.u8(uint8_t(d->params[kXth3] / 2));
            w.u8(uint8_t(d->params[kXthx]));
            w.u8(uint8_t(d->val_avg));
        }
        w.name(d->name, 31);
        w.end_short(at);
    }

    // Control detectors are written last but named earlier by the channels.
    n = 0;
    for (auto& c : h.control_detectors)
        c->number = n++;

    // Channels up to the first list end; their numbers and those of the
    // detector uses that go out are given before any is written, so a
    // reference to a later channel names it rightly.
    std::unordered_set<const TTokenLcq*> written_lcqs;
    std::unordered_set<const TTokenDetectorUse*> written_uses;
    // A channel whose source marks a list end stays in the model but is not written, nor are those
    // after it.
    size_t end = 0;
    while (end < h.lcqs.size() && !is_list_end(h.lcqs[end]->source[0]))
        ++end;
    int use_number = 0;
    for (size_t i = 0; i < end; ++i) {
        TTokenLcq& q = *h.lcqs[i];
        q.number = uint8_t(i);
        written_lcqs.insert(&q);
        int k = 0;
        // Numbers run on from channel to channel: two uses in the first channel take 0 and 1, and
        // the next channel starts at 2. Uses without a detector, or past kMaxLcqDetectors, get no
        // number here and stay out of written_uses.
        for (auto& u : q.detectors)
            if (u->detector && k < kMaxLcqDetectors) {
                u->number = uint8_t(use_number++);
                written_uses.insert(u.get());
                ++k;
            }
    }
    for (size_t i = 0; i < end; ++i) {
        TTokenLcq& q = *h.lcqs[i];
        // The detector bits are rebuilt from the uses that really go out, packed from bit 12: two
        // uses give 0x3000. The decoder stops at the first clear bit, so a gap would lose the uses
        // after it.
        uint32_t o = q.options & ~lcq_option::detectors;
        // A field is written only with its object; its bit alone would shift
        // every field after it.
        if (!q.control_detector) o &= ~lcq_option::control_detector;
        if (!q.decimation_source) o &= ~lcq_option::decimation;
        int k = 0;
        for (auto& u : q.detectors)
            if (written_uses.count(u.get())) o |= 1u << (12 + k++);
        q.options = o;
        // Without the refusal number 0 would go out, putting DEC10 in place of a filter this PC
        // does not know.
        if ((o & lcq_option::decimation) && !q.decimation_filter && q.decimation_filter_unknown)
            refuse("Decimation filter of " + seed_channel_name(q) +
                   " is not among this PC's FIR filters, Tokens not written");

        size_t at = w.begin_short(128);
        w.chars(q.location), w.chars(q.channel), w.u8(q.number);
        w.u8(q.source[0]), w.u8(q.source[1]), w.u32(o), w.u16(uint16_t(q.rate));
        if (o & lcq_option::pre_event) w.u16(q.pre_event_buffers);
        if (o & lcq_option::gap_threshold) w.f32(q.gap_threshold);
        if (o & lcq_option::calibration_delay) w.u16(q.calibration_delay);
        if (o & lcq_option::max_frames) w.u8(uint8_t(q.max_frames));
        if (o & lcq_option::fir_multiplier) w.f32(q.fir_multiplier);
        if (o & lcq_option::averaging) {
            w.u32(q.averaging_count);
            w.u8(q.averaging_filter ? q.averaging_filter->id : 255);
        }
        if (o & lcq_option::control_detector) w.u8(q.control_detector->number);
        if (o & lcq_option::decimation) {
            w.u8(q.decimation_source->number);
            w.u8(q.decimation_filter ? q.decimation_filter->id : 0);
        }
        // Same list and same test as for the bits above, so the entries agree with them in count
        // and order.
        for (auto& u : q.detectors)
            if (written_uses.count(u.get())) {
                w.u8(u->detector->number);
                w.u8(u->number);
                w.u8(u->options);
            }
        w.end_short(at);
    }

    n = 0;
    // Statistics channels are numbered on their own from 0 and carry no detector uses. They are
    // not in written_lcqs, so an operand that points to one is refused.
    for (auto& q : h.statistics_lcqs) {
        q->number = n++;
        q->options &= ~lcq_option::detectors;
        const uint32_t o = q->options;
        size_t at = w.begin_short(135);
        w.chars(q->location), w.chars(q->channel), w.u8(q->number);
        w.u8(q->source[0]), w.u8(q->source[1]), w.u32(o), w.u16(uint16_t(q->rate));
        if (o & lcq_option::gap_threshold) w.f32(q->gap_threshold);
        if (o & lcq_option::max_frames) w.u8(uint8_t(q->max_frames));
        w.end_short(at);
    }

    for (auto& c : h.control_detectors) {
        size_t at = w.begin_short(131);
        w.u8(c->number);
        w.u8(c->flags);
        w.name(c->name, 79);
        bool nameable = true;
        for (const TTokenOperand& op : c->operands) {
            // Each pointer is looked up in the written set before it is followed, so one to an
            // object outside the image is refused without being read. Channel 5 goes out as
            // kOperandChannel + 5, and the decoder gets the 5 back with & 0x3F.
            switch (op.code & 0xC0) {
            case kOperandDetectorUse:
                // A code carries a 6-bit number: a use the image does not
                // carry, or one numbered past 63, cannot be named.
                if (!op.use || !written_uses.count(op.use) || op.use->number > kMaxOperandNumber)
                    nameable = false;
                else
                    w.u8(uint8_t(kOperandDetectorUse + op.use->number));
                break;
            case kOperandChannel:
                if (!op.lcq || !written_lcqs.count(op.lcq) || op.lcq->number > kMaxOperandNumber)
                    nameable = false;
                else
                    w.u8(uint8_t(kOperandChannel + op.lcq->number));
                break;
            default:
                w.u8(op.code);
            }
        }
        w.u8(kOperandEnd);
        if (!nameable)
            refuse("Control detector " + c->name +
                   " refers to a detector or channel that the tokens cannot name, Tokens not "
                   "written");
        // The operands have no fixed count, so this length must be checked. With a full name the
        // other fields take 84 bytes, which leaves room for 171 operands.
        if (!w.end_short(at))
            refuse("Control detector " + c->name +
                   " is too long for its token, Tokens not written");
    }

    // The second term counts the padding byte that an odd size gets at the end: 101 bytes need
    // 102.
    if (w.b.size() + (w.b.size() % 2) > kTokenImageSize)
        refuse("Token set too large for DP Token memory, not written");

    if (!h.opaque.empty()) {
        // Token 194 takes three bytes besides its body, the type and a 16-bit length; the + 2 with
        // a strict less-than reserves them. This data is optional: without room it is left out and
        // reported, and the other tokens are still written.
        if (h.opaque.size() + 2 + w.b.size() < kTokenImageSize) {
            size_t at = w.begin_long(194);
            w.b.insert(w.b.end(), h.opaque.begin(), h.opaque.end());
            w.end_long(at);
        } else {
            r.opaque_left_out = true;
        }
    }
    if (w.b.size() % 2) w.u8(0);

    if (!r.refusal.empty()) return r;
    // Reached only without a refusal. The zero fill keeps the tail of a longer earlier image from
    // staying behind the new one.
    std::fill(t.image.bytes.begin(), t.image.bytes.end(), 0);
    std::copy(w.b.begin(), w.b.end(), t.image.bytes.begin());
    t.image.length = uint16_t(w.b.size());
    r.written = true;
    return r;
}

// ---------------------------------------------------------------- decoding

void decode_token_image(TTokenGlobals& t, const uint8_t* image, size_t length,
                        const TLogSink& log) {
    TTokenHeader& h = t.header;
    // Defaults go in first because the image names only the events that differ and renumbers only
    // the FIR filters it lists. Objects are appended to the header, so it must be empty on entry;
    // clear_token_model leaves it so.
    set_default_comm_event_names(t);
    reset_fir_ids(t.fir_filters);
    size_t at = 0;
    // Numbers are looked up as the tokens come, so filters and detectors have to precede the
    // channels that use them, and channels the control detectors. encode_token_image writes them
    // in that order.
    const WalkEnd end = walk_tokens(image, length, at, [&](const TokenView& v) {
        Reader r{v.body, v.length};
        switch (v.type) {
        case 1:
            if (r.u8() != 0) {
                if (log) log("Invalid Token Version");
                return false;
            }
            break;
        case 2:
            r.chars(h.network), r.chars(h.station);
            break;
        case 3:
            h.net_server_port = r.u16();
            break;
        case 4:
            r.bytes(h.dss);
            break;
        case 5:
            h.web_server_port = r.u16();
            break;
        case 6:
            r.bytes(h.clock_processing);
            break;
        case 7:
            r.chars(h.message_log_location), r.chars(h.message_log_name);
            r.chars(h.timing_log_location), r.chars(h.timing_log_name);
            break;
        case 8:
            r.chars(h.config_location), r.chars(h.config_name);
            h.config_flags = r.u8();
            h.config_interval = r.u16();
            break;
        case 9:
            h.data_server_port = r.u16();
            break;
        case 128:
            decode_lcq(t, r, log);
            break;
        case 129:
            decode_iir(h, r, log);
            break;
        case 130: {
            const uint8_t id = r.u8();
            const std::string name = r.name(31);
            // The search starts at 1, so DEC10 keeps number 0. If this PC has no filter of that
            // name nothing is renumbered, and a channel that asks for the number can end up with
            // decimation_filter_unknown set.
            for (size_t i = 1; i < t.fir_filters.size(); ++i)
                if (same_name(t.fir_filters[i]->name, name)) {
                    t.fir_filters[i]->id = id;
                    break;
                }
            break;
        }
        case 131:
            decode_control_detector(h, r);
            break;
        case 132:
            decode_detector(h, r, TDetectorKind::murdock_hutt);
            break;
        case 133:
            decode_detector(h, r, TDetectorKind::threshold);
            break;
        case 134:
            h.non_compliant = 1;
            break;
        case 135:
            decode_statistics_lcq(h, r);
            break;
        case 192:
            decode_comm_events(t, r);
            break;
        case 194:
            // Kept as raw bytes, which the encoder puts back unchanged.
            h.opaque.assign(v.body, v.body + v.length);
            break;
        default:
            break; // padding, single bytes and unknown tokens
        }
        return true;
    });
    if (end == WalkEnd::truncated && log)
        log("ERROR: Token image truncated at offset " + std::to_string(at));
    if (end == WalkEnd::bad_length && log)
        log("ERROR: Invalid token length at offset " + std::to_string(at));

    // With the walk over, the numbers kept by decode_lcq become pointers. The number goes to -1
    // with or without a match, so from here on the pointer is the only link; the encoder drops the
    // option bit of a channel that has none.
    for (auto& q : h.lcqs) {
        if (q->control_detector_number < 0) continue;
        for (auto& c : h.control_detectors)
            if (c->number == q->control_detector_number) {
                q->control_detector = c.get();
                break;
            }
        q->control_detector_number = -1;
    }
}

bool scan_token_image_header(const uint8_t* image, size_t length, TTokenHeaderScan& out) {
    // One bit for each of tokens 2, 3, 4 and 5: 1 + 2 + 4 + 8 = 15 when all were met. Without
    // token 5 the sum is 7 and the result false, though out then already holds the fields that
    // were found.
    unsigned seen = 0;
    size_t at = 0;
    walk_tokens(image, length, at, [&](const TokenView& v) {
        Reader r{v.body, v.length};
        switch (v.type) {
        case 2:
            r.chars(out.network), r.chars(out.station);
            seen |= 1;
            break;
        case 3:
            out.net_server_port = r.u16();
            seen |= 2;
            break;
        case 4:
            r.bytes(out.dss);
            seen |= 4;
            break;
        case 5:
            out.web_server_port = r.u16();
            seen |= 8;
            break;
        default:
            break;
        }
        return true;
    });
    return seen == 15;
}

void load_default_token_image(TTokenGlobals& t) {
    static const uint8_t kImage[] = {
        6, 0,   0,   0,   0,   0,   10,  100, 90,  80,  80,  0, 60, 10, 0, 0, 20, // clock
        7, ' ', ' ', 'L', 'O', 'G', ' ', ' ', 'A', 'C', 'E',                      // logs
        8, ' ', ' ', 'O', 'C', 'F', 3,   0,   0,                                  // configuration
        0, // every image is even
    };
    // The rows hold 17 + 11 + 9 + 1 bytes. A table that changes size does not compile until this
    // number is changed too, and it has to stay even.
    static_assert(sizeof kImage == 38);
    std::fill(t.image.bytes.begin(), t.image.bytes.end(), 0);
    // Only the image is filled here; the header follows when parse_token_image decodes it.
    std::copy(std::begin(kImage), std::end(kImage), t.image.bytes.begin());
    t.image.length = sizeof kImage;
}

// ---------------------------------------------------------------- transfer

bool build_token_image(TEngine& e, TTokenGlobals& t, bool send) {
    // After a refusal the earlier image is intact and nothing is sent. Opaque data left out is
    // only a warning, and the rest goes ahead.
    TEncodeResult r = encode_token_image(t);
    if (!r.written) {
        platform::message_box(r.refusal, platform::MsgKind::error);
        return false;
    }
    if (r.opaque_left_out)
        platform::message_box("Opaque Configuration too large for DP Token memory, not written",
                              platform::MsgKind::warning);
    if (e.d.template_mode) {
        // In template mode the image is stored under its port, whatever send says.
        t.port_images[std::min<size_t>(e.s.data_port_index, 3)] = t.image;
    } else if (send) {
        start_token_write(e, t);
    }
    return true;
}

void start_token_write(TEngine& e, TTokenGlobals& t) {
    t.position = 0;
    t.segments_sent = 0;
    t.memory_offset = 0;
    // Rounded up: one byte more than a full segment makes two. An empty image gives 0, and the
    // first call below goes straight to the finishing part.
    t.total_segments = uint16_t((t.image.length + kTokenSegment - 1) / kTokenSegment);
    e.log_message("Token " + std::to_string(e.s.data_port_index) +
                  " Sent Size=" + std::to_string(t.image.length) + " CRC Sent=$" +
                  hex8(compute_crc32(t.image.bytes.data(), t.image.length)));
    send_next_token_segment(e, t);
}

void send_next_token_segment(TEngine& e, TTokenGlobals& t) {
    TSessionGlobals& s = e.s;
    TDeviceGlobals& d = e.d;
    // One segment per acknowledgement: the next waits for the 160 of this one.
    if (t.position < t.image.length) {
        // The data follows a 12-byte header, and the count covers the data plus the segment and
        // total words, hence n + 4. For n = 100 the count is 104 and the length 112; the memory
        // offset then moves on by 110 but the position in the image by 100.
        const size_t n = std::min<size_t>(kTokenSegment, t.image.length - t.position);
        const uint16_t kind = uint16_t(s.data_port_index + 1);
        const uint16_t segment = uint16_t(t.segments_sent + 1);
        TMemoryWrite& m = d.memory_write;
        m.body.fill(0);
        put_be32(m.body.data(), t.memory_offset);
        put_be16(m.body.data() + 4, uint16_t(n + 4));
        put_be16(m.body.data() + 6, kind);
        put_be16(m.body.data() + 8, segment);
        put_be16(m.body.data() + 10, t.total_segments);
        std::memcpy(m.body.data() + 12, t.image.bytes.data() + t.position, n);
        m.length = uint16_t(n + 12);
        m.memory_type = uint8_t(kind);
        e.queue_command(64, 0);
        e.log_message("Data" + std::to_string(s.data_port_index + 1) + ": Start=$" +
                      hex8(t.memory_offset) + " Count=" + std::to_string(n + 4) +
                      " Type=" + std::to_string(kind) + " Seg=" + std::to_string(segment) +
                      " Total=" + std::to_string(t.total_segments) +
                      " Memsize=" + std::to_string(n + 12));
        // Moved on as soon as the segment is queued, so the next call sends the following one. The
        // call after the last segment finds position at the end and finishes the transfer.
        t.position = uint16_t(t.position + n);
        t.memory_offset = uint16_t(t.memory_offset + n + 10);
        ++t.segments_sent;
        return;
    }
    if (d.template_mode) {
        e.log_message("Tokens Written in V610");
        // Templates are written one port after another: indexes 0 to 2 step to the next port, and
        // after 3 the index returns to 0 and console_write_state moves to 5. Both are set before
        // the hook is called, which gets no arguments.
        if (s.data_port_index == 3) {
            d.console_write_state = 5;
            s.data_port_index = 0;
        } else {
            ++s.data_port_index;
        }
        e.hooks.console_write_step();
        return;
    }
    // The channel maps follow once the last segment is acknowledged; a token set marked
    // non-compliant leaves them alone.
    if (!t.header.non_compliant) update_channel_maps(e, t);
    if (d.session_end_reason == EndReason::clone_write)
        e.hooks.continue_cloning();
    else if (d.transfer_caller == 3)
        e.hooks.after_token_write();
    else
        e.log_message("Configuration Written in V610");
}

void start_token_read(TEngine& e, TTokenGlobals& t) {
    TSessionGlobals& s = e.s;
    e.log_message("Starting to Read Tokens for DP on Data Port " +
                  std::to_string(s.data_port_index + 1));
    e.d.session_state = SessionState::token_read;
    // Asks for memory offset 0 of kind port index + 1. The request stays in s.memory_request,
    // where receive_token_segment checks each answer against it.
    s.memory_request.fill(0);
    put_be16(s.memory_request.data() + 6, uint16_t(s.data_port_index + 1));
    e.queue_command(65, 219);
    t.image.length = 0;
    t.position = 0;
    t.memory_offset = 0;
}

void enable_token_editor_menu(TEngine& e) {
    e.enable_menu_item(kEditorItem);
}

void receive_token_segment(TEngine& e, TTokenGlobals& t, const uint8_t* data, size_t length) {
    TSessionGlobals& s = e.s;
    TDeviceGlobals& d = e.d;
    const uint16_t kind = be16(s.memory_request.data() + 6);
    // The comparison needs 8 bytes; a shorter answer falls through to the refusal below and is not
    // asked for again.
    if (length >= 8 && (be32(data) != be32(s.memory_request.data()) || be16(data + 6) != kind)) {
        // An answer for another place: ask for the same segment again.
        e.queue_command(65, 0);
        return;
    }
    // The segment must say what it carries and fit the memory: anything else
    // ends the read with the tokens still to be read.
    const uint16_t count = length >= 12 ? be16(data + 4) : 0;
    const uint16_t segment = length >= 12 ? be16(data + 8) : 0;
    const uint16_t total = length >= 12 ? be16(data + 10) : 0;
    // Segment or total 0 means there are no tokens for the port. That is a valid answer: it skips
    // the range tests and ends the read with an empty image.
    const bool empty = length >= 12 && (segment == 0 || total == 0);
    // The place in the image comes from the segment number and not from a running count, so a
    // segment that arrives twice lands on itself.
    const size_t offset = segment > 0 ? size_t(segment - 1) * kTokenSegment : 0;
    // Reverses the sender's n + 4: a 112-byte answer must have count 104, since 104 - 4 = 112 - 12
    // = 100. Counts below 4 are kept from wrapping here and refused below.
    const size_t n = count >= 4 ? size_t(count - 4) : 0;
    if (length < 12 || count < 4 || n != length - 12 ||
        (!empty && (offset + n > kTokenImageSize || segment > total))) {
        e.log_message("ERROR: Invalid token segment from V610");
        // The read is given up as a whole: length 0 drops the segments already received. The state
        // returns to operating and the editor menu is enabled, so the session goes on.
        t.image.length = 0;
        d.tokens_stale = true;
        d.session_state = SessionState::operating;
        enable_token_editor_menu(e);
        return;
    }
    if (empty) {
        t.image.length = 0;
    } else {
        std::memcpy(t.image.bytes.data() + offset, data + 12, n);
        // Each segment sets the length up to its own end, so the last one leaves the full size.
        t.image.length = uint16_t(offset + n);
        if (segment != total) {
            // Steps by n + 10, as the writer does. The new request is also what the next answer is
            // checked against.
            t.memory_offset = uint16_t(t.memory_offset + n + 10);
            s.memory_request.fill(0);
            put_be32(s.memory_request.data(), t.memory_offset);
            put_be16(s.memory_request.data() + 6, kind);
            e.queue_command(65, uint16_t(kTokenSegment));
            return;
        }
    }
    enable_token_editor_menu(e);
    // A template read leaves the session state alone, so it does not go on to token_parse from
    // here.
    if (d.template_mode) return;
    const std::string number = std::to_string(s.data_port_index + 1);
    if (empty) {
        // Nothing was loaded: say so as the datalogger's "Structure Not
        // Valid" answer does; the decode then opens an empty set.
        e.log_message("   Tokens for this data port must be written to V610");
    } else {
        e.log_message("Tokens for DP on Data Port " + number +
                      " loaded, size=" + std::to_string(t.image.length) + " bytes");
        e.log_message("Token " + std::to_string(s.data_port_index) +
                      " Recv Size=" + std::to_string(t.image.length) + " CRC Recv=$" +
                      hex8(compute_crc32(t.image.bytes.data(), t.image.length)));
    }
    // An empty image takes this way too; decoding it leaves the default event names and filter
    // numbers.
    d.session_state = SessionState::token_parse;
}

void parse_token_image(TEngine& e, TTokenGlobals& t) {
    TSessionGlobals& s = e.s;
    TDeviceGlobals& d = e.d;
    decode_token_image(t, t.image.bytes.data(), t.image.length,
                       [&e](const std::string& line) { e.log_message(line); });
    if (d.template_mode) return;
    // An empty image has no station to compare. Otherwise blanks are dropped from the code and
    // both names are put in upper case, so AB1 padded with blanks matches the name ab1. A mismatch
    // is only logged.
    if (t.image.length > 0) {
        std::string code;
        for (char c : t.header.station)
            if (c != ' ') code += char(std::toupper(static_cast<unsigned char>(c)));
        std::string name;
        for (char c : s.station_name)
            name += char(std::toupper(static_cast<unsigned char>(c)));
        if (code != name)
            e.log_message("WARNING: Station name " + code + " in DP" +
                          std::to_string(s.data_port_index + 1) +
                          " tokens does not match PC directory name " + name);
    }
    // Set before the hooks below, so the editor or the next clone step finds the session operating
    // and its own change of state is not overwritten.
    d.session_state = SessionState::operating;
    enable_token_editor_menu(e);
    if (d.session_end_reason == EndReason::token_editor_port)
        e.hooks.open_token_editor();
    else if (d.session_end_reason == EndReason::clone_port)
        e.hooks.continue_cloning();
}

// ---------------------------------------------------------------- hooks

void TTokenHooks::store_token_segment(const uint8_t* data, size_t length) {
    // Until both pointers are set the hook does nothing.
    if (engine_ && tokens_) receive_token_segment(*engine_, *tokens_, data, length);
}

void TTokenHooks::send_next_token_segment() {
    // The leading :: picks the free function; inside the class the plain name would find this
    // member, which takes no arguments.
    if (engine_ && tokens_) ::send_next_token_segment(*engine_, *tokens_);
}

void TTokenHooks::parse_token_image() {
    if (engine_ && tokens_) ::parse_token_image(*engine_, *tokens_);
}

void TTokenHooks::free_token_model() {
    // cont is true, so after the clearing the session end reason is acted on, which can start the
    // read of another port.
    if (engine_ && tokens_) clear_token_model(*engine_, *tokens_, true);
}

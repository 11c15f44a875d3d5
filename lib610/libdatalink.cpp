#include "lib610/libdatalink.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/byteorder.h"
#include "lib610/libctrldet.h"
#include "lib610/libjournal.h"
#include "lib610/libmsgs.h"
#include "lib610/v610io.h"

namespace lib610 {

namespace {

using Lock = std::lock_guard<TContextLock>;

// Seconds of packets kept before the earliest data not yet archived.
constexpr double kJournalMargin = 2.0;

// Copies what the list readers show; the caller holds the context lock.
void publish_counters(TDataPathState& s) {
    for (TLogicalChannelQueue* q : s.st.channels) {
        TQueueCounters& p = q->published;
        p.records_archived = q->records_archived;
        p.archived_time = q->archived_time;
        p.samples = uint32_t(q->writer.samples);
        p.detections = q->detections;
        p.calibrations = q->calibrations;
        p.new_deliveries = uint32_t(q->stream.archive.new_deliveries);
        p.replacing_deliveries = uint32_t(q->stream.archive.replacing_deliveries);
        p.last_delivery = q->stream.archive.last_delivery;
        p.counter = uint32_t(q->stream.archive.counter);
        for (TDetectorInstance& d : q->detectors) {
            const TDetectorState& k = d.state;
            d.published = {uint8_t(k.detecting), uint8_t(k.active), uint8_t(k.startup),
                           uint8_t(k.enabled)};
        }
    }
}

void sync_sampling(TStationContext& ctx, TDataPathState& s) {
    if (!ctx.sampling) return;
    const TWindowStatus w = s.window->status();
    Lock g(ctx.context_lock);
    publish_counters(s);
    ctx.sampling->current_data_time = s.records.record_time;
    ctx.sampling->current_clock_quality = s.records.clock_quality;
    ctx.sampling->last_data_sequence = s.records.last_sequence;
    ctx.sampling->saturation_mask = s.st.saturation_mask;
    if (s.dec.last_data_time > 1) ctx.stats.last_data_time = s.dec.last_data_time;
    uint8_t* p = ctx.session.slider_status.data();
    std::memcpy(p, &w.last_acknowledged, 2);
    std::memcpy(p + 2, &w.last_taken, 2);
    std::memcpy(p + 4, w.occupancy, 32);
}

// The interface's switches (detector enables, comm events) as the running
// detectors and control detectors follow them.
void follow_interface(TStationContext& ctx, TDataPathState& s) {
    Lock g(ctx.context_lock);
    for (TLogicalChannelQueue* q : s.st.channels)
        for (TDetectorInstance& d : q->detectors)
            if (d.enabled != d.enabled_seen) {
                d.enabled_seen = d.enabled;
                d.state.enabled = d.enabled;
            }
    if (ctx.sampling)
        for (size_t i = 0; i < 32; ++i)
            s.comm_events[i] = ctx.sampling->comm_events[i].state;
}

void make_data_path(TStationContext& ctx) {
    auto made = std::make_unique<TDataPathState>();
    TDataPathState& s = *made;
    s.created = ctx.creation_time;
    TStationContext* c = &ctx;
    TDataWindowHooks h;
    h.lock = &ctx.context_lock;
    h.in_data_state = [c] { return c->state == TStationState::running; };
    h.registered = [c] { return is_registered(c->state); };
    h.port = [c] {
        TDataPortValues v;
        v.data_sequence = c->session.logical_port.u16(kLpSequence);
        v.ack_count = c->session.logical_port.u16(kLpAckCount);
        v.ack_timeout = c->session.logical_port.u16(kLpAckTimeout);
        return v;
    };
    h.send = [c](const uint8_t* p, size_t n) { return send_data(*c, p, n); };
    h.tunnel_failure = [c](int err) {
        if (!c->cmd.tcp) return false;
        if (err != EAGAIN && err != EWOULDBLOCK)
            tunnel_error(*c, std::to_string(err) + ", Waiting 10 minutes");
        return true;
    };
    h.message = [c](int code, double t, const std::string& suffix) {
        add_message(*c, uint16_t(code), uint32_t(std::max(0.0, std::round(t))), false, suffix);
    };
    h.message_options = [c] { return uint16_t(c->message_options.load()); };
    h.host_seconds = [c] { return now_seconds(*c); };
    h.data_received = [c] { c->seconds_without_data = 0; };
    h.counters = ctx.counters;
    h.records = &s.records;
    TDataPathState* sp = &s;
    if (!ctx.create.journal_name.empty()) {
        s.journal = std::make_unique<TPacketJournal>(ctx.create.journal_name);
        // Without its file the station still runs; its acknowledgements then
        // promise no more than the memory holds, which the operator is told.
        if (!s.journal->open()) {
            const int e = errno;
            s.journal.reset();
            add_station_message(ctx, 408,
                                "no packet journal (" + std::string(std::strerror(e)) +
                                    "): " + ctx.create.journal_name);
        }
    }
    h.taken = [sp](const uint8_t* p, size_t n) {
        if (sp->journal) sp->journal->append(p, n);
    };
    h.durable_in = [sp]() -> uint32_t { return sp->journal ? sp->journal->durable_in() : 0; };
    h.processed = [sp](uint16_t seq) {
        if (sp->journal) sp->journal->mark_processed(seq, sp->st.data_time);
    };
    h.blockette = [sp](uint8_t cb, uint8_t p, uint16_t w, const uint8_t* b, size_t n) {
        return handle_blockette(sp->dec, cb, p, w, b, n);
    };
    s.window = std::make_unique<TDataWindow>(h);
    s.st.message = h.message;
    s.dec.st = &s.st;
    s.dec.window = s.window.get();
    s.dec.records = &s.records;
    s.dec.counters = ctx.counters;
    s.dec.clock_news = [c](double seconds, uint32_t microseconds) {
        if (c->create.state_news_callback)
            // The value is the data time in seconds, the flag word its microseconds.
            notify_state(*c, kNewsDataTime, int32_t(std::llround(seconds)), microseconds);
    };
    s.dec.gps_power_state = [c](int code) { set_gps_power_state(*c, code); };
    s.dec.timing_log = [c](TTimingEntry kind, const std::string& text) {
        if (kind == TTimingEntry::unexpected && c->data) ++c->data->logs.clock_exceptions;
        log_timing_record(*c, kind, text);
    };
    s.dec.calibration = [c](const uint8_t* b, size_t n) { log_calibration(*c, b, n); };
    s.dec.stream_opaque = [c](const uint8_t* b, size_t n) { add_stream_opaque(*c, b, n); };
    s.dec.config_record = [c](const uint8_t* b, size_t n) { take_config_blockette(*c, b, n); };
    s.dec.time_stamp = [c](double t, bool first) { config_time_stamp(*c, t, first); };
    s.dec.data_started = [c] { expire_queue_continuity(*c); };
    s.dec.jump_threshold = [c] {
        Lock g(c->context_lock);
        return c->session.global_programming.u16(22);
    };
    Lock g(ctx.context_lock);
    ctx.data = std::move(made);
}

void on_packet(TStationContext& ctx, const uint8_t* packet, size_t size) {
    TDataPathState& s = data_path_of(ctx);
    follow_interface(ctx, s);
    s.st.message_options = ctx.message_options;
    s.window->receive_data_packet(packet, size);
    ctx.cmd.seconds_without_packet = 0;
    sync_sampling(ctx, s);
}

void on_tick(TStationContext& ctx) {
    TDataPathState& s = data_path_of(ctx);
    s.window->tick_100ms();
    dss_tick(ctx);
    Lock g(ctx.context_lock);
    publish_counters(s);
}

// The ticks that may pass before one has something to do: the delayed
// acknowledgement, the request for a missing packet and the subscription
// server's second. Counters published by a tick are published with every
// packet as well.
int on_ticks_quiet(TStationContext& ctx) {
    constexpr int kNothingDue = 1 << 20;
    if (!ctx.data) return kNothingDue;
    int k = kNothingDue;
    if (const uint32_t ack = ctx.data->window->ticks_to_ack())
        k = int(std::min<uint32_t>(ack, uint32_t(k)));
    if (const uint32_t hole = ctx.data->window->ticks_to_hole_request())
        k = int(std::min<uint32_t>(hole, uint32_t(k)));
    if (const int dss = dss_ticks_to_second(ctx)) k = std::min(k, dss);
    return std::max(1, k);
}

// The packets a run that ended without its final flush left in the journal:
// those before the window (acknowledged, so the datalogger has let them go)
// are processed again in order, those inside it are held as if they had just
// arrived. What the archive already holds of them is dropped by time there.
void replay_journal(TStationContext& ctx, TDataPathState& s) {
    std::vector<TJournalPacket> left = s.journal->take_left_over();
    const uint16_t e = s.window->next_expected();
    auto place = [e](const TJournalPacket& p) { return int(int16_t(uint16_t(p.seq - e))); };
    // The newest copy of a sequence number wins.
    std::vector<TJournalPacket> order;
    for (auto it = left.rbegin(); it != left.rend(); ++it)
        if (place(*it) < kWindowAccept &&
            std::none_of(order.begin(), order.end(),
                         [&](const TJournalPacket& q) { return q.seq == it->seq; }))
            order.push_back(std::move(*it));
    std::stable_sort(
        order.begin(), order.end(),
        [&](const TJournalPacket& a, const TJournalPacket& b) { return place(a) < place(b); });
    for (const TJournalPacket& p : order)
        s.window->take_journal_packet(p.bytes.data(), p.bytes.size());
    s.journal->settle_left_over(e);
    sync_sampling(ctx, s);
}

void on_open(TStationContext& ctx) {
    TDataPathState& s = data_path_of(ctx);
    if (s.journal && !s.journal_replayed) {
        s.journal_replayed = true;
        replay_journal(ctx, s);
    }
    s.window->send_data_open();
}

bool on_window_second(TStationContext& ctx) {
    return data_path_of(ctx).window->stalled_second();
}

void on_port_record_read(TStationContext& ctx) {
    TDataPathState& s = data_path_of(ctx);
    uint16_t oldest;
    {
        Lock g(ctx.context_lock);
        oldest = ctx.session.logical_port.u16(kLpSequence);
    }
    s.window->resynchronise(oldest);
    sync_sampling(ctx, s);
}

bool on_acked_since_status(TStationContext& ctx) {
    return data_path_of(ctx).window->take_acked_since_status();
}

void on_reset(TStationContext& ctx) {
    TDataPathState& s = data_path_of(ctx);
    s.window->reset_data_window();
    sync_sampling(ctx, s);
}

// The record stream of a queue the library fills itself (timing and message
// logs): archived and served as the create parameters' options select.
void setup_log_stream(TStationContext& ctx, TRecordStation& rs, TLogicalChannelQueue& q,
                      TRecordKind kind, uint16_t selector) {
    TRecordStream& r = q.stream;
    r.name = q.name;
    r.location = q.location_text;
    r.channel = q.channel_text;
    r.lcq = q.number;
    r.rate = 0;
    r.kind = kind;
    r.options = q.options;
    const uint16_t net = ctx.create.netserv_options & selector;
    setup_record_stream(rs, r, net ? 1 : 0, (ctx.create.archive_options & selector) ? 1 : 0, false,
                        0);
    if (net && rs.record_callback) r.network_mask = 3;
}

// A control detector's output for a queue's event flag; a change is
// reported (message 118) when the detector asks for it.
bool evaluate_control(TStationContext& ctx, TControlDetector& cd) {
    const uint8_t out = eval_control_detector(cd, ctx.data->comm_events);
    if (out != cd.previous_output) {
        cd.previous_output = out;
        if (cd.options & 1)
            add_message(ctx, 118, uint32_t(std::max(0.0, std::round(ctx.data->st.data_time))),
                        false, cd.name + (out ? " On" : " Off"));
        Lock g(ctx.context_lock);
        cd.published = out;
    }
    return out != 0;
}

// The queue's IIR instance of a filter, made on first use.
int iir_index(TLogicalChannelQueue& q, const TIirFilter* f) {
    if (!f) return -1;
    for (size_t i = 0; i < q.iirs.size(); ++i)
        if (q.iirs[i].filter == f) return int(i);
    q.iirs.emplace_back();
    create_iir_instance(q.iirs.back(), *f, q.rate);
    return int(q.iirs.size()) - 1;
}

const TIirFilter* iir_of(const TSamplingState& smp, uint8_t number) {
    if (number == 255) return nullptr;
    for (auto& f : smp.iir_filters)
        if (f->number == number) return f.get();
    return nullptr;
}

void on_queues_built(TStationContext& ctx) {
    TDataPathState& s = data_path_of(ctx);
    if (!ctx.sampling) return;
    TSamplingState& smp = *ctx.sampling;
    TChannelStation& st = s.st;
    // The new queues are set up under the context lock, as the list readers
    // of the interface look at them.
    std::unique_lock<TContextLock> guard(ctx.context_lock);
    st.channels.clear();
    // Station identity, clock parameters and the record destinations.
    std::string code = smp.station_code + "     ";
    std::copy_n(code.begin(), 5, st.station);
    std::string net = ctx.network_code + "  ";
    std::copy_n(net.begin(), 2, st.network);
    st.newer_model = ctx.newer_architecture;
    const uint8_t* cp = smp.clock_parameters.data();
    TClockParams& k = s.dec.clock;
    k.zone_offset = int32_t(be32(cp));
    k.degradation = be16(cp + 4);
    k.locked = cp[6], k.tracking = cp[7], k.holding = cp[8], k.off = cp[9];
    k.highest = cp[11], k.lowest = cp[12], k.never = cp[13];
    k.filter = be16(cp + 14);
    st.quality_pll_off = k.off;
    st.quality_lowest = k.lowest;
    TRecordStation& rs = st.records;
    rs.context = &ctx;
    rs.station = ctx.station_name;
    set_archive_exponent(rs, ctx.create.archive_record_size);
    rs.record_callback = ctx.create.record_callback;
    rs.archive_callback = ctx.create.archive_callback;
    rs.clock = [c = &ctx] { return now_seconds(*c); };
    rs.message = st.message;
    // Every data queue of the tokens builds records in token order; its
    // filters and detectors read the definitions the tokens gave.
    for (auto& qp : smp.data_queues) {
        TLogicalChannelQueue& q = *qp;
        if (q.record_kind != kRecordData) continue;
        st.channels.push_back(&q);
        q.iirs.clear();
        q.averaging_instance = q.averaging_count > 0 ? iir_index(q, q.averaging_iir) : -1;
        for (TDetectorInstance& d : q.detectors)
            d.iir = d.definition ? iir_index(q, iir_of(smp, d.definition->iir)) : -1;
    }
    // The timing log (a queue of the tokens) and the message log (a special
    // queue, kept across new tokens): their streams.
    s.logs.timing_queue = nullptr;
    s.opaque.config_queue = nullptr;
    s.opaque.streams.clear();
    for (auto& qp : smp.data_queues) {
        TLogicalChannelQueue& q = *qp;
        if (q.record_kind == kRecordTiming && !s.logs.timing_queue) {
            setup_log_stream(ctx, rs, q, TRecordKind::timing, 9);
            s.logs.timing_queue = &q;
        } else if (q.record_kind == kRecordOpaque && q.source == 3 && !s.opaque.config_queue) {
            setup_log_stream(ctx, rs, q, TRecordKind::opaque, 5);
            s.opaque.config_queue = &q;
        } else if (q.record_kind == kRecordOpaque && q.source == 0xFA) {
            setup_log_stream(ctx, rs, q, TRecordKind::opaque, 0);
            setup_record_stream(rs, q.stream, ctx.create.netserv_options,
                                ctx.create.archive_options, (q.options & 0x40000000u) != 0, 0);
        }
    }
    TLogicalChannelQueue* new_message_queue = nullptr;
    for (auto& qp : smp.special_queues)
        if (qp->record_kind == kRecordMessageLog && qp->seen) {
            TLogicalChannelQueue& q = *qp;
            if (s.logs.message_queue != &q) {
                setup_log_stream(ctx, rs, q, TRecordKind::message, 1);
                s.logs.message_queue = &q;
                s.logs.held = 0;
                new_message_queue = &q;
            }
        }
    compile_control_detectors(smp);
    for (TLogicalChannelQueue* q : st.channels) {
        for (TDetectorInstance& d : q->detectors)
            d.on_report = [c = &ctx, q](TDetectorInstance& det, const TDetectionReport& r) {
                if (det.definition) log_detection(*c, *q, *det.definition, det.options, r);
            };
        q->control = nullptr;
        if (TControlDetector* cd = q->control_detector)
            q->control = [c = &ctx, cd](TLogicalChannelQueue&) {
                return evaluate_control(*c, *cd);
            };
        setup_channel(st, *q);
        setup_record_stream(rs, q->stream, ctx.create.netserv_options, ctx.create.archive_options,
                            (q->options & 0x40000000u) != 0,
                            int32_t(ctx.create.immediate_archive_rate));
        for (TDetectorInstance& d : q->detectors) {
            if (!d.definition) continue;
            const bool fl = d.iir >= 0 || q->decimation_source != nullptr;
            init_detector_instance(d.state, *d.definition, d.instance_number, d.options, q->rate,
                                   fl);
            d.state.def = d.definition;
            d.enabled_seen = d.enabled;
            d.state.enabled = d.state.enabled && d.enabled;
        }
        for (auto& f : q->iirs)
            f.output.resize(std::max<size_t>(f.output.size(), q->samples.size()));
    }
    // The statistics queues (special queues of token 135) build records of
    // their counter's values; set up once, they go on across new tokens.
    std::vector<TLogicalChannelQueue*> fresh;
    for (auto& qp : smp.special_queues) {
        TLogicalChannelQueue& q = *qp;
        if (q.record_kind != kRecordData || !q.ring.empty()) continue;
        if (q.rate == 0) q.rate = -10;
        q.number = 255;
        setup_channel(st, q);
        setup_record_stream(rs, q.stream, ctx.create.netserv_options, ctx.create.archive_options,
                            (q.options & 0x40000000u) != 0,
                            int32_t(ctx.create.immediate_archive_rate));
        if (ctx.create.one_second_callback && ctx.create.one_second_options)
            q.one_second_options = ctx.create.one_second_options & 3;
        fresh.push_back(&q);
    }
    st.one_second = ctx.create.one_second_callback;
    st.on_second = [c = &ctx](const TLogicalChannelQueue& q, double t, const int32_t* v, int n) {
        dss_queue_second(*c, q, t, v, n);
    };
    build_dispatch(s.dec);
    s.dec.first_record = true;
    s.dec.logged_quality = 999;
    publish_counters(s);
    guard.unlock();
    // The archive takes a stream only from its resume query: the message log
    // is offered before this station thread logs a line into it (the lines
    // of the restoring below would otherwise be wiped by the answer).
    if (new_message_queue) archive_resume_query(rs, new_message_queue->stream);
    // The queues continue from the continuity files when they may; the
    // resume query then continues the archive records left open.
    const bool had_file = queue_file_exists(ctx);
    rs.continuity_restored = restore_queue_continuity(ctx);
    if (had_file && !rs.continuity_restored) add_station_message(ctx, 411);
    for (TLogicalChannelQueue* q : fresh)
        archive_resume_query(rs, q->stream);
    // Every queue of the tokens that archives, the timing log and the
    // configuration and CNP records as much as the data, before any of them
    // delivers.
    for (auto& qp : smp.data_queues) {
        TLogicalChannelQueue& q = *qp;
        const TResumeResult r = archive_resume_query(rs, q.stream);
        if (r == TResumeResult::discarded && q.record_kind == kRecordData) {
            q.next_expected_time = 0;
            q.previous_quality = 0;
        }
    }
    // A data time already known (new tokens while running): the
    // configuration is recorded at once.
    if (s.dec.last_data_time > 1 && (smp.config_flags & 1)) write_config_opaque(ctx);
}

void on_remove_queues(TStationContext& ctx) {
    if (!ctx.data) return;
    TDataPathState& s = *ctx.data;
    stop_dss(ctx);
    flush_all_lcqs(s.st);
    flush_opaque(ctx);
    // What the queues hold now lets a later start continue them.
    build_queue_continuity(ctx);
    // The timing log's waiting record and its archive record go out with the queues.
    send_pending_timing_record(ctx);
    if (s.logs.timing_queue && s.logs.timing_queue->stream.archive_mask)
        flush_archive(s.st.records, s.logs.timing_queue->stream);
    Lock guard(ctx.context_lock);
    s.logs.timing_queue = nullptr;
    s.opaque.config_queue = nullptr;
    s.st.channels.clear();
    build_dispatch(s.dec);
}

void on_flush_special(TStationContext& ctx) {
    if (!ctx.data || !ctx.sampling) return;
    for (auto& q : ctx.sampling->special_queues)
        if (q->record_kind == kRecordData && !q->ring.empty()) flush_lcq(ctx.data->st, *q);
    send_pending_timing_record(ctx);
    // The lines still waiting go into the last message record.
    if (message_log_ready(ctx) && !ctx.network_code.empty())
        write_log_lines(ctx, take_pending_lines(ctx));
    flush_message_record(ctx);
}

// The earliest data time the archive has not been handed yet: the records
// being built, the archive records being gathered and a timing record
// waiting for the satellites (0: not known yet).
double undelivered_since(const TDataPathState& s) {
    double t = s.st.data_time;
    if (t < 1) return 0;
    for (const TLogicalChannelQueue* q : s.st.channels) {
        if (!q->stream.archive_mask) continue;
        if (q->stream.archive.used > 1) t = std::min(t, q->stream.archive.header.start_time);
        if (q->writer.samples > 0 || q->writer.pending_count > 0)
            t = std::min(t, record_start_time(*q));
    }
    // A timing record waiting for the satellites is not handed yet either.
    if (s.logs.timing_pending && s.logs.pending_time >= 1) t = std::min(t, s.logs.pending_time);
    return t;
}

// Once the application wrote what it was handed, the journal keeps only
// the packets of the data it has not been handed, as it stood before the
// note (the older of the last two seconds' values), with a margin for a
// data record spread over several packets.
void journal_second(TStationContext& ctx, TDataPathState& s) {
    if (!s.journal) return;
    if (ctx.archive_written.exchange(false, std::memory_order_acq_rel)) {
        const double since = std::min(s.undelivered_since[0], s.undelivered_since[1]);
        if (since >= 1) s.journal->keep_from(since - kJournalMargin);
    }
    s.undelivered_since[0] = s.undelivered_since[1];
    s.undelivered_since[1] = undelivered_since(s);
}

void on_second(TStationContext& ctx) {
    message_log_second(ctx);
    opaque_second(ctx);
    if (ctx.data) journal_second(ctx, *ctx.data);
}

void on_satellites(TStationContext& ctx) {
    send_pending_timing_record(ctx);
}

void on_filter_delay_changed(TStationContext& ctx, const TLogicalChannelQueue& q, double delay) {
    if (!ctx.data) return;
    TDataPathState& s = *ctx.data;
    for (TLogicalChannelQueue* c : s.st.channels)
        if (c == &q) change_filter_delay(s.st, *c, delay);
}

} // namespace

TDataPathState& data_path_of(TStationContext& ctx) {
    if (!ctx.data) make_data_path(ctx);
    return *ctx.data;
}

void add_lcq_counters(TStationContext& ctx, std::vector<TLcqListEntry>& list) {
    if (!ctx.sampling) return;
    const double now = now_seconds(ctx);
    size_t i = 0;
    auto fill = [&](const TLogicalChannelQueue& q) {
        if (i >= list.size()) return;
        TLcqListEntry& e = list[i++];
        const TQueueCounters& c = q.published;
        e.values[0] = int32_t(c.records_archived);
        e.values[1] = c.records_archived ? int32_t(std::lround(now - c.archived_time)) : -1;
        e.values[2] = int32_t(c.samples);
        e.values[3] = int32_t(c.detections);
        e.values[4] = int32_t(c.calibrations);
        e.values[5] = int32_t(c.new_deliveries);
        e.values[6] = int32_t(c.replacing_deliveries);
        e.values[7] = c.last_delivery > 0 ? int32_t(std::lround(now - c.last_delivery)) : -1;
        e.values[8] = int32_t(c.counter);
    };
    for (auto& q : ctx.sampling->data_queues)
        fill(*q);
    for (auto& q : ctx.sampling->special_queues)
        fill(*q);
}

void add_detector_states(TStationContext& ctx, std::vector<TDetectorListEntry>& list) {
    if (!ctx.sampling) return;
    size_t i = 0;
    for (auto& q : ctx.sampling->data_queues)
        for (auto& use : q->detectors) {
            if (i >= list.size()) return;
            TDetectorListEntry& e = list[i++];
            for (int b = 0; b < 4; ++b)
                e.state[b] = use.published[size_t(b)];
        }
}

TDataPathHooks data_path_hooks() {
    TDataPathHooks h;
    h.data_packet = on_packet;
    h.window_tick = on_tick;
    h.window_ticks_quiet = on_ticks_quiet;
    h.open_data_port = on_open;
    h.reset_window = on_reset;
    h.window_second = on_window_second;
    h.port_record_read = on_port_record_read;
    h.acked_since_status = on_acked_since_status;
    h.queues_built = on_queues_built;
    h.remove_queues = on_remove_queues;
    h.filter_delay_changed = on_filter_delay_changed;
    h.flush_special = on_flush_special;
    h.save_continuity = write_thread_continuity;
    h.service_socket = dss_socket;
    h.service_ready = dss_receive;
    h.start_services = start_dss;
    h.second_timers = on_second;
    h.satellites = on_satellites;
    h.wants_satellites = timing_record_waiting;
    h.message_log_ready = message_log_ready;
    h.message_record_held = message_record_held;
    h.write_log_lines = write_log_lines;
    return h;
}

} // namespace lib610

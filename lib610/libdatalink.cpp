#include "lib610/libdatalink.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "common/byteorder.h"
#include "lib610/libblockettes.h"
#include "lib610/libmsgs.h"
#include "lib610/v610io.h"

namespace lib610 {

namespace {

struct TDataPathState {
    double created = 0;
    uint32_t counters[kCounterCount] = {};
    TDataRecordState records;
    std::unique_ptr<TDataWindow> window;
    TChannelStation st;
    TDataDecoder dec;
    std::vector<TFirFilter> firs;
    // The token's detector uses beside the running detectors: the interface
    // switches a use on or off, the running detector follows.
    struct EnableLink {
        const TDetectorInstance* use;
        TChannel* channel;
        size_t index;
        bool seen;
    };
    std::vector<EnableLink> enables;
    // Each data queue of the tokens and the channel that runs it.
    std::map<const TLogicalChannelQueue*, TChannel*> channel_of;

    // The station thread changes the channels' counters and detector states
    // without the context lock; the list readers take them from these copies,
    // which are written and read under the context lock.
    struct Published {
        uint32_t records_archived = 0;
        double archived_time = 0;
        uint32_t samples = 0;
        uint32_t detections = 0;
        uint32_t new_deliveries = 0;
        uint32_t replacing_deliveries = 0;
        double last_delivery = 0;
        uint32_t counter = 0;
    };
    std::map<const TLogicalChannelQueue*, Published> published;
    std::vector<std::array<uint8_t, 4>> published_detectors; // one per entry of `enables`
};

std::mutex g_states_lock;
std::map<const TStationContext*, std::unique_ptr<TDataPathState>> g_states;

bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Copies what the list readers show; the caller holds the context lock.
void publish_counters(TDataPathState& s) {
    for (const auto& [q, c] : s.channel_of) {
        TDataPathState::Published& p = s.published[q];
        p.records_archived = c->records_archived;
        p.archived_time = c->archived_time;
        p.samples = uint32_t(c->writer.samples);
        p.detections = c->detections;
        p.new_deliveries = uint32_t(c->stream.archive.new_deliveries);
        p.replacing_deliveries = uint32_t(c->stream.archive.replacing_deliveries);
        p.last_delivery = c->stream.archive.last_delivery;
        p.counter = uint32_t(c->stream.archive.counter);
    }
    s.published_detectors.resize(s.enables.size());
    for (size_t i = 0; i < s.enables.size(); ++i) {
        const auto& link = s.enables[i];
        const TDetectorState& d = link.channel->detectors[link.index].state;
        s.published_detectors[i] = {uint8_t(d.detecting), uint8_t(d.active), uint8_t(d.startup),
                                    uint8_t(d.enabled)};
    }
}

void sync_sampling(TStationContext& ctx, TDataPathState& s) {
    if (!ctx.sampling) return;
    const TWindowStatus w = s.window->status();
    std::lock_guard<TContextLock> g(ctx.context_lock);
    publish_counters(s);
    ctx.sampling->current_data_time = s.records.record_time;
    ctx.sampling->current_clock_quality = s.records.clock_quality;
    ctx.sampling->last_data_sequence = s.records.last_sequence;
    ctx.sampling->saturation_mask = s.st.saturation_mask;
    uint8_t* p = ctx.session.slider_status.data();
    std::memcpy(p, &w.last_acknowledged, 2);
    std::memcpy(p + 2, &w.last_taken, 2);
    std::memcpy(p + 4, w.occupancy, 32);
}

TDataPathState& state_of(TStationContext& ctx) {
    std::lock_guard<std::mutex> g(g_states_lock);
    auto& slot = g_states[&ctx];
    if (slot && slot->created == ctx.creation_time) return *slot;
    slot = std::make_unique<TDataPathState>();
    TDataPathState& s = *slot;
    s.created = ctx.creation_time;
    TStationContext* c = &ctx;
    TDataWindowHooks h;
    h.lock = &ctx.context_lock;
    h.in_data_state = [c] { return c->state == 10; };
    h.registered = [c] { return c->state >= 6 && c->state <= 11; };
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
    h.counters = s.counters;
    h.records = &s.records;
    TDataPathState* sp = &s;
    h.blockette = [sp](uint8_t cb, uint8_t p, uint16_t w, const uint8_t* b, size_t n) {
        return handle_blockette(sp->dec, cb, p, w, b, n);
    };
    s.window = std::make_unique<TDataWindow>(h);
    s.st.message = h.message;
    s.dec.st = &s.st;
    s.dec.window = s.window.get();
    s.dec.records = &s.records;
    s.dec.counters = s.counters;
    s.dec.clock_news = [c](double seconds, uint32_t microseconds) {
        if (c->create.state_news_callback)
            // The value is the data time in seconds, the flag word its microseconds.
            notify_state(*c, kNewsDataTime, int32_t(std::llround(seconds)), microseconds);
    };
    s.dec.jump_threshold = [c] {
        std::lock_guard<TContextLock> g(c->context_lock);
        return c->session.global_programming.u16(22);
    };
    return s;
}

void follow_enables(TStationContext& ctx, TDataPathState& s) {
    std::lock_guard<TContextLock> g(ctx.context_lock);
    for (auto& e : s.enables)
        if (e.use->enabled != e.seen) {
            e.seen = e.use->enabled;
            e.channel->detectors[e.index].state.enabled = e.seen;
        }
}

void on_packet(TStationContext& ctx, const uint8_t* packet, size_t size) {
    TDataPathState& s = state_of(ctx);
    follow_enables(ctx, s);
    s.st.message_options = ctx.message_options;
    s.window->receive_data_packet(packet, size);
    ctx.cmd.seconds_without_packet = 0;
    sync_sampling(ctx, s);
}

void on_tick(TStationContext& ctx) {
    TDataPathState& s = state_of(ctx);
    s.window->tick_100ms();
    std::lock_guard<TContextLock> g(ctx.context_lock);
    publish_counters(s);
}
void on_open(TStationContext& ctx) {
    TDataPathState& s = state_of(ctx);
    s.window->send_data_open();
}
void on_reset(TStationContext& ctx) {
    TDataPathState& s = state_of(ctx);
    s.window->reset_data_window();
    sync_sampling(ctx, s);
}

TIirFilter convert_iir(const TIirFilterDef& d) {
    TIirFilter f;
    f.number = d.number;
    f.name = d.name;
    f.gain = d.gain;
    f.reference_rate = d.reference_rate;
    f.section_count = int(std::min<size_t>(d.sections.size(), kMaxIirSections));
    for (int i = 0; i < f.section_count; ++i) {
        f.sections[i].poles = d.sections[size_t(i)].poles;
        f.sections[i].high_pass = d.sections[size_t(i)].high_pass;
        f.sections[i].ratio = d.sections[size_t(i)].cutoff_ratio;
        design_iir_section(f.sections[i]);
    }
    return f;
}

int iir_index(TChannel& c, const TIirFilterDef* def) {
    if (!def) return -1;
    for (size_t i = 0; i < c.iir_filters.size(); ++i)
        if (c.iir_filters[i]->number == def->number) return int(i);
    c.iir_filters.push_back(std::make_unique<TIirFilter>(convert_iir(*def)));
    c.iirs.emplace_back();
    create_iir_instance(c.iirs.back(), *c.iir_filters.back(), c.rate);
    return int(c.iirs.size()) - 1;
}

void on_queues_built(TStationContext& ctx) {
    TDataPathState& s = state_of(ctx);
    if (!ctx.sampling) return;
    TSamplingState& smp = *ctx.sampling;
    TChannelStation& st = s.st;
    // What the old channels still hold goes out first (the callbacks run
    // without the context lock); the new channels are built under it, as the
    // list readers of the interface look at them.
    flush_all_lcqs(st);
    std::unique_lock<TContextLock> guard(ctx.context_lock);
    s.enables.clear();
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
    // FIR filters: the built-ins, the application's, then the numbers of the tokens.
    s.firs = create_builtin_firs();
    if (ctx.create.fir_list) append_fir_list(s.firs, *ctx.create.fir_list);
    for (auto& named : smp.fir_numbers)
        for (TFirFilter& f : s.firs)
            if (same_name(f.name, named.first)) {
                f.number = named.second;
                break;
            }
    // One channel per data queue of the tokens.
    std::map<const TLogicalChannelQueue*, TChannel*>& of = s.channel_of;
    of.clear();
    for (auto& qp : smp.data_queues) {
        const TLogicalChannelQueue& q = *qp;
        if (q.record_kind != kRecordData) continue;
        auto c = std::make_unique<TChannel>();
        std::copy(q.location.begin(), q.location.end(), c->location);
        std::copy(q.channel.begin(), q.channel.end(), c->channel);
        c->lcq = q.number;
        c->source = q.source;
        c->source_parameter = q.source_parameter;
        c->setting_code = q.channel_setting;
        c->options = q.options;
        c->rate = q.rate;
        c->filter_delay = q.filter_delay;
        c->gap_threshold = q.gap_threshold > 0 ? q.gap_threshold : 0.5f;
        c->pre_event = q.pre_event_count;
        c->max_frames = q.max_frames;
        c->fir_multiplier = q.fir_multiplier;
        c->always_destinations = q.always_destinations;
        c->event_destinations = q.event_destinations;
        c->calibration_delay = q.calibration_delay;
        c->main_channel = q.source >= 0xE0 && q.source <= 0xE5 ? q.source & 7 : -1;
        c->averaging_count = int32_t(q.averaging_count);
        of[&q] = c.get();
        st.channels.push_back(std::move(c));
    }
    for (auto& qp : smp.data_queues) {
        auto it = of.find(qp.get());
        if (it == of.end()) continue;
        TChannel& c = *it->second;
        const TLogicalChannelQueue& q = *qp;
        if (q.decimation_source && of.count(q.decimation_source)) {
            const TFirFilter* fir = q.decimation_fir_number == 255
                                        ? nullptr
                                        : find_fir(s.firs, q.decimation_fir_number);
            link_decimation(*of[q.decimation_source], c, fir);
        }
        c.averaging_iir = q.averaging_count > 0 ? iir_index(c, q.averaging_iir) : -1;
        for (const TDetectorInstance& use : q.detectors) {
            if (!use.definition) continue;
            const TDetectorDefinition& dd = *use.definition;
            TChannelDetector det;
            det.def.number = dd.number;
            det.def.iir = dd.iir_number;
            det.def.filhi = dd.filhi;
            det.def.fillo = dd.fillo;
            det.def.iwin = dd.iwin;
            det.def.n_hits = dd.n_hits;
            det.def.xth1 = uint8_t(dd.xth1 / 2);
            det.def.xth2 = uint8_t(dd.xth2 / 2);
            det.def.xth3 = uint8_t(dd.xth3 / 2);
            det.def.xthx = dd.xthx;
            det.def.def_tc = dd.def_tc;
            det.def.wait_blk = dd.wait_blk;
            det.def.val_avg = dd.val_avg;
            det.def.name = dd.name;
            det.def.kind = dd.murdock_hutt ? TDetectorKind::murdock_hutt : TDetectorKind::threshold;
            det.iir = iir_index(c, dd.iir);
            det.state.options = use.options;
            c.detectors.push_back(std::move(det));
            s.enables.push_back({&use, &c, c.detectors.size() - 1, use.enabled});
        }
    }
    for (auto& c : st.channels) {
        setup_channel(st, *c);
        setup_record_stream(rs, c->stream, ctx.create.netserv_options, ctx.create.archive_options,
                            (c->options & 0x40000000u) != 0,
                            int32_t(ctx.create.immediate_archive_rate));
        for (TChannelDetector& d : c->detectors) {
            const bool fl = d.iir >= 0 || c->parent != nullptr;
            init_detector_instance(d.state, d.def, 0, d.state.options, c->rate, fl);
            d.state.def = &d.def;
        }
        for (auto& f : c->iirs)
            f.output.resize(std::max<size_t>(f.output.size(), c->samples.size()));
    }
    build_dispatch(s.dec);
    s.dec.first_record = true;
    s.dec.logged_quality = 999;
    guard.unlock();
    for (auto& c : st.channels) {
        const TResumeResult r = archive_resume_query(rs, c->stream);
        if (r == TResumeResult::discarded) {
            c->next_expected_time = 0;
            c->previous_quality = 0;
        }
    }
}

void on_remove_queues(TStationContext& ctx) {
    TDataPathState& s = state_of(ctx);
    flush_all_lcqs(s.st);
    std::lock_guard<TContextLock> guard(ctx.context_lock);
    s.enables.clear();
    s.channel_of.clear();
    s.st.channels.clear();
    build_dispatch(s.dec);
}

TDataPathState* existing_state(const TStationContext& ctx) {
    std::lock_guard<std::mutex> g(g_states_lock);
    auto it = g_states.find(&ctx);
    return it != g_states.end() && it->second->created == ctx.creation_time ? it->second.get()
                                                                            : nullptr;
}

} // namespace

void add_lcq_counters(TStationContext& ctx, std::vector<TLcqListEntry>& list) {
    TDataPathState* s = existing_state(ctx);
    if (!s || !ctx.sampling) return;
    const double now = now_seconds(ctx);
    size_t i = 0;
    for (auto& q : ctx.sampling->data_queues) {
        if (i >= list.size()) break;
        TLcqListEntry& e = list[i++];
        auto it = s->published.find(q.get());
        if (it == s->published.end()) continue;
        const TDataPathState::Published& c = it->second;
        e.values[0] = int32_t(c.records_archived);
        e.values[1] = c.records_archived ? int32_t(std::lround(now - c.archived_time)) : -1;
        e.values[2] = int32_t(c.samples);
        e.values[3] = int32_t(c.detections);
        e.values[4] = 0;
        e.values[5] = int32_t(c.new_deliveries);
        e.values[6] = int32_t(c.replacing_deliveries);
        e.values[7] = c.last_delivery > 0 ? int32_t(std::lround(now - c.last_delivery)) : -1;
        e.values[8] = int32_t(c.counter);
    }
}

void add_detector_states(TStationContext& ctx, std::vector<TDetectorListEntry>& list) {
    TDataPathState* s = existing_state(ctx);
    if (!s || !ctx.sampling) return;
    size_t i = 0;
    for (auto& q : ctx.sampling->data_queues)
        for (auto& use : q->detectors) {
            if (i >= list.size()) return;
            TDetectorListEntry& e = list[i++];
            for (size_t k = 0; k < s->enables.size() && k < s->published_detectors.size(); ++k)
                if (s->enables[k].use == &use)
                    for (int b = 0; b < 4; ++b)
                        e.state[b] = s->published_detectors[k][size_t(b)];
        }
}

namespace {

void on_filter_delay_changed(TStationContext& ctx, const TLogicalChannelQueue& q, double delay) {
    TDataPathState* s = existing_state(ctx);
    if (!s) return;
    auto it = s->channel_of.find(&q);
    if (it != s->channel_of.end()) change_filter_delay(s->st, *it->second, delay);
}

} // namespace

TDataPathHooks data_path_hooks() {
    TDataPathHooks h;
    h.data_packet = on_packet;
    h.window_tick = on_tick;
    h.open_data_port = on_open;
    h.reset_window = on_reset;
    h.queues_built = on_queues_built;
    h.remove_queues = on_remove_queues;
    h.filter_delay_changed = on_filter_delay_changed;
    return h;
}

void release_data_path(const TStationContext* ctx) {
    std::unique_ptr<TDataPathState> gone;
    std::lock_guard<std::mutex> g(g_states_lock);
    auto it = g_states.find(ctx);
    if (it != g_states.end()) {
        gone = std::move(it->second);
        g_states.erase(it);
    }
}

} // namespace lib610

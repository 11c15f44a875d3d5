#include "lib610/libstrucs.h"
#include "lib610/libdatalink.h" // data path hook-up

#include <algorithm>
#include <chrono>
#include <cmath>
#include <poll.h>

#include "lib610/libcmds.h"
#include "lib610/libmsgs.h"
#include "lib610/libtokens.h"
#include "lib610/v610io.h"

namespace lib610 {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr double kTickDays = 0.1 / 86400.0;
constexpr double kJumpDays = 2.0 / 86400.0;
constexpr int kRoundWaitMs = 25;
constexpr int kSerialWaitMs = 5;

// True when the 0.1-s tick is behind the clock: the round then waits for nothing.
bool tick_owed(const TStationContext& ctx) {
    return now_days(ctx) - ctx.tick_time >= kTickDays;
}

// Waits up to `ms` for the descriptors (none: only time); with a clock moved
// by someone else (a replaced clock in tests) in short slices, so that its
// move is noticed within a slice. The result of the last poll.
int wait_round(TStationContext& ctx, pollfd* fds, int n, int ms) {
    // The system clock moves with the wait itself, so one poll covers it and
    // an idle station wakes only when its round is over.
    const int slice_ms = dynamic_cast<const platform::SystemClock*>(ctx.clock) != nullptr ? ms : 2;
    int r = 0;
    for (int waited = 0;;) {
        int slice = std::min(slice_ms, ms - waited);
        r = ::poll(fds, nfds_t(n), std::max(slice, 0));
        waited += slice;
        if (r != 0 || waited >= ms || tick_owed(ctx)) return r;
    }
}

void sleep_ms(TStationContext& ctx, int ms) {
    wait_round(ctx, nullptr, 0, ms);
}

void run_transports(TStationContext& ctx) {
    const uint8_t s = ctx.state;
    const int wait = tick_owed(ctx) ? 0 : kRoundWaitMs;
    if (s == 0) {
        bool started;
        {
            Lock g(ctx.context_lock);
            started = ctx.thread_started;
            ctx.thread_started = false;
        }
        if (started)
            add_station_message(ctx, 200);
        else if (wait)
            sleep_ms(ctx, wait);
        return;
    }
    if (s == 1) return;
    if (s >= 13) {
        if (wait) sleep_ms(ctx, wait);
        return;
    }
    if (!ctx.cmd.network_link) {
        if (wait && ctx.link.serial.is_open()) {
            pollfd p{ctx.link.serial.fd(), POLLIN, 0};
            wait_round(ctx, &p, 1, kSerialWaitMs);
        } else if (wait) {
            sleep_ms(ctx, kSerialWaitMs);
        }
        poll_station_serial(ctx);
        return;
    }
    pollfd fds[2];
    int n = 0;
    const bool connecting = s == 4 && !ctx.link.tcp_connected;
    if (ctx.link.control.valid())
        fds[n++] = pollfd{ctx.link.control.get(), short(connecting ? POLLOUT : POLLIN), 0};
    const int data_index = n;
    if (ctx.link.data.valid() && s != 2) fds[n++] = pollfd{ctx.link.data.get(), POLLIN, 0};
    if (n == 0) {
        if (wait) sleep_ms(ctx, wait);
        return;
    }
    if (wait_round(ctx, fds, n, wait) <= 0) return;
    if (ctx.link.control.valid() && fds[0].revents) {
        if (connecting) {
            int r = tcp_connect_done(ctx);
            if (r == 0) {
                tcp_connected(ctx);
            } else if (r > 0) {
                tunnel_error(ctx, std::to_string(r) + ", Waiting 10 minutes");
            }
        } else {
            receive_control(ctx);
        }
    }
    if (data_index < n && fds[data_index].revents && ctx.link.data.valid()) receive_data(ctx);
}

void run_ticks(TStationContext& ctx) {
    const double t = now_days(ctx);
    double T = ctx.tick_time;
    if (std::fabs(t - T) > kJumpDays) {
        ctx.tick_time = t + kTickDays;
    } else if (t - T >= kTickDays) {
        ctx.tick_time = T + kTickDays;
        station_timer(ctx);
        call_utility(ctx, 4, 0);
    }
    if (ctx.terminate) return;
    int64_t n = int64_t(std::floor(t * 8640.0)) + ctx.timezone_bias / 10;
    if (n > ctx.last_statistics_tick || n <= ctx.last_statistics_tick - 12) {
        ctx.last_statistics_tick = n;
        ctx.statistics_time = 10 * n;
        if (ctx.datapath.statistics_tick) ctx.datapath.statistics_tick(ctx);
        notify_state(ctx, kNewsStatistics, 0, 0);
    }
}

void station_thread(TStationContext* ctx) {
    ctx->station_thread_id = std::this_thread::get_id();
    // The application learns of the new station through its first state news.
    set_state(*ctx, 0);
    while (!ctx->terminate)
        station_round(*ctx);
    close_link(*ctx);
    set_state(*ctx, 1);
}

} // namespace

// Data path hook-up: the data path's hooks (libdatalink).
TDataPathHooks datapath_hooks() {
    return data_path_hooks();
}

double now_seconds(const TStationContext& ctx) {
    return ctx.clock->seconds_since_2000();
}
double now_days(const TStationContext& ctx) {
    return now_seconds(ctx) / 86400.0;
}

void station_round(TStationContext& ctx) {
    run_transports(ctx);
    if (ctx.terminate) return;
    run_ticks(ctx);
}

TStationContext* create_station(const TCreateParameters& create, platform::Clock* clock,
                                const TDataPathHooks* hooks) {
    auto ctx = std::make_unique<TStationContext>();
    ctx->create = create;
    ctx->create.station_name = create.station_name.substr(0, 5);
    ctx->create.software_text = create.software_text.substr(0, 95);
    ctx->create.continuity_name = create.continuity_name.substr(0, 250);
    ctx->clock = clock ? clock : &platform::clock();
    ctx->timezone_bias = create.timezone_bias;
    ctx->message_options = create.message_options;
    ctx->station_name = ctx->create.station_name;
    ctx->token_buffer.assign(kTokenBufferSize, 0);
    ctx->sampling = create_sampling_state(*ctx);
    ctx->tick_time = now_days(*ctx);
    ctx->creation_time = ctx->tick_time;
    ctx->last_statistics_tick =
        int64_t(std::floor(ctx->tick_time * 8640.0)) + ctx->timezone_bias / 10;
    ctx->datapath = hooks ? *hooks : datapath_hooks();
    ctx->thread_started = true;
    try {
        ctx->thread = std::thread(station_thread, ctx.get());
    } catch (...) {
        return nullptr;
    }
    return ctx.release();
}

void destroy_station(TStationContext*& handle) {
    TStationContext* ctx = handle;
    handle = nullptr;
    if (!ctx) return;
    if (ctx->thread.joinable()) {
        // A thread still running would outlive its context: it is told to end
        // at once (without waiting for a tick) and awaited before anything is freed.
        ctx->terminate = true;
        ctx->thread.join();
    }
    // Data path hook-up: its state of this station goes with the context.
    release_data_path(ctx);
    delete ctx;
}

void set_state(TStationContext& ctx, uint8_t state) {
    ctx.state = state;
    notify_state(ctx, kNewsState, state);
}

void notify_state(TStationContext& ctx, uint8_t kind, int32_t value, uint32_t flag_word) {
    if (!ctx.create.state_news_callback) return;
    TStateNews n;
    n.context = &ctx;
    n.kind = kind;
    n.station_name = ctx.station_name.substr(0, 9);
    n.flag_word = flag_word;
    n.value = value;
    ctx.news = n;
    ctx.create.state_news_callback(&ctx.news);
}

void add_status_bits(TStationContext& ctx, uint32_t bits) {
    {
        Lock g(ctx.context_lock);
        ctx.session.status_arrived |= bits;
    }
    notify_state(ctx, kNewsStatusBlocks, int32_t(bits));
}

void add_config_bits(TStationContext& ctx, uint32_t bits) {
    uint32_t all;
    bool fresh;
    {
        Lock g(ctx.context_lock);
        fresh = (ctx.session.config_arrived | bits) != ctx.session.config_arrived;
        ctx.session.config_arrived |= bits;
        all = ctx.session.config_arrived;
    }
    if (fresh) notify_state(ctx, kNewsConfigBlocks, int32_t(all));
}

int32_t call_utility(TStationContext& ctx, uint8_t kind, int32_t value, int32_t value2) {
    if (!ctx.create.utility_callback) return 0;
    TUtilityCall& u = ctx.utility;
    u = TUtilityCall{};
    u.context = &ctx;
    u.kind = kind;
    u.station_name = ctx.station_name;
    u.value = value;
    u.value2 = value2;
    ctx.create.utility_callback(&u);
    return u.result;
}

} // namespace lib610

// The station thread: the one loop that runs a station. Each round waits on
// the station's link and services until the next tick is due, hands what
// arrived to the transports, then runs the 0.1-s tick of the command machine
// and the 10-s statistics tick. It also puts a station together: the
// context, the data path's hooks, what the link hands up to the command
// machine, and the thread itself.
#include "lib610/libthread.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "lib610/libcmds.h"
#include "lib610/libcont.h"
#include "lib610/libdatalink.h"
#include "lib610/libmsgs.h"
#include "lib610/libnetserv.h"
#include "lib610/libstats.h"
#include "lib610/libtokens.h"
#include "lib610/v610io.h"

namespace lib610 {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr double kTickDays = 0.1 / 86400.0;
constexpr double kJumpDays = 2.0 / 86400.0;

// True when the 0.1-s tick is behind the clock: the round then waits for nothing.
bool tick_owed(const TStationContext& ctx) {
    return now_days(ctx) - ctx.tick_time >= kTickDays;
}

// A clock that moves only when a test moves it cannot be waited on: with it
// the round waits in short slices and looks at the clock after each.
bool clock_is_stepped(const TStationContext& ctx) {
    return dynamic_cast<const platform::FakeClock*>(ctx.clock) != nullptr;
}

// On the real clock the thread sleeps through the ticks that have nothing
// to do, and runs them when it wakes, before anything else, so that they
// keep their order against the packets. A clock a test steps, or a serial
// line (read in slices), keeps the tick-by-tick round.
bool ticks_may_wait(const TStationContext& ctx) {
    return !clock_is_stepped(ctx) && !ctx.link.serial.is_open();
}

// Milliseconds until the round must end: the next tick with work to do, or
// the next 10-s statistics tick, whichever comes first.
int ms_to_deadline(TStationContext& ctx) {
    const int k = ticks_may_wait(ctx) ? quiet_ticks(ctx) : 1;
    const double now = now_days(ctx);
    double due = ctx.tick_time + k * kTickDays;
    if (k > 1) due = std::min(due, (std::floor(now * 8640.0) + 1) / 8640.0);
    const double left = (due - now) * 86400000.0;
    return int(std::clamp(std::ceil(left), 0.0, 1000.0));
}

// Waits for the descriptors (and the station's wake-up descriptor) until the
// next tick is due; the number of the given descriptors that are ready.
int wait_round(TStationContext& ctx, pollfd* fds, int n) {
    pollfd all[4];
    for (int i = 0; i < n; ++i)
        all[i] = fds[i];
    int count = n;
    if (ctx.wake.valid()) all[count++] = pollfd{ctx.wake.get(), POLLIN, 0};
    const bool stepped = clock_is_stepped(ctx);
    for (;;) {
        const int budget = ms_to_deadline(ctx);
        ::poll(all, nfds_t(count), stepped ? std::min(budget, 2) : budget);
        if (count > n && (all[n].revents & POLLIN)) {
            uint64_t v;
            while (::read(ctx.wake.get(), &v, sizeof v) > 0) {
            }
        }
        for (int i = 0; i < n; ++i)
            fds[i].revents = all[i].revents;
        int ours = 0;
        for (int i = 0; i < n; ++i)
            if (all[i].revents) ++ours;
        if (ours || ctx.terminate || tick_owed(ctx) || !stepped) return ours;
    }
}

void sleep_round(TStationContext& ctx) {
    wait_round(ctx, nullptr, 0);
}

void run_transports(TStationContext& ctx) {
    const TStationState s = ctx.state;
    const bool owed = tick_owed(ctx);
    if (s == TStationState::idle) {
        bool started;
        {
            Lock g(ctx.context_lock);
            started = ctx.thread_started;
            ctx.thread_started = false;
        }
        if (started)
            add_station_message(ctx, 200);
        else if (!owed)
            sleep_round(ctx);
        return;
    }
    if (s == TStationState::terminated) return;
    if (s >= TStationState::waiting) {
        if (!owed) sleep_round(ctx);
        return;
    }
    pollfd fds[3];
    int n = 0;
    const int dss_fd = ctx.datapath.service_socket ? ctx.datapath.service_socket(ctx) : -1;
    if (!ctx.cmd.network_link) {
        int serial_index = -1;
        if (ctx.link.serial.is_open()) {
            serial_index = n;
            fds[n++] = pollfd{ctx.link.serial.fd(), POLLIN, 0};
        }
        const int dss_index = dss_fd >= 0 ? n : -1;
        if (dss_fd >= 0) fds[n++] = pollfd{dss_fd, POLLIN, 0};
        if (!owed) wait_round(ctx, fds, n);
        if (dss_index >= 0 && (fds[dss_index].revents & POLLIN) && ctx.datapath.service_ready)
            ctx.datapath.service_ready(ctx);
        (void)serial_index;
        poll_station_serial(ctx);
        return;
    }
    const bool connecting = s == TStationState::tcp_connect && !ctx.link.tcp_connected;
    if (ctx.link.control.valid())
        fds[n++] = pollfd{ctx.link.control.get(), short(connecting ? POLLOUT : POLLIN), 0};
    const int data_index = n;
    if (ctx.link.data.valid() && s != TStationState::ping_only)
        fds[n++] = pollfd{ctx.link.data.get(), POLLIN, 0};
    const int dss_index = dss_fd >= 0 ? n : -1;
    if (dss_fd >= 0) fds[n++] = pollfd{dss_fd, POLLIN, 0};
    if (n == 0) {
        if (!owed) sleep_round(ctx);
        return;
    }
    if (owed) {
        // The tick is due: look at the sockets without waiting.
        if (::poll(fds, nfds_t(n), 0) <= 0) return;
    } else if (wait_round(ctx, fds, n) <= 0) {
        return;
    }
    // The records that these packets finish leave for each NetServ client
    // together, once all are taken.
    TNetServBatch batch;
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
    if (data_index < n && data_index != dss_index && fds[data_index].revents &&
        ctx.link.data.valid())
        receive_data(ctx);
    if (dss_index >= 0 && (fds[dss_index].revents & POLLIN) && ctx.datapath.service_ready)
        ctx.datapath.service_ready(ctx);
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
        statistics_tick(ctx);
        notify_state(ctx, kNewsStatistics, 0, 0);
    }
}

void station_thread(TStationContext* ctx) {
    ctx->station_thread_id = std::this_thread::get_id();
    // The application learns of the new station through its first state news.
    set_state(*ctx, TStationState::idle);
    while (!ctx->terminate)
        station_round(*ctx);
    finish_station(*ctx);
    close_link(*ctx);
    set_state(*ctx, TStationState::terminated);
}

} // namespace

// The data path's state is complete here, where the station is put together.
TStationContext::TStationContext() {
    // The command machine's part of every context: the bodies of the commands
    // the queue sends, and what the link hands up to it.
    command_body = build_body;
    link.receiver = control_receiver();
}
TStationContext::~TStationContext() = default;

// Data path hook-up: the data path's hooks (libdatalink).
TDataPathHooks datapath_hooks() {
    return data_path_hooks();
}

void station_round(TStationContext& ctx) {
    // Ticks slept through run first: they came before whatever woke the thread.
    if (ticks_may_wait(ctx))
        while (!ctx.terminate && tick_owed(ctx) && now_days(ctx) - ctx.tick_time <= kJumpDays)
            run_ticks(ctx);
    if (ctx.terminate) return;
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
    read_thread_header(*ctx);
    ctx->wake = platform::Fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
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
        wake_station(*ctx);
        ctx->thread.join();
    }
    delete ctx;
}

} // namespace lib610

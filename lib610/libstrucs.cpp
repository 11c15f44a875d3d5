/*
 * Keeps a station's current state apart from the state requested of it, and passes news to the
 * application through its callbacks. A new current state is stored and announced at once, while a
 * request is only recorded, with its reason, under the context lock. Arrived block bits are merged
 * under that lock, and their news is sent after the merge's own guard is released.
 */
#include "lib610/libstrucs.h"

#include <unistd.h>

namespace lib610 {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

} // namespace

double now_seconds(const TStationContext& ctx) {
    return ctx.clock->seconds_since_2000();
}
double now_days(const TStationContext& ctx) {
    return now_seconds(ctx) / 86400.0;
}

void wake_station(TStationContext& ctx) {
    if (!ctx.wake.valid()) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(ctx.wake.get(), &one, sizeof one);
}

void set_state(TStationContext& ctx, TStationState state) {
    ctx.state = state;
    notify_state(ctx, kNewsState, int32_t(state));
}

void notify_state(TStationContext& ctx, uint8_t kind, int32_t value, uint32_t flag_word) {
    if (!ctx.create.state_news_callback) return;
    TStateNews n;
    n.context = &ctx;
    n.kind = kind;
    n.station_name = ctx.station_name.substr(0, 9);
    n.flag_word = flag_word;
    n.value = value;
    // The callback gets a pointer into the context, so the news outlives this call until the next
    // one overwrites it.
    ctx.news = n;
    ctx.create.state_news_callback(&ctx.news);
}

void add_status_bits(TStationContext& ctx, uint32_t bits) {
    {
        Lock g(ctx.context_lock);
        ctx.session.status_arrived |= bits;
    }
    // Carries just the bits passed in, and goes out even when they were already set.
    notify_state(ctx, kNewsStatusBlocks, int32_t(bits));
}

void add_config_bits(TStationContext& ctx, uint32_t bits) {
    uint32_t all;
    bool fresh;
    {
        Lock g(ctx.context_lock);
        // With 0101 arrived, 0100 adds nothing and sends no news; 0010 gives 0111 and does.
        fresh = (ctx.session.config_arrived | bits) != ctx.session.config_arrived;
        ctx.session.config_arrived |= bits;
        all = ctx.session.config_arrived;
    }
    if (fresh) notify_state(ctx, kNewsConfigBlocks, int32_t(all));
}

int32_t call_utility(TStationContext& ctx, uint8_t kind, int32_t value, int32_t value2) {
    if (!ctx.create.utility_callback) return 0;
    TUtilityCall& u = ctx.utility;
    // Clears the previous call's fields, its result included.
    u = TUtilityCall{};
    u.context = &ctx;
    u.kind = kind;
    u.station_name = ctx.station_name;
    u.value = value;
    u.value2 = value2;
    ctx.create.utility_callback(&u);
    return u.result;
}

// Replaces any earlier request, even a stop, unlike request_wait.
void request_state(TStationContext& ctx, TStationState state, uint8_t reason) {
    Lock g(ctx.context_lock);
    ctx.requested_state = state;
    ctx.reason = reason;
}

void request_wait(TStationContext& ctx, uint8_t reason, int wait_seconds) {
    Lock g(ctx.context_lock);
    // A stop (0) or end (1) asked for by the application is not replaced by a
    // failure's wait: the station would otherwise register again after it.
    if (ctx.requested_state <= TStationState::terminated) return;
    ctx.requested_state = TStationState::waiting;
    ctx.reason = reason;
    ctx.wait_countdown = wait_seconds;
}

} // namespace lib610

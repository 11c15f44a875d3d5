/*
 * Turns the news that library threads file in the station records into life-cycle steps and page
 * updates, in one pass over the station table per tick. For a station with a context the tick
 * first follows the library state, which may start or tear down the station, then takes the raised
 * flags and fetches the announced blocks. Both steps copy what they need under the station lock
 * and call the view after releasing it. Recycling, flushing, the once-a-second statistics and the
 * web timer come next, and Start All is stepped after the last station.
 */
#include "mirva2/core/uitimer.h"

#include <cstring>

#include "lib610/libclient.h"
#include "lib610/v610cvrt.h"
#include "mirva2/core/corvenn.h"
#include "mirva2/core/lifecycle.h"
#include "mirva2/core/mainview.h"
#include "mirva2/core/mirglob.h"
#include "mirva2/core/statustab.h"
#include "platform/clock.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// What one tick found in a station's news, taken under the station lock and
// acted on after it is released.
struct TNews {
    bool state_changed = false;
    bool session_cleared = false;
    bool poll = false;
    // The tick answers this by requesting the terminated state; the teardown itself waits until
    // that state is seen.
    bool ask_end = false;
    bool run = false;
    bool tear_down = false;
};

TNews follow_state(TStationRecord& s) {
    TNews n;
    Lock lock(s.station_lock);
    using enum lib610::TStationState;
    const uint8_t state = s.library_state;
    const auto now = lib610::TStationState(state);
    const auto handled = lib610::TStationState(s.handled_state);
    const uint32_t seen = s.states_seen;
    s.states_seen = 0;
    // With state 3 handled and current, a mask holding just bit 3 is no news. Bits 3 and 5
    // together are, because the station passed through state 5 between two ticks and came back.
    if (state == s.handled_state && (seen & ~(1u << (state & 31))) == 0) return n;
    n.state_changed = true;
    // A countdown of zero keeps the tick from recycling files, so recycling does not carry over
    // into the next run.
    if (handled == running && now != running) s.recycle_countdown = 0;
    // The stamp moves when the running state is entered or left, not between two other states,
    // because the connection time is counted from it.
    if ((handled == running) != (now == running))
        s.running_changed_at = platform::clock().seconds_since_2000();
    if (s.reconfiguration || now == idle || now == waiting) {
        // A ping-only station skips the session clean-up below and is asked to end instead.
        if (s.ping_only) {
            n.ask_end = true;
        } else {
            s.reconfiguration = false;
            mirva2::flush_all_streams(s.archive, false);
            s.clear_trailing_block();
            mirva2::reset_numbered_streams(s.archive);
            n.session_cleared = true;
            n.poll = true;
            if (s.stop_requested) n.ask_end = true;
        }
    }
    if (now == configured) n.run = true;
    if (now == terminated) n.tear_down = true;
    s.handled_state = state;
    return n;
}

// A block the library does not deliver is skipped, which leaves the earlier copy and its present
// bit as they were. The station lock is held for the copy but not for the library or view calls.
void fetch_config_blocks(int index, TStationRecord& s, uint32_t bits, TMainView& view) {
    lib610::TStationContext* ctx = s.context.load();
    std::array<uint8_t, 484> block{};
    for (int t = 0; t < kConfigTypes; ++t) {
        if (!(bits & (1u << t))) continue;
        // The request goes out before block 1 is read, so it is made even when that read fails.
        if (t == 1) lib610::set_status_request(ctx, page_status_mask(s), s.status_interval);
        if (lib610::get_config_block(ctx, t, block.data()) != 0) continue;
        {
            Lock lock(s.station_lock);
            std::memcpy(s.config_copy[size_t(t)].data(), block.data(), kConfigSizes[t]);
            s.config_present |= 1u << t;
        }
        view.block_arrived(index, true, t);
    }
}

// Blocks of a station that is not shown are copied as well; just the notice to the view depends on
// `shown`. As the bits accumulate, one new announcement fetches each type announced so far again.
void fetch_status_blocks(int index, TStationRecord& s, uint32_t bits, bool shown, TMainView& view) {
    lib610::TStationContext* ctx = s.context.load();
    std::array<uint8_t, kStatusCopySize> block{};
    for (int t = 0; t <= 20; ++t) {
        if (!(bits & (1u << t)) || t == 4 || t == 14) continue;
        if (lib610::get_status_block(ctx, t, block.data()) != 0) continue;
        {
            Lock lock(s.station_lock);
            std::memcpy(s.status_copy[size_t(t)].data(), block.data(), lib610::status_capacity(t));
            s.status_present |= 1u << t;
        }
        if (shown) view.block_arrived(index, false, t);
    }
}

} // namespace

void timer100ms_tick(TMainView& view) {
    TProgramGlobals& g = globals();
    // A tick that arrives while another is still at work returns at once. Each way out below has
    // to clear the flag, or no later tick would do anything.
    if (g.ui_busy) return;
    g.ui_busy = true;
    bool all_idle = true;
    // Announcements the point-of-contact receiver queued since the last tick.
    deliver_poc_reports();
    if (view.selected_station() < 0 || g.table.count == 0) {
        view.enable_remove_station(false);
        g.ui_busy = false;
        return;
    }
    for (int i = 0; i < g.table.count; ++i) {
        TStationRecord& s = *g.table.records[size_t(i)];
        lib610::TStationContext* ctx = s.context.load();
        if (!ctx) continue;
        const bool shown = view.selected_station() == i;

        const TNews n = follow_state(s);
        if (n.state_changed) view.station_state_changed(i);
        if (n.session_cleared) view.session_cleared(i);
        if (n.poll) poll_statistics(s);
        if (n.ask_end)
            lib610::request_state(ctx, uint8_t(lib610::TStationState::terminated),
                                  uint8_t(lib610::TErrorCode::closed_by_host));
        if (n.run) start_running(i, view);
        if (n.tear_down) teardown_station(i, view);
        // The teardown above may have taken the context away, so it is tested again before the
        // rest of the pass uses it.
        if (!s.has_context()) continue;
        all_idle = false;

        bool refresh = false, messages = false, data_time = false, ping = false;
        bool config = false, status = false, command = false;
        uint32_t config_bits = 0, status_bits = 0;
        int page;
        lib610::TStationState state;
        {
            Lock lock(s.station_lock);
            page = s.visible_page;
            state = lib610::TStationState(s.library_state);
            // Page flags are taken only while their page is visible. Otherwise they stay raised
            // and are served on the first tick after the page comes up.
            if (shown && s.page_refresh) {
                s.page_refresh = false;
                refresh = true;
            }
            // No flag is cleared here: the condition holds until the list has caught up with the
            // newest filed number.
            messages =
                shown && page == kPageOverview && s.newest_message_filed > s.newest_message_shown;
            if (shown && page == kPageOverview && s.data_time_news) {
                s.data_time_news = false;
                data_time = true;
            }
            if (shown && page == kPageConnection && s.ping_news) {
                s.ping_news = false;
                ping = true;
            }
            // These three are taken for hidden stations too, since the block copies must stay
            // current.
            if (s.config_news) {
                s.config_news = false;
                config = true;
                config_bits = s.config_news_bits;
            }
            if (s.status_news) {
                s.status_news = false;
                status = true;
                status_bits = s.status_news_bits; // they accumulate until the teardown
            }
            if (s.command_news) {
                s.command_news = false;
                command = true;
            }
        }
        // The one-second values are stored before their flag is raised; the
        // page reads them after taking the flag.
        bool one_second = false;
        if (shown && page == kPageData) one_second = s.data_page_refresh.exchange(false);
        if (shown && page == kPageEnvProc) one_second = s.envproc_page_refresh.exchange(false);
        if (refresh) view.refresh_page(i, page);
        if (one_second) view.one_second_news(i, page);
        if (messages) view.refresh_message_list(i);
        if (data_time) view.show_data_time(i);
        if (ping) view.show_ping_result(i);
        if (config) fetch_config_blocks(i, s, config_bits, view);
        if (status) {
            if (shown && (page == kPageSeed ||
                          (page == kPageOverview && state == lib610::TStationState::running)))
                view.refresh_page(i, page);
            fetch_status_blocks(i, s, status_bits, shown, view);
        }
        if (command) view.show_command_activity(i);

        if (state == lib610::TStationState::running) {
            Lock lock(s.station_lock);
            // Zero means no recycling. A countdown at 10 reaches zero on the tenth running tick,
            // recycles one file and restarts at 10, which makes one file a second.
            if (s.recycle_countdown > 0 && --s.recycle_countdown == 0) {
                s.recycle_countdown = 10;
                mirva2::recycle_oldest_file(s.archive);
            }
            // Every flush interval all streams go to their files; the
            // library's packet journal may then let their packets go.
            mirva2::tick_flush_counter(s.archive);
            if (s.archive.flush_ticks == 0) lib610::archive_records_written(s.context.load());
        }
        // Ten ticks make a second. The statistics are polled before the lock is taken because they
        // must be polled without it; the page refresh raised here is served on the next tick.
        if (++s.second_counter >= 10) {
            s.second_counter = 0;
            poll_statistics(s);
            Lock lock(s.station_lock);
            s.page_refresh = true;
        }
        if (s.web_context) {
            // The hooks stay empty in a program that does not link the web server, so each is
            // tested before the call.
            if (web_hooks().run_web_timer) web_hooks().run_web_timer(s);
            if (web_hooks().step_data_map_build) web_hooks().step_data_map_build(s);
        }
    }
    if (step_start_all(view)) {
        g.ui_busy = false;
        return;
    }
    view.enable_remove_station(all_idle);
    view.step_data_window(view.selected_station());
    g.ui_busy = false;
}

/*
 * Takes stations from idle through start, running and stop back to idle, and paces Start All. A
 * start fills the record, prepares the archive, creates the library context, then launches the
 * servers and registers; start_running later adopts the session's names and ports, and
 * teardown_station flushes the archive, stops the servers and destroys the context. A context in
 * the record marks the station as active, which is why starting, removing and closing test for it.
 * Callbacks share the archive, flags and server slots under station_lock, which is released before
 * server threads are awaited.
 */
#include "mirva2/core/lifecycle.h"

#include <cstring>

#include "common/stationini.h"
#include "lib610/libclient.h"
#include "lib610/libmsgs.h"
#include "lib610/libseed.h"
#include "mirva2/core/connpage.h"
#include "mirva2/core/csclient.h"
#include "mirva2/core/datapage.h"
#include "mirva2/core/mainview.h"
#include "mirva2/core/mirglob.h"
#include "mirva2/core/statustab.h"
#include "platform/inifile.h"
#include "platform/msgbox.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

TStationRecord* station_at(int index) {
    return globals().table.at(index);
}

void error_box(const std::string& text) {
    platform::message_box(text, platform::MsgKind::error);
}

// A short string of the session block: its length byte and characters.
std::string short_string(const uint8_t* p, size_t max) {
    // The length byte is capped, so a claimed length of 12 with a max of 9 reads nine characters
    // and stays inside the field.
    size_t n = std::min<size_t>(p[0], max);
    return std::string(reinterpret_cast<const char*>(p + 1), n);
}

uint16_t le16(const uint8_t* p) {
    // Built from single bytes, so the result does not depend on the host's byte order: 0x34, 0x12
    // gives 0x1234.
    return uint16_t(p[0] | p[1] << 8);
}

} // namespace

TWebHooks& web_hooks() {
    // The table is built on the first call and shared by every caller; hooks left null are tested
    // before use in this code.
    static TWebHooks hooks;
    return hooks;
}

TConfigServerHooks& configserver_hooks() {
    static TConfigServerHooks hooks;
    return hooks;
}

void set_fixed_create_options(TStationRecord& s) {
    lib610::TCreateParameters& c = s.create;
    // Time zone taken from the datalogger; one-second data of the selected,
    // main-channel and special-channel queues; NetServ records of the queues
    // marked for the network; archive records of 4096 bytes, slow channels
    // archived record by record up to 20 samples per second; detections and
    // calibrations inside the data records.
    c.timezone_adjust = 1;
    c.one_second_options = 14;
    c.netserv_options = 2;
    c.archive_options = 1;
    // The size is given as a power of two: 2 to the 12th is 4096.
    c.archive_record_size = 12;
    c.immediate_archive_rate = 20;
    c.blockettes_in_data = 1;
    c.separate_event_records = 0;
    // The callbacks know their station: a record outlives every context made
    // for it, and news sent before the handle is stored is not lost.
    TStationRecord* station = &s;
    c.record_callback = [station](lib610::TRecordDescriptor* d) {
        forward_record_to_netserv(*station, *d);
    };
    c.archive_callback = [station](lib610::TRecordDescriptor* d) {
        // The archive routine receives the archive alone and not the station, so the lock is taken
        // here on its behalf.
        Lock lock(station->station_lock);
        mirva2::archive_record_callback(station->archive, d);
    };
    c.state_news_callback = [station](const lib610::TStateNews* n) {
        on_station_news(*station, *n);
    };
    c.message_callback = [station](const lib610::TClientMessage* m) {
        on_station_message(*station, *m);
    };
    c.one_second_callback = [station](const lib610::TOneSecondData* d) {
        on_one_second_data(*station, *d);
    };
}

namespace {

// Start with the Connection page's values taken into the record first: the
// record then holds everything the library is handed.
bool start_with_values(int index, const TConnectionPageValues& page, TMainView& view) {
    TStationRecord* sp = station_at(index);
    // A second start would overwrite the pointer to a live context, so an active station is
    // refused.
    if (!sp || sp->has_context()) return false;
    TStationRecord& s = *sp;
    // The page and the code are checked before anything is created, so a bad field leaves nothing
    // to undo but the values already read into the record.
    if (!read_connection_page(s, page)) return false;
    std::optional<uint64_t> code = parse_auth_code(page.auth_code);
    if (!code) {
        error_box("Bad Authorization Code, Cancelled");
        return false;
    }
    // The low half goes first: 0x1122334455667788 is stored as 0x55667788, then 0x11223344.
    s.reg.auth_code[0] = uint32_t(*code);
    s.reg.auth_code[1] = uint32_t(*code >> 32);
    save_station_auth_code(s, *code, page.save_auth);

    s.clock_processing = kDefaultClockProcessing;
    {
        // The pool and the per-run fields are reset before the context exists, because callbacks
        // may use them as soon as it is created; a later reset could wipe out early news.
        Lock lock(s.station_lock);
        mirva2::create_record_pool(s.archive);
        mirva2::reset_all_streams(s.archive);
        s.archive.highest_slot = 32;
        s.stop_requested = false;
        s.newest_message_shown = s.message_lines_shown = s.newest_message_filed = 0;
        s.ping_only = false;
        s.config_present = s.status_present = 0;
        s.running_changed_at = 0;
    }

    lib610::TStationContext* ctx = nullptr;
    if (lib610::create_station_context(ctx, s.create) != 0) {
        error_box("Count not create context for " + s.tab_name);
        return false;
    }
    s.context = ctx;
    {
        // Counted once the context exists, so that what the count repairs or
        // warns of reaches the station's messages.
        Lock lock(s.station_lock);
        mirva2::count_archive_files(s.archive);
    }
    if (!s.web_only) start_station_netserv(s, false);
    start_station_web(s, false);
    // A web-only station does not register with the datalogger, so 0 stands in for a successful
    // result and the start goes on.
    const int result = s.web_only ? 0 : lib610::register_station(ctx, s.reg);
    if (result != 0) {
        error_box("Could not Register with " + s.create.station_name + ": " +
                  lib610::error_text(result));
        return false;
    }
    view.acquisition_started(index);
    return true;
}

} // namespace

bool start_acquisition(TMainView& view) {
    const int index = view.selected_station();
    TStationRecord* s = station_at(index);
    if (!s || s->has_context()) return false;
    if (!start_with_values(index, view.connection_page_values(), view)) return false;
    view.show_page(kPageOverview);
    return true;
}

bool start_station(int index, TMainView& view) {
    TStationRecord* s = station_at(index);
    if (!s || s->has_context()) return false;
    // The record's settings are put into the form of page values, so both kinds of start pass
    // through the same checks and steps.
    return start_with_values(index, connection_values_of(*s), view);
}

void stop_acquisition(int index, bool quiet, TMainView& view) {
    TStationRecord* s = station_at(index);
    if (!s) return;
    {
        // Set before the state request, so whatever handles the resulting state change finds the
        // flag already in place.
        Lock lock(s->station_lock);
        s->stop_requested = true;
    }
    using enum lib610::TStationState;
    lib610::request_state(s->context.load(), uint8_t(s->web_only ? terminated : idle),
                          uint8_t(lib610::TErrorCode::closed_by_host));
    if (!quiet) view.show_page(kPageOverview);
}

void start_running(int index, TMainView& view) {
    TStationRecord* sp = station_at(index);
    if (!sp || !sp->has_context()) return;
    TStationRecord& s = *sp;
    lib610::TStationContext* ctx = s.context.load();
    // Fetched into a local block first: a failed call leaves the record's copy as it was, and the
    // lock is needed just for the copying.
    std::array<uint8_t, kSessionInfoSize> info{};
    if (lib610::get_session_info(ctx, info.data()) != 0) return; // the state moved on
    {
        Lock lock(s.station_lock);
        s.session_info = info;
        s.network_station = short_string(info.data(), 9);
    }
    // The network is the text before the dash, cut to seven characters: "XX-ABCD" gives "XX".
    // Without a dash an empty text is written.
    const size_t dash = s.network_station.find('-');
    const std::string network = dash == std::string::npos
                                    ? std::string()
                                    : s.network_station.substr(0, std::min<size_t>(dash, 7));
    platform::TIniFile ini(station_ini_of(s));
    stationini::write_text(ini, stationini::kNetwork, network);

    // The name takes bytes 0 to 9, a length byte and up to nine characters, so the two ports
    // follow at 10 and 12.
    const uint16_t web_port = le16(info.data() + 10);
    const uint16_t netserv_port = le16(info.data() + 12);
    // Servers are restarted only when the port differs, so an unchanged port leaves connected
    // clients alone. They stop before the base port changes, and the new port is saved before they
    // start again.
    if (netserv_port != s.netserv_base_port) {
        stop_station_netserv(s, false);
        s.netserv_base_port = netserv_port;
        write_station_ports(s);
        start_station_netserv(s, true);
    }
    // With web_port_for_all set, the configured port wins over the one the session names.
    const uint16_t wanted_web = s.web_port_for_all ? uint16_t(s.web_port_setting) : web_port;
    if (wanted_web != s.web_server_port) {
        stop_station_web(s);
        s.web_server_port = wanted_web;
        write_station_ports(s);
        start_station_web(s, true);
    }
    // Done after the port is settled, so the hook sees the server that will stay. A station
    // without a web context is not advertised.
    if (s.web_context && web_hooks().advertise_web_server) web_hooks().advertise_web_server(s);
    if (view.selected_station() == index) view.set_main_caption(index);
    s.name_taken = true;
    {
        // The streams' reserves from the session's word per LCQ number.
        std::vector<uint16_t> words(128);
        // The 128 words occupy bytes 76 to 331, so the session block must be at least 332 bytes
        // long.
        for (size_t n = 0; n < words.size(); ++n)
            words[n] = le16(info.data() + 76 + 2 * n);
        Lock lock(s.station_lock);
        mirva2::set_stream_reserves(s.archive, words);
        if (s.archive.settings.circular) {
            s.recycle_countdown = 10;
            mirva2::recycle_oldest_file(s.archive);
        }
    }
    // Asked for last, so that the servers and stream reserves are ready when the station starts
    // running.
    lib610::request_state(ctx, uint8_t(lib610::TStationState::running), 0);
}

void teardown_station(int index, TMainView& view) {
    TStationRecord* sp = station_at(index);
    if (!sp || !sp->has_context()) return;
    TStationRecord& s = *sp;
    // A ping-only context was made without a record pool or servers, so there is nothing of the
    // kind to flush, stop or free.
    if (!s.ping_only) {
        {
            Lock lock(s.station_lock);
            // Flushing has to come before free_record_pool, which takes away the buffers that
            // still hold data.
            mirva2::flush_all_streams(s.archive, false);
        }
        // Passing true also gives back the ring memory, which a mere restart keeps.
        if (!s.web_only) stop_station_netserv(s, true);
        stop_station_web(s);
        if (view.selected_station() == index) view.clear_port_labels(index);
        Lock lock(s.station_lock);
        mirva2::free_record_pool(s.archive);
    }
    // The pointer leaves the record before the context is destroyed, so any later load gets null.
    lib610::TStationContext* ctx = s.context.exchange(nullptr);
    lib610::destroy_station_context(ctx);
    {
        Lock lock(s.station_lock);
        // States, news flags and ping results are cleared so that the next start does not act on
        // leftovers of this session.
        s.library_state = s.handled_state = 0;
        s.states_seen = 0;
        s.reconfiguration = false;
        s.status_news = s.command_news = s.command_in_progress = s.ping_news = false;
        s.data_time_news = s.page_refresh = false;
        s.ping_only = false;
        s.status_news_bits = 0;
        s.newest_data_time = 0;
        s.newest_data_microseconds = 0;
        s.ping = {};
    }
    // The station is idle now: its tab and pages follow.
    view.station_state_changed(index);
}

void start_station_netserv(TStationRecord& s, bool restart) {
    if (restart) stop_station_netserv(s, false);
    TStationRecord* station = &s;
    for (uint32_t i = 0; i < s.netserv_count && i < s.netserv.size(); ++i) {
        TNetServSlot& slot = s.netserv[i];
        // The parameters are completed in a local copy and stored together with the server under
        // the lock at the end.
        lib610::TNetServParams p = slot.params;
        // Servers take consecutive ports: a base of 5330 with three servers uses 5330 to 5332,
        // numbered 1 to 3.
        p.port = uint16_t(s.netserv_base_port + i);
        p.server_number = int32_t(i + 1);
        // The ring is counted in whole 512-byte records: a setting of 100000 gives 195 records, or
        // 99840 bytes.
        p.ring_size = int32_t(s.netserv_ring_size / 512);
        // Memory of the right size is reused as it is, so a restarted server gets the ring with
        // its earlier contents; a changed size starts from zeros.
        if (slot.ring.size() != size_t(p.ring_size) * 512)
            slot.ring.assign(size_t(p.ring_size) * 512, 0);
        p.ring = slot.ring.data();
        // A server's messages are the station's numbered messages.
        p.message = [station](int code, const std::string& text) {
            lib610::add_client_message(station->context.load(), uint16_t(code), 0, text);
        };
        // A base port of 0 leaves the pointer null, and the slot then holds parameters but no
        // server.
        std::unique_ptr<lib610::TNetServ> server;
        if (s.netserv_base_port != 0) server = lib610::start_netserv(p);
        Lock lock(s.station_lock);
        slot.params = p;
        slot.server = std::move(server);
    }
}

void stop_station_netserv(TStationRecord& s, bool release) {
    // Indexed by slot position, so the station may have no more than four slots.
    std::array<std::unique_ptr<lib610::TNetServ>, 4> going;
    {
        // The record callback stops seeing the servers first; their threads
        // are then awaited without the station lock, since they file their
        // messages under it.
        Lock lock(s.station_lock);
        for (size_t i = 0; i < s.netserv.size(); ++i)
            going[i] = std::move(s.netserv[i].server);
    }
    for (auto& server : going)
        lib610::stop_netserv(server);
    // The rings are freed only after the stop calls above, since the servers work in this memory.
    if (release) {
        Lock lock(s.station_lock);
        for (TNetServSlot& slot : s.netserv) {
            slot.ring.clear();
            slot.ring.shrink_to_fit();
            slot.params.ring = nullptr;
        }
    }
}

void start_station_web(TStationRecord& s, bool restart) {
    if (restart) stop_station_web(s);
    mirva2::TWebContext* ctx = nullptr;
    // Port 0 or an empty hook leaves the context null, which the rest of the code takes as no web
    // server.
    if (s.web_server_port != 0 && web_hooks().start_web_server)
        ctx = web_hooks().start_web_server(s, s.web_server_port);
    Lock lock(s.station_lock);
    s.web_context = ctx;
}

void stop_station_web(TStationRecord& s) {
    mirva2::TWebContext* ctx = nullptr;
    {
        Lock lock(s.station_lock);
        ctx = s.web_context;
        // Cleared under the lock before the hook runs, so a second call finds null and does
        // nothing. The hook is called unlocked because it takes the station lock itself.
        s.web_context = nullptr;
    }
    if (ctx && web_hooks().stop_web_server) web_hooks().stop_web_server(s, ctx);
}

void forward_record_to_netserv(TStationRecord& s, const lib610::TRecordDescriptor& d) {
    // Bit 1 of the mask marks a record for the network: a mask of 6 passes, 5 is dropped.
    if (d.action != lib610::TRecordAction::network || !(d.output_mask & 2) || !d.data) return;
    // stop_station_netserv moves the servers out under this same lock, so none can vanish while a
    // record is being queued.
    Lock lock(s.station_lock);
    for (uint32_t i = 0; i < s.netserv_count && i < s.netserv.size(); ++i)
        if (s.netserv[i].server) lib610::queue_netserv_record(*s.netserv[i].server, d.data);
}

void ping_station(TMainView& view) {
    TStationRecord* sp = station_at(view.selected_station());
    if (!sp) return;
    TStationRecord& s = *sp;
    {
        Lock lock(s.station_lock);
        s.ping_request = {};
    }
    // An active station is pinged through its existing context; an idle one needs a temporary
    // context, made below from the page's values.
    if (lib610::TStationContext* ctx = s.context.load()) {
        lib610::request_ping(ctx, s.ping_request);
        return;
    }
    if (!read_connection_page(s, view.connection_page_values())) return;
    {
        Lock lock(s.station_lock);
        // Set before the context is created, so its callbacks and the later teardown can tell this
        // from a real start.
        s.ping_only = true;
        s.config_present = s.status_present = 0;
    }
    lib610::TStationContext* ctx = nullptr;
    if (lib610::create_station_context(ctx, s.create) != 0) {
        Lock lock(s.station_lock);
        s.ping_only = false;
        error_box("Count not create context for " + s.tab_name);
        return;
    }
    s.context = ctx;
    const int result = lib610::start_ping_session(ctx, s.reg);
    if (result != 0)
        error_box("Could not Ping  " + s.create.station_name + ": " + lib610::error_text(result));
}

void show_connection_page(TMainView& view) {
    const int index = view.selected_station();
    TStationRecord* s = station_at(index);
    if (!s) {
        view.fill_connection_page(-1);
        return;
    }
    set_visible_page(*s, kPageConnection);
    // Without a host address on the serial link only the network is offered.
    if (s->reg.host_address == 0) s->com_port = 0;
    view.fill_connection_page(index);
}

namespace {

int first_idle_station(int after) {
    const TStationTable& t = globals().table;
    // Passing -1 searches from the top of the table; stations that already have a context are
    // passed over.
    for (int i = after + 1; i < t.count; ++i)
        if (!t.records[size_t(i)]->has_context()) return i;
    return -1;
}

// Starts the first idle station after `after` and sets the stagger before the
// next; false when every later station has a context.
bool start_next_idle(int after, TMainView& view) {
    const int index = first_idle_station(after);
    if (index < 0) return false;
    TProgramGlobals& g = globals();
    g.start_all = true;
    // The position is kept even if the start fails, so the next search moves past this station and
    // one failure does not hold up the rest.
    g.start_all_at = index;
    start_station(index, view);
    g.stagger = 5;
    return true;
}

} // namespace

void start_all(TMainView& view) {
    globals().started = true;
    start_next_idle(-1, view);
}

bool step_start_all(TMainView& view) {
    TProgramGlobals& g = globals();
    if (!g.start_all) return false;
    // No countdown is pending, so the sequence ends here.
    if (g.stagger <= 0) {
        g.start_all = false;
        return false;
    }
    // From a stagger of 5, four ticks return false and the fifth goes on to start a station.
    if (--g.stagger > 0) return false;
    // start_next_idle sets the flag again if it finds a station, so the sequence ends by itself
    // when none is left.
    g.start_all = false;
    return start_next_idle(g.start_all_at, view);
}

void stop_all(TMainView& view) {
    const TStationTable& t = globals().table;
    for (int i = 0; i < t.count; ++i) {
        TStationRecord& s = *t.records[size_t(i)];
        if (!s.has_context()) continue;
        uint8_t state;
        {
            Lock lock(s.station_lock);
            // Copied out so that the lock is free again before stop_acquisition runs.
            state = s.library_state;
        }
        if (lib610::TStationState(state) != lib610::TStationState::terminated)
            stop_acquisition(i, true, view);
    }
}

void remove_station(TMainView& view) {
    const int index = view.selected_station();
    TStationRecord* s = station_at(index);
    // The library callbacks hold a pointer to the record, so it must not be freed while a context
    // exists.
    if (!s || s->has_context()) return;
    if (platform::message_box("Remove Station " + s->tab_name + "?",
                              platform::MsgKind::confirmation,
                              platform::MsgButtons::yes_no) != platform::MsgResult::yes)
        return;
    // Freed first, so that the count compared below no longer includes this station.
    free_station(index);
    view.station_removed(index);
    view.enable_add_station(globals().table.count < kMaxStations);
}

void reload_station_settings(const std::string& tab_name, bool recount, TMainView& view) {
    // Looked up by name because removing a station shifts the indexes of later ones.
    const int index = find_station_by_name(tab_name);
    TStationRecord* s = station_at(index);
    if (!s) return;
    read_station_settings(*s);
    if (recount) {
        // The data map is reset before the files are counted again, and outside the lock taken for
        // the count.
        if (s->web_context && web_hooks().reset_data_map) web_hooks().reset_data_map(*s);
        Lock lock(s->station_lock);
        mirva2::count_archive_files(s->archive);
    }
    // A hidden page needs no refill, because show_connection_page fills it when it is next opened.
    if (view.selected_station() == index && s->visible_page == kPageConnection)
        view.fill_connection_page(index);
}

void reload_station_identity(const std::string& tab_name, TMainView& view) {
    const int index = find_station_by_name(tab_name);
    TStationRecord* s = station_at(index);
    if (!s) return;
    read_station_identity(*s);
    if (view.selected_station() == index && s->visible_page == kPageConnection)
        view.fill_connection_page(index);
}

bool close_query(TMainView& view) {
    const TStationTable& t = globals().table;
    for (int i = 0; i < t.count; ++i) {
        // The first active station in table order stops the close, so one message appears per
        // attempt. A context made just for a ping counts as well.
        if (!t.records[size_t(i)]->has_context()) continue;
        error_box("Station " + t.records[size_t(i)]->tab_name + " is active");
        view.select_station(i);
        view.set_main_caption(i);
        view.show_page(kPageConnection);
        return false;
    }
    return true;
}

/*
 * Connects the station life cycle to the web server module through a table of function pointers.
 * Starting a server fills a creation record with station values and callbacks; the server later
 * uses those to read state, list detectors, file messages and flush the archive. The callbacks
 * hold a plain pointer to the station record, so the record must stay in place until the server is
 * stopped. Ownership of the server context leaves as a raw pointer on start and is taken back on
 * stop.
 */
#include "mirva2/core/webhooks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "lib610/libclient.h"
#include "lib610/libsupport.h"
#include "mirva2/web/webserver.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

// Each byte is widened before its shift; a top byte of 0x80 or more shifted by 24 as an int would
// reach the sign bit.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The copies the pages show (station lock held).
void copy_blocks(const TStationRecord& s, mirva2::TWebBlocks& b) {
    // The smaller of the two sizes is copied, so neither array is overrun; any rest of the target
    // keeps its value.
    auto copy = [](const auto& from, auto& to) {
        std::memcpy(to.data(), from.data(), std::min(from.size(), to.size()));
    };
    copy(s.config_copy[0], b.global_programming);
    copy(s.config_copy[1], b.fixed_values);
    copy(s.config_copy[2], b.data_port_config);
    copy(s.config_copy[3], b.gps_identification);
    copy(s.status_copy[0], b.general);
    copy(s.status_copy[1], b.gps);
    copy(s.status_copy[2], b.power_supply);
    copy(s.status_copy[3], b.analog);
    copy(s.status_copy[5], b.pll);
    copy(s.status_copy[6], b.satellites);
    // Data ports 0 to 3 have their status in copies 8 to 11; the mask keeps the index in that
    // range.
    copy(s.status_copy[size_t(8 + (s.data_port() & 3))], b.data_port);
    const uint16_t interface = s.datalogger_interface;
    // Interface 1 reads copy 13, while 3 and anything above share copy 15.
    copy(s.status_copy[interface >= 3 ? 15 : size_t(12 + interface)], b.interface_status);
}

mirva2::TWebContext* start_web(TStationRecord& s, uint16_t port) {
    mirva2::TWebCreation c;
    c.port = port;
    c.station.archive = &s.archive;
    {
        Lock lock(s.station_lock);
        c.station.network_station = s.network_station;
    }
    // The second word is the high half: words 2 and 1 give 0x0000000100000002. The cast comes
    // first because a 32-bit value cannot be shifted by 32.
    c.station.serial_number = uint64_t(s.create.serial_number[1]) << 32 | s.create.serial_number[0];
    c.station.zero_hz_threshold = s.zero_hz_threshold;
    c.station.continuity = !s.create.continuity_name.empty();
    // The server's messages are the station's numbered messages. The server
    // lives only while the station has its context (it is stopped before the
    // teardown destroys the context), so the context read here is the one
    // the message belongs to.
    TStationRecord* station = &s;
    c.station.report = [station](uint16_t code, const std::string& text) {
        lib610::add_client_message(station->context.load(), code, 0, text);
    };
    // Returns a snapshot by value, taken under one lock, so its fields and blocks belong together
    // and the server can build a page without holding the lock.
    c.station.read_state = [station] {
        Lock lock(station->station_lock);
        mirva2::TWebStationState v;
        v.library_state = station->library_state;
        v.data_files = station->archive.total_files;
        v.free_files = station->archive.free_files;
        v.disk_size = station->archive.settings.total_disk;
        v.newer_model = station->newer_model;
        v.interface_number = station->datalogger_interface;
        v.data_port = uint16_t(station->data_port() & 3);
        v.clock_processing = station->clock_processing;
        copy_blocks(*station, v.blocks);
        return v;
    };
    // The station's context outlives the server (the teardown stops the
    // server first), so the one read at the call is the one listed.
    c.station.detectors = [station](std::vector<lib610::TDetectorListEntry>& out) {
        return lib610::get_detector_list(station->context.load(), out);
    };
    c.station.control_detectors = [station](std::vector<lib610::TControlDetectorListEntry>& out) {
        return lib610::get_control_detector_list(station->context.load(), out);
    };
    c.station.comm_events = [station](uint8_t(&out)[mirva2::kCommEventBytes]) {
        return lib610::get_comm_events(station->context.load(), out);
    };
    c.station.flush = [station] {
        Lock lock(station->station_lock);
        mirva2::flush_all_streams(station->archive, true);
    };
    {
        Lock lock(s.station_lock);
        const lib610::TNetServParams& p = s.netserv[0].params;
        // The count comes from the parameters, so it is also capped at 10 entries.
        for (int32_t k = 0; k < p.range_count && k < 10; ++k)
            c.station.client_ranges.emplace_back(p.ranges[k].low, p.ranges[k].high);
    }
    // The caller owns the released pointer and has to hand it to stop_web, which puts it back
    // under a unique_ptr.
    return mirva2::start_station_web(c, s.station_lock).release();
}

// The caller's pointer is cleared before the stop begins, so it no longer leads to a server that
// is closing. What stop_station_web leaves in `owned` is deleted on return.
void stop_web(TStationRecord& s, mirva2::TWebContext*& ctx) {
    std::unique_ptr<mirva2::TWebContext> owned(ctx);
    ctx = nullptr;
    mirva2::stop_station_web(owned, s.station_lock);
}

void advertise_web(TStationRecord& s) {
    if (!s.web_context) return;
    mirva2::TAdvertisement a;
    a.session_host_address = session_host_address(s);
    a.webservip = s.webserv_ip;
    a.webservport = s.webserv_port_text;
    lib610::TStationContext* ctx = s.context.load();
    // The fixed values are the library's from the registration on; a copy
    // the pages took may not exist yet.
    std::array<uint8_t, 484> fixed{};
    // Zero means the block was delivered. On failure the flags keep the default of the
    // advertisement record.
    if (lib610::get_config_block(ctx, 1, fixed.data()) == 0)
        a.fixed_flags = le16(fixed.data() + 26);
    a.resolve = [](const std::string& text, uint32_t& address) {
        bool looked_up = false;
        address = lib610::resolve_host(text, looked_up);
        // The result counts as a failure only when a lookup was made and gave 0xFFFFFFFF; without
        // a lookup the same value is accepted as an address.
        return !(looked_up && address == 0xFFFFFFFFu);
    };
    std::string name;
    {
        Lock lock(s.station_lock);
        name = s.network_station;
    }
    // The context pointer and the name are captured by value, so the callback does not depend on
    // this function's locals or need the station lock.
    a.advertise = [ctx, name](const std::string& text) {
        lib610::set_web_advertisement(ctx, name, text);
    };
    mirva2::advertise_web_server(*s.web_context, a);
}

void run_timer(TStationRecord& s) {
    if (s.web_context) mirva2::run_web_timer(*s.web_context);
}

void step_map(TStationRecord& s) {
    if (s.web_context) mirva2::step_data_map(*s.web_context);
}

void reset_map(TStationRecord& s) {
    if (s.web_context) mirva2::reset_data_map(*s.web_context);
}

std::string status_text(const TStationRecord& s) {
    return mirva2::get_web_status_text(s.web_context);
}

} // namespace

uint32_t session_host_address(const TStationRecord& s) {
    Lock lock(s.station_lock);
    // Bytes 16 to 19 of the session information, low byte first.
    return le32(s.session_info.data() + 16);
}

// Stations started before this call would find the table empty.
void install_web_hooks() {
    TWebHooks& h = web_hooks();
    h.start_web_server = &start_web;
    h.stop_web_server = &stop_web;
    h.advertise_web_server = &advertise_web;
    h.run_web_timer = &run_timer;
    h.step_data_map_build = &step_map;
    h.reset_data_map = &reset_map;
    h.web_status_text = &status_text;
}

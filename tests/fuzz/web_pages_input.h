// The input layout of the station pages' fuzz target, written by the seed
// maker from the same station states the tests use:
//   byte 0   bit 0 newer model, bits 1-2 interface, bits 3-4 data port,
//            bits 5, 6, 7: the detector, control-detector and event lists available
//   byte 1   the library state
//   then the twelve block copies of TWebBlocks in order, each a chunk (a
//   16-bit big-endian length, then the bytes, copied from the block's start)
//   a count and that many detectors (a chunk of name, four state bytes)
//   a count and that many control detectors (a chunk of name, a state byte)
//   416 bytes of comm events
//   one byte: what the socket takes a turn in 64-byte units (0: everything)
#pragma once

#include <array>
#include <string>
#include <vector>

#include "mirva2/web/webserver.h"

struct TWebPagesInput {
    mirva2::TWebStationState state;
    bool detectors_available = false, controls_available = false, events_available = false;
    std::vector<lib610::TDetectorListEntry> detectors;
    std::vector<lib610::TControlDetectorListEntry> controls;
    std::array<uint8_t, mirva2::kCommEventBytes> events{};
    uint8_t room = 0;
};

template <typename F> void for_each_web_block(mirva2::TWebBlocks& b, F f) {
    f(b.global_programming);
    f(b.fixed_values);
    f(b.data_port_config);
    f(b.gps_identification);
    f(b.general);
    f(b.gps);
    f(b.power_supply);
    f(b.analog);
    f(b.pll);
    f(b.satellites);
    f(b.data_port);
    f(b.interface_status);
}

inline std::string encode_web_pages_input(TWebPagesInput in) {
    std::string out;
    auto chunk = [&](const void* p, size_t n) {
        out += char(n >> 8);
        out += char(n & 0xFF);
        out.append(static_cast<const char*>(p), n);
    };
    const mirva2::TWebStationState& st = in.state;
    out += char((st.newer_model ? 1 : 0) | (st.interface_number & 3) << 1 |
                (st.data_port & 3) << 3 | (in.detectors_available ? 0x20 : 0) |
                (in.controls_available ? 0x40 : 0) | (in.events_available ? 0x80 : 0));
    out += char(st.library_state);
    for_each_web_block(in.state.blocks, [&](auto& block) { chunk(block.data(), block.size()); });
    out += char(in.detectors.size());
    for (const auto& d : in.detectors) {
        chunk(d.name.data(), d.name.size());
        out.append(reinterpret_cast<const char*>(d.state), 4);
    }
    out += char(in.controls.size());
    for (const auto& c : in.controls) {
        chunk(c.name.data(), c.name.size());
        out += char(c.state);
    }
    out.append(reinterpret_cast<const char*>(in.events.data()), in.events.size());
    out += char(in.room);
    return out;
}

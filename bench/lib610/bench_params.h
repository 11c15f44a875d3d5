// The create parameters of a benchmark station against the simulated
// datalogger's default serial number: its 512-byte records go to the network
// callback; the caller adds the callbacks and the archive it wants.
#pragma once

#include <string>

#include "lib610/libclient.h"
#include "tools/v610sim/v610sim.h"

namespace lib610_bench {

inline lib610::TCreateParameters simulator_station(const std::string& name,
                                                   const std::string& software) {
    lib610::TCreateParameters p;
    p.serial_number[0] = uint32_t(v610sim::kDefaultSerial);
    p.serial_number[1] = uint32_t(v610sim::kDefaultSerial >> 32);
    p.station_name = name;
    p.software_text = software;
    p.netserv_options = 2;
    return p;
}

} // namespace lib610_bench

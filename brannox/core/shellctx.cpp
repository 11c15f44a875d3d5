/*
 * Derives the names from one id: "ABCDEFGH" gives "ABCDEFG" and "ABCDE".
 */
#include "brannox/core/shellctx.h"

void take_station(TShellContext& c, const std::string& id) {
    c.station_id = id.substr(0, 7);
    c.station_name = c.station_id.substr(0, 5);
    c.data_port_number = 1;
}

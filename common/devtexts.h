// The datalogger's code tables that more than one program shows as text.
#pragma once

#include <cstdint>
#include <string>

// A CNP device type: its number and, for a known one, its name in
// parentheses ("32 (AUXAD)", "101 (AUTOPOLL)", "14").
std::string cnp_device_type_text(uint16_t type);

// A dial-out modem's dialing phase as status block 16 reports it; empty past
// the table.
std::string dialing_phase_text(int phase);

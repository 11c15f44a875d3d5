// The controller network (CNP) behind the simulated datalogger: command 41
// carries one message to a device listed in the `cnpdev` record and reply
// 173 brings its answer. The aux A/D board (device type 32) and the power
// unit (SMU, type 13) answer messages; their memories are the `auxad` and
// `smu` records, which a datalogger reboot leaves alone.
#pragma once

#include <string>

#include "tools/v610sim/persona.h"

namespace v610sim {

// The answer to one message: the device's reply, or two bytes (code, 0) when
// it cannot be delivered: 1 no device at that address, 2 bad sums or length,
// 3 a type the device does not know or an empty message. `event` tells what
// happened, for the event log: "cnp message <the bytes in hex> ...".
Bytes cnp_exchange(const Bytes& message, Persona& persona, std::string& event);

} // namespace v610sim

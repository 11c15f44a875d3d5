// The point-of-contact listener: a UDP port on which dataloggers announce
// where they can be reached. Each well-formed announcement is handed to the
// application's callback (on the listener's own thread) with the
// datalogger's serial number, the datagram's source address and the base
// and data ports it names; the application finds the waiting station
// (poc_matches) and applies the address (apply_poc).
#pragma once

#include <cstdint>
#include <functional>

namespace lib610 {

struct TStationContext;

enum : uint8_t {
    kPocReceived = 0, // an announcement arrived
    kPocReset = 1,    // the socket was reset and closed; nothing more arrives
};

struct TPocReport {
    uint32_t serial_low = 0;
    uint32_t serial_high = 0;
    uint32_t address = 0; // the datagram's source, host order
    uint16_t base_port = 0;
    uint16_t data_port = 0; // 0 for data port 1
};

struct TPocParameters {
    uint16_t port = 0; // 0: the system chooses (see poc_receiver_port)
    std::function<void(uint8_t kind, const TPocReport& report)> callback;
};

struct TPocReceiver;

// Opens the socket and starts the listener; null when the socket could not
// be made or bound, or the thread not started.
TPocReceiver* start_poc_receiver(const TPocParameters& params);
// Stops the listener, closes the socket and releases it. Called from the
// callback itself, the listener ends and releases itself after the callback
// returns.
void stop_poc_receiver(TPocReceiver* receiver);
// The port the listener is bound to.
uint16_t poc_receiver_port(const TPocReceiver* receiver);

// Whether an announcement is for this station: the serial number and the
// data port it was made for.
bool poc_matches(TStationContext* ctx, const TPocReport& report);

// The datagram's fields, when it is an announcement (44 bytes or more, its
// CRC right, command 0xC5); the address is left 0.
bool parse_poc_datagram(const uint8_t* data, long count, TPocReport& report);

} // namespace lib610

// The command queue of a station's conversation with its datalogger's control
// port: one command in flight, an adaptive time-out from the measured
// throughput, resends. The body of a command is built when it is sent, by
// the builder the station set up (the command machine's). Station thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib610/libstrucs.h"

// The codes by name (common/v610cmds.h); declared here only, so that the
// queue's users take no more of that header than they include themselves.
enum class TCommandCode : uint8_t;

namespace lib610 {

constexpr int kTicksPerSecond = 10;

inline bool queue_empty(const TCommandArea& c) {
    return c.head == c.tail;
}

// True when a command with this code waits in the queue (or is in flight).
inline bool is_waiting(const TCommandArea& c, uint8_t code) {
    for (int i = c.tail; i != c.head; i = (i + 1) % kQueueSize)
        if (c.queue[size_t(i)].code == code) return true;
    return false;
}

inline bool is_waiting(const TCommandArea& c, TCommandCode code) {
    return is_waiting(c, uint8_t(code));
}

inline void empty_queue(TCommandArea& c) {
    c.head = c.tail = 0;
    c.command_state = 0;
}

// Appends a command unless it is already waiting (expected reply length, or
// -1 for any length), then sends when idle.
void queue_station_command(TStationContext& ctx, uint8_t code, int expected);
inline void queue_station_command(TStationContext& ctx, TCommandCode code, int expected) {
    queue_station_command(ctx, uint8_t(code), expected);
}
void send_station_command(TStationContext& ctx);
void station_command_done(TStationContext& ctx, size_t reply_length);
void station_command_idle(TStationContext& ctx);
void cancel_in_flight(TStationContext& ctx);
// Sum of the block lengths of a status mask; 0 once the running sum passes 576.
uint16_t status_mask_length(uint32_t mask);

} // namespace lib610

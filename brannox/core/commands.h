// The packet engine: the command ring, request timing, the request builder
// and the reply dispatcher. Brannox keeps exactly one request outstanding:
// the command at the ring's tail is sent, waited for with a time-out that
// adapts to the measured throughput, resent after every time-out, and
// completed by its reply, by "Cancel Cmd" or by a link failure.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "brannox/core/broxglob.h"
#include "brannox/status/model/statpoll.h" // status_reply_length, the block table

class TEngine;

// One ring entry; the lengths count bytes on the wire (data + 40: IPv4 20,
// UDP 8, packet header 12).
struct TQueuedCommand {
    uint8_t command = 0;
    uint8_t subcode = 0; // command 105 only
    uint16_t key = 0;    // data port / interface index, 0xFFFF all data ports
    uint16_t sent = 0;
    uint16_t expected = 0;
    uint16_t received = 0;
    double send_time = 0; // seconds since 2000 of the last send
    // A set command's body, copied when the command was queued (from its
    // record, or as the dialog handed it over); the request carries it (not
    // whatever the record holds by the time it is sent) and its
    // acknowledgement makes it the received copy.
    bool has_body = false;
    std::vector<uint8_t> body;
};

// 32 slots; head is the next free slot, tail the current command. One slot
// always stays free, so at most 31 commands are pending.
struct TCommandRing {
    std::array<TQueuedCommand, kRingSlots> slots{};
    int head = 0;
    int tail = 0;

    bool empty() const { return head == tail; }
    int pending() const { return (head - tail + kRingSlots) % kRingSlots; }
    bool full() const { return pending() == kRingSlots - 1; }
    TQueuedCommand& current() { return slots[size_t(tail)]; }
    const TQueuedCommand& at(int i) const { return slots[size_t((tail + i) % kRingSlots)]; }
};

constexpr uint16_t kWireOverhead = 40;
constexpr uint16_t kAllDataPorts = 0xFFFF;

// Queueing. Each returns true when the command was queued; a command already
// pending (by code; code and sub-code; code and key) is refused silently, a
// full ring is refused with a log line. A set command whose pending twin has
// not been sent yet replaces that one's body (and counts as queued); once the
// twin has been sent, a different body is refused with a log line (except
// from queue_command_with_body, whose callers say it themselves).
bool queue_command(TEngine& e, uint8_t code, uint16_t expected_length);
bool queue_subcommand(TEngine& e, uint8_t subcode, uint16_t expected_length);
bool queue_keyed_command(TEngine& e, uint8_t code, uint16_t key, uint16_t expected_length);
// As queue_keyed_command (key 0 for unkeyed codes, which are refused by code
// alone), with a copy of `body` taken now instead of the record's. The
// dialogs that keep their own working image of the record use it.
bool queue_command_with_body(TEngine& e, uint8_t code, uint16_t key,
                             const std::vector<uint8_t>& body, uint16_t expected_length);
// The same for a sub-coded set (command 105), refused by code and sub-code.
bool queue_subcommand_with_body(TEngine& e, uint8_t subcode, const std::vector<uint8_t>& body,
                                uint16_t expected_length);

// The reply time-out, seconds, for the current entry (as send_command sets it).
// `output_queue` is the bytes waiting in a COM port's output queue.
uint16_t reply_timeout_for(const TEngine& e, const TQueuedCommand& c, size_t output_queue);

// Called by the request builder once the body is in the send area.
void send_command(TEngine& e, uint16_t data_length);
// Completes the current command with the reply in the receive area.
void command_done(TEngine& e);
// "Cancel Cmd".
void abort_command(TEngine& e);
void clear_command_queue(TEngine& e);
void close_tcp_link(TEngine& e);
void link_failure(TEngine& e, EndReason reason, const std::string& text);
// Not registered: the flag cleared, the record-enabled menu items forgotten,
// the main window back to its unregistered look.
void unregistered_look(TEngine& e);

// The longest request body the link carries: 564 bytes on UDP and the TCP
// tunnel; on the serial line what fits a 575-byte SLIP datagram with its
// IPv4 and UDP headers (547 bytes of packet, 535 of body). Segmented
// transfers size their segments by it.
size_t max_request_data(const TEngine& e);

// One engine step: time-out, send, or dispatch of the packet just received
// (s.packet_received set by the caller).
void command_tick(TEngine& e);

// The logged text of error reply `code` to command `failed_command`; empty
// for codes above 13.
std::string error_reply_text(uint16_t code, uint8_t failed_command);

// Shows or hides the port-dependent main-menu items (the rules of
// core/mainmenu.h on the engine's menu state).
void update_config_menus(TEngine& e);

// The name of an advanced interface by key: "Serial 1", "Serial 2", "Ethernet", else "Unknown".
std::string interface_name(uint16_t key);

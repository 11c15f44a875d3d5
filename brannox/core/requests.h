// The request builder: one entry per command code, each writing its body
// into the send area and sending it. Set commands carry the body copied when
// they were queued, so an edit made while one waits in the ring changes the
// next request, not this one.
//
// A new command: its code in common/v610cmds.h with the reply it expects,
// then a row here: a set command names the record it copies, any other
// command a small builder.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

class TEngine;

enum class Built { sent, unknown, too_long };

// Writes the body of the command at the ring's tail into the send area and
// sends it. `unknown` for a code (or sub-code) that has no request,
// `too_long` for a body the link cannot carry; nothing is sent for either.
Built build_request(TEngine& e);

// The body a set command sends, as the records hold it now (what queueing
// copies); none for a command that is not a set command.
std::optional<std::vector<uint8_t>> set_command_body(const TEngine& e, uint8_t code,
                                                     uint8_t subcode, uint16_t key);

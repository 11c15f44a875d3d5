// Registration with a datalogger port and the authorization codes.
//
// Handshake: 16 (server request, body the serial number) is answered by 161
// with a challenge (8) and the server address and port (8); 17 carries the
// 48-byte answer of common/reganswer.h. 160 answers 17: registered.
//
// The authorization codes are kept in auth.ini (platform/authcodes.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "common/reganswer.h"
#include "platform/authcodes.h"

class TEngine;

// Engine side.
void start_registration(TEngine& e);
void queue_first_reads(TEngine& e);
void queue_startup_reads(TEngine& e);
// After a console session's de-registration (state 14) or write (state 17):
// broadcast off, the configuration port at the base port, the target from
// the third interface's address, the COM port opened again.
void turn_to_configuration_port(TEngine& e);
// Handles reply 161 to command 16: stores the answer in the link block. False,
// logged, when no random source gives the answer's client value: then no
// answer may be sent.
bool answer_challenge(TEngine& e, const uint8_t* data, size_t length);

// Registration with a datalogger port and the authorization codes.
//
// Handshake: 16 (server request, body the serial number) is answered by 161
// with a challenge (8) and the server address and port (8); 17 carries the
// 48-byte answer: serial number (8), challenge (8), server address and port
// (8), a random value (8) and the MD5 digest (16) of the 80-character text
// challenge + server + code + serial + random, each as 16 lower-case
// hexadecimal digits of its bytes in wire order. 160 answers 17: registered.
//
// The authorization codes are kept in auth.ini (platform/authcodes.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/authcodes.h"

class TEngine;

// The registration answer (48 bytes) for a 161 reply's challenge and server
// fields; `random` is the client's random value.
std::array<uint8_t, 48> build_registration_answer(const TCode8& serial, const TCode8& challenge,
                                                  const TCode8& server, const TCode8& code,
                                                  const TCode8& random);
// The 80-character text whose digest ends the answer.
std::string registration_answer_text(const TCode8& serial, const TCode8& challenge,
                                     const TCode8& server, const TCode8& code,
                                     const TCode8& random);

// Engine side.
void start_registration(TEngine& e);
void queue_first_reads(TEngine& e);
void queue_startup_reads(TEngine& e);
// After a console session's de-registration (state 14) or write (state 17):
// broadcast off, the configuration port at the base port, the target from
// the third interface's address, the COM port opened again.
void turn_to_configuration_port(TEngine& e);
// Handles reply 161 to command 16: stores the answer in the link block.
void answer_challenge(TEngine& e, const uint8_t* data, size_t length);
